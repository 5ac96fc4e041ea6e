// Where orvane-exporter listens: an address and a port, as --listen gives
// them.
#pragma once

#include <optional>
#include <string>

namespace orvane::serve {

// The port the exporter listens on by default: outside 9100-9999, where
// the Prometheus exporters' default ports are allocated, and none of
// Prometheus' own (9090-9094).
inline constexpr int kDefaultPort = 9047;
inline constexpr const char* kDefaultListen = "127.0.0.1:9047";

struct ListenAddress {
  std::string host;  // an IPv4 or IPv6 address, without brackets
  int port = 0;
};

// "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" (127.0.0.1); nullopt when it is
// none of them or the port is above 65535. Port 0 is any free port, which
// the line the exporter starts with names.
std::optional<ListenAddress> ParseListenAddress(const std::string& text);

}  // namespace orvane::serve
