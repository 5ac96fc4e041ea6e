// Whether ORVANE_DEBUG is set to anything but the empty string: the
// backends write their own debug lines (why an open or a command failed, the
// messages on standard error) only then. The environment is read on the
// first call, once per process; later changes to it are not seen.
#pragma once

#include <cstdlib>

namespace orvane::platform {

inline bool DebugSwitchOn() {
  static const bool on = [] {
    const char* value = std::getenv("ORVANE_DEBUG");
    return value != nullptr && *value != '\0';
  }();
  return on;
}

}  // namespace orvane::platform
