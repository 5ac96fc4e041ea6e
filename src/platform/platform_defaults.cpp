// What a platform that does not override them gives: a volume snapshot
// that asks the platform at each query, and drives named by their device
// paths. (Apart from platform.cpp, which needs a default backend linked in.)
#include <string>

#include "platform/drive_path.h"
#include "platform/platform.h"

namespace orvane::platform {
namespace {
// A snapshot that is no snapshot: each query goes to the platform.
class AskingSnapshot final : public VolumeSnapshot {
 public:
  explicit AskingSnapshot(Platform& platform) : platform_(platform) {}
  bool GetVolumeDiskNumber(char letter, std::uint32_t* disk) override {
    return platform_.GetVolumeDiskNumber(letter, disk);
  }
  bool GetVolumeClusters(char letter, ClusterFigures* figures) override {
    return platform_.GetVolumeClusters(letter, figures);
  }

 private:
  Platform& platform_;
};

}  // namespace

std::unique_ptr<VolumeSnapshot> Platform::SnapshotVolumes() {
  return std::make_unique<AskingSnapshot>(*this);
}

std::string Platform::DriveName(std::int32_t drive) {
  return std::string(kPhysicalDrivePrefix) + std::to_string(drive);
}

std::optional<std::int32_t> Platform::DriveOfName(std::string_view name) {
  return ParsePhysicalDrivePath(name);
}

}  // namespace orvane::platform
