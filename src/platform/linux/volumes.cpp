// The volumes service of the Linux backend (see volumes.h).
#include "platform/linux/volumes.h"

#include <cctype>
#include <utility>

#include "platform/linux/linux_platform.h"

namespace orvane::platform::linux_backend {
namespace {

// Matches either case, so 'c' finds the volume lettered 'C'. The result points into volumes and is
// good only while that vector lives unchanged; it is null when no volume has the letter.
const LetteredVolume* FindLetter(const std::vector<LetteredVolume>& volumes, char letter) {
  // The cast to unsigned char comes first because toupper is undefined for a negative char other
  // than EOF.
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const LetteredVolume& v : volumes) {
    if (v.letter == upper) return &v;
  }
  return nullptr;
}

bool DiskNumberOf(const std::vector<LetteredVolume>& volumes, char letter, std::uint32_t* disk) {
  const LetteredVolume* volume = FindLetter(volumes, letter);
  // A volume over two or more disks has a letter but no disk number, so it fails here like an
  // unknown letter, and *disk keeps its old value.
  if (volume == nullptr || !volume->disk) return false;
  *disk = *volume->disk;
  return true;
}

bool ClustersOf(const VolumeSystem& system, const std::vector<LetteredVolume>& volumes, char letter,
                ClusterFigures* figures) {
  const LetteredVolume* volume = FindLetter(volumes, letter);
  if (volume == nullptr || system.statvfs == nullptr) return false;
  struct statvfs st {};
  if (system.statvfs(volume->mount_point.c_str(), &st) != 0) return false;
  return ClustersFromStatvfs(st, figures);
}

// The letters worked out once; statvfs asked of a letter when its figures
// are.
class LetterSnapshot final : public VolumeSnapshot {
 public:
  explicit LetterSnapshot(VolumeSystem system)
      : system_(std::move(system)), volumes_(AssignLetters(system_)) {}
  bool GetVolumeDiskNumber(char letter, std::uint32_t* disk) override {
    return DiskNumberOf(volumes_, letter, disk);
  }
  bool GetVolumeClusters(char letter, ClusterFigures* figures) override {
    return ClustersOf(system_, volumes_, letter, figures);
  }
  std::string MountPoint(char letter) override {
    const LetteredVolume* volume = FindLetter(volumes_, letter);
    return volume != nullptr ? volume->mount_point : std::string();
  }

 private:
  // Must stay declared before volumes_: members are initialised in declaration order, and
  // AssignLetters reads system_ after the parameter has been moved into it.
  VolumeSystem system_;
  std::vector<LetteredVolume> volumes_;
};

}  // namespace

bool LinuxPlatform::GetVolumeDiskNumber(char letter, std::uint32_t* disk) {
  // Here volumes_ is the VolumeSystem, not a list of letters. The mapping is worked out anew on
  // each call, and the temporary vector outlives the lookup into it.
  return DiskNumberOf(AssignLetters(volumes_), letter, disk);
}

bool LinuxPlatform::GetVolumeClusters(char letter, ClusterFigures* figures) {
  return ClustersOf(volumes_, AssignLetters(volumes_), letter, figures);
}

std::unique_ptr<VolumeSnapshot> LinuxPlatform::SnapshotVolumes() {
  return std::make_unique<LetterSnapshot>(volumes_);
}

}  // namespace orvane::platform::linux_backend
