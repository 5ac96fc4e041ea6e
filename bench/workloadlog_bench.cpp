// The library's own time for the workload log: one page read through the
// transport, and one version-2 workload query (18 + 96 = 114 page reads and
// both aggregations) against a drive that answers at once, so that only
// our own work is timed. A SATA SSD takes 30 to 100 us a command, so a
// query costs the drive some 5 to 10 ms; the goal for our own work is below
// 100 us a query. The same query over the in-memory virtual drive adds the
// simulated backend's page lookups.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

#include "ata/commands.h"
#include "platform/null_platform.h"
#include "platform/sim/sim_platform.h"
#include "vdrive/page_builder.h"
#include "wire/request_block.h"
#include "workloadlog/queries.h"

namespace {

using orvane::vdrive::VantrelLogBuilder;
namespace workloadlog = orvane::workloadlog;

constexpr int kQueryPageReads = 114;

// A version-2 log with every slot of the ring filled.
VantrelLogBuilder BenchLog() {
  VantrelLogBuilder log(2, 20);
  for (int k = 0; k < log.entries(); ++k) {
    auto& e = log.entry(k);
    e.stamp = 1 + k;
    e.sectors[0] = 1000 + k;
    e.sectors[1] = 2000 + k;
    for (int i = 0; i < 8; ++i) e.octetA[i] = k + i;
    e.seriesD = 0x12345678u + static_cast<unsigned>(k);
  }
  for (int p = 4; p < 16; ++p) log.Invalid(0x85, p);
  return log;
}

// Answers READ LOG EXT of logs 0x80 to 0x85 from memory at once.
class InstantLogDrive : public orvane::platform::NullPlatform {
 public:
  InstantLogDrive() {
    for (const auto& [name, page] : BenchLog().Pages()) {
      const int log = std::stoi(name.substr(4, 2), nullptr, 16);
      const int number = std::stoi(name.substr(7, 2), nullptr, 16);
      std::memcpy(pages_[log - 0x80][number], page.data(), page.size());
    }
  }
  orvane::platform::DriveHandle OpenDrive(std::string_view) override { return 1; }
  orvane::platform::DriveHandle OpenDriveWide(std::u16string_view) override { return 1; }
  bool DeliverAtaRequest(orvane::platform::DriveHandle, std::uint8_t* block, std::uint32_t size,
                         std::uint32_t* bytes_returned, std::uint32_t*) override {
    const std::uint8_t* current = orvane::wire::RequestHeaderView{block}.current();
    const int log = current[orvane::wire::kLbaLow] - 0x80;
    const int number = current[orvane::wire::kLbaMid] & 0x0F;
    orvane::wire::WriteReturnedStatus(block, orvane::wire::kStatusSucceeded, 0);
    if (log >= 0 && log < 6) {
      std::memcpy(block + orvane::wire::kRequestHeaderSize, pages_[log][number],
                  size - orvane::wire::kRequestHeaderSize);
    }
    *bytes_returned = size;
    return true;
  }

 private:
  std::uint8_t pages_[6][16][512] = {};
};

void BM_LogPageReadOwnTime(benchmark::State& state) {
  InstantLogDrive drive;
  std::uint8_t out[512];
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::ata::AtaReadLogExt(drive, 0, 0x82, 5, 1, out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LogPageReadOwnTime);

void BM_Version2WorkloadQueryOwnTime(benchmark::State& state) {
  InstantLogDrive drive;
  workloadlog::VantrelTables tables{};
  double hour = 0;
  for (auto _ : state) {
    hour = workloadlog::ReadWorkload(drive, 0, workloadlog::Span::kHour,
                                     workloadlog::Direction::kRead, tables);
    benchmark::DoNotOptimize(hour);
  }
  // Own time per page read of the query, aggregation work included.
  state.counters["per_page"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kQueryPageReads,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (hour != 1019.0 * 512 / (1 << 30)) state.SkipWithError("wrong hour figure");
}
BENCHMARK(BM_Version2WorkloadQueryOwnTime)->Unit(benchmark::kMicrosecond);

void BM_Version2WorkloadQueryVirtualDrive(benchmark::State& state) {
  orvane::platform::sim::SimPlatform sim;
  sim.SetKeepLogs(false);
  orvane::platform::sim::SimDrive drive;
  for (const auto& [name, page] : BenchLog().Pages())
    drive.pages[name].assign(page.begin(), page.end());
  sim.SetDrive(0, drive);
  workloadlog::VantrelTables tables{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(workloadlog::ReadWorkload(sim, 0, workloadlog::Span::kWeek,
                                                       workloadlog::Direction::kWrite, tables));
  }
  state.counters["per_page"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kQueryPageReads,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Version2WorkloadQueryVirtualDrive)->Unit(benchmark::kMicrosecond);

}  // namespace
