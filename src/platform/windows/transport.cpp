// Drive transport of the Windows backend. The portable transport builds the
// request block exactly as IOCTL_ATA_PASS_THROUGH wants it in a 32-bit
// process, so there the block goes to DeviceIoControl unchanged; a 64-bit
// process's ATA_PASS_THROUGH_EX is 8 bytes longer, and the block is copied
// into it and back (request_layout.h). The asserts below keep the portable
// layout and the toolchain's ATA_PASS_THROUGH_EX in step.
#include <windows.h>
// After windows.h, whose types it uses.
#include <ntddscsi.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/windows/request_layout.h"
#include "platform/windows/windows_platform.h"
#include "wire/request_block.h"

namespace orvane::platform::windows_backend {
namespace {

// The fields before DataBufferOffset lie alike in both layouts.
static_assert(offsetof(ATA_PASS_THROUGH_EX, Length) == wire::kHeaderLength);
static_assert(offsetof(ATA_PASS_THROUGH_EX, AtaFlags) == wire::kHeaderAtaFlags);
static_assert(offsetof(ATA_PASS_THROUGH_EX, PathId) == wire::kHeaderPathId);
static_assert(offsetof(ATA_PASS_THROUGH_EX, TargetId) == wire::kHeaderTargetId);
static_assert(offsetof(ATA_PASS_THROUGH_EX, Lun) == wire::kHeaderLun);
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataTransferLength) == wire::kHeaderDataTransferLength);
static_assert(offsetof(ATA_PASS_THROUGH_EX, TimeOutValue) == wire::kHeaderTimeOutValue);
#ifndef _WIN64
static_assert(sizeof(ATA_PASS_THROUGH_EX) == wire::kRequestHeaderSize,
              "ATA_PASS_THROUGH_EX is 40 bytes in a 32-bit process");
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataBufferOffset) == wire::kHeaderDataBufferOffset);
static_assert(offsetof(ATA_PASS_THROUGH_EX, PreviousTaskFile) == wire::kHeaderPreviousTaskFile);
static_assert(offsetof(ATA_PASS_THROUGH_EX, CurrentTaskFile) == wire::kHeaderCurrentTaskFile);
#endif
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

bool IsRefusedPassThrough(std::uint32_t error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_PARAMETER;
}

bool WindowsPlatform::Control(DriveHandle drive, std::uint32_t code, void* buffer,
                              std::uint32_t size, std::uint32_t* returned, std::uint32_t* error) {
  DWORD count = 0;
  const BOOL done =
      DeviceIoControl(ToHandle(drive), code, buffer, size, buffer, size, &count, nullptr);
  *returned = count;
  if (!done) *error = GetLastError();
  return done != FALSE;
}

bool WindowsPlatform::DeliverAtaRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                                        std::uint32_t* bytes_returned, std::uint32_t* error) {
  if (size < wire::kRequestHeaderSize) {
    *bytes_returned = 0;
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  // The header as the caller wrote it, for the SAT command should the
  // driver refuse the ATA IOCTL.
  std::uint8_t header[wire::kRequestHeaderSize];
  std::memcpy(header, block, sizeof header);
  std::uint32_t ata_error = 0;
  bool sent = false;
  if (DeliverAtaIoctl(drive, block, size, bytes_returned, &ata_error, &sent)) return true;
  if (sent && IsRefusedPassThrough(ata_error)) {
    std::memcpy(block, header, sizeof header);
    return DeliverSatRequest(drive, block, size, bytes_returned, error, ata_error);
  }
  *error = ata_error;
  return false;
}

bool WindowsPlatform::DeliverAtaIoctl(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                                      std::uint32_t* bytes_returned, std::uint32_t* error,
                                      bool* sent) {
  *sent = false;
  std::uint32_t returned = 0;
  std::uint32_t ata_error = 0;
  bool delivered = false;
  if constexpr (sizeof(ATA_PASS_THROUGH_EX) == wire::kRequestHeaderSize) {
    *sent = true;
    delivered = Control(drive, IOCTL_ATA_PASS_THROUGH, block, size, &returned, &ata_error);
  } else {
    const std::uint32_t extra = NativeHeaderSize() - wire::kRequestHeaderSize;
    if (size > UINT32_MAX - extra) {
      *bytes_returned = 0;
      *error = ERROR_INVALID_PARAMETER;
      return false;
    }
    const std::uint32_t native_size = size + extra;
    std::unique_ptr<std::uint8_t, decltype(&std::free)> native(
        static_cast<std::uint8_t*>(std::calloc(native_size, 1)), &std::free);
    if (native == nullptr) {
      *bytes_returned = 0;
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
    ToNativeRequest(block, size, native.get());
    *sent = true;
    delivered =
        Control(drive, IOCTL_ATA_PASS_THROUGH, native.get(), native_size, &returned, &ata_error);
    if (delivered) FromNativeRequest(native.get(), block, size);
    returned = PortableBytesReturned(returned);
  }
  *bytes_returned = returned;
  if (!delivered) *error = ata_error;
  return delivered;
}

void WindowsPlatform::CloseDrive(DriveHandle drive) { CloseHandle(ToHandle(drive)); }

}  // namespace orvane::platform::windows_backend
