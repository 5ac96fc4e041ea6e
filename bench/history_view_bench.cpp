// `orvane history` over state files of 10,000 and 100,000 drives: the file
// read through the profile layer, every section's rings looked up and the
// table rendered. The target: time linear in the sections (100,000 at most
// about 10 times 10,000).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/history.h"
#include "platform/posix/profile.h"

namespace {

namespace fs = std::filesystem;

void BM_HistoryView(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const fs::path dir =
      fs::temp_directory_path() / ("orvane-bench-history-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "Workload.ini").string();
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < sections; ++i) {
      out << "[SERIAL" << i << "]\r\nTotalDayCnt=3\r\niniYear=2026\r\niniMonth=12\r\niniDay=18\r\n"
          << "WorkLoadOfDay0=" << i << "\r\nWorkLoadOfDay1=" << 2 * i << "\r\n"
          << "TotalDayCnt_PowerLossCount=3\r\niniYear_PowerLossCount=2026\r\n"
          << "iniMonth_PowerLossCount=12\r\niniDay_PowerLossCount=18\r\n"
          << "WorkLoadOfDay_PowerLossCount0=1\r\n";
    }
  }
  std::size_t drives = 0;
  for (auto _ : state) {
    const auto profile = orvane::platform::posix::OpenFileProfile(file.c_str());
    const auto history = orvane::history::ReadRings(*profile, 7);
    profile->Commit();
    drives = history.size();
    benchmark::DoNotOptimize(orvane::cli::RenderHistoryText(file, history));
  }
  state.counters["drives"] = static_cast<double>(drives);
  state.SetItemsProcessed(state.iterations() * sections);
  fs::remove_all(dir);
}
BENCHMARK(BM_HistoryView)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
