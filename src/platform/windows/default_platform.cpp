// Orvane.dll talks to the machine's real drives.
#include "platform/windows/nvme.h"

namespace orvane::platform {

Platform& DefaultPlatform() {
  static windows_backend::WindowsNvmePlatform platform;
  return platform;
}

}  // namespace orvane::platform
