// One history update (the 58 private-profile operations of
// history_update_sequence.h, one profile, committed: read once, replaced
// atomically with fsync) on history files of 1, 101 and 1,001 drives, through
// the POSIX layer. The file lives in a fresh folder under TMPDIR (/tmp when
// unset), which should be on a real disk for the fsync to mean anything.
// profile_wine_bench.exe runs the same sequence through the Win32 API.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "history_update_sequence.h"
#include "platform/posix/profile.h"

namespace orvane::bench {
namespace {

void BM_HistoryUpdate(benchmark::State& state) {
  const int drives = static_cast<int>(state.range(0));
  std::string folder = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = folder + "/Workload.ini";
  std::ofstream(path, std::ios::binary) << HistoryFile(drives);
  const std::string section = DriveSection(drives - 1);
  std::int64_t round = 0;
  for (auto _ : state) {
    auto profile = platform::posix::OpenFileProfile(path.c_str());
    benchmark::DoNotOptimize(RunHistoryUpdate(*profile, section.c_str(), ++round));
    if (!profile->Commit()) state.SkipWithError("commit failed");
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_HistoryUpdate)->Arg(1)->Arg(101)->Arg(1001)->Unit(benchmark::kMillisecond);

// The disk's own share, for comparison: the crash-safe replacement alone of
// a file of the same size (write a temporary file, fsync, rename, fsync of
// the folder), without any profile work.
void BM_ReplacementOnly(benchmark::State& state) {
  const int drives = static_cast<int>(state.range(0));
  std::string folder = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = folder + "/Workload.ini";
  const std::string temp = path + ".tmp";
  const std::string text = HistoryFile(drives);
  for (auto _ : state) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    if (!ok) state.SkipWithError("replacement failed");
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReplacementOnly)->Arg(1)->Arg(101)->Arg(1001)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane::bench
