// The library's own time per command: one IDENTIFY DEVICE through the
// transport against an in-memory virtual drive. A SATA SSD takes 30 to
// 100 us a command; the goal is at most 1 us of our own.
#include <benchmark/benchmark.h>

#include "ata/commands.h"
#include "platform/sim/sim_platform.h"
#include "vdrive/page_builder.h"

namespace {

using orvane::platform::sim::SimDrive;
using orvane::platform::sim::SimPlatform;

void BM_IdentifyDevice(benchmark::State& state) {
  SimPlatform sim;
  sim.SetKeepLogs(false);
  SimDrive drive;
  const auto page = orvane::vdrive::IdentifyPageBuilder().Model("Bench").Firmware("SF01").page();
  drive.pages["identify"].assign(page.begin(), page.end());
  sim.SetDrive(0, drive);
  std::uint8_t out[512];
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::ata::AtaIdentifyDevice(sim, 0, out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IdentifyDevice);

}  // namespace

BENCHMARK_MAIN();
