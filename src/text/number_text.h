// Numbers as text, in the C locale's form whatever locale the host set: a
// host that called setlocale(LC_ALL, "") under de_DE must still get
// "238.47 GB", and a number written under one locale must read back under
// another. The library formats every non-integer number through this (or
// history/number_text.h for the history file's values, which also parses
// them as atof does), never through printf's %f.
#pragma once

#include <cstddef>

namespace orvane::text {

// Writes value with `decimals` digits after a '.' (as printf's "%.*f" does in
// the C locale: rounded from the exact binary value, an exact tie to even)
// into out, bounded to size bytes with a terminating NUL, as snprintf bounds
// it. Returns the length of the whole text, as snprintf does.
std::size_t FormatFixed(double value, int decimals, char* out, std::size_t size);

}  // namespace orvane::text
