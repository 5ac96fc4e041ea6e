// Drive letters on Linux, which has none of its own. The backend assigns
// them, stably, to the mounted filesystems of /proc/self/mountinfo whose
// device (its major:minor, through /sys/dev/block) is a block device lying on
// sd disks: C, D, E, ... in the order of (disk index, partition number), one
// letter per device however often it is mounted (its first mount point
// serves), none past Z.
//
// A device lies on a disk when it is the disk (sdX), one of its partitions
// (sdXN), or a device-mapper / md device whose slaves
// (/sys/class/block/<dev>/slaves, followed down) all lie on sd disks. A
// device on one disk has that disk's DriveIndex as its disk number; one over
// two or more disks gets a letter but no disk number, as a volume spread over
// two disks has no single first extent on Windows. Devices on anything else
// (loop, nvme, zram, ...) and filesystems without a block device (tmpfs,
// NFS, btrfs's anonymous devices) get no letter.
//
// The cluster figures come from statvfs of the mount point: 512 bytes per
// sector, f_frsize / 512 sectors per cluster, f_blocks total and f_bavail
// free clusters; a count that does not fit 32 bits doubles the cluster and
// halves the counts until it fits, so the byte figures stay right.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace orvane::platform::linux_backend {

// Where the volume service looks: root is put before /proc/self/mountinfo,
// /sys/dev/block and /sys/class/block ("" for the system's own), and statvfs
// is asked about the mount points as mountinfo names them.
struct VolumeSystem {
  std::string root;
  int (*statvfs)(const char* path, struct statvfs* out) = nullptr;
};

// The system's own files and statvfs.
VolumeSystem RealVolumeSystem();

struct LetteredVolume {
  char letter = 0;
  std::string device;                 // "sda1", "dm-0", "md0"
  std::string mount_point;            // its first mount point
  std::optional<std::uint32_t> disk;  // none when it lies on two or more disks
};

// The lettered volumes, in letter order. An unreadable mountinfo gives none.
std::vector<LetteredVolume> AssignLetters(const VolumeSystem& system);

// The DriveIndex of an sd disk name ("sda" 0, "sdz" 25, "sdaa" 26), or none;
// and the other way: "sda" for 0, "sdz" for 25, "sdaa" for 26, empty for a
// negative index.
std::optional<std::uint32_t> SdDiskIndex(const std::string& name);
std::string DiskName(std::int32_t index);

// The cluster figures of a statvfs result, by the rule above. False when
// the cluster cannot be made large enough.
bool ClustersFromStatvfs(const struct statvfs& st, ClusterFigures* figures);

}  // namespace orvane::platform::linux_backend
