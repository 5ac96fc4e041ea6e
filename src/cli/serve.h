// `orvane serve`: a Prometheus exporter with a status page. One background
// refresh reads the drives every interval and renders the metrics and the
// page once; the HTTP requests only hand out the latest rendering, so any
// number of scrapes costs the drives nothing and a slow drive never stalls
// a scrape.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/history.h"
#include "cli/render.h"

namespace orvane::cli {

// The port `orvane serve` listens on by default: outside 9100-9999, where
// the Prometheus exporters' default ports are allocated, and none of
// Prometheus' own (9090-9094).
inline constexpr int kServeDefaultPort = 9047;
inline constexpr const char* kServeDefaultListen = "127.0.0.1:9047";

struct ListenAddress {
  std::string host;  // an IPv4 or IPv6 address, without brackets
  int port = 0;
};

// "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" (127.0.0.1); nullopt when it is
// none of them or the port is above 65535. Port 0 is any free port, which
// the line orvane serve starts with names.
std::optional<ListenAddress> ParseListenAddress(const std::string& text);

// One day of a drive's seven-day rings, and a drive's rings, as `orvane
// history` reads them.
using RingDay = HistoryDay;
using DriveRings = DriveHistory;

// What one refresh learned: the report of every drive, and the rings of
// the history file when the build reads it.
struct Refresh {
  Report report;
  std::vector<DriveRings> rings;
  bool rings_known = false;  // false: no history file is kept (--no-history)
};

// What the HTTP side hands out until the next refresh: the metrics and the
// status page of one reading of the drives.
struct Rendering {
  std::string metrics;
  std::string page;
};

struct ServeOptions {
  ListenAddress listen;
  int interval_seconds = 60;
  // Reads the drives; called by the refresh thread only, one call at a time.
  std::function<Refresh()> refresh;
  // When set, the HTTP side takes its renderings from here instead of
  // calling `refresh` itself (orvane-exporter: from the process that reads
  // the drives, over a pipe).
  std::function<Rendering()> render;
};

// Calls options.refresh and renders what it read, timed.
Rendering RenderRefresh(const ServeOptions& options);

// Serves until SIGTERM or SIGINT; returns 0 then, or prints why it could not
// listen and returns non-zero.
int Serve(const ServeOptions& options);

// The page at "/": a row per drive and its charts, inline SVG, no script,
// font or request to another host. `now` is the refresh's time (Unix
// seconds); `interval` is how often the page reloads itself.
std::string RenderStatusPage(const Refresh& refresh, double now, int interval_seconds);

// The drives orvane serve has seen since it started, and those of the
// history file: at each refresh, Update adds each one the system no longer
// lists to the report (DriveReport::gone, orvane_drive_up 0), takes a drive
// that answered before and now rejects the ATA pass-through for a failure,
// and logs each change of a drive's state (answering or not, its health,
// gone) once, with its path and serial.
class DriveWatch {
 public:
  // A drive of the history file, by its section name (its serial number).
  void Remember(const std::string& section);
  void Update(Report& report, const std::function<void(const std::string&)>& log);

 private:
  struct Known {
    std::string serial;  // empty: a drive that never identified itself
    std::string path;    // where it was last seen; empty for the history file's
    std::string model;
    std::string state;          // as last logged
    bool from_history = false;  // known by its section name only, so far
  };
  std::vector<Known> known_;
};

// The metrics at "/metrics": the report's (RenderPrometheus), the up state
// of each drive, and the refresh's own time and duration.
std::string RenderServeMetrics(const Report& report, double refreshed_at, double duration_seconds);

}  // namespace orvane::cli
