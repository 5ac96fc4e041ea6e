// One history update (the 58 private-profile operations of
// history_update_sequence.h) on history files of 1, 101 and 1,001 drives,
// through Orvane.dll's backend: the Win32 API, one key per call, under its
// named mutex. Run it under Wine to compare with orvane_profile_bench:
//
//   cd build-win && wine profile_wine_bench.exe [ROUNDS]
//
// Prints the mean time per update for each size.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "history_update_sequence.h"
#include "platform/windows/windows_platform.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  orvane::platform::windows_backend::WindowsPlatform windows;
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  std::int64_t checksum = 0;
  for (int drives : {1, 101, 1001}) {
    const char* path = ".\\profile_wine_bench.ini";
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return 1;
    const std::string text = orvane::bench::HistoryFile(drives);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    const std::string section = orvane::bench::DriveSection(drives - 1);
    // Not timed: the first update, which also fills the platform's caches.
    checksum += orvane::bench::RunHistoryUpdate(*windows.OpenProfile(path), section.c_str(), 0);
    LARGE_INTEGER start, stop;
    ::QueryPerformanceCounter(&start);
    for (int round = 1; round <= rounds; ++round) {
      auto profile = windows.OpenProfile(path);
      checksum += orvane::bench::RunHistoryUpdate(*profile, section.c_str(), round);
      profile->Commit();
    }
    ::QueryPerformanceCounter(&stop);
    const double ms = 1000.0 * static_cast<double>(stop.QuadPart - start.QuadPart) /
                      static_cast<double>(frequency.QuadPart) / rounds;
    std::printf("Win32 API history update, %4d drives: %9.3f ms (%d rounds)\n", drives, ms, rounds);
    ::DeleteFileA(path);
  }
  std::printf("checksum %lld\n", static_cast<long long>(checksum));
  return 0;
}
