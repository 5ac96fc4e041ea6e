// orvane.exe's system calls. Texts inside orvane are UTF-8 on every
// system: here they become UTF-16 for the W functions of Win32 (paths, the
// environment, the arguments, the system's messages), so a folder named in
// any script works whatever the ANSI code page; ANSI only where a Win32 A
// function is the contract (the device paths, which are ASCII).
#include <windows.h>
// After windows.h, whose types it uses.
#include <fcntl.h>
#include <io.h>
#include <ntddscsi.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>

#include "cli/system.h"
#include "history/state_file.h"
#include "platform/backends.h"

// The C runtime's own parse of the wide command line, as it gives a
// wmain(): exported by msvcrt.dll.
extern "C" {
struct OrvaneStartupInfo {
  int new_mode;
};
__declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                                 int expand_wildcards, OrvaneStartupInfo* info);
}

namespace orvane::cli {
namespace {

// UTF-8 to UTF-16 and back. A text that is not UTF-8 (a byte string from
// elsewhere) is read in the ANSI code page rather than lost.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  UINT page = CP_UTF8;
  int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) {
    page = CP_ACP;
    n = MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
  }
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
  return utf8;
}
std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }

}  // namespace

std::string LibraryFileName(bool simulated) { return simulated ? "OrvaneSim.dll" : "Orvane.dll"; }

std::string ExecutableDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return {};  // longer than any Windows path
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : Utf8(path.substr(0, slash));
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  OrvaneStartupInfo info{0};
  std::vector<std::string> arguments;
  if (__wgetmainargs(&count, &wide, &environment, 0, &info) == 0 && wide != nullptr &&
      count == argc) {
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i], std::wcslen(wide[i])));
  } else {
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  }
  return arguments;
}

std::filesystem::path Utf8Path(const std::string& text) { return Wide(text); }

StateFileName::StateFileName(const std::string& dir) {
  const DWORD need = GetCurrentDirectoryW(0, nullptr);
  std::wstring current(need, L'\0');
  const DWORD length = need != 0 ? GetCurrentDirectoryW(need, current.data()) : 0;
  if (length != 0 && length < need && SetCurrentDirectoryW(Wide(dir).c_str())) {
    current.resize(length);
    previous_ = Utf8(current);
    name_ = history::kStateFilePath;
  } else {
    name_ = (Utf8Path(dir) / Utf8Path(history::kStateFileName)).string();
  }
}

StateFileName::~StateFileName() {
  if (!previous_.empty()) SetCurrentDirectoryW(Wide(previous_).c_str());
}

std::string EnvironmentVariable(const char* name) {
  const std::wstring wide_name = Wide(name);
  std::wstring value(256, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};  // not set, or empty
    if (n < value.size()) {
      value.resize(n);
      return Utf8(value);
    }
    value.resize(n);  // n counts the terminating NUL here
  }
  return {};
}

void SetEnvironment(const char* name, const std::string& value) {
  const std::wstring wide_name = Wide(name), wide_value = Wide(value);
  _wputenv_s(wide_name.c_str(), wide_value.c_str());  // the C runtime the library reads
  SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
}

namespace {

// Another process may hold the target open without FILE_SHARE_DELETE for a
// moment (a textfile collector reading it): the replacement is tried again
// over about a second before it is reported.
constexpr int kReplaceAttempts = 10;
constexpr DWORD kReplacePauseMs = 100;

bool TargetHeld(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_LOCK_VIOLATION;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error) {
  const std::string temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
  const std::wstring wide_path = Wide(path), wide_temporary = Wide(temporary);
  HANDLE file = CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = temporary + ": " + platform::SystemErrorText(GetLastError());
    return false;
  }
  DWORD written = 0;
  const bool ok =
      WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
      written == data.size() && FlushFileBuffers(file);
  DWORD code = GetLastError();
  CloseHandle(file);
  bool moved = false;
  for (int attempt = 0; ok && !moved; ++attempt) {
    moved = MoveFileExW(wide_temporary.c_str(), wide_path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (moved) break;
    code = GetLastError();
    if (!TargetHeld(code) || attempt + 1 >= kReplaceAttempts) break;
    Sleep(kReplacePauseMs);
  }
  if (!moved) {
    *error = path + ": " + platform::SystemErrorText(code);
    DeleteFileW(wide_temporary.c_str());
    return false;
  }
  return true;
}

std::string DrivePathExample() { return "\\\\.\\PhysicalDrive1"; }

std::string DriveNamingExamples() { return "0 is \\\\.\\PhysicalDrive0, 1 \\\\.\\PhysicalDrive1"; }
std::string LibraryDebugHint() {
  return "a debugger, or DebugView, shows the library's debug messages";
}
bool BackslashSeparatesPaths() { return true; }
std::string SystemStateDirectory() {
  std::string dir = EnvironmentVariable("LOCALAPPDATA");
  if (dir.empty()) return {};
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir + "Orvane";
}
std::string DefaultStateDirectoryText() { return "%LOCALAPPDATA%\\Orvane"; }
std::string DebugVariableHelp() {
  return "  ORVANE_DEBUG        when set, OrvaneSim.dll writes its debug messages to\n"
         "                      standard error too (both DLLs send them to the debugger)";
}
std::string StateDirectoryHelp() {
  return "  LOCALAPPDATA        the history file goes to %LOCALAPPDATA%\\Orvane\n"
         "                      (see --state-dir)";
}

void UseBinaryStandardOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

bool WriteStandardOutput(const std::string& data) {
  const bool written = std::fwrite(data.data(), 1, data.size(), stdout) == data.size();
  return std::fflush(stdout) == 0 && written;
}

std::string ErrorText(int code) { return std::strerror(code); }

std::string NvmeAccessHint(int code) {
  return code == ERROR_ACCESS_DENIED ? "run orvane as administrator" : std::string();
}

// The Windows profile layer says nothing on standard error; and a user's
// %LOCALAPPDATA% has no folder of another user on its way that could be
// swapped under us.
void TakeStateFileNotices(void (*)(const std::string&)) {}
std::string StateDirectoryRefusal(const std::string&, bool*) { return {}; }

}  // namespace orvane::cli
