// The history file's section of a drive.
#pragma once

#include <string>
#include <string_view>

namespace orvane::history {

// The section that holds a drive's history: its serial number text, with
// every control character (bytes below 0x20 and 0x7F) turned into '_'. The
// text comes from the drive, and a CR or LF in a section name would end the
// section's line in the file and start another section.
std::string SerialNumberSection(std::string_view serial_text);

}  // namespace orvane::history
