#include <windows.h>
// After windows.h, whose types it uses.
#include <fcntl.h>
#include <io.h>
#include <ntddscsi.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/system.h"
#include "platform/windows/windows_platform.h"

namespace orvane::cli {
namespace {

// The system's text of a Win32 error code, one line, with the code.
std::string WindowsErrorText(DWORD code) {
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  for (char& c : reason) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return (reason.empty() ? "error" : reason) + " (error " + std::to_string(code) + ")";
}

// Physical drive numbers above this are not looked for.
constexpr std::int32_t kLastProbedDrive = 63;

bool DriveExists(std::int32_t index) {
  // No access asked for: a query-only open needs no administrator rights.
  HANDLE drive = CreateFileA(DrivePath(index).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (drive != INVALID_HANDLE_VALUE) {
    CloseHandle(drive);
    return true;
  }
  const DWORD code = GetLastError();
  return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::unique_ptr<platform::Platform> MachinePlatform() {
  return std::make_unique<platform::windows_backend::WindowsPlatform>();
}

std::string LibraryFileName(bool simulated) { return simulated ? "OrvaneSim.dll" : "Orvane.dll"; }

std::string ExecutableDirectory() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n == MAX_PATH) return {};
  std::string text(path, n);
  const auto slash = text.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

void SetEnvironment(const char* name, const std::string& value) {
  _putenv_s(name, value.c_str());  // the C runtime the library reads
  SetEnvironmentVariableA(name, value.c_str());
}

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error) {
  const std::string temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = temporary + ": " + WindowsErrorText(GetLastError());
    return false;
  }
  DWORD written = 0;
  const bool ok =
      WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
      written == data.size() && FlushFileBuffers(file);
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!ok || !MoveFileExA(temporary.c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = path + ": " + WindowsErrorText(ok ? GetLastError() : code);
    DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

// The physical drives that exist, found by opening each number for no
// access: Windows numbers them from 0, with gaps where a drive went away.
std::optional<std::vector<std::int32_t>> PresentDrivesIn(const std::string&) {
  return PresentDrives();
}
std::optional<std::vector<std::int32_t>> PresentDrives() {
  std::vector<std::int32_t> drives;
  for (std::int32_t index = 0; index <= kLastProbedDrive; ++index) {
    if (DriveExists(index)) drives.push_back(index);
  }
  return drives;
}

std::string DrivePath(std::int32_t index) { return "\\\\.\\PhysicalDrive" + std::to_string(index); }

// "\\.\PhysicalDrive1" or "PhysicalDrive1", in any case, as Windows reads it.
std::optional<std::int32_t> DriveIndexOfPath(const std::string& name) {
  std::string rest = name;
  for (const std::string prefix : {"\\\\.\\", "//./"}) {
    if (rest.compare(0, prefix.size(), prefix) == 0) {
      rest = rest.substr(prefix.size());
      break;
    }
  }
  const std::string word = "physicaldrive";
  if (rest.size() <= word.size() || rest.size() > word.size() + 10) return std::nullopt;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((rest[i] | 0x20) != word[i]) return std::nullopt;
  }
  std::int64_t index = 0;
  for (std::size_t i = word.size(); i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    index = index * 10 + (rest[i] - '0');
  }
  if (index > 0x7FFFFFFF) return std::nullopt;
  return static_cast<std::int32_t>(index);
}

// Opens the drive as Orvane.dll does and, when that works, sends it
// IDENTIFY DEVICE through IOCTL_ATA_PASS_THROUGH, so that the reason is the
// system's own: no rights, or no ATA pass-through on this drive's path.
std::string SystemSerialOf(std::int32_t /*index*/) { return {}; }

std::string WhyDriveFails(std::int32_t index) {
  if (index < 0 || !DriveExists(index)) return "no such drive";
  const std::string path = DrivePath(index);
  HANDLE drive =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (drive == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    std::string text = "cannot open " + path + ": " + WindowsErrorText(code);
    if (code == ERROR_ACCESS_DENIED) text += "; run orvane as administrator";
    return text;
  }
  struct {
    ATA_PASS_THROUGH_EX header;
    unsigned char data[512];
  } request{};
  request.header.Length = sizeof request.header;
  request.header.AtaFlags = ATA_FLAGS_DRDY_REQUIRED | ATA_FLAGS_DATA_IN;
  request.header.DataTransferLength = sizeof request.data;
  request.header.TimeOutValue = 3;
  request.header.DataBufferOffset = offsetof(decltype(request), data);
  request.header.CurrentTaskFile[6] = 0xEC;  // IDENTIFY DEVICE
  DWORD returned = 0;
  const BOOL delivered = DeviceIoControl(drive, IOCTL_ATA_PASS_THROUGH, &request, sizeof request,
                                         &request, sizeof request, &returned, nullptr);
  const DWORD code = GetLastError();
  CloseHandle(drive);
  if (!delivered) {
    return path + " opens, but IOCTL_ATA_PASS_THROUGH fails: " + WindowsErrorText(code) +
           (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION
                ? "; the drive's driver does not pass ATA commands through"
                : "");
  }
  return path + " opens and takes ATA commands, so the command itself failed; " +
         LibraryDebugHint();
}

std::string DriveNamingExamples() { return "0 is \\\\.\\PhysicalDrive0, 1 \\\\.\\PhysicalDrive1"; }
std::string LibraryDebugHint() {
  return "a debugger, or DebugView, shows the library's debug messages";
}
bool BackslashSeparatesPaths() { return true; }
std::string SystemStateDirectory() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || *local == '\0') return {};
  std::string dir = local;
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

std::string MountPointOfLetter(char) { return {}; }

void UseBinaryStandardOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

std::string ErrorText(int code) { return std::strerror(code); }

}  // namespace orvane::cli
