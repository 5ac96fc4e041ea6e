#include "cli/attributes.h"

#include <fmt/format.h>

namespace orvane::cli {

using smart::AttributeName;
using smart::FlagLetters;

std::string AttributesText(const std::vector<smart::Attribute>& attributes) {
  std::string out =
      fmt::format("{:>3}  {:<30}  {:<6}  {:>6}  {:>5}  {:>7}  {:>16}  {}\n", "ID", "ATTRIBUTE_NAME",
                  "FLAGS", "HEX", "VALUE", "WORST", "RAW_VALUE", "RAW_BYTES");
  // RAW_VALUE: raw bytes 0 to 5 as a number; RAW_BYTES: all seven, byte 6
  // first.
  for (const smart::Attribute& a : attributes) {
    std::string bytes;
    for (int k = 6; k >= 0; --k) bytes += fmt::format("{:02x}", a.raw[k]);
    out += fmt::format("{:>3}  {:<30}  {:<6}  0x{:04x}  {:>5}  {:>7}  {:>16}  {}\n", a.id,
                       AttributeName(a.id), FlagLetters(a.flags), a.flags, a.current, a.worst,
                       a.Raw48(), bytes);
  }
  return out;
}

}  // namespace orvane::cli
