/*
 * Escapes a byte string in one pass, so that a message built from it stays on one line.
 */
#include "platform/printable_text.h"

#include <cstdio>

namespace orvane::platform {

std::string PrintableText(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      // Doubled, so that a literal \x1b in the text differs from an escaped ESC.
      shown += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown.push_back(c);
    } else {
      char hex[5];
      (void)std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      shown += hex;
    }
  }
  return shown;
}

}  // namespace orvane::platform
