// Texts of files, of the environment and paths in the library's messages.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

// A text from a file, the environment or a path, made fit for a message on
// a terminal or in a log: printable ASCII stays, a backslash becomes "\\",
// every other byte (control bytes such as ESC, DEL, bytes of 0x80 and above)
// "\xNN" with two lower-case hex digits.
std::string PrintableText(std::string_view bytes);

}  // namespace orvane::platform
