// The keys a private-profile file names, read as the format says, for the
// harnesses that check what a write kept.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/profile_document.h"

namespace orvane::fuzz {

inline bool SameProfileName(std::string_view a, std::string_view b) {
  a = platform::TrimProfileText(a);
  b = platform::TrimProfileText(b);
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Every (section, key) of the text, at most `limit`: lines end at CR LF, LF
// or CR; "[name]" starts a section, "name=value" is a key. Names holding a
// NUL, which cannot be asked for, are left out.
inline std::vector<std::pair<std::string, std::string>> ProfileKeysOf(std::string_view text,
                                                                      std::size_t limit = 64) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::string section;
  std::size_t pos = 0;
  while (pos < text.size() && keys.size() < limit) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = platform::TrimProfileText(text.substr(pos, end - pos));
    pos = end + ((end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ? 2 : 1);
    const std::size_t close = line.rfind(']');
    if (!line.empty() && line.front() == '[' && close != std::string_view::npos && close > 0) {
      section = std::string(line.substr(1, close - 1));
    } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
      const std::string key(line.substr(0, eq));
      if (section.find('\0') == std::string::npos && key.find('\0') == std::string::npos) {
        keys.emplace_back(section, key);
      }
    }
  }
  return keys;
}

}  // namespace orvane::fuzz
