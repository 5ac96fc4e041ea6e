// Volumes of the Windows backend: the volume "\\.\C:" and its disk extents,
// and GetDiskFreeSpaceA of the root "C:\\\\".
#include <windows.h>
// After windows.h, whose types it uses.
#include <winioctl.h>

#include <cstddef>
#include <cstdio>

#include "platform/windows/windows_platform.h"

namespace orvane::platform::windows_backend {
namespace {

static_assert(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS == 0x00560000);
#ifndef _WIN64
// Room for exactly one extent: a volume on two extents fails the query.
static_assert(sizeof(VOLUME_DISK_EXTENTS) == 32, "one DISK_EXTENT in a 32-bit process");
#endif

// Volume and root paths go into 128-byte buffers.
constexpr std::size_t kPathSize = 128;

}  // namespace

bool WindowsPlatform::GetVolumeDiskNumber(char letter, std::uint32_t* disk) {
  char path[kPathSize];
  std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
  // Opened as a drive is: for reading and writing, shared likewise.
  const DriveHandle volume = OpenDrive(path);
  if (volume == kInvalidDrive) return false;
  VOLUME_DISK_EXTENTS extents{};
  std::uint32_t returned = 0, error = 0;
  const bool ok = Control(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, &extents, sizeof extents,
                          &returned, &error);
  CloseDrive(volume);
  // A volume on no extent at all (the driver says so) has no disk either.
  if (!ok || extents.NumberOfDiskExtents < 1 ||
      returned < offsetof(VOLUME_DISK_EXTENTS, Extents) + sizeof(DISK_EXTENT)) {
    return false;
  }
  *disk = extents.Extents[0].DiskNumber;
  return true;
}

bool WindowsPlatform::GetVolumeClusters(char letter, ClusterFigures* figures) {
  char root[kPathSize];
  // The letter, a colon and two backslash characters, which the system reads
  // as the root of the volume.
  std::snprintf(root, sizeof root, "%c:\\\\", letter);
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, total_clusters = 0;
  if (!GetDiskFreeSpaceA(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                         &total_clusters)) {
    return false;
  }
  *figures = ClusterFigures{sectors_per_cluster, bytes_per_sector, free_clusters, total_clusters};
  return true;
}

}  // namespace orvane::platform::windows_backend
