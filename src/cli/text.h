// Texts that came from a drive, the kernel or a file system are bytes, not
// text: before orvane shows them they are made safe to print, to parse as
// JSON and to put in a Prometheus label.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/printable_text.h"

namespace orvane::cli {

// A text of the system (a path, an argument, an error text) made printable
// (text::PrintableUtf8), a backslash kept on Windows, where it separates
// folders. A drive's bytes are made printable with text::PrintableText.
std::string SafeSystemText(std::string_view bytes);

// A Prometheus label value: backslash, double quote and line feed escaped
// as the text exposition format asks.
std::string LabelValue(std::string_view text);

// A string of decimal digits with its thousands separated by commas:
// "1234567" as "1,234,567".
std::string WithThousands(const std::string& digits);

// A capacity (or any amount of bytes) the one way orvane writes it: in SI
// units as drive makers label their drives (1 GB = 10^9 bytes), with one
// decimal from kB up: "256.1 GB", "999 B", "1.2 TB".
std::string CapacityText(std::uint64_t bytes);

}  // namespace orvane::cli
