/*
 * Reads single 512-byte log pages, either to check the log's version or to hand the raw page to
 * the caller.
 */
#include "workloadlog/support.h"

#include <cstring>

#include "ata/commands.h"
#include "ata/pages.h"
#include "workloadlog/log_layout.h"

namespace orvane::workloadlog {

bool IsDeviceSupportVantrel(platform::Platform& platform, DriveIndex drive) {
  std::uint8_t page[ata::kPageSize] = {};
  if (ata::AtaReadLogExt(platform, drive, kFirstLogAddress, 0, 1, page) != 0) return false;
  return page[kVersionByte] == 1 || page[kVersionByte] == 2;
}

bool ReadVantrelPage(platform::Platform& platform, DriveIndex drive, std::int32_t log_address,
                     std::int32_t page_number, std::uint8_t* out) {
  // Reading into a local page keeps out unchanged when the command fails.
  std::uint8_t page[ata::kPageSize] = {};
  // The masks wrap rather than reject: page 256 reads page 0, and -1 reads 255.
  if (ata::AtaReadLogExt(platform, drive, log_address & 0xFF, page_number & 0xFF, 1, page) != 0)
    return false;
  std::memcpy(out, page, sizeof page);
  return true;
}

}  // namespace orvane::workloadlog
