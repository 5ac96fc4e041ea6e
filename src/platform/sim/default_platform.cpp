// libOrvaneSim.so: its drives are virtual, read from the directory named by
// ORVANE_SIM_DRIVES (no drives when it is not set).
#include <optional>
#include <string>

#include "platform/sim/sim_platform.h"

namespace orvane::platform {

namespace {

// Configured from the environment at the first call; destroyed at unload, so
// that nothing the library allocated outlives it.
class EnvironmentSimPlatform : public sim::SimPlatform {
 public:
  EnvironmentSimPlatform() {
    sim::HostServices& host = sim::DefaultHostServices();
    const std::optional<std::string> root = host.Environment("ORVANE_SIM_DRIVES");
    if (root && !root->empty()) UseDriveDirectory(*root);
    SetKeepLogs(false);  // the command log file is the record here
    if (const std::optional<std::string> log = host.Environment("ORVANE_SIM_LOG")) {
      SetCommandLogFile(*log);
    }
    SetEchoDebug(true);
  }
};

}  // namespace

Platform& DefaultPlatform() {
  static EnvironmentSimPlatform platform;
  return platform;
}

}  // namespace orvane::platform
