// The Windows backend: physical drive N is "\\.\PhysicalDriveN", reached with
// DeviceIoControl(IOCTL_ATA_PASS_THROUGH), to which the request block is
// handed as it stands in a 32-bit process, since its layout is the platform's
// own ATA_PASS_THROUGH_EX there; a 64-bit process copies it into its longer
// header and back (request_layout.h). A drive whose driver refuses ATA
// pass-through gets the same command as SAT ATA PASS-THROUGH (16) through
// IOCTL_SCSI_PASS_THROUGH_DIRECT (sat_transport.cpp). Each service lives in
// its own file: transport.cpp, sat_transport.cpp, clock.cpp,
// debug_output.cpp, profile.cpp, volumes.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace orvane::platform::windows_backend {

class WindowsPlatform : public Platform {
 public:
  // CreateFileA / CreateFileW with GENERIC_READ | GENERIC_WRITE, shared for
  // reading and writing, OPEN_EXISTING. kInvalidDrive when the drive cannot
  // be opened (no such drive, or no administrator rights).
  DriveHandle OpenDrive(std::string_view path) override;
  DriveHandle OpenDriveWide(std::u16string_view path) override;
  // OpenDrive, with the system's error text and the fix (drives.cpp).
  DriveHandle OpenDriveWithReason(std::string_view path, std::string* why) override;
  // DeviceIoControl(IOCTL_ATA_PASS_THROUGH) with the block as input and output
  // buffer, both of size bytes. On failure *error is GetLastError(). When
  // the driver refuses the IOCTL itself (ERROR_INVALID_FUNCTION,
  // ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER), the command goes as SAT
  // ATA PASS-THROUGH (16) through IOCTL_SCSI_PASS_THROUGH_DIRECT, and the
  // block, the byte count and the error come back as the ATA IOCTL gives
  // them; when that is refused too, *error is the ATA IOCTL's.
  bool DeliverAtaRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                         std::uint32_t* bytes_returned, std::uint32_t* error) override;
  void CloseDrive(DriveHandle drive) override;
  // OutputDebugStringW.
  void DebugOutput(std::u16string_view message) override;
  // GetLocalTime.
  LocalTime GetLocalTime() override;
  // GetPrivateProfileIntA, GetPrivateProfileStringA and
  // WritePrivateProfileStringA on the path as given, one key per call, under
  // a named mutex derived from the file's full path, held from the open to
  // Commit (see profile.cpp).
  std::unique_ptr<Profile> OpenProfile(const char* path) override;
  // OpenDrive of "\\.\%c:" and IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS with
  // room for one extent, which must return that one extent;
  // GetDiskFreeSpaceA of "%c:\\\\" (volumes.cpp).
  bool GetVolumeDiskNumber(char letter, std::uint32_t* disk) override;
  bool GetVolumeClusters(char letter, ClusterFigures* figures) override;
  // The physical drives that exist, found by opening each number up to 63
  // for no access (which needs no administrator rights); named
  // "\\.\PhysicalDriveN"; why one cannot be read: its open, then IDENTIFY
  // DEVICE through each pass-through IOCTL (drives.cpp).
  std::optional<std::vector<std::int32_t>> ListDrives() override;
  std::optional<std::int32_t> DriveOfName(std::string_view name) override;
  std::string WhyDriveFails(std::int32_t drive) override;

 protected:
  // DeviceIoControl(code) on the drive with buffer (size bytes) as input
  // and output; on failure *error is GetLastError(). The one place the
  // transport reaches the driver: a test answers in its place.
  virtual bool Control(DriveHandle drive, std::uint32_t code, void* buffer, std::uint32_t size,
                       std::uint32_t* returned, std::uint32_t* error);

 private:
  // The SAT path of DeliverAtaRequest (sat_transport.cpp); ata_error is the
  // refused ATA IOCTL's error.
  // *scsi_error, when given, gets the SCSI IOCTL's own error (0 when it
  // was delivered).
  bool DeliverSatRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                         std::uint32_t* bytes_returned, std::uint32_t* error,
                         std::uint32_t ata_error, std::uint32_t* scsi_error = nullptr);
  // IOCTL_ATA_PASS_THROUGH alone: false with *ata_error when it fails;
  // *sent says whether the IOCTL was issued at all.
  bool DeliverAtaIoctl(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                       std::uint32_t* bytes_returned, std::uint32_t* ata_error, bool* sent);
};

// The name of the mutex that guards the private-profile file at path, in
// the Global\ (or Local\) namespace: "Orvane.Workload." and a hash of the
// file's full path.
std::string ProfileMutexName(const char* path);

// True for the errors with which a driver refuses a pass-through IOCTL it
// does not implement, as against a command that failed.
bool IsRefusedPassThrough(std::uint32_t error);

}  // namespace orvane::platform::windows_backend
