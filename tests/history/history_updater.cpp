// The helper program of history_process_test.cpp: history updates without
// end, as GetEstimatedLifetimeByWorkload makes them, on ./Workload.ini of
// the working directory (the POSIX profile layer of the simulated backend),
// for a virtual drive whose workload and erase count grow at every call and
// a clock that moves on one day, at noon, at every call:
//
//   history_updater FIRST_DAY [SERIAL CALLS]
//
// FIRST_DAY is the number of days after 1 January 2027 of the first call.
// Without SERIAL and CALLS the drive's serial number is KILL-ME and the
// updates go on until the test kills the program; with them, CALLS updates
// of the drive SERIAL.
#include <chrono>
#include <cstdlib>
#include <vector>

#include "history/drive_history.h"
#include "platform/sim/sim_platform.h"
#include "vdrive/page_builder.h"

namespace {

std::vector<std::uint8_t> Bytes(const orvane::vdrive::Page& page) {
  return std::vector<std::uint8_t>(page.begin(), page.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;
  const char* serial = argc == 4 ? argv[2] : "KILL-ME";
  const long calls = argc == 4 ? std::atol(argv[3]) : -1;
  using namespace std::chrono;
  const sys_days first = sys_days{2027y / January / 1} + days{std::atoi(argv[1])};
  orvane::platform::sim::SimPlatform sim;
  sim.SetKeepLogs(false);
  for (long call = 0; calls < 0 || call < calls; ++call) {
    orvane::platform::sim::SimDrive drive;
    drive.pages["identify"] = Bytes(orvane::vdrive::IdentifyPageBuilder().Serial(serial).page());
    drive.pages["smart"] = Bytes(orvane::vdrive::SmartPageBuilder()
                                     .Attribute(9, 1000)
                                     .Attribute(0xA4, 100 + static_cast<std::uint64_t>(call))
                                     .Attribute(0xF1, 5000 + 10 * static_cast<std::uint64_t>(call))
                                     .PeCycleField(3000)
                                     .page());
    sim.SetDrive(0, drive);
    const year_month_day date{first + days{call}};
    sim.SetClock({static_cast<int>(date.year()),
                  static_cast<int>(static_cast<unsigned>(date.month())),
                  static_cast<int>(static_cast<unsigned>(date.day())), 12, 0, 0});
    orvane::history::EstimatedLifetimeByWorkload(sim, 0);
  }
  return 0;
}
