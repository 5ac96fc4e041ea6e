// `orvane attributes`: the SMART attribute table of a drive
// (smart/attribute_table.h decodes it) as text.
#pragma once

#include <string>
#include <vector>

#include "smart/attribute_table.h"

namespace orvane::cli {

// The table as text: a header line, then one line per attribute.
std::string AttributesText(const std::vector<smart::Attribute>& attributes);

}  // namespace orvane::cli
