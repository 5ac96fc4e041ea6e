// The CLI's own view of the machine's drives: /sys/block names to drive
// indexes, as the Linux backend maps indexes to disks; and -o's replace of a
// file, through the file layer's system calls with each one failing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "cli/system.h"
#include "platform/posix/files.h"
#include "support/faulty_profile_syscalls.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane::cli;

TEST(CliSystem, DiskNamesAndIndexes) {
  struct Case {
    std::int32_t index;
    const char* path;
  };
  for (const Case& c :
       {Case{0, "/dev/sda"}, Case{1, "/dev/sdb"}, Case{25, "/dev/sdz"}, Case{26, "/dev/sdaa"},
        Case{27, "/dev/sdab"}, Case{701, "/dev/sdzz"}, Case{702, "/dev/sdaaa"}}) {
    EXPECT_EQ(DrivePath(c.index), c.path);
    EXPECT_EQ(DriveIndexOfPath(c.path), c.index) << c.path;
    EXPECT_EQ(DriveIndexOfPath(std::string(c.path).substr(5)), c.index) << c.path;
  }
  for (const char* bad : {"/dev/sd", "/dev/sda1", "/dev/vda", "/dev/sdA", "sd", "", "/dev/sg0",
                          "/dev/sdaaaaaaaaaaaa"}) {
    EXPECT_EQ(DriveIndexOfPath(bad), std::nullopt) << bad;
  }
}

TEST(CliSystem, PresentDrivesAreTheSdDisksInIndexOrder) {
  const fs::path dir = fs::temp_directory_path() / ("orvane-sysblock-" + std::to_string(getpid()));
  fs::remove_all(dir);
  for (const char* name : {"sdb", "loop0", "sdaa", "vda", "sda", "zram0", "sdz", "nvme0n1"}) {
    fs::create_directories(dir / name);
  }
  EXPECT_EQ(PresentDrivesIn(dir.string()), (std::vector<std::int32_t>{0, 1, 25, 26}));
  fs::remove_all(dir);
  EXPECT_EQ(PresentDrivesIn(dir.string()), std::nullopt);
}

// -o FILE with each system call of the replace failing in turn, at its
// first call, then its second, ... (writes coming back short besides): the
// old file stays whole or the new one is whole in its place, no
// FILE.PID.tmp is left, and the error names the file as given; a run that
// hits no fault replaces the file.
TEST(CliSystem, AFailedReplaceLeavesTheOldFileAndNoTemporaryFile) {
  using orvane::testing::InjectedFault;
  orvane::testing::TempDir dir;
  const std::string path = dir.File("orvane.prom");
  for (const char* call : {"open", "write", "fsync", "close", "rename"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
      ASSERT_LT(n, 10);
      orvane::testing::WriteFile(path, "old\n");
      InjectedFault::name = call;
      InjectedFault::fail_at = n;
      InjectedFault::calls = 0;
      InjectedFault::short_writes = true;
      std::string error;
      const bool written = WriteFileAtomically(path, "new metrics\n", &error,
                                               orvane::testing::FaultyProfileSyscalls());
      const bool hit = InjectedFault::calls >= n;
      InjectedFault::name = nullptr;
      InjectedFault::short_writes = false;
      std::set<std::string> names;
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
      }
      EXPECT_EQ(names, std::set<std::string>{"orvane.prom"});
      // After the rename only the folder's flush can fail: the new file is
      // in place, and said not to be safe yet. (The folder's own close is
      // no failure.)
      const bool renamed = written || error == path + ": Input/output error (flushing its folder)";
      EXPECT_EQ(orvane::testing::ReadFile(path), renamed ? "new metrics\n" : "old\n");
      if (!renamed) {
        EXPECT_EQ(error, path + ": Input/output error");
      }
      if (!hit) {
        EXPECT_TRUE(written) << error;
        break;
      }
    }
  }
}

}  // namespace
