// Virtual drives, for a host that picks its backend at run time.
#include "platform/backends.h"
#include "platform/sim/sim_platform.h"

namespace orvane::platform {

std::unique_ptr<Platform> NewSimulatedPlatform(const SimulatedDrives& drives) {
  auto simulated = std::make_unique<sim::SimPlatform>();
  simulated->UseDriveDirectory(drives.directory);
  simulated->SetKeepLogs(false);  // the command log file is the record here
  if (!drives.command_log.empty()) simulated->SetCommandLogFile(drives.command_log);
  simulated->SetEchoDebug(drives.echo_debug);
  return simulated;
}

}  // namespace orvane::platform
