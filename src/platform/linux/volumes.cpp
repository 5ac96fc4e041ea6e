// The volumes service of the Linux backend (see volumes.h).
#include "platform/linux/volumes.h"

#include <cctype>

#include "platform/linux/linux_platform.h"

namespace orvane::platform::linux_backend {
namespace {

// Assigns all letters afresh on each call, so the answer follows the mounts of that moment. The
// cast to unsigned char is needed because toupper is undefined for negative values.
std::optional<LetteredVolume> FindLetter(const VolumeSystem& system, char letter) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (LetteredVolume& v : AssignLetters(system)) {
    if (v.letter == upper) return std::move(v);
  }
  return std::nullopt;
}

}  // namespace

bool LinuxPlatform::GetVolumeDiskNumber(char letter, std::uint32_t* disk) {
  const auto volume = FindLetter(volumes_, letter);
  // A volume over several disks has a letter but no disk number, and fails here with *disk
  // untouched.
  if (!volume || !volume->disk) return false;
  *disk = *volume->disk;
  return true;
}

bool LinuxPlatform::GetVolumeClusters(char letter, ClusterFigures* figures) {
  const auto volume = FindLetter(volumes_, letter);
  if (!volume || volumes_.statvfs == nullptr) return false;
  struct statvfs st {};
  // The mount point is used as mountinfo gives it, without the root prefix.
  if (volumes_.statvfs(volume->mount_point.c_str(), &st) != 0) return false;
  return ClustersFromStatvfs(st, figures);
}

}  // namespace orvane::platform::linux_backend
