// Drive transport of the Windows backend. The portable transport builds the
// request block exactly as IOCTL_ATA_PASS_THROUGH wants it, so the block goes
// to DeviceIoControl unchanged; the asserts below keep the portable layout and
// the toolchain's ATA_PASS_THROUGH_EX in step.
#include <windows.h>
// After windows.h, whose types it uses.
#include <ntddscsi.h>

#include <cstddef>
#include <string>

#include "wire/request_block.h"
#include "platform/windows/windows_platform.h"

namespace orvane::platform::windows_backend {
namespace {

#ifndef _WIN64
static_assert(sizeof(ATA_PASS_THROUGH_EX) == wire::kRequestHeaderSize,
              "ATA_PASS_THROUGH_EX is 40 bytes in a 32-bit process");
#endif
static_assert(offsetof(ATA_PASS_THROUGH_EX, Length) == wire::kHeaderLength);
static_assert(offsetof(ATA_PASS_THROUGH_EX, AtaFlags) == wire::kHeaderAtaFlags);
static_assert(offsetof(ATA_PASS_THROUGH_EX, PathId) == wire::kHeaderPathId);
static_assert(offsetof(ATA_PASS_THROUGH_EX, TargetId) == wire::kHeaderTargetId);
static_assert(offsetof(ATA_PASS_THROUGH_EX, Lun) == wire::kHeaderLun);
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataTransferLength) == wire::kHeaderDataTransferLength);
static_assert(offsetof(ATA_PASS_THROUGH_EX, TimeOutValue) == wire::kHeaderTimeOutValue);
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataBufferOffset) == wire::kHeaderDataBufferOffset);
static_assert(offsetof(ATA_PASS_THROUGH_EX, PreviousTaskFile) == wire::kHeaderPreviousTaskFile);
static_assert(offsetof(ATA_PASS_THROUGH_EX, CurrentTaskFile) == wire::kHeaderCurrentTaskFile);
static_assert(sizeof(ATA_PASS_THROUGH_EX::CurrentTaskFile) == 8);
static_assert(sizeof(ATA_PASS_THROUGH_EX::DataTransferLength) == 4);
static_assert(sizeof(ATA_PASS_THROUGH_EX::TimeOutValue) == 4);
static_assert(IOCTL_ATA_PASS_THROUGH == 0x4D02C);
static_assert(ATA_FLAGS_DRDY_REQUIRED == wire::kAtaFlagsDrdyRequired);
static_assert(ATA_FLAGS_DATA_IN == wire::kAtaFlagsDataIn);
static_assert(ATA_FLAGS_DATA_OUT == wire::kAtaFlagsDataOut);
static_assert(ATA_FLAGS_48BIT_COMMAND == wire::kAtaFlags48BitCommand);
static_assert(ATA_FLAGS_USE_DMA == wire::kAtaFlagsUseDma);

// DriveHandle and HANDLE are both pointer-sized, and INVALID_HANDLE_VALUE is
// (HANDLE)-1, so the two invalid values coincide; the conversions still test
// for it by name.
static_assert(sizeof(DriveHandle) == sizeof(HANDLE));
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 paths pass as they are");

DriveHandle FromHandle(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return kInvalidDrive;
  return reinterpret_cast<DriveHandle>(handle);
}

HANDLE ToHandle(DriveHandle drive) { return reinterpret_cast<HANDLE>(drive); }

constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

DriveHandle WindowsPlatform::OpenDrive(std::string_view path) {
  const std::string terminated(path);
  return FromHandle(
      CreateFileA(terminated.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, 0, nullptr));
}

DriveHandle WindowsPlatform::OpenDriveWide(std::u16string_view path) {
  const std::wstring terminated(path.begin(), path.end());
  return FromHandle(
      CreateFileW(terminated.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, 0, nullptr));
}

bool WindowsPlatform::DeliverAtaRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                                        std::uint32_t* bytes_returned, std::uint32_t* error) {
  DWORD returned = 0;
  const BOOL delivered = DeviceIoControl(ToHandle(drive), IOCTL_ATA_PASS_THROUGH, block, size,
                                         block, size, &returned, nullptr);
  *bytes_returned = returned;
  if (!delivered) {
    *error = GetLastError();
    return false;
  }
  return true;
}

void WindowsPlatform::CloseDrive(DriveHandle drive) { CloseHandle(ToHandle(drive)); }

}  // namespace orvane::platform::windows_backend
