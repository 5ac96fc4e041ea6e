// The library's own time per command: one IDENTIFY DEVICE through the
// transport against an in-memory virtual drive. A SATA SSD takes 30 to
// 100 us a command; the goal is at most 1 us of our own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "ata/commands.h"
#include "platform/null_platform.h"
#include "platform/sim/sim_platform.h"
#include "vdrive/page_builder.h"
#include "wire/request_block.h"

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

// A drive that answers at once, so that only the library's own work is
// timed: the request block, the sentinel and byte-count tests, the copies.
class InstantDrive : public orvane::platform::NullPlatform {
 public:
  InstantDrive() {
    const auto page = orvane::vdrive::IdentifyPageBuilder().Model("Bench").page();
    std::copy(page.begin(), page.end(), page_);
  }
  orvane::platform::DriveHandle OpenDrive(std::string_view) override { return 1; }
  orvane::platform::DriveHandle OpenDriveWide(std::u16string_view) override { return 1; }
  bool DeliverAtaRequest(orvane::platform::DriveHandle, std::uint8_t* block, std::uint32_t size,
                         std::uint32_t* bytes_returned, std::uint32_t*) override {
    orvane::wire::WriteReturnedStatus(block, orvane::wire::kStatusSucceeded, 0);
    std::memcpy(block + orvane::wire::kRequestHeaderSize, page_,
                size - orvane::wire::kRequestHeaderSize);
    *bytes_returned = size;
    return true;
  }

 private:
  std::uint8_t page_[512];
};

void BM_TransportOwnTime(benchmark::State& state) {
  InstantDrive drive;
  std::uint8_t out[512];
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::ata::AtaIdentifyDevice(drive, 0, out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TransportOwnTime);

}  // namespace

BENCHMARK_MAIN();
