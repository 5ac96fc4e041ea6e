// The exporter's first refresh over a history file of many drives: from its
// start to the line that says it serves every drive ("serving http://..."),
// with a history file of 5,000, 10,000 and 20,000 sections (every one a
// drive of the history file that is gone) beside the example drives: whole
// sections of a drive's history (about 1.6 kB each: 20,000 of them are over
// the 16 MiB the history file may have, and are not read), and sections of
// one key (up to 40,000). The target: time linear in the sections (each
// doubling at most about twice the time).
//   orvane_serve_refresh_bench [--benchmark_filter=/5000]
#include <benchmark/benchmark.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX's kill
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "state_file_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Seconds from the exporter's start to its "serving" line, or a negative
// number when it did not come within `limit`.
double FirstRefresh(const std::string& dir, std::chrono::seconds limit) {
  const std::string log = dir + "/serve.log";
  fs::remove(log);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen(log.c_str(), "w", stderr) == nullptr) _exit(127);
    execl(ORVANE_EXPORTER, ORVANE_EXPORTER, "--listen", "127.0.0.1:0", "--interval", "3600",
          "--state-dir", dir.c_str(), "--simulate", ORVANE_EXAMPLE_DRIVES,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  double took = -1;
  while (std::chrono::steady_clock::now() - start < limit) {
    if (ReadFile(log).find("serving http://") != std::string::npos) {
      took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return took;
}

void BM_FirstRefresh(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const bool whole = state.range(1) != 0;
  const std::string dir =
      (fs::temp_directory_path() /
       ("orvane-refresh-bench-" + std::to_string(getpid()) + "-" + std::to_string(sections)))
          .string();
  fs::create_directories(dir);
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh copy each time: a refresh adds the example drives' sections.
    std::ofstream file(dir + "/Workload.ini", std::ios::binary);
    if (whole) {
      file << orvane::bench::StateFileText(sections);
    } else {
      for (int i = 0; i < sections; ++i) file << "[BENCH-" << 100000 + i << "]\r\nlifetime=1\r\n";
    }
    file.close();
    state.ResumeTiming();
    const double took = FirstRefresh(dir, std::chrono::seconds(300));
    if (took < 0) {
      state.SkipWithError("no first refresh within 300 s");
      break;
    }
    state.SetIterationTime(took);
  }
  state.counters["sections"] = sections;
  fs::remove_all(dir);
}
BENCHMARK(BM_FirstRefresh)
    ->ArgNames({"sections", "whole"})
    ->Args({5000, 1})
    ->Args({10000, 1})
    ->Args({20000, 1})
    ->Args({5000, 0})
    ->Args({10000, 0})
    ->Args({20000, 0})
    ->Args({40000, 0})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
