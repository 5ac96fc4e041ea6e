// The machine's drives, for a host that picks its backend at run time.
#include "platform/backends.h"

#include <cstring>

#include "platform/linux/linux_platform.h"

namespace orvane::platform {

std::unique_ptr<Platform> NewMachinePlatform() {
  return std::make_unique<linux_backend::LinuxPlatform>();
}

std::string SystemErrorText(std::uint32_t code) { return std::strerror(static_cast<int>(code)); }

}  // namespace orvane::platform
