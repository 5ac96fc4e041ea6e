// What orvane serve shows, apart from its HTTP server.
#include "cli/serve.h"

#include <fmt/format.h>

#include <chrono>

namespace orvane::cli {

std::optional<ListenAddress> ParseListenAddress(const std::string& text) {
  // The last colon splits host from port, since an IPv6 address has colons of its own:
  // "[::1]:9047" gives "[::1]" and "9047".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  // Digits only, and five at most, keep std::stoi from throwing: the largest number it can meet is
  // 99999, which the range check then refuses.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int number = std::stoi(port);
  if (number > 65535) return std::nullopt;  // 0: any free port
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  if (host.empty()) host = "127.0.0.1";
  return ListenAddress{host, number};
}

Rendering RenderRefresh(const ServeOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  // The wall clock gives the time to publish, taken before the drives are read; the steady clock
  // measures the duration, so a clock adjustment during the read cannot distort it.
  const double started_at =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const Refresh refresh = options.refresh();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Rendering out;
  // Metrics and page come from the same reading and carry the same time, so they agree with each
  // other.
  out.metrics = RenderServeMetrics(refresh.report, started_at, took);
  out.page = RenderStatusPage(refresh, started_at, options.interval_seconds);
  return out;
}

std::string RenderServeMetrics(const Report& report, double refreshed_at, double duration_seconds) {
  std::string out = RenderPrometheus(report);
  out += "# HELP orvane_drive_up 1 when the drive answered every command of the last refresh.\n";
  out += "# TYPE orvane_drive_up gauge\n";
  for (const DriveReport& drive : report.drives) {
    // Doubled braces are literal ones in fmt, so a drive sdb without an error gives
    // orvane_drive_up{device="sdb"} 1. A disk that is not ATA has no error text either and counts
    // as 1.
    out += fmt::format("orvane_drive_up{{{}}} {}\n", DriveMetricLabels(drive),
                       drive.error.empty() ? 1 : 0);
  }
  out +=
      "# HELP orvane_scrape_duration_seconds Seconds the last refresh took to read the drives.\n";
  out += "# TYPE orvane_scrape_duration_seconds gauge\n";
  out += fmt::format("orvane_scrape_duration_seconds {:.6f}\n", duration_seconds);
  out += "# HELP orvane_last_refresh_timestamp_seconds Unix time of the last refresh.\n";
  out += "# TYPE orvane_last_refresh_timestamp_seconds gauge\n";
  out += fmt::format("orvane_last_refresh_timestamp_seconds {:.3f}\n", refreshed_at);
  return out;
}

}  // namespace orvane::cli
