// orvane-exporter: a Prometheus exporter with a status page. One background
// refresh reads the drives every interval and renders the metrics and the
// page once; the HTTP requests only hand out the latest rendering, so any
// number of scrapes costs the drives nothing and a slow drive never stalls
// a scrape.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "serve/http_server.h"
#include "serve/listen_address.h"

namespace orvane::serve {

// What the HTTP side hands out until the next refresh: the metrics and the
// status page of one reading of the drives.
struct Rendering {
  std::string metrics;
  std::string page;
};

struct ServeOptions {
  ListenAddress listen;
  int interval_seconds = 60;
  // Reads the drives and renders what it read; called by the refresh
  // thread only, one call at a time (orvane-exporter's serving side: it
  // takes the rendering from the process that reads the drives, over a
  // pipe).
  std::function<Rendering()> render;
  // The web configuration's TLS and users (--web.config.file); nullptr:
  // plain HTTP, no authentication.
  std::shared_ptr<const WebSecurity> security;
};

// The help and type of orvane_up, which the metrics of every reading end
// with (1) and the exporter's answer before its first reading is (0).
inline constexpr const char* kUpHelp =
    "# HELP orvane_up 1 once the exporter has read the drives since it started; 0 while its "
    "first reading is under way (no drive's series yet).\n"
    "# TYPE orvane_up gauge\n";

// The routes of the exporter over the latest rendering: "/" (the page),
// "/metrics" and "/healthz"; before the first rendering a page and metrics
// that say the first reading is under way (orvane_up 0).
std::vector<Route> ExporterRoutes(const std::function<std::shared_ptr<const Rendering>()>& latest);

// Serves until SIGTERM or SIGINT; returns 0 then, or prints why it could not
// listen and returns non-zero.
int Serve(const ServeOptions& options);

}  // namespace orvane::serve
