// Numbers as text, in the C locale's form whatever locale the host set: a
// host that called setlocale(LC_ALL, "") under de_DE must still get
// "238.47 GB", and a number written under one locale must read back under
// another. The library formats every non-integer number through this, never
// through printf's %f, and reads the history file's values back with the
// readings of _atoi64 and atof here, never through the C library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::text {

// Writes value with `decimals` digits after a '.' (as printf's "%.*f" does in
// the C locale: rounded from the exact binary value, an exact tie to even)
// into out, bounded to size bytes with a terminating NUL, as snprintf bounds
// it. Returns the length of the whole text, as snprintf does.
std::size_t FormatFixed(double value, int decimals, char* out, std::size_t size);

// The history file's values: "%d", "%llu", "%.0f" and "%f" as the C library
// prints them in the "C" locale.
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

}  // namespace orvane::text
