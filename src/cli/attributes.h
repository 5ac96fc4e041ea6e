// `orvane attributes`: the SMART attribute table of a drive
// (smart/attribute_table.h decodes it), each attribute with its threshold
// of SMART READ THRESHOLDS and whether it is or was at or below it, as text.
#pragma once

#include <cstddef>
#include <string>

#include "report/raw_pages.h"

namespace orvane::cli {

using report::AttributeTable;

// The condition of one attribute of the table: its threshold and state, or
// null when the thresholds are absent or hold no entry of its id.
const ata::AttributeCondition* ConditionOf(const AttributeTable& table, std::size_t index);

// The attribute's seven raw bytes in hex, byte 6 first: "00000102030405".
std::string RawBytesText(const smart::Attribute& attribute);

// The table as text: a header line, then one line per attribute, then why
// the thresholds are absent, when they are.
std::string AttributesText(const AttributeTable& table);

}  // namespace orvane::cli
