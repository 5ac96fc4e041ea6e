// The backends a host program picks from at run time: this build's backend
// of the machine's own drives, and the simulated one over a directory of
// virtual drives. Each is defined by the backend library that makes it
// (linux/, windows/, sim/), so that a host names no backend's header.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace orvane::platform {

// The machine's drives: SG_IO on Linux, the ATA pass-through of Windows.
std::unique_ptr<Platform> NewMachinePlatform();

struct SimulatedDrives {
  std::string directory;    // the virtual drive directory
  std::string command_log;  // appended a line per command (ORVANE_SIM_LOG); empty: none
  bool echo_debug = false;  // debug messages to standard error as well
};

// Virtual drives, read from the directory as the simulated library reads
// them; commands and debug messages are not kept in memory.
std::unique_ptr<Platform> NewSimulatedPlatform(const SimulatedDrives& drives);

}  // namespace orvane::platform
