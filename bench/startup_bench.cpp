// How long `orvane --version` takes to start, run and end, beside the peer
// a monitoring script would run instead, `smartctl -V` (smartmontools:
// scripts/install-deps measure). orvane links no HTTP, TLS or compression
// library (orvane-exporter does): the target is at most 1.3 times the
// peer's time. BM_StartupRatio runs both in turn and reports the ratio.
//   orvane_startup_bench [--benchmark_min_time=2]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The smartctl to compare with: on PATH, else where Debian puts it.
std::string Smartctl() {
  for (const char* path : {"/usr/sbin/smartctl", "/sbin/smartctl", "/usr/bin/smartctl"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// Runs `argv` to its end, its outputs to /dev/null; the wall time in
// seconds, or a negative number when it did not exit 0.
double RunOnce(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

void Measure(benchmark::State& state, const std::vector<std::string>& argv) {
  if (argv[0].empty()) {
    state.SkipWithError("smartctl not found (scripts/install-deps measure installs it)");
    return;
  }
  for (auto _ : state) {
    const double took = RunOnce(argv);
    if (took < 0) {
      state.SkipWithError(("did not exit 0: " + argv[0]).c_str());
      return;
    }
    state.SetIterationTime(took);
  }
}

void BM_OrvaneVersion(benchmark::State& state) { Measure(state, {ORVANE_CLI, "--version"}); }
void BM_SmartctlVersion(benchmark::State& state) { Measure(state, {Smartctl(), "-V"}); }

// Both in turn, so that the machine's load weighs on both alike: the time
// of orvane, and the ratio of the two sums.
void BM_StartupRatio(benchmark::State& state) {
  const std::string smartctl = Smartctl();
  if (smartctl.empty()) {
    state.SkipWithError("smartctl not found (scripts/install-deps measure installs it)");
    return;
  }
  double orvane = 0, peer = 0;
  for (auto _ : state) {
    const double a = RunOnce({ORVANE_CLI, "--version"});
    const double b = RunOnce({smartctl, "-V"});
    if (a < 0 || b < 0) {
      state.SkipWithError("a program did not exit 0");
      return;
    }
    orvane += a;
    peer += b;
    state.SetIterationTime(a);
  }
  state.counters["orvane_ms"] = 1000 * orvane / static_cast<double>(state.iterations());
  state.counters["smartctl_ms"] = 1000 * peer / static_cast<double>(state.iterations());
  state.counters["ratio"] = peer > 0 ? orvane / peer : 0;
}

BENCHMARK(BM_OrvaneVersion)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartctlVersion)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupRatio)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
