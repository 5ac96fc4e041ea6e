// The backends a host program picks from at run time: this build's backend
// of the machine's own drives, and the simulated one over a directory of
// virtual drives. Each is defined by the backend library that makes it
// (linux/, windows/, sim/), so that a host names no backend's header.
#pragma once

#include <cstdint>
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

// The system's text of an error code of the machine's (GetLastError's on
// Windows, with the code: "Access is denied (error 5)"; an errno value's
// elsewhere), on one line.
std::string SystemErrorText(std::uint32_t code);

// Virtual drives, read from the directory as the simulated library reads
// them; commands and debug messages are not kept in memory.
std::unique_ptr<Platform> NewSimulatedPlatform(const SimulatedDrives& drives);

}  // namespace orvane::platform
