// The Linux backend: physical drive N is the N-th SCSI disk (/dev/sda for 0,
// ... /dev/sdz, /dev/sdaa, ...), reached through SG_IO and the SAT command
// ATA PASS-THROUGH (16), or (12) for a drive behind a bridge that takes only
// that (28-bit commands only). The disk's SCSI generic node (/dev/sgM) is preferred,
// so that a member of the disk group can use it without root; /dev/sdX is the
// fallback.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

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
  DriveHandle OpenDriveWithReason(std::string_view path, std::string* why) override;
  bool DeliverAtaRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                         std::uint32_t* bytes_returned, std::uint32_t* error) override;
  void CloseDrive(DriveHandle drive) override;
  void DebugOutput(std::u16string_view message) override;
  LocalTime GetLocalTime() override;
  std::unique_ptr<Profile> OpenProfile(const char* path) override;
  // Drive letters of mounted filesystems (volumes.h, volumes.cpp).
  bool GetVolumeDiskNumber(char letter, std::uint32_t* disk) override;
  bool GetVolumeClusters(char letter, ClusterFigures* figures) override;
  // One reading of mountinfo and sysfs for every query of a report.
  std::unique_ptr<VolumeSnapshot> SnapshotVolumes() override;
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
  // The drives: the sd disks of /sys/block, named /dev/sdX (drives.cpp).
  std::optional<std::vector<std::int32_t>> ListDrives() override;
  std::string DriveName(std::int32_t drive) override;
  std::optional<std::int32_t> DriveOfName(std::string_view name) override;
  std::string DriveBus(std::int32_t drive) override;
  std::string SystemSerial(std::int32_t drive) override;
  std::string WhyDriveFails(std::int32_t drive) override;
  // Where the drive listing, the bus and the serial numbers are read:
  // root is put before /sys ("" for the system's own; tests: a fixture
  // tree).
  void SetSysRoot(std::string root) { sys_root_ = std::move(root); }

 private:
  // A disk's generic node as its last command found it: the name, and once
  // proven, the device number sysfs gives it and the folder of sgN
  // ("/sys/dev/char/" and the target of the link of that number).
  struct KnownNode {
    std::string sg;
    dev_t number = 0;
    std::string folder;
  };

  // Why an open failed: the node whose open failed first (the generic
  // node, which the backend tries first, else /dev/sdX) and its errno; 0
  // when a node opened but was not the disk's any more.
  struct OpenFailure {
    std::string node;
    int error = 0;
  };
  DriveHandle OpenIndex(std::optional<std::int32_t> index, OpenFailure* failure = nullptr);
  int OpenNodeOfDisk(const std::string& disk, KnownNode* node, bool report, int* open_error);
  bool IsNodeOfDisk(int fd, const std::string& disk, KnownNode* node);
  std::optional<KnownNode> RememberedNode(const std::string& disk);
  void RememberNode(const std::string& disk, const std::optional<KnownNode>& node);
  // Drives behind a bridge that takes only ATA PASS-THROUGH (12), by node,
  // for the life of the process.
  bool NodeKey(int fd, std::pair<unsigned, std::uint64_t>* key);
  bool TakesOnlyPassThrough12(int fd);
  void RememberTakesOnlyPassThrough12(int fd);
  // One admin command with `length` bytes from the controller into data.
  bool NvmeAdmin(std::uint32_t controller, std::uint8_t opcode, std::uint32_t nsid,
                 std::uint32_t cdw10, std::uint8_t* data, std::uint32_t length,
                 NvmeFailure* failure);

  const LinuxSyscalls& sys_;
  // The generic node of each disk at its last command ("sda" -> sg0): tried
  // first, and proven by the check after the open.
  std::mutex nodes_mutex_;
  std::map<std::string, KnownNode> nodes_;
  VolumeSystem volumes_ = RealVolumeSystem();
  std::mutex twelve_only_mutex_;
  std::set<std::pair<unsigned, std::uint64_t>> twelve_only_;
  NvmeSystem nvme_ = RealNvmeSystem();
  std::string sys_root_;
};

}  // namespace orvane::platform::linux_backend
