// The seven-day rings of the history file, read back by date: each drive's
// section (its serial number) with the workload and power losses of each
// day it holds, the ATA drives' logical sectors read and written of their
// Device Statistics, and the NVMe drives' data read and written and unsafe
// shutdowns. Read through the profile layer, as the history updates read
// the file; `orvane history` and the status page show them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace orvane::history {

// One day of a drive's rings.
struct RingDay {
  std::string date;                   // YYYY-MM-DD
  std::optional<long long> workload;  // ATA: attribute 241's gain
  // ATA: unexpected power losses; NVMe: unsafe shutdowns.
  std::optional<long long> power_losses;
  // NVMe: data read and written (data units x 512,000 bytes), in GiB.
  std::optional<double> read_gib = std::nullopt;
  std::optional<double> written_gib = std::nullopt;
  // ATA: the Device Statistics' logical sectors read and written (the file
  // does not keep the drive's logical sector size: in sectors, not bytes).
  std::optional<long long> sectors_read = std::nullopt;
  std::optional<long long> sectors_written = std::nullopt;
};

// The rings of one section.
struct DriveRings {
  std::string section;        // as the file names it: the drive's bytes
  std::vector<RingDay> days;  // oldest first
  // The NVMe drive's rings of the section (keys ending in _Nvme...); a
  // section holding both kinds is listed twice, the ATA drive's first.
  bool nvme = false;
};

// The last `days` days (1 to 7) of each drive's rings, from the file's
// profile: every section, in file order, that holds a ring (the first of
// two names that differ in ASCII case only).
std::vector<DriveRings> ReadRings(platform::Profile& profile, int days);

}  // namespace orvane::history
