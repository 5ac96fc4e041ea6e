#include "cli/text.h"

#include <cstdint>
#include <cstdio>

#include "cli/system.h"
#include "text/printable_text.h"

namespace orvane::cli {

std::string SafeSystemText(std::string_view bytes) {
  // Windows paths are made of backslashes, and its file names cannot hold
  // the control bytes that an escape would stand for.
  return text::PrintableUtf8(bytes, BackslashSeparatesPaths());
}

std::string LabelValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string WithThousands(const std::string& digits) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string CapacityText(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return std::to_string(bytes) + " B";
  // The unit is chosen on the exact count, so that 999,950 bytes is
  // "1.0 MB" and never "1000.0 kB".
  int unit = 0;
  std::uint64_t scale = 1;
  while (unit < 6 && bytes / scale >= 1000) {
    scale *= 1000;
    ++unit;
  }
  double value = static_cast<double>(bytes) / static_cast<double>(scale);
  if (value >= 999.95 && unit < 6) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return n > 0 ? std::string(text) : std::string();
}

}  // namespace orvane::cli
