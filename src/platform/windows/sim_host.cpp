// The simulated backend's host services on Windows (OrvaneSim.dll): files
// through CreateFileW and ReadFile (paths in UTF-8, as ORVANE_SIM_DRIVES
// comes through GetEnvironmentVariableW, so a folder named in any script
// works whatever the ANSI code page), GetLocalTime, OutputDebugStringW, and
// the private-profile file through the Win32 API under the named mutex,
// exactly as Orvane.dll keeps it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/debug_switch.h"
#include "platform/sim/host_services.h"
#include "platform/windows/utf8.h"
#include "platform/windows/windows_platform.h"

namespace orvane::platform::sim {
namespace {

// Closes its handle at scope end, so the early returns below leak nothing. Copying is deleted
// because two owners would close the same handle twice. The empty value is INVALID_HANDLE_VALUE,
// which CreateFileW returns on failure, not null.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A path in UTF-8 as UTF-16; one that is not UTF-8 is read in the ANSI code
// page, as the A functions would.
std::wstring WidePath(const std::string& path) {
  if (path.empty()) return {};
  UINT page = CP_UTF8;
  // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of being replaced, which is what leads
  // to the ANSI attempt. This first call only measures: with an explicit length n leaves out the
  // terminating NUL, so "é.bin", 6 bytes in UTF-8, gives 5.
  int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, path.data(),
                              static_cast<int>(path.size()), nullptr, 0);
  if (n <= 0) {
    page = CP_ACP;
    n = MultiByteToWideChar(page, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    if (n <= 0) return {};
  }
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(page, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  return wide;
}

class WindowsHost final : public HostServices {
 public:
  std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path,
                                                    std::size_t max_size) override {
    const Handle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    // A disk file only: not a pipe, a console or a device.
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    // A file of exactly max_size bytes is accepted; a larger one is refused whole, not cut. The
    // sign is tested before the cast, which would turn a negative size into a huge one.
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > max_size) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
    std::size_t length = 0;
    // One read may deliver less than asked, so the loop goes on from length until the measured
    // size is reached. Bytes added to the file after the measurement are not read. The :: is
    // needed because ReadFile alone names this method here.
    while (length < bytes.size()) {
      DWORD n = 0;
      if (!::ReadFile(file.get(), bytes.data() + length, static_cast<DWORD>(bytes.size() - length),
                      &n, nullptr)) {
        return std::nullopt;
      }
      if (n == 0) break;  // the file shrank meanwhile
      length += n;
    }
    bytes.resize(length);
    return bytes;
  }

  bool IsDirectory(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so without the first test a
    // missing path would pass for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  std::optional<std::vector<std::string>> ListDirectory(const std::string& path) override {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((WidePath(path) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<std::string> names;
    do {
      // Drive folders are named in digits: the names are ASCII or skipped.
      std::string name;
      for (const wchar_t* c = found.cFileName; *c != L'\0'; ++c) {
        name += *c < 0x80 ? static_cast<char>(*c) : '?';
      }
      names.push_back(std::move(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }

  bool AppendToFile(const std::string& path, std::string_view text) override {
    // FILE_APPEND_DATA without FILE_WRITE_DATA puts the write at the current end of the file, even
    // if another process has extended it. OPEN_ALWAYS creates a missing file, so empty text still
    // leaves one behind and returns true.
    const Handle file(CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    DWORD written = 0;
    return WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
  }

  char PathSeparator() const override { return '\\'; }

  LocalTime CurrentLocalTime() override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  }

  void DebugOutput(std::u16string_view message) override {
    // The view need not end in a NUL, which OutputDebugStringW requires, hence the copy.
    const std::wstring terminated(message.begin(), message.end());
    OutputDebugStringW(terminated.c_str());
    // A console host sees it too, as on Linux.
    if (!DebugSwitchOn()) return;
    std::string line;
    // Works per UTF-16 unit, so a character outside the BMP prints as two question marks.
    for (char16_t c : message) line.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    std::fprintf(stderr, "orvane: %s\n", line.c_str());
  }

  std::unique_ptr<Profile> OpenProfile(const char* path) override {
    return backend_.OpenProfile(path);
  }

  std::optional<std::string> Environment(const char* name) override {
    std::wstring wide_name;
    for (const char* c = name; *c != '\0'; ++c) wide_name.push_back(static_cast<wchar_t>(*c));
    std::wstring value(256, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
      SetLastError(ERROR_SUCCESS);
      const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
      if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (n < value.size()) {
        return windows_backend::Utf8(value.data(), n);
      }
      value.resize(n);  // n counts the terminating NUL here
    }
    return std::nullopt;
  }

 private:
  windows_backend::WindowsPlatform backend_;
};

}  // namespace

HostServices& DefaultHostServices() {
  // Built on the first call, which C++ makes thread-safe, and shared by all callers after that.
  static WindowsHost host;
  return host;
}

// The lock is not recursive: a thread that calls lock() twice without unlock() deadlocks. An
// SRWLOCK needs no teardown call, so the destructor just frees its memory; nobody may hold it or
// wait for it then.
HostMutex::HostMutex() : state_(new SRWLOCK) { InitializeSRWLock(static_cast<SRWLOCK*>(state_)); }
HostMutex::~HostMutex() { delete static_cast<SRWLOCK*>(state_); }
void HostMutex::lock() { AcquireSRWLockExclusive(static_cast<SRWLOCK*>(state_)); }
void HostMutex::unlock() { ReleaseSRWLockExclusive(static_cast<SRWLOCK*>(state_)); }

}  // namespace orvane::platform::sim
