// The fault loop over the state file: for each history export and each
// system call of the private-profile layer (open, close, read, write, fsync,
// fchmod, rename, unlink, flock), the 1st, 2nd, ... call fails in turn until
// a call meets no fault. The history file must then hold its old content or
// the export's complete update, with no temporary file left, and the result
// must be the one of a call that could read the file, of one that could
// not (a history that reads as empty), or of one that could read it but not
// write it (as on Windows, where a failed write leaves the old value to the
// reads after it).
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "orvane/orvane.h"
#include "platform/posix/profile.h"
#include "support/faulty_profile_syscalls.h"
#include "support/sim_test.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using platform::posix::ProfileSyscalls;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using Injected = testing::InjectedFault;

const ProfileSyscalls& FaultySyscalls() {
  Injected::short_writes = false;
  return testing::FaultyProfileSyscalls();
}

// The simulated platform, its state file reached through the faulty calls.
class FaultyStateFile : public platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  std::unique_ptr<platform::Profile> OpenProfile(const char* path) override {
    return platform::posix::OpenFileProfile(path, FaultySyscalls());
  }
};

struct HistoryExport {
  const char* name;
  std::function<std::string()> call;
};

class StateFaultLoopTest : public testing::SimTest {
 protected:
  void SetUp() override {
    AddDrive(0, testing::IdentifyPageBuilder().Serial("FLT0001").Firmware("SFA10R42").page());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  void SetSmart(std::uint64_t erase_count, std::uint64_t workload, std::uint64_t power_losses) {
    SetPage(0, "smart",
            testing::SmartPageBuilder()
                .Attribute(0x09, 1000)
                .Attribute(0xA4, erase_count)
                .Attribute(0xF1, workload)
                .Attribute(0xC0, power_losses)
                .PeCycleField(30)
                .page());
  }

  TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(StateFaultLoopTest, AFailedFileCallLeavesTheOldHistoryOrTheWholeUpdate) {
  const std::vector<HistoryExport> exports = {
      {"GetEstimatedLifetimeByWorkload",
       [] { return std::to_string(GetEstimatedLifetimeByWorkload(0)); }},
      {"GetUnexpectedDiffPowerLossCountByDay",
       [] { return std::to_string(GetUnexpectedDiffPowerLossCountByDay(0)); }},
      {"GetUnexpectedDiffPowerLossCountByHour",
       [] { return std::to_string(GetUnexpectedDiffPowerLossCountByHour(0)); }},
      {"GetUnexpectedDiffPowerLossCountByWeek",
       [] { return std::to_string(GetUnexpectedDiffPowerLossCountByWeek(0)); }},
      {"LifeTimeCalculate",
       [] {
         OrvaneLifetimeEstimate records[1] = {{-7, -7, -7}};
         LifeTimeCalculate(records, "HOST-SECTION", 0, 500, 3000, 2000, 1);
         return std::to_string(records[0].lifetime) + " " + std::to_string(records[0].percentage) +
                " " + std::to_string(records[0].overlifetime);
       }},
  };
  const std::string path = dir_.File("Workload.ini");
  // The folders the state file's path is walked through, one open each
  // (from / down to the file's own folder).
  int folders = 0;
  for (auto p = std::filesystem::path(path).parent_path(); p.has_relative_path();
       p = p.parent_path())
    ++folders;
  ++folders;  // the root itself
  // Each call and how often an update makes it: three opens (the lock, the
  // file, opened for reading and writing, the temporary file) besides the
  // walk's one per folder (the file's own opened for reading, so that it
  // can be flushed), and their closes, two reads (the file and its end),
  // one write of the new content, two flushes (it and the folder), the old
  // mode given, one rename, no unlink (no stale temporary file), one lock.
  const struct {
    const char* name;
    int calls;
  } calls[] = {{"open", 3 + folders}, {"close", 3 + folders}, {"read", 2},
               {"write", 1},          {"fsync", 2},           {"fchmod", 1},
               {"rename", 1},         {"unlink", 0},          {"flock", 1}};

  for (const HistoryExport& e : exports) {
    // The history of yesterday, and the sound update of today from it; and
    // what today gives when the history cannot be read.
    std::filesystem::remove(path);
    SetSmart(400, 1000, 10);
    sim_.SetClock({2026, 12, 23, 9, 0, 0});
    e.call();
    const std::string yesterday = ReadFile(path);
    SetSmart(412, 1500, 13);
    sim_.SetClock({2026, 12, 24, 10, 30, 0});
    const std::string sound = e.call();
    const std::string today = ReadFile(path);
    ASSERT_NE(today, yesterday) << e.name << " updates the history";
    std::filesystem::remove(path);
    const std::string unread = e.call();
    WriteFile(path, yesterday);
    Injected::name = "flock";  // never locked: read, not written
    Injected::fail_at = Injected::kEvery;
    std::string unwritten;
    {
      FaultyStateFile faulty(sim_);
      platform::ScopedPlatform scope(faulty);
      unwritten = e.call();
    }
    Injected::name = nullptr;
    ASSERT_EQ(ReadFile(path), yesterday);

    for (const auto& c : calls) {
      const char* call = c.name;
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(e.name) + ", " + call + " #" + std::to_string(n));
        ASSERT_LE(n, 40) << "the loop does not end";
        WriteFile(path, yesterday);
        Injected::name = call;
        Injected::fail_at = n;
        Injected::calls = 0;
        std::string result;
        {
          FaultyStateFile faulty(sim_);
          platform::ScopedPlatform scope(faulty);
          result = e.call();
        }
        const bool hit = Injected::calls >= n;
        Injected::name = nullptr;
        const std::string now = ReadFile(path);
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << "a temporary file is left";
        EXPECT_TRUE(now == yesterday || now == today) << "a torn history:\n" << now;
        EXPECT_TRUE(result == sound || result == unread || result == unwritten)
            << result << " (sound " << sound << ", unread " << unread << ", unwritten " << unwritten
            << ")";
        if (!hit) {
          EXPECT_EQ(now, today);
          EXPECT_EQ(result, sound);
          EXPECT_EQ(Injected::calls, c.calls) << "calls of " << call << " in an update";
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvane
