// The key sequence of one GetEstimatedLifetimeByWorkload on the first update
// of a new day, through Orvane.dll's profile backend: the Win32
// private-profile API, one key per call, on state files of 1, 101 and 1,001
// drives. Run under Wine it gives the figure the Linux build's one-read,
// one-write unit of work is compared with (orvane_history_bench):
//   run_in_wine.sh PREFIX run wine_history_bench.exe
// Prints one line per file size, and no verdict on the times.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "history/daily_history.h"
#include "history/lifetime.h"
#include "history/state_file.h"
#include "platform/windows/windows_platform.h"
#include "state_file_fixture.h"

namespace {

using orvane::platform::LocalTime;

// Orvane.dll's own backend (the Win32 API one key per call, under the
// file's named mutex), with a clock that steps a day at every call.
class BenchPlatform final : public orvane::platform::PlatformWrapper {
 public:
  BenchPlatform() : PlatformWrapper(backend_) {}
  LocalTime GetLocalTime() override { return now; }
  LocalTime now{2027, 1, 1, 12, 0, 0};

 private:
  orvane::platform::windows_backend::WindowsPlatform backend_;
};

double Seconds() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main() {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string dir =
      std::string(temp) + "orvane-bench-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  SetCurrentDirectoryA(dir.c_str());
  BenchPlatform platform;
  for (int sections : {1, 101, 1001}) {
    const std::string text = orvane::bench::StateFileText(sections);
    HANDLE file = CreateFileA("Workload.ini", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    const int calls = sections == 1 ? 50 : (sections == 101 ? 10 : 3);
    int percentage = 0;
    const double start = Seconds();
    for (int day = 1; day <= calls; ++day) {
      platform.now.day = day;  // a new day of January at every call
      auto profile = platform.OpenProfile(orvane::history::kStateFilePath);
      orvane::history::StateSection state(*profile, orvane::bench::kTargetSection);
      orvane::history::DailyFigures figures;
      orvane::history::UpdateWorkloadHistory(platform, state, &figures, 2000 + day);
      percentage = orvane::history::PersistentLifetime(platform, state, 100, 3000, 5000).percentage;
      profile->Commit();
    }
    const double ms = (Seconds() - start) * 1000.0 / calls;
    std::printf(
        "Win32 profile API, new day by workload, %d sections: %.2f ms per call (%d calls, "
        "percentage %d)\n",
        sections, ms, calls, percentage);
    DeleteFileA("Workload.ini");
  }
  SetCurrentDirectoryA(temp);
  RemoveDirectoryA(dir.c_str());
  std::printf("PASS wine_history_bench: timed\n");
  return 0;
}
