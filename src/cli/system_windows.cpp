#include <windows.h>

#include <io.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/system.h"

namespace orvane::cli {

std::unique_ptr<Library> Library::Open(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    const DWORD code = GetLastError();
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string reason = text;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    *error = reason.empty() ? "error " + std::to_string(code) : reason;
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(reinterpret_cast<void*>(module), path));
}

Library::~Library() { FreeLibrary(reinterpret_cast<HMODULE>(handle_)); }

void* Library::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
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
    *error = temporary + ": error " + std::to_string(GetLastError());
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
    *error = path + ": error " + std::to_string(ok ? GetLastError() : code);
    DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

// Windows does not list its physical drives here: the report probes
// indexes 0 to 9.
std::optional<std::vector<std::int32_t>> PresentDrivesIn(const std::string&) {
  return std::nullopt;
}
std::optional<std::vector<std::int32_t>> PresentDrives() { return std::nullopt; }

std::string DrivePath(std::int32_t index) {
  return "\\\\.\\PhysicalDrive" + std::to_string(index);
}

std::optional<std::int32_t> DriveIndexOfPath(const std::string& name) {
  const std::string prefix = "\\\\.\\PhysicalDrive";
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) return {};
  std::int64_t index = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || index > 0x7FFFFFF) return std::nullopt;
    index = index * 10 + (name[i] - '0');
  }
  return static_cast<std::int32_t>(index);
}

std::string WhyDriveFails(std::int32_t) { return {}; }

std::string MountPointOfLetter(char) { return {}; }

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

std::string ErrorText(int code) { return std::strerror(code); }

}  // namespace orvane::cli
