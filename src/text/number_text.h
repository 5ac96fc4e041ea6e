// Numbers as text, in the C locale's form whatever locale the host set: a
// host that called setlocale(LC_ALL, "") under de_DE must still get
// "238.47 GB", and a number written under one locale must read back under
// another. The library formats and parses every non-integer number through
// these, never through printf's %f, strtod or atof.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::text {

// Writes value with `decimals` digits after a '.' (as printf's "%.*f" does in
// the C locale: rounded from the exact binary value, an exact tie to even)
// into out, bounded to size bytes with a terminating NUL, as snprintf bounds
// it. Returns the length of the whole text, as snprintf does.
std::size_t FormatFixed(double value, int decimals, char* out, std::size_t size);

// Reads a decimal number with '.' as the decimal point ("238.47", "-1e3")
// from the start of text, as the C locale's strtod reads it; leading blanks
// are skipped and what follows the number is ignored. Returns false, with
// *value 0, when text starts with no number or the number does not fit a
// double.
bool ParseDouble(std::string_view text, double* value);

}  // namespace orvane::text
