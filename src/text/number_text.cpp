/*
 * Turns numbers into text and text into numbers with the charconv functions, keeping no state
 * between calls. The formatters of doubles run through FormatFixed, which reports the length of
 * the text it made, and the integer ones through a shared template. Both parsers strip white space
 * and one sign themselves, read as far as the number goes and ignore what follows. ParseDouble
 * leaves the digits to from_chars and scans them again only when the result is out of range. The
 * truncations test the range before they cast.
 */
#include "text/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace orvane::text {

std::size_t FormatFixed(double value, int decimals, char* out, std::size_t size) {
  // The longest double in fixed notation has 309 integer digits.
  char text[400];
  // The largest double leaves room for 89 decimals beside its 309 digits, sign and point. A text
  // that does not fit gives an error, and so length 0 and an empty string.
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  const std::size_t length = ec == std::errc() ? static_cast<std::size_t>(end - text) : 0;
  // With size 0, size - 1 would wrap round, so out is not touched at all. With length 9 and size
  // 5, four characters and the NUL are written and 9 is returned.
  if (size > 0) {
    const std::size_t copied = length < size - 1 ? length : size - 1;
    std::memcpy(out, text, copied);
    out[copied] = '\0';
  }
  return length;
}

namespace {

template <class Integer>
std::string IntegerText(Integer value) {
  char buffer[24];  // the longest 64-bit number and a sign
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec != std::errc()) return "0";
  return std::string(buffer, result.ptr);
}

std::string FixedText(double value, int decimals) {
  char buffer[400];  // the longest double in fixed notation has 309 integer digits
  const std::size_t length = FormatFixed(value, decimals, buffer, sizeof buffer);
  // A text of exactly 400 characters fits FormatFixed's array but loses its last one to the NUL
  // here, so it counts as a failure too.
  if (length == 0 || length >= sizeof buffer) return "0";
  return std::string(buffer, length);
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lowered, so word must be given in lower case. A longer text matches by its
// start: "Infinity" matches "inf".
bool StartsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[i]) != word[i]) return false;
  }
  return true;
}

std::string_view SkipSpace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return text.substr(i);
}

// Whether a decimal number that from_chars found out of range is too large
// (true) or too small (false): the position of its first significant digit
// plus its exponent.
bool DecimalOverflows(std::string_view text) {
  // "12.5" gives magnitude 2 and "0.001" gives -2, so "0.001e400" comes to 398, too large, and
  // "123e-400" to -397, too small.
  std::size_t i = 0;
  std::int64_t magnitude = 0;  // decimal exponent of the first significant digit
  bool seen = false;
  while (i < text.size() && IsDigit(text[i])) {
    if (text[i] != '0' || seen) {
      seen = true;
      ++magnitude;
    }
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      if (seen) break;
      if (text[i] != '0') {
        seen = true;
        break;
      }
      --magnitude;
      ++i;
    }
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t exponent = 0;
    while (i < text.size() && IsDigit(text[i])) {
      // The exponent stops growing at six digits, so a long run of them cannot overflow; the
      // remaining digits are still passed over.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

}  // namespace

std::string FormatInt(std::int32_t value) { return IntegerText(value); }

// The cast keeps the bits, so -1 is written as 18446744073709551615.
std::string FormatStamp(std::int64_t value) {
  return IntegerText(static_cast<std::uint64_t>(value));
}

std::string FormatWhole(double value) { return FixedText(value, 0); }

std::string FormatSixDecimals(double value) { return FixedText(value, 6); }

std::int64_t ParseInt64(std::string_view text) {
  text = SkipSpace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Accumulated as a negative number, whose range is one larger.
  std::int64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (!IsDigit(c)) break;
    const int digit = c - '0';
    // Tests before the step that value * 10 - digit stays in range. At -922337203685477580 a digit
    // 8 passes and gives exactly the minimum, while a digit 9 overflows.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
      overflow = true;
      break;
    }
    value = value * 10 - digit;
  }
  if (overflow) {
    return negative ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so negating it would overflow: an unsigned
  // "9223372036854775808" ends here.
  if (value == std::numeric_limits<std::int64_t>::min()) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return -value;
}

double ParseDouble(std::string_view text) {
  text = SkipSpace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars accepts a minus sign of its own, so without this "--5" would be read as 5.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    return 0.0;  // a second sign: no number
  }
  double value = 0.0;
  if (StartsWithWord(text, "inf")) {
    value = std::numeric_limits<double>::infinity();
  } else if (StartsWithWord(text, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (text.size() > 2 && text[0] == '0' && Lower(text[1]) == 'x' &&
             (IsHexDigit(text[2]) || (text[2] == '.' && text.size() > 3 && IsHexDigit(text[3])))) {
    // from_chars does not take the "0x" prefix in hex format. A prefix with no hexadecimal digit
    // after it goes to the decimal branch instead, which reads its leading 0.
    const auto body = text.substr(2);
    const auto result =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::hex);
    if (result.ec == std::errc::result_out_of_range) {
      // A hexadecimal number too large or too small: decided by its digits
      // before the point, which are not all zero only when it is large.
      bool large = false;
      for (char c : body) {
        if (!IsHexDigit(c)) break;
        if (c != '0') large = true;
      }
      value = large ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc()) {
      value = 0.0;
    }
  } else {
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars leaves value unchanged on this error, so the text itself must tell which end was
    // passed.
    if (result.ec == std::errc::result_out_of_range) {
      value = DecimalOverflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc()) {
      value = 0.0;
    }
  }
  // Applied last, so the sign also reaches zero and infinity: "-1e999" gives negative infinity.
  return negative ? -value : value;
}

// The bounds are exclusive and one beyond the lower end, so -2147483648.5 still truncates to
// -2147483648. NaN fails both comparisons, which is why the test is negated.
std::int32_t TruncateToInt32(double value) {
  // The range check in doubles: both ends are exact.
  if (!(value > -2147483649.0 && value < 2147483648.0)) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// The lower bound is inclusive here because doubles cannot express the minimum minus 1; the next
// one down is 2048 lower.
std::int64_t TruncateToInt64(double value) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace orvane::text
