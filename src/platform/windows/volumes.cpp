// Volumes of the Windows backend: the volume "\\.\C:" and its disk extents,
// and GetDiskFreeSpaceA of the root "C:\\\\".
#include <windows.h>
// After windows.h, whose types it uses.
#include <winioctl.h>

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
  HANDLE volume =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return false;
  VOLUME_DISK_EXTENTS extents{};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0,
                                  &extents, sizeof extents, &returned, nullptr);
  CloseHandle(volume);
  if (!ok) return false;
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
