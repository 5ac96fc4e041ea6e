// The machine's drives, for a host that picks its backend at run time.
#include "platform/backends.h"
#include "platform/linux/linux_platform.h"

namespace orvane::platform {

std::unique_ptr<Platform> NewMachinePlatform() {
  return std::make_unique<linux_backend::LinuxPlatform>();
}

}  // namespace orvane::platform
