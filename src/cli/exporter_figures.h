// What the exporter shows of a reading of the drives (its HTTP side is
// serve/): the metrics with each drive's up state, the status page, and
// the drives seen before that are gone.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/history.h"
#include "cli/render.h"
#include "serve/exporter.h"

namespace orvane::cli {

// What one refresh learned: the report of every drive, and the rings of
// the history file when the build reads it.
struct Refresh {
  Report report;
  std::vector<history::DriveRings> rings;
  bool rings_known = false;  // false: no history file is kept (--no-history)

  // The ATA rings of the section named `section` (ASCII case ignored, as
  // the history file finds its sections), or nullptr. The indexes they are
  // looked up by are built at the first call of either: `rings` no longer
  // changes then.
  const history::DriveRings* AtaRingsOf(const std::string& section) const;
  // The NVMe rings of the section named `section`, or nullptr.
  const history::DriveRings* NvmeRingsOf(const std::string& section) const;

 private:
  const history::DriveRings* RingsOf(const std::string& section, bool nvme) const;
  mutable std::unordered_map<std::string, std::size_t> ata_rings_, nvme_rings_;
  mutable bool indexed_ = false;
};

// Calls `refresh` and renders what it read (the metrics and the page),
// timed; `interval_seconds` is how often the page reloads itself.
serve::Rendering RenderRefresh(const std::function<Refresh()>& refresh, int interval_seconds);

// The page at "/": a row per drive and its charts, inline SVG, no script,
// font or request to another host. `now` is the refresh's time (Unix
// seconds); `interval` is how often the page reloads itself.
std::string RenderStatusPage(const Refresh& refresh, double now, int interval_seconds);

// The key of a drive's section in the history file that holds the path the
// exporter last saw it at, so that a drive gone before a restart keeps its
// device label.
inline constexpr const char* kLastPathKey = "lastDevicePath";

// The drives orvane serve has seen since it started, and those of the
// history file: at each refresh, Update adds each one the system no longer
// lists to the report (ReportedDrive::gone, orvane_drive_up 0), takes a drive
// that answered before and now rejects the ATA pass-through for a failure,
// and logs each change of a drive's state (answering or not, its health,
// gone) once, with its path and serial.
class DriveWatch {
 public:
  // A drive of the history file, by its section name as the file has it
  // (named after its serial number's bytes), and the path it was last seen
  // at when the file says it (its key kLastPathKey).
  void Remember(const std::string& section, const std::string& path = {});
  void Update(Report& report, const std::function<void(const std::string&)>& log);

 private:
  struct Known {
    std::string serial;  // empty: a drive that never identified itself
    std::string path;    // where it was last seen; empty for the history file's
    std::string model;
    std::string state;          // as last logged
    bool from_history = false;  // known by its section name only, so far
    std::string key;            // the serial's section as the file finds it (ASCII case folded)
  };
  // Adds a drive, and the key of its section (the one the history file
  // names after its serial number's bytes) to keys_.
  void Add(Known known, const std::string& section);
  std::vector<Known> known_;
  std::unordered_set<std::string> keys_;  // the key of every drive with a serial
};

// The metrics at "/metrics": the report's (RenderPrometheus), the up state
// of each drive, and the refresh's own time and duration.
std::string RenderServeMetrics(const Report& report, double refreshed_at, double duration_seconds);

// The family orvane_drive_up: 1 for each drive that answered every command,
// 0 for one that failed or is gone (by its serial too); none for a disk
// that is not an ATA device. orvane serve's metrics and orvane --prometheus
// (node_exporter's textfile collector) both have it.
std::string RenderDriveUp(const Report& report);

}  // namespace orvane::cli
