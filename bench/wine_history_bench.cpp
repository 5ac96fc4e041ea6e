// The key sequence of one GetEstimatedLifetimeByWorkload on the first update
// of a new day, through the Win32 private-profile API, one key per call (as
// Windows reads and writes the file), on state files of 1, 101 and 1,001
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
#include "state_file_fixture.h"

namespace {

using orvane::platform::LocalTime;

// One key per call, straight to the Win32 API.
class Win32Profile final : public orvane::platform::Profile {
 public:
  explicit Win32Profile(std::string path) : path_(std::move(path)) {}
  std::int32_t ReadInt(const char* section, const char* key, std::int32_t value) override {
    return static_cast<std::int32_t>(GetPrivateProfileIntA(section, key, value, path_.c_str()));
  }
  std::uint32_t ReadText(const char* section, const char* key, const char* default_text,
                         char* buffer, std::uint32_t size) override {
    return GetPrivateProfileStringA(section, key, default_text, buffer, size, path_.c_str());
  }
  bool WriteText(const char* section, const char* key, const char* value) override {
    return WritePrivateProfileStringA(section, key, value, path_.c_str()) != 0;
  }
  bool Commit() override { return true; }

 private:
  std::string path_;
};

// Only the clock and the profile are asked for.
class BenchPlatform final : public orvane::platform::Platform {
 public:
  orvane::platform::DriveHandle OpenDrive(std::string_view) override { return -1; }
  orvane::platform::DriveHandle OpenDriveWide(std::u16string_view) override { return -1; }
  bool DeliverAtaRequest(orvane::platform::DriveHandle, std::uint8_t*, std::uint32_t,
                         std::uint32_t*, std::uint32_t*) override {
    return false;
  }
  void CloseDrive(orvane::platform::DriveHandle) override {}
  void DebugOutput(std::u16string_view) override {}
  LocalTime GetLocalTime() override { return now; }
  std::unique_ptr<orvane::platform::Profile> OpenProfile(const char* path) override {
    return std::make_unique<Win32Profile>(path);
  }
  LocalTime now{2027, 1, 1, 12, 0, 0};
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
  const std::string dir = std::string(temp) + "orvane-bench-" + std::to_string(GetCurrentProcessId());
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
      orvane::history::HistoryFigures figures;
      orvane::history::UpdateWorkloadHistory(platform, state, &figures, 2000 + day);
      percentage = orvane::history::PersistentLifetime(platform, state, 100, 3000, 5000).percentage;
      profile->Commit();
    }
    const double ms = (Seconds() - start) * 1000.0 / calls;
    std::printf("Win32 profile API, new day by workload, %d sections: %.2f ms per call (%d calls, "
                "percentage %d)\n",
                sections, ms, calls, percentage);
    DeleteFileA("Workload.ini");
  }
  SetCurrentDirectoryA(temp);
  RemoveDirectoryA(dir.c_str());
  std::printf("PASS wine_history_bench: timed\n");
  return 0;
}
