// The report engine over N virtual drives with the history kept: every
// figure of every drive, each drive's history updated, the state file
// written once. In memory (the drives' pages held by the simulated backend)
// and from a virtual drive directory on disk (as `orvane --simulate DIR` and
// `orvane serve --simulate DIR` read it, one refresh). Each iteration is a
// new day of the clock, so that every history does its daily work. The
// target: 1,000 drives in at most 12 times the time of 100.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sim/sim_platform.h"
#include "report/report.h"
#include "sim_days.h"
#include "smart/counters.h"
#include "vdrive/page_builder.h"

namespace {

namespace fs = std::filesystem;
using orvane::platform::LocalTime;
using orvane::platform::sim::SimDrive;
using orvane::platform::sim::SimPlatform;
using orvane::vdrive::IdentifyPageBuilder;
using orvane::vdrive::Page;
using orvane::vdrive::SmartPageBuilder;

using orvane::bench::Bytes;
using orvane::bench::DayAfterNewYear;

Page Identify(int d) {
  return IdentifyPageBuilder()
      .Serial("BENCH" + std::to_string(d))
      .Firmware("SFA1")
      .Model("Orvane Bench SSD")
      .Sectors48(500118192)
      .page();
}

Page Smart(int d) {
  SmartPageBuilder smart;
  smart.Attribute(orvane::smart::kPowerOnHours, 1000 + d)
      .Attribute(orvane::smart::kAverageEraseCount, 100 + d % 50)
      .Attribute(orvane::smart::kUnexpectedPowerLoss, 3)
      .Attribute(orvane::smart::kWorkloadTotal, 5000 + 10 * d)
      .Attribute(orvane::smart::kTemperature, 40)
      .PeCycleField(30);
  return smart.page();
}

fs::path BenchDir(const char* name) {
  const fs::path dir =
      fs::temp_directory_path() / ("orvane-bench-" + std::string(name) + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void RunReports(benchmark::State& state, SimPlatform& sim, int drives, const fs::path& dir) {
  const std::string file = (dir / "Workload.ini").string();
  int day = 0;
  std::uint64_t requests = 0;
  for (auto _ : state) {
    sim.SetClock(DayAfterNewYear(day++));
    orvane::report::Session session(sim, {file});
    for (int d = 0; d < drives; ++d) benchmark::DoNotOptimize(session.ReadDrive(d));
    benchmark::DoNotOptimize(session.Finish());
    requests = session.requests_sent();
  }
  state.counters["drives"] = drives;
  state.counters["commands_per_drive"] = static_cast<double>(requests) / drives;
  state.SetItemsProcessed(state.iterations() * drives);
}

void BM_HistoryReportInMemory(benchmark::State& state) {
  const int drives = static_cast<int>(state.range(0));
  const fs::path dir = BenchDir("memory");
  SimPlatform sim;
  sim.SetKeepLogs(false);
  for (int d = 0; d < drives; ++d) {
    SimDrive drive;
    drive.pages["identify"] = Bytes(Identify(d));
    drive.pages["smart"] = Bytes(Smart(d));
    sim.SetDrive(d, drive);
  }
  RunReports(state, sim, drives, dir);
  fs::remove_all(dir);
}
BENCHMARK(BM_HistoryReportInMemory)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// One refresh of `orvane serve --simulate DIR`: the drives' pages read from
// their files at every open.
void BM_HistoryReportFromDirectory(benchmark::State& state) {
  const int drives = static_cast<int>(state.range(0));
  const fs::path dir = BenchDir("directory");
  for (int d = 0; d < drives; ++d) {
    const fs::path drive = dir / "drives" / std::to_string(d);
    fs::create_directories(drive);
    const Page identify = Identify(d);
    const Page smart = Smart(d);
    std::ofstream(drive / "identify.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(identify.data()), identify.size());
    std::ofstream(drive / "smart.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(smart.data()), smart.size());
  }
  SimPlatform sim;
  sim.SetKeepLogs(false);
  sim.UseDriveDirectory((dir / "drives").string());
  RunReports(state, sim, drives, dir);
  fs::remove_all(dir);
}
BENCHMARK(BM_HistoryReportFromDirectory)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
