// orvane's side of the library's history file: where it keeps it (a state
// directory of its own), and `orvane history`, the seven-day rings of every
// drive, read through the profile layer as the library reads the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace orvane::cli {

// The system's own place (%LOCALAPPDATA%\Orvane on Windows), else
// $XDG_STATE_HOME/orvane, else ~/.local/state/orvane; empty when none of
// them is set.
std::string DefaultStateDirectory();

// The state directory, created on first use.
class StateDirectory {
 public:
  explicit StateDirectory(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // The history file in it.
  std::string file() const;
  // Creates the directory when needed; false with the reason in *error.
  bool Prepare(std::string* error);

 private:
  std::string path_;
  bool prepared_ = false;
};

// One day of a ring.
struct HistoryDay {
  std::string date;                   // YYYY-MM-DD, or empty when the file's dates do not tell
  std::optional<long long> workload;  // ATA: attribute 241's gain
  // ATA: unexpected power losses; NVMe: unsafe shutdowns.
  std::optional<long long> power_losses;
  // NVMe: data read and written (data units x 512,000 bytes), in GiB.
  std::optional<double> read_gib = std::nullopt;
  std::optional<double> written_gib = std::nullopt;
};
struct DriveHistory {
  std::string section;
  std::vector<HistoryDay> days;  // oldest first
  // The NVMe drive's rings of the section (keys ending in _Nvme...); a
  // section holding both kinds is listed twice, the ATA drive's first.
  bool nvme = false;
};

// The last `days` days (1 to 7) of each drive's rings, from the file's
// profile: every section, in file order, that holds a ring.
std::vector<DriveHistory> ReadHistory(platform::Profile& profile, int days);

// A table per drive with a bar per day, each column's bars scaled to its
// largest figure.
std::string RenderHistoryText(const std::string& file, const std::vector<DriveHistory>& drives);

}  // namespace orvane::cli
