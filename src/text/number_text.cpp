#include "text/number_text.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace orvane::text {

std::size_t FormatFixed(double value, int decimals, char* out, std::size_t size) {
  // The longest double in fixed notation has 309 integer digits.
  char text[400];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  const std::size_t length = ec == std::errc() ? static_cast<std::size_t>(end - text) : 0;
  if (size > 0) {
    const std::size_t copied = length < size - 1 ? length : size - 1;
    std::memcpy(out, text, copied);
    out[copied] = '\0';
  }
  return length;
}

}  // namespace orvane::text
