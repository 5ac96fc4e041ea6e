// Texts that came from a drive, the kernel or a file system are bytes, not
// text: before orvane shows them they are made safe to print, to parse as
// JSON and to put in a Prometheus label.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::cli {

// A drive's identity text as printable ASCII: bytes 0x20 to 0x7E stay as
// they are, except the backslash, which becomes "\\"; every other byte
// (control bytes, DEL, bytes of 0x80 and above) becomes "\xNN" with two
// lower-case hex digits. The mapping is reversible.
std::string SafeDriveText(std::string_view bytes);

// A text of the system (a path, an argument, an error text): valid UTF-8
// sequences of printable characters stay; control bytes, DEL and bytes
// that do not form valid UTF-8 become "\xNN", and a backslash "\\" (on
// Windows, where it separates folders, it stays). The result is always
// valid UTF-8.
std::string SafeSystemText(std::string_view bytes);

// A Prometheus label value: backslash, double quote and line feed escaped
// as the text exposition format asks.
std::string LabelValue(std::string_view text);

// A capacity (or any amount of bytes) the one way orvane writes it: in SI
// units as drive makers label their drives (1 GB = 10^9 bytes), with one
// decimal from kB up: "256.1 GB", "999 B", "1.2 TB".
std::string CapacityText(std::uint64_t bytes);

}  // namespace orvane::cli
