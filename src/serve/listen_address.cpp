/*
 * Splits a listen text into host and port; the host's form is checked only for brackets, not for
 * being an address.
 */
#include "serve/listen_address.h"

namespace orvane::serve {

std::optional<ListenAddress> ParseListenAddress(const std::string& text) {
  // The last colon, so "[::1]:9047" splits into "[::1]" and "9047".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  // At most five digits keeps std::stoi from throwing: 99999 still fits its int.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int number = std::stoi(port);
  if (number > 65535) return std::nullopt;  // 0: any free port
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  // Reached by ":9047" and by "[]:9047" alike.
  if (host.empty()) host = "127.0.0.1";
  return ListenAddress{host, number};
}

}  // namespace orvane::serve
