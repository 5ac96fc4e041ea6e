// The fault loop over the exports: for each export and each fault kind of
// the virtual drive, the 1st, 2nd, ... command of the call fails in turn
// until a call meets no fault. Every result must be the export's documented
// failure value for the command that failed, or its sound result; no drive
// is left open, and a page buffer is written only on success. Under the
// sanitizer build the same loop also checks that no buffer is overrun.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvane/orvane.h"
#include "platform/drive_path.h"
#include "support/sim_test.h"

namespace orvane {
namespace {

using platform::DriveHandle;
using platform::PlatformWrapper;
using platform::ScopedPlatform;
using testing::IdentifyPageBuilder;
using testing::SimDrive;
using testing::SimPlatform;
using testing::SmartPageBuilder;

// The fault kinds of the virtual drive, as rules for every command.
const char* const kFaultKinds[] = {
    "open fail",            // the drive cannot be opened
    "any request-fail 50",  // the request is not delivered
    "any request-fail 0",   // ... with an error code of 0
    "any error 0x04",       // the drive sets ERR (ABRT)
    "any short",            // the byte count comes back one short
    "any untouched",        // the data area comes back as it was sent
};

// Opens of drives count the commands: the transport opens the drive for
// each command. The `fail_at`-th open gets the drive with the fault rule,
// every other open the drive without it.
class FailNthCommand : public PlatformWrapper {
 public:
  FailNthCommand(SimPlatform& sim, const std::map<int, SimDrive>& drives, const char* rule,
                 int fail_at)
      : PlatformWrapper(sim), sim_(sim), drives_(drives), rule_(rule), fail_at_(fail_at) {}

  DriveHandle OpenDrive(std::string_view path) override {
    return Open(platform::ParsePhysicalDrivePath(path),
                [&] { return PlatformWrapper::OpenDrive(path); });
  }
  DriveHandle OpenDriveWide(std::u16string_view path) override {
    return Open(platform::ParsePhysicalDrivePath(path),
                [&] { return PlatformWrapper::OpenDriveWide(path); });
  }

  int opens() const { return opens_; }
  // The drive index of the failed command, when the fault met a drive.
  std::optional<int> failed_drive() const { return failed_drive_; }

 private:
  DriveHandle Open(std::optional<std::int32_t> index, const std::function<DriveHandle()>& open) {
    if (++opens_ != fail_at_ || !index || drives_.count(*index) == 0) return open();
    SimDrive faulty = drives_.at(*index);
    faulty.faults = testing::Faults(rule_);
    sim_.SetDrive(*index, faulty);
    const DriveHandle handle = open();
    sim_.SetDrive(*index, drives_.at(*index));
    failed_drive_ = *index;
    return handle;
  }

  SimPlatform& sim_;
  const std::map<int, SimDrive>& drives_;
  const char* rule_;
  int fail_at_;
  int opens_ = 0;
  std::optional<int> failed_drive_;
};

constexpr std::uint8_t kFill = 0xEE;

std::string Buffer(OrvaneBool ok, const std::vector<std::uint8_t>& page,
                   const testing::Page& sound) {
  if (ok == 1) return std::equal(page.begin(), page.end(), sound.begin()) ? "page" : "wrong page";
  for (std::uint8_t b : page) {
    if (b != kFill) return "failed, buffer written";
  }
  return "failed, buffer untouched";
}

// One export: how to call it, its result as text, its sound result, and the
// result it must give when its n-th command fails (the drive of that
// command given too).
struct ExportCase {
  const char* name;
  std::function<std::string()> call;
  std::string sound;
  std::function<std::string(int n, int drive)> failed;
  int commands = 1;  // the commands (opens) of a call that meets no fault
};

std::function<std::string(int, int)> Always(std::string value) {
  return [value](int, int) { return value; };
}

class FaultLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    identify_ = IdentifyPageBuilder()
                    .Model("Orvane Fault SSD")
                    .Serial("FLT0001")
                    .Firmware("SFA10R42")
                    .Sectors48(500118192)
                    .page();
    smart_ = SmartPageBuilder()
                 .Attribute(0xA4, 412)
                 .Attribute(0xA6, 3)
                 .Attribute(0xA7, 0)
                 .Attribute(0xC0, 17)
                 .Attribute(0xC2, 38)
                 .Version('2', '1')
                 .PeCycleField(30)
                 .BadBlockLimit(100)
                 .page();
    AddDrive(0, identify_, smart_);
    drives_[0].pages["trusted-01-0100"] =
        testing::Bytes(vdrive::DiscoveryPageBuilder().TPer(1).Locking(1).OpalV2(0x1000, 1).page());
    // A version-2 workload log: every slot 1024 sectors read.
    vdrive::VantrelLogBuilder log(2, 0);
    for (int p = 4; p < 16; ++p) log.Invalid(0x85, p);
    for (int k = 0; k < 168; ++k) {
      log.entry(k).stamp = 1;
      log.entry(k).sectors[0] = 1024;
    }
    for (const auto& [name, page] : log.Pages()) drives_[0].pages[name] = testing::Bytes(page);
    sim_.SetDrive(0, drives_[0]);
    // Volume C on drive 0: 40,960,000,000 bytes, 16,384,000,000 of them free.
    sim_.SetVolumes({{'C', 0u, platform::ClusterFigures{8, 512, 4000000, 10000000}}});
    // Another supported drive and one that is not, for the drive list.
    AddDrive(2, IdentifyPageBuilder().Firmware("SFD20").page(), smart_);
    AddDrive(5, IdentifyPageBuilder().Firmware("XY10").page(), smart_);
  }

  void AddDrive(int index, const testing::Page& identify, const testing::Page& smart) {
    SimDrive drive;
    drive.pages["identify"] = testing::Bytes(identify);
    drive.pages["smart"] = testing::Bytes(smart);
    drives_[index] = drive;
    sim_.SetDrive(index, drive);
  }

  std::vector<ExportCase> Cases() {
    auto number = [](auto f) { return [f] { return std::to_string(f(0)); }; };
    return {
        {"GetDeviceModelName", [] { return std::string(GetDeviceModelName(0)); },
         "Orvane Fault SSD", Always("")},
        {"GetDeviceSerialNumber", [] { return std::string(GetDeviceSerialNumber(0)); }, "FLT0001",
         Always("")},
        {"GetDeviceFirmwareRevision", [] { return std::string(GetDeviceFirmwareRevision(0)); },
         "SFA10R42", Always("")},
        {"GetDeviceCapacity_Byte", number(GetDeviceCapacity_Byte), "256060514304", Always("0")},
        {"GetDeviceCapacity", [] { return std::string(GetDeviceCapacity(0)); }, "238.47 GB",
         Always("0.00 MB")},
        {"GetSMARTVersion", [] { return std::string(GetSMARTVersion(0)); }, "2.1", Always("")},
        {"GetAverageEraseCount", number(GetAverageEraseCount), "412", Always("0")},
        {"GetCurrentTemp", number(GetCurrentTemp), "38", Always("0")},
        {"GetSSDProtectMode", number(GetSSDProtectMode), "0", Always("0")},
        {"GetTotalLaterBadBlockCount", number(GetTotalLaterBadBlockCount), "3", Always("0")},
        {"GetUnexpectedPowerLossCount", number(GetUnexpectedPowerLossCount), "17", Always("0")},
        {"GetPECycle", number(GetPECycle), "3000", Always("0")},
        {"IsDeviceSupportOPAL", number(IsDeviceSupportOPAL), "1", Always("0")},
        {"IsDeviceSupportVantrel", number(IsDeviceSupportVantrel), "1", Always("0")},
        // The version-1 aggregation sums this version-2 log as it reads it.
        {"CalculateVantrelWorkload",
         [] {
           VantrelWorkloadRecord record{};
           VantrelWorkloadRecord* pointer = &record;
           const OrvaneBool ok = CalculateVantrelWorkload(0, &pointer);
           return std::to_string(ok) + " " + std::to_string(record.sectors[0]);
         },
         "1 9437184.000000", Always("0 0.000000"), 18},
        // 18 pages of the version-1 aggregation, which only learns the
        // version (a failure there leaves it 0, not 1), then the 96 of the
        // version-2 one, whose failure leaves the sums 0.
        {"GetReadWorkloadByWeek", [] { return std::to_string(GetReadWorkloadByWeek(0)); },
         "0.082031", [](int n, int) { return n <= 18 ? "0.082031" : "0.000000"; }, 18 + 96},
        // The used bytes send no drive command, so nothing of theirs can
        // fail; the percentage needs the capacity (IDENTIFY DEVICE).
        {"GetDeviceUsedCapacity", number(GetDeviceUsedCapacity), "24576000000",
         Always("(no command to fail)"), 0},
        {"GetDeviceUsedPercentage", number(GetDeviceUsedPercentage), "10", Always("-2147483648")},
        {"GetDeviceStatus", number(GetDeviceStatus), "0",
         [](int n, int) { return n == 1 ? "-1" : "-123"; }, 2},
        {"GetDeviceIDTable",
         [this] {
           std::vector<std::uint8_t> page(512, kFill);
           return Buffer(GetDeviceIDTable(0, page.data()), page, identify_);
         },
         "page", Always("failed, buffer untouched")},
        {"GetDeviceSMART",
         [this] {
           std::vector<std::uint8_t> page(512, kFill);
           return Buffer(GetDeviceSMART(0, page.data()), page, smart_);
         },
         "page", Always("failed, buffer untouched")},
        // A supported drive whose IDENTIFY DEVICE fails is left out of the
        // list (drive 5 is never in it). Each of the 10 indexes is opened.
        {"GetTotalDevice",
         [] {
           std::vector<std::int32_t> list(10, -7);
           const std::int32_t count = GetTotalDevice(list.data());
           std::string text = std::to_string(count) + ":";
           for (std::int32_t i : list) text += " " + std::to_string(i);
           return text;
         },
         "2: 0 2 -7 -7 -7 -7 -7 -7 -7 -7",
         [](int, int drive) {
           if (drive == 0) return "1: 2 -7 -7 -7 -7 -7 -7 -7 -7 -7";
           if (drive == 2) return "1: 0 -7 -7 -7 -7 -7 -7 -7 -7 -7";
           return "2: 0 2 -7 -7 -7 -7 -7 -7 -7 -7";
         },
         10},
    };
  }

  SimPlatform sim_;
  std::map<int, SimDrive> drives_;
  testing::Page identify_, smart_;
};

TEST_F(FaultLoopTest, EachFailedCommandGivesTheDocumentedFailureOrTheSoundResult) {
  for (const ExportCase& c : Cases()) {
    for (const char* kind : kFaultKinds) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(c.name) + ", " + kind + ", command " + std::to_string(n));
        ASSERT_LE(n, 200) << "the loop does not end";
        FailNthCommand faulty(sim_, drives_, kind, n);
        std::string result;
        {
          ScopedPlatform scope(faulty);
          result = c.call();
        }
        EXPECT_EQ(sim_.open_drives(), 0) << "a drive was left open";
        if (faulty.opens() < n) {
          EXPECT_EQ(result, c.sound) << "a call without a fault";
          // Every call reads the drive: none answers from an earlier one.
          EXPECT_EQ(faulty.opens(), c.commands) << "commands of a call";
          break;
        }
        if (!faulty.failed_drive()) {
          // The n-th open was of an absent drive: nothing to fail there.
          EXPECT_EQ(result, c.sound);
          continue;
        }
        EXPECT_EQ(result, c.failed(n, *faulty.failed_drive()));
      }
    }
  }
}

}  // namespace
}  // namespace orvane
