// Orvane.dll talks to the machine's real drives.
#include "platform/windows/windows_platform.h"

namespace orvane::platform {

Platform& DefaultPlatform() {
  static windows_backend::WindowsPlatform platform;
  return platform;
}

}  // namespace orvane::platform
