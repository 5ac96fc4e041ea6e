/*
 * Copies the serial text and rewrites unwanted bytes in place, so the name keeps the text's
 * length.
 */
#include "history/section_name.h"

namespace orvane::history {

std::string SerialNumberSection(std::string_view serial_text) {
  std::string section(serial_text);
  for (char& c : section) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be replaced too.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  return section;
}

}  // namespace orvane::history
