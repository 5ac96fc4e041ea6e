// The history in ./Workload.ini, as anyone may have edited it, under the
// lifetime and history exports: a drive whose pages and clock come from the
// input, and LifeTimeCalculate with a host's section text and figures. No
// call may touch another drive's section, write outside the host's record,
// or leave the file unreadable; every result is a documented value.
//
// Input (FuzzedDataProvider): the host's section text, the drive's serial
// number, the figures, the local time, then the file's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "history/section_name.h"
#include "orvane/orvane.h"
#include "platform/platform.h"
#include "platform/posix/profile.h"
#include "platform/sim/sim_platform.h"
#include "profile_keys.h"
#include "vdrive/page_builder.h"

namespace {

using orvane::platform::ScopedPlatform;
using orvane::platform::sim::SimDrive;
using orvane::platform::sim::SimPlatform;

// The history file is ./Workload.ini: each input runs in a folder of the
// harness's own (in memory when the system has one), and libFuzzer, which
// names its corpus by relative paths, gets its folder back after the input.
class InFolder {
 public:
  InFolder() {
    static const std::string folder = orvane::fuzz::HarnessFolder("history");
    if (getcwd(previous_, sizeof previous_) == nullptr || chdir(folder.c_str()) != 0) std::abort();
  }
  ~InFolder() {
    if (chdir(previous_) != 0) std::abort();
  }

 private:
  char previous_[4096];
};

std::string ReadKey(const std::string& section, const std::string& key) {
  auto profile = orvane::platform::posix::OpenFileProfile("./Workload.ini");
  char buffer[4096];
  const std::uint32_t n =
      profile->ReadText(section.c_str(), key.c_str(), "\x01(missing)", buffer, sizeof buffer);
  return std::string(buffer, n);
}

int DaysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const InFolder folder;
  FuzzedDataProvider input(data, size);
  const std::string host_section = input.ConsumeRandomLengthString(24).c_str();
  const std::string serial = input.ConsumeRandomLengthString(20).c_str();
  const auto erase_count = input.ConsumeIntegral<std::uint64_t>();
  const auto rating = input.ConsumeIntegral<std::int32_t>();
  const auto power_on_hours = input.ConsumeIntegral<std::uint64_t>();
  const auto mode = input.ConsumeIntegralInRange<std::int32_t>(-1, 2);
  const auto index = input.ConsumeIntegralInRange<std::int32_t>(0, 3);
  const auto workload = input.ConsumeIntegral<std::uint32_t>();
  const auto power_losses = input.ConsumeIntegral<std::uint16_t>();
  orvane::platform::LocalTime now;
  now.year = input.ConsumeIntegralInRange(1980, 2100);
  now.month = input.ConsumeIntegralInRange(1, 12);
  now.day = input.ConsumeIntegralInRange(1, DaysIn(now.year, now.month));
  now.hour = input.ConsumeIntegralInRange(0, 23);
  now.minute = input.ConsumeIntegralInRange(0, 59);
  now.second = input.ConsumeIntegralInRange(0, 59);
  const std::string text = input.ConsumeRemainingBytesAsString();

  {
    std::FILE* file = std::fopen("Workload.ini", "wb");
    FUZZ_CHECK(file != nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  const auto keys = orvane::fuzz::ProfileKeysOf(text, 32);
  std::vector<std::string> before;
  for (const auto& [s, k] : keys) before.push_back(ReadKey(s, k));

  // The drive: its serial number is its section.
  SimPlatform sim;
  sim.SetClock(now);
  SimDrive drive;
  const auto identify =
      orvane::vdrive::IdentifyPageBuilder().Serial(serial).Firmware("SFA10R42").page();
  const auto smart = orvane::vdrive::SmartPageBuilder()
                         .Attribute(0x09, power_on_hours & 0xFFFFFFFF)
                         .Attribute(0xA4, erase_count & 0xFFFFFFFF)
                         .Attribute(0xF1, workload)
                         .Attribute(0xC0, power_losses)
                         .PeCycleField(static_cast<std::uint32_t>(rating))
                         .page();
  drive.pages["identify"] = std::vector<std::uint8_t>(identify.begin(), identify.end());
  drive.pages["smart"] = std::vector<std::uint8_t>(smart.begin(), smart.end());
  sim.SetDrive(0, drive);
  ScopedPlatform scope(sim);

  OrvaneLifetimeEstimate records[4];
  for (auto& r : records) r = {-7, -7, -7};
  LifeTimeCalculate(records, host_section.c_str(), index, erase_count, rating, power_on_hours,
                    mode);
  for (int i = 0; i < 4; ++i) {
    if (i == index) continue;
    FUZZ_CHECK(records[i].lifetime == -7 && records[i].percentage == -7 &&
               records[i].overlifetime == -7);
  }
  // The persistent mode returns the estimate the file stores between its
  // daily recomputations, whatever an edit made of it; the stateless mode
  // leaves the flag alone.
  if (mode == 0) FUZZ_CHECK(records[index].overlifetime == -7);

  const std::int32_t by_workload = GetEstimatedLifetimeByWorkload(0);
  FUZZ_CHECK(by_workload != ORVANE_IDENTIFY_FAILED && by_workload != ORVANE_SMART_READ_FAILED);
  const std::int32_t stateless = GetEstimatedLifetime(0);
  FUZZ_CHECK(stateless != ORVANE_IDENTIFY_FAILED && stateless != ORVANE_SMART_READ_FAILED);
  (void)GetUnexpectedDiffPowerLossCountByHour(0);
  (void)GetUnexpectedDiffPowerLossCountByDay(0);
  (void)GetUnexpectedDiffPowerLossCountByWeek(0);
  FUZZ_CHECK(sim.open_drives() == 0);
  FUZZ_CHECK(access("Workload.ini.tmp", F_OK) != 0);

  // Every other section holds what it held.
  const std::string drive_section = orvane::history::SerialNumberSection(serial);
  const std::string host = orvane::history::SerialNumberSection(host_section);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& [s, k] = keys[i];
    if (orvane::fuzz::SameProfileName(s, drive_section)) continue;
    if (mode != 0 && orvane::fuzz::SameProfileName(s, host)) continue;
    FUZZ_CHECK(ReadKey(s, k) == before[i]);
  }
  return 0;
}
