// Texts that came from a drive, the kernel, a file or the environment are
// bytes, not text: before anything shows them they are made printable, fit
// for a terminal, a log, a JSON string and a Prometheus label.
#pragma once

#include <string>
#include <string_view>

namespace orvane::text {

// Bytes as printable ASCII: bytes 0x20 to 0x7E stay as they are, except the
// backslash, which becomes "\\"; every other byte (control bytes, DEL,
// bytes of 0x80 and above) becomes "\xNN" with two lower-case hex digits.
// The mapping is reversible. A drive's identity texts are shown so.
std::string PrintableText(std::string_view bytes);

// Bytes as printable UTF-8: valid UTF-8 sequences of printable characters
// stay; control bytes, DEL and bytes that do not form valid UTF-8 become
// "\xNN", and a backslash "\\" unless `keep_backslash` (where it
// separates folders). The result is always valid UTF-8. A path, an
// argument, an error text of the system are shown so.
std::string PrintableUtf8(std::string_view bytes, bool keep_backslash);

}  // namespace orvane::text
