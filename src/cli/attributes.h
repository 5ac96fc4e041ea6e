// `orvane attributes`: the SMART attribute table of a drive
// (smart/attribute_table.h decodes it), each attribute with its threshold
// of SMART READ THRESHOLDS and whether it is or was at or below it, as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ata/standard_pages.h"
#include "platform/platform.h"
#include "smart/attribute_table.h"

namespace orvane::cli {

struct AttributeTable {
  std::vector<smart::Attribute> attributes;
  // The walked table against the thresholds page (the same walk, so entry
  // i judges attribute i); absent with the reason in thresholds_absent.
  std::optional<std::vector<ata::AttributeCondition>> thresholds;
  std::string thresholds_absent;
};

// The table of a drive, its pages asked once each through the report's page
// cache: SMART READ DATA, and IDENTIFY DEVICE and SMART READ THRESHOLDS for
// the thresholds (asked only when IDENTIFY says SMART is supported and
// enabled). Absent when the drive did not give its SMART page.
std::optional<AttributeTable> ReadAttributeTable(platform::Platform& platform, std::int32_t drive);

// The condition of one attribute of the table: its threshold and state, or
// null when the thresholds are absent or hold no entry of its id.
const ata::AttributeCondition* ConditionOf(const AttributeTable& table, std::size_t index);

// The table as text: a header line, then one line per attribute, then why
// the thresholds are absent, when they are.
std::string AttributesText(const AttributeTable& table);

}  // namespace orvane::cli
