// The drive's pages as they came, for a host that shows them (orvane page,
// orvane attributes): each read as its export reads it, asked afresh.
#pragma once

#include <cstdint>

#include "platform/platform.h"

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

}  // namespace orvane::report
