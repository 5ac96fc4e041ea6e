// NVMe controllers on Windows: the physical drives "\\.\PhysicalDriveN" (N
// from 0 to 31) whose storage device descriptor names the NVMe bus, read with
// IOCTL_STORAGE_QUERY_PROPERTY and the protocol-specific property of
// ProtocolTypeNvme: Identify Controller through the adapter's property
// (StorageAdapterProtocolSpecificProperty, as Windows documents it for
// controller data), the SMART / Health Information log through the device's
// (StorageDeviceProtocolSpecificProperty). Windows' own NVMe driver answers
// these; a vendor driver may not.
//
// Access: the drive is opened for reading and writing, which takes
// administrator rights; when that is refused it is opened with no access
// rights, which the property queries accept on the Windows versions that
// allow them to a standard user. Windows shows each namespace as its own
// physical drive, so a controller lists one namespace, of ID 0 (Windows does
// not say which) and the drive's length.
//
// The reply is checked before a byte is used: the descriptor's version and
// size, the data's offset and length against the bytes returned; the page
// is written only when all of it came back.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/windows/windows_platform.h"

namespace orvane::platform::windows_backend {

// The system calls of the NVMe service, replaceable by a test.
struct NvmeIo {
  HANDLE (*create_file)(const char* path, DWORD access);
  BOOL(*device_io_control)
  (HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
  BOOL (*close_handle)(HANDLE handle);
};

const NvmeIo& RealNvmeIo();

inline constexpr std::uint32_t kNvmePhysicalDrives = 32;

// The Windows backend with its NVMe service.
class WindowsNvmePlatform : public WindowsPlatform {
 public:
  explicit WindowsNvmePlatform(const NvmeIo& io = RealNvmeIo()) : io_(io) {}

  std::vector<NvmeController> ListNvmeControllers() override;
  bool ReadNvmeIdentifyController(std::uint32_t controller, NvmeIdentifyPage* page,
                                  NvmeFailure* failure) override;
  bool ReadNvmeHealthLog(std::uint32_t controller, NvmeHealthPage* page,
                         NvmeFailure* failure) override;

 private:
  // One protocol-specific query of `length` bytes into page.
  bool Query(std::uint32_t controller, bool adapter, DWORD data_type, DWORD request_value,
             std::uint8_t* page, std::uint32_t length, NvmeFailure* failure);

  const NvmeIo& io_;
};

// The checks of a protocol-specific reply: `reply` holds `returned` bytes.
// Copies `length` bytes of data into page and returns true when the reply
// carries them; else stores why in *failure.
bool ReadProtocolReply(const std::uint8_t* reply, DWORD returned, std::uint32_t length,
                       std::uint8_t* page, NvmeFailure* failure);

}  // namespace orvane::platform::windows_backend
