// The Windows backend: physical drive N is "\\.\PhysicalDriveN", reached with
// DeviceIoControl(IOCTL_ATA_PASS_THROUGH), to which the request block is
// handed as it stands in a 32-bit process, since its layout is the platform's
// own ATA_PASS_THROUGH_EX there; a 64-bit process copies it into its longer
// header and back (request_layout.h). Each service lives in its own file:
// transport.cpp, clock.cpp, debug_output.cpp, profile.cpp, volumes.cpp.
#pragma once

#include "platform/platform.h"

namespace orvane::platform::windows_backend {

class WindowsPlatform : public Platform {
 public:
  // CreateFileA / CreateFileW with GENERIC_READ | GENERIC_WRITE, shared for
  // reading and writing, OPEN_EXISTING. kInvalidDrive when the drive cannot
  // be opened (no such drive, or no administrator rights).
  DriveHandle OpenDrive(std::string_view path) override;
  DriveHandle OpenDriveWide(std::u16string_view path) override;
  // DeviceIoControl(IOCTL_ATA_PASS_THROUGH) with the block as input and output
  // buffer, both of size bytes. On failure *error is GetLastError().
  bool DeliverAtaRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                         std::uint32_t* bytes_returned, std::uint32_t* error) override;
  void CloseDrive(DriveHandle drive) override;
  // OutputDebugStringW.
  void DebugOutput(std::u16string_view message) override;
  // GetLocalTime.
  LocalTime GetLocalTime() override;
  // GetPrivateProfileIntA, GetPrivateProfileStringA and
  // WritePrivateProfileStringA on the file's full path, one key per call,
  // under a named mutex derived from that path, held from the open to Commit
  // (see profile.cpp).
  std::unique_ptr<Profile> OpenProfile(const char* path) override;
  // CreateFileA of "\\.\%c:" and IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS with
  // room for one extent; GetDiskFreeSpaceA of "%c:\\\\" (volumes.cpp).
  bool GetVolumeDiskNumber(char letter, std::uint32_t* disk) override;
  bool GetVolumeClusters(char letter, ClusterFigures* figures) override;
};

}  // namespace orvane::platform::windows_backend
