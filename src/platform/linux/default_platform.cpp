// libOrvane.so talks to the machine's real drives.
#include "platform/linux/linux_platform.h"

namespace orvane::platform {

Platform& DefaultPlatform() {
  static linux_backend::LinuxPlatform platform;
  return platform;
}

}  // namespace orvane::platform
