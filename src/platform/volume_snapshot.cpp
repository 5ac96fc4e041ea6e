// The default volume snapshot: none, each query goes to the platform. (Apart
// from platform.cpp, which needs a default backend linked in.)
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

}  // namespace orvane::platform
