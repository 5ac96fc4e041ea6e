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

#include "ata/transport.h"
#include "cli/system.h"
#include "platform/windows/windows_platform.h"
#include "wire/request_block.h"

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

// The system's text of a Win32 error code, one line, with the code.
std::string WindowsErrorText(DWORD code) {
  wchar_t text[512] = {};
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text / sizeof text[0],
                 nullptr);
  std::string reason = Utf8(text, std::wcslen(text));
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
    name_ = "./Workload.ini";
  } else {
    name_ = (Utf8Path(dir) / L"Workload.ini").string();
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
    *error = temporary + ": " + WindowsErrorText(GetLastError());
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
    *error = path + ": " + WindowsErrorText(code);
    DeleteFileW(wide_temporary.c_str());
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

std::string DriveBus(std::int32_t) { return {}; }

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

namespace {

// The errors with which a driver refuses a pass-through IOCTL it does not
// implement, as Orvane.dll tells them from a command that failed.
bool Refused(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_PARAMETER;
}

// IDENTIFY DEVICE as Orvane.dll sends it: 512 bytes in, no other flag, the
// library's time-out, the data area's first byte its sentinel. The result
// of a delivered request does not matter here; only whether the path takes
// it.
bool SendAtaIdentify(HANDLE drive, DWORD* code) {
  struct {
    ATA_PASS_THROUGH_EX header;
    unsigned char data[512];
  } request{};
  request.header.Length = sizeof request.header;
  request.header.AtaFlags = ATA_FLAGS_DATA_IN;
  request.header.DataTransferLength = sizeof request.data;
  request.header.TimeOutValue = ata::kDefaultTimeoutSeconds;
  request.header.DataBufferOffset = offsetof(decltype(request), data);
  request.header.CurrentTaskFile[wire::kCommand] = 0xEC;  // IDENTIFY DEVICE
  request.data[0] = wire::kMissingDataSentinel;
  DWORD returned = 0;
  const BOOL delivered = DeviceIoControl(drive, IOCTL_ATA_PASS_THROUGH, &request, sizeof request,
                                         &request, sizeof request, &returned, nullptr);
  *code = delivered ? ERROR_SUCCESS : GetLastError();
  return delivered != FALSE;
}

// The same as Orvane.dll sends it where the ATA IOCTL is refused: SAT ATA
// PASS-THROUGH (16), PIO data in, one block, through
// IOCTL_SCSI_PASS_THROUGH_DIRECT.
bool SendSatIdentify(HANDLE drive, DWORD* code) {
  auto* data = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, 512, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (data == nullptr) {
    *code = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  data[0] = wire::kMissingDataSentinel;
  struct {
    SCSI_PASS_THROUGH_DIRECT header;
    unsigned char sense[64];
  } request{};
  static const unsigned char kCdb[16] = {0x85, 0x08, 0x0E, 0, 0, 0, 1,    0,
                                         0,    0,    0,    0, 0, 0, 0xEC, 0};
  request.header.Length = sizeof request.header;
  request.header.CdbLength = sizeof kCdb;
  request.header.SenseInfoLength = sizeof request.sense;
  request.header.DataIn = SCSI_IOCTL_DATA_IN;
  request.header.DataTransferLength = 512;
  request.header.TimeOutValue = ata::kDefaultTimeoutSeconds;
  request.header.DataBuffer = data;
  request.header.SenseInfoOffset = offsetof(decltype(request), sense);
  std::memcpy(request.header.Cdb, kCdb, sizeof kCdb);
  DWORD returned = 0;
  const BOOL delivered =
      DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request,
                      sizeof request, &returned, nullptr);
  *code = delivered ? ERROR_SUCCESS : GetLastError();
  VirtualFree(data, 0, MEM_RELEASE);
  return delivered != FALSE;
}

}  // namespace

// Opens the drive as Orvane.dll does and, when that works, sends it
// IDENTIFY DEVICE as the library does (IOCTL_ATA_PASS_THROUGH, and SAT
// through IOCTL_SCSI_PASS_THROUGH_DIRECT where that is refused), so that the
// reason is the system's own: no rights, or no pass-through on this drive's
// path.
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
  DWORD ata_code = 0, scsi_code = 0;
  const bool ata = SendAtaIdentify(drive, &ata_code);
  const bool sat = !ata && Refused(ata_code) && SendSatIdentify(drive, &scsi_code);
  CloseHandle(drive);
  if (ata) {
    return path + " opens and takes ATA commands, so the command itself failed; " +
           LibraryDebugHint();
  }
  if (sat) {
    return path + " opens and takes ATA commands as SCSI (SAT), so the command itself failed; " +
           LibraryDebugHint();
  }
  std::string text =
      path + " opens, but IOCTL_ATA_PASS_THROUGH fails: " + WindowsErrorText(ata_code);
  if (Refused(ata_code) && Refused(scsi_code)) {
    text += "; the drive's driver passes neither ATA nor SCSI commands through";
  } else if (Refused(ata_code)) {
    text += "; IOCTL_SCSI_PASS_THROUGH_DIRECT fails too: " + WindowsErrorText(scsi_code);
  }
  return text;
}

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

std::string MountPointOfLetter(char) { return {}; }

void UseBinaryStandardOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

std::string ErrorText(int code) { return std::strerror(code); }

// The Windows profile layer says nothing on standard error; and a user's
// %LOCALAPPDATA% has no folder of another user on its way that could be
// swapped under us.
void TakeStateFileNotices(void (*)(const std::string&)) {}
std::string StateDirectoryRefusal(const std::string&) { return {}; }

}  // namespace orvane::cli
