// The drive's pages as they came, for a host that shows them (orvane page,
// orvane attributes): each read as its export reads it, asked afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ata/standard_pages.h"
#include "platform/platform.h"
#include "smart/attribute_table.h"

namespace orvane::report {

enum class RawPage {
  kIdentify,  // IDENTIFY DEVICE
  kSmart,     // SMART READ DATA
  kLog,       // READ LOG EXT of one page of a log
};

// Reads the 512-byte page into page; true when the drive gave it (page is
// then written, else left alone). log_address and page_number name the page
// of kLog only.
bool ReadRawPage(platform::Platform& platform, std::int32_t drive, RawPage kind,
                 std::uint8_t log_address, std::uint8_t page_number, std::uint8_t* page);

// The SMART attribute table of a drive (orvane attributes), each attribute
// against the thresholds page.
struct AttributeTable {
  std::vector<smart::Attribute> attributes;
  // The walked table against the thresholds page (the same walk, so entry
  // i judges attribute i); absent with the reason in thresholds_absent.
  std::optional<std::vector<ata::AttributeCondition>> thresholds;
  std::string thresholds_absent;
};

// The table of a drive, its pages asked once each through a page cache of
// its own: SMART READ DATA, and IDENTIFY DEVICE and SMART READ THRESHOLDS
// for the thresholds (asked only when IDENTIFY says SMART is supported and
// enabled). Absent when the drive did not give its SMART page.
std::optional<AttributeTable> ReadAttributeTable(platform::Platform& platform, std::int32_t drive);

}  // namespace orvane::report
