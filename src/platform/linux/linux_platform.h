// The Linux backend: physical drive N is the N-th SCSI disk (/dev/sda for 0,
// ... /dev/sdz, /dev/sdaa, ...), reached through SG_IO and the SAT command
// ATA PASS-THROUGH (16). The disk's SCSI generic node (/dev/sgM) is preferred,
// so that a member of the disk group can use it without root; /dev/sdX is the
// fallback.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/nvme.h"
#include "platform/linux/syscalls.h"
#include "platform/linux/volumes.h"
#include "platform/platform.h"

namespace orvane::platform::linux_backend {

class LinuxPlatform : public Platform {
 public:
  explicit LinuxPlatform(const LinuxSyscalls& syscalls = RealSyscalls()) : sys_(syscalls) {}

  DriveHandle OpenDrive(std::string_view path) override;
  DriveHandle OpenDriveWide(std::u16string_view path) override;
  bool DeliverAtaRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                         std::uint32_t* bytes_returned, std::uint32_t* error) override;
  void CloseDrive(DriveHandle drive) override;
  void DebugOutput(std::u16string_view message) override;
  LocalTime GetLocalTime() override;
  std::unique_ptr<Profile> OpenProfile(const char* path) override;
  // Drive letters of mounted filesystems (volumes.h, volumes.cpp).
  bool GetVolumeDiskNumber(char letter, std::uint32_t* disk) override;
  bool GetVolumeClusters(char letter, ClusterFigures* figures) override;
  // Where the volume service looks (tests: a fixture tree).
  void SetVolumeSystem(VolumeSystem system) { volumes_ = std::move(system); }
  // NVMe controllers, /dev/nvmeN (nvme.h, nvme.cpp).
  std::vector<NvmeController> ListNvmeControllers() override;
  bool ReadNvmeIdentifyController(std::uint32_t controller, NvmeIdentifyPage* page,
                                  NvmeFailure* failure) override;
  bool ReadNvmeHealthLog(std::uint32_t controller, NvmeHealthPage* page,
                         NvmeFailure* failure) override;
  // Where the NVMe service looks (tests: a fixture tree).
  void SetNvmeSystem(NvmeSystem system) { nvme_ = std::move(system); }

 private:
  DriveHandle OpenIndex(std::optional<std::int32_t> index);
  bool IsNodeOfDisk(int fd, const char* disk, const char* sg);
  // One admin command with `length` bytes from the controller into data.
  bool NvmeAdmin(std::uint32_t controller, std::uint8_t opcode, std::uint32_t nsid,
                 std::uint32_t cdw10, std::uint8_t* data, std::uint32_t length,
                 NvmeFailure* failure);

  const LinuxSyscalls& sys_;
  VolumeSystem volumes_ = RealVolumeSystem();
  NvmeSystem nvme_ = RealNvmeSystem();
};

}  // namespace orvane::platform::linux_backend
