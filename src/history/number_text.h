// Values of the history file as text, formatted and parsed the same way
// whatever the host's locale: "%d", "%llu", "%.0f" and "%f" as the C library
// prints them in the "C" locale, and the leading-number readings of _atoi64
// and atof.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::history {

std::string FormatInt(std::int32_t value);    // "%d"
std::string FormatStamp(std::int64_t value);  // "%llu" of the stamp's bits
std::string FormatWhole(double value);        // "%.0f"
std::string FormatSixDecimals(double value);  // "%f"

// _atoi64: leading white space, an optional sign, decimal digits; 0 when
// there are none. A number beyond the 64-bit range gives the nearest end.
std::int64_t ParseInt64(std::string_view text);

// atof: leading white space, an optional sign, then a decimal number with an
// optional fraction and exponent, a hexadecimal one ("0x1p4"), "inf",
// "infinity" or "nan"; 0 when there is none. Overflow gives an infinity,
// underflow 0.
double ParseDouble(std::string_view text);

// A double truncated toward zero; NaN and values outside the target's range
// give its most negative value, as the x86 conversion instructions do.
std::int32_t TruncateToInt32(double value);
std::int64_t TruncateToInt64(double value);

}  // namespace orvane::history
