// A request's head as the exporter's HTTP server reads it: the parts it
// looks at, or the status it refuses the request with.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::serve {

// A request's line and headers together; a longer one is refused (414 when
// its line alone is longer, 431 otherwise) and the connection closed.
inline constexpr std::size_t kMaxHead = 8192;
inline constexpr std::size_t kMaxHeaders = 64;

struct Request {
  int status = 0;  // non-zero: answer this status and close
  std::string_view method, target;
  bool http10 = false;
  bool wants_close = false;
  bool has_length = false, has_encoding = false;
  long long length = 0;
  std::string_view authorization;  // the Authorization header's value, when given
};

// A request refused with `status`, whatever its head holds.
inline Request Refused(int status) {
  Request r;
  r.status = status;
  return r;
}

// Where the head that starts `in` ends (after its blank line), or npos
// while it is not complete. A line ends with LF, a CR before it dropped.
std::size_t HeadEnd(std::string_view in);

// The request of a complete head (up to HeadEnd). Its views point into
// `head`.
Request Parse(std::string_view head);

}  // namespace orvane::serve
