/*
 * Two independent helpers, one for the clock in calendar form and one for debug lines cut down to
 * ASCII.
 */
#include "platform/posix/services.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/debug_switch.h"

namespace orvane::platform::posix {

LocalTime CurrentLocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm counts years from 1900 and months from zero.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void WriteDebugMessage(std::u16string_view message) {
  if (!DebugSwitchOn()) return;
  std::string line;
  // A surrogate pair gives two question marks.
  for (char16_t c : message) line.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  (void)std::fprintf(stderr, "orvane: %s\n", line.c_str());
}

}  // namespace orvane::platform::posix
