// The drives of the Windows backend as the system knows them: the physical
// drives that exist, their names, and why one cannot be read, found with
// the backend's own open and its own two pass-through paths.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/backends.h"
#include "platform/drive_path.h"
#include "platform/windows/utf8.h"
#include "platform/windows/windows_platform.h"
#include "wire/opcodes.h"
#include "wire/request_block.h"
#include "wire/task_file.h"

namespace orvane::platform::windows_backend {
namespace {

// Physical drive numbers above this are not looked for.
constexpr std::int32_t kLastProbedDrive = 63;
constexpr std::uint32_t kIdentifyTimeoutSeconds = 30;
constexpr const char* kDebugHint = "a debugger, or DebugView, shows the library's debug messages";

std::string PathOf(std::int32_t drive) {
  return std::string(kPhysicalDrivePrefix) + std::to_string(drive);
}

bool DriveExists(std::int32_t drive) {
  // No access asked for: a query-only open needs no administrator rights.
  HANDLE handle = CreateFileA(PathOf(drive).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return true;
  }
  const DWORD code = GetLastError();
  return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

// IDENTIFY DEVICE as the transport sends it: 512 bytes in, the data area's
// first byte its sentinel.
std::vector<std::uint8_t> IdentifyRequest() {
  std::vector<std::uint8_t> block(wire::kRequestHeaderSize + 512, 0);
  wire::AtaTaskFile current;
  current.bytes[wire::kCommand] = wire::kIdentifyDevice;
  wire::WriteRequestHeader(block.data(), wire::kAtaFlagsDataIn, 512, kIdentifyTimeoutSeconds,
                           current, wire::AtaTaskFile{});
  block[wire::kRequestHeaderSize] = wire::kMissingDataSentinel;
  return block;
}

}  // namespace

std::optional<std::vector<std::int32_t>> WindowsPlatform::ListDrives() {
  std::vector<std::int32_t> drives;
  for (std::int32_t drive = 0; drive <= kLastProbedDrive; ++drive) {
    if (DriveExists(drive)) drives.push_back(drive);
  }
  return drives;
}

namespace {

std::string OpenFailureText(const std::string& path, DWORD code) {
  std::string text = "cannot open " + path + ": " + SystemErrorText(code);
  if (code == ERROR_ACCESS_DENIED) text += "; run orvane as administrator";
  return text;
}

}  // namespace

DriveHandle WindowsPlatform::OpenDriveWithReason(std::string_view path, std::string* why) {
  const DriveHandle drive = OpenDrive(path);
  if (drive == kInvalidDrive) {
    const DWORD code = GetLastError();
    // A drive that is not there is said so by the caller's list.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      *why = OpenFailureText(std::string(path), code);
    }
  }
  return drive;
}

std::optional<std::int32_t> WindowsPlatform::DriveOfName(std::string_view name) {
  return ParseUserDrivePath(name);
}

// The drive opened as the transport opens it and, when that works, sent
// IDENTIFY DEVICE as the transport sends it (IOCTL_ATA_PASS_THROUGH, and SAT
// through IOCTL_SCSI_PASS_THROUGH_DIRECT where that is refused), so that the
// reason is the system's own: no rights, or no pass-through on this drive's
// path.
std::string WindowsPlatform::WhyDriveFails(std::int32_t drive) {
  if (drive < 0 || !DriveExists(drive)) return "no such drive";
  const std::string path = PathOf(drive);
  const DriveHandle handle = OpenDrive(path);
  if (handle == kInvalidDrive) return OpenFailureText(path, GetLastError());
  std::vector<std::uint8_t> block = IdentifyRequest();
  const auto size = static_cast<std::uint32_t>(block.size());
  std::uint32_t returned = 0, ata_error = 0, error = 0, scsi_error = 0;
  bool sent = false;
  const bool ata = DeliverAtaIoctl(handle, block.data(), size, &returned, &ata_error, &sent);
  bool sat = false;
  if (!ata && sent && IsRefusedPassThrough(ata_error)) {
    block = IdentifyRequest();
    DeliverSatRequest(handle, block.data(), size, &returned, &error, ata_error, &scsi_error);
    sat = scsi_error == 0;
  }
  CloseDrive(handle);
  if (ata) {
    return path + " opens and takes ATA commands, so the command itself failed; " + kDebugHint;
  }
  if (sat) {
    return path + " opens and takes ATA commands as SCSI (SAT), so the command itself failed; " +
           kDebugHint;
  }
  std::string text =
      path + " opens, but IOCTL_ATA_PASS_THROUGH fails: " + SystemErrorText(ata_error);
  if (IsRefusedPassThrough(ata_error) && IsRefusedPassThrough(scsi_error)) {
    text += "; the drive's driver passes neither ATA nor SCSI commands through";
  } else if (IsRefusedPassThrough(ata_error)) {
    text += "; IOCTL_SCSI_PASS_THROUGH_DIRECT fails too: " + SystemErrorText(scsi_error);
  }
  return text;
}

}  // namespace orvane::platform::windows_backend

namespace orvane::platform {

std::string SystemErrorText(std::uint32_t code) {
  wchar_t text[512] = {};
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text / sizeof text[0],
                 nullptr);
  std::string reason = windows_backend::Utf8(text, std::wcslen(text));
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  for (char& c : reason) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return (reason.empty() ? "error" : reason) + " (error " + std::to_string(code) + ")";
}

}  // namespace orvane::platform
