// One GetEstimatedLifetimeByWorkload on the first update of a new day (two
// passes of the daily workload history, then the persistent lifetime
// estimate), on state files of 1, 101 and 1,001 drives: one unit of work on
// ./Workload.ini, read once and replaced once. The same key sequence through
// the Win32 profile API under Wine is timed by wine_history_bench.exe of the
// Windows build.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "history/drive_history.h"
#include "platform/sim/sim_platform.h"
#include "sim_days.h"
#include "state_file_fixture.h"
#include "vdrive/page_builder.h"

namespace {

namespace fs = std::filesystem;
using orvane::platform::LocalTime;
using orvane::platform::sim::SimDrive;
using orvane::platform::sim::SimPlatform;

using orvane::bench::Bytes;
using orvane::bench::DayAfterNewYear;

void BM_NewDayByWorkload(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("orvane-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  {
    std::ofstream out("Workload.ini", std::ios::binary);
    out << orvane::bench::StateFileText(sections);
  }

  SimPlatform sim;
  sim.SetKeepLogs(false);
  SimDrive drive;
  drive.pages["identify"] =
      Bytes(orvane::vdrive::IdentifyPageBuilder().Serial(orvane::bench::kTargetSection).page());
  drive.pages["smart"] = Bytes(orvane::vdrive::SmartPageBuilder()
                                   .Attribute(9, 5000)
                                   .Attribute(0xA4, 100)
                                   .Attribute(0xF1, 2000)
                                   .PeCycleField(3000)
                                   .page());
  sim.SetDrive(0, drive);

  int day = 0;
  for (auto _ : state) {
    sim.SetClock(DayAfterNewYear(day++));
    benchmark::DoNotOptimize(orvane::history::EstimatedLifetimeByWorkload(sim, 0));
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size("Workload.ini"));

  fs::current_path(previous);
  fs::remove_all(dir);
}
BENCHMARK(BM_NewDayByWorkload)->Arg(1)->Arg(101)->Arg(1001)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
