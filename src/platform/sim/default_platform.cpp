// libOrvaneSim.so: its drives are virtual, read from the directory named by
// ORVANE_SIM_DRIVES (no drives when it is not set).
#include <cstdlib>

#include "platform/sim/sim_platform.h"

namespace orvane::platform {

Platform& DefaultPlatform() {
  static sim::SimPlatform* platform = [] {
    auto* p = new sim::SimPlatform();
    const char* root = std::getenv("ORVANE_SIM_DRIVES");
    if (root != nullptr && *root != '\0') p->UseDriveDirectory(root);
    p->SetKeepLogs(false);  // the command log file is the record here
    if (const char* log = std::getenv("ORVANE_SIM_LOG")) p->SetCommandLogFile(log);
    p->SetEchoDebug(true);
    return p;
  }();
  return *platform;
}

}  // namespace orvane::platform
