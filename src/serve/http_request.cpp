#include "serve/http_request.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace orvane::serve {
namespace {

bool IsTokenChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}
bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return c != '\0' && IsTokenChar(static_cast<unsigned char>(c));
  });
}
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::size_t HeadEnd(std::string_view in) {
  for (std::size_t at = 0;;) {
    const std::size_t lf = in.find('\n', at);
    if (lf == std::string_view::npos) return std::string_view::npos;
    const std::size_t length = lf - at;
    if (at > 0 && (length == 0 || (length == 1 && in[at] == '\r'))) return lf + 1;
    at = lf + 1;
  }
}

namespace {

// The lines of a complete head, each without its CR LF.
std::vector<std::string_view> Lines(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const std::size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    lines.push_back(line);
    head.remove_prefix(lf + 1);
  }
  return lines;
}

// A field value or target: visible bytes, spaces and tabs only (no NUL, no
// lone CR, no other control byte).
bool CleanText(std::string_view s, bool spaces) {
  return std::all_of(s.begin(), s.end(), [&](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c > 0x20 && c != 0x7f) || (spaces && (c == ' ' || c == '\t'));
  });
}

// A Host value: uri-host [ ":" port ], the host a registered name (its
// unreserved, sub-delims and percent-encoded bytes), an IPv4 address (one
// such name) or an IP literal in brackets.
bool ValidHost(std::string_view value) {
  std::string_view host = value;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    const std::string_view literal = host.substr(1, close - 1);
    const bool literal_ok = std::all_of(literal.begin(), literal.end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return std::isalnum(c) != 0 || std::strchr(":.-_~!$&'()*+,;=", c) != nullptr;
    });
    if (!literal_ok) return false;
    host.remove_prefix(close + 1);
    if (!host.empty() && host.front() != ':') return false;
  } else {
    const std::size_t colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    for (std::size_t i = 0; i < name.size(); ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      if (c == '%') {
        if (i + 2 >= name.size() || std::isxdigit(static_cast<unsigned char>(name[i + 1])) == 0 ||
            std::isxdigit(static_cast<unsigned char>(name[i + 2])) == 0)
          return false;
        i += 2;
      } else if (std::isalnum(c) == 0 && std::strchr("-._~!$&'()*+,;=", c) == nullptr) {
        return false;
      }
    }
    host.remove_prefix(name.size());
  }
  // The port: digits after the colon, perhaps none.
  if (host.empty()) return true;
  host.remove_prefix(1);
  return host.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

Request Parse(std::string_view head) {
  Request r;
  const std::vector<std::string_view> lines = Lines(head);
  if (lines.empty()) return Refused(400);
  // METHOD SP TARGET SP HTTP/1.x, one space each.
  const std::string_view line = lines[0];
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return Refused(400);
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(r.method) || r.method.size() > 32 || r.target.empty() || !CleanText(r.target, false))
    return Refused(400);
  if (version == "HTTP/1.0") {
    r.http10 = true;
  } else if (version != "HTTP/1.1") {
    const bool http = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                      std::isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
                      std::isdigit(static_cast<unsigned char>(version[7]));
    return Refused(http ? 505 : 400);
  }
  if (lines.size() - 1 > kMaxHeaders) return Refused(431);
  int hosts = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view field = lines[i];
    const std::size_t colon = field.find(':');
    // No space before the colon, no folded line (one that starts with a
    // space): either makes proxies and servers read a different header.
    if (colon == std::string_view::npos || !IsToken(field.substr(0, colon))) return Refused(400);
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = Trim(field.substr(colon + 1));
    if (!CleanText(value, true)) return Refused(400);
    if (EqualsNoCase(name, "Content-Length")) {
      if (r.has_length || value.empty() || value.size() > 18 ||
          value.find_first_not_of("0123456789") != std::string_view::npos)
        return Refused(400);
      r.has_length = true;
      r.length = std::stoll(std::string(value));
    } else if (EqualsNoCase(name, "Host")) {
      // One, and a valid one: a proxy and this server must not read a
      // different host.
      if (++hosts > 1 || !ValidHost(value)) return Refused(400);
    } else if (EqualsNoCase(name, "Authorization")) {
      // One set of credentials: two could be read differently by a proxy.
      if (!r.authorization.empty() || value.empty()) return Refused(400);
      r.authorization = value;
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
      r.has_encoding = true;
    } else if (EqualsNoCase(name, "Connection")) {
      std::string_view rest = value;
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (EqualsNoCase(Trim(rest.substr(0, comma)), "close")) r.wants_close = true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    }
  }
  // Both: the length a proxy reads may not be the one a server reads.
  if (r.has_length && r.has_encoding) return Refused(400);
  // An HTTP/1.1 request names its host.
  if (hosts == 0 && !r.http10) return Refused(400);
  return r;
}

}  // namespace orvane::serve
