/*
 * Hands a raw page request to the reader of its kind, and builds the attribute table from two such
 * reads through one short-lived cache.
 */
#include "report/raw_pages.h"

#include <array>

#include "ata/commands.h"
#include "ata/pages.h"
#include "report/page_cache.h"
#include "smart/own_word.h"
#include "workloadlog/support.h"

namespace orvane::report {

bool ReadRawPage(platform::Platform& platform, std::int32_t drive, RawPage kind,
                 std::uint8_t log_address, std::uint8_t page_number, std::uint8_t* page) {
  switch (kind) {
    case RawPage::kIdentify:
      return ata::ReadIdentifyPage(platform, drive, page);
    case RawPage::kSmart:
      return ata::ReadSmartDataPage(platform, drive, page);
    case RawPage::kLog:
      return workloadlog::ReadVantrelPage(platform, drive, log_address, page_number, page);
  }
  // Reached only by a value outside the enumerators, as each case returns; page is then untouched.
  return false;
}

std::optional<AttributeTable> ReadAttributeTable(platform::Platform& platform, std::int32_t drive) {
  PageCache cache(platform);
  std::array<std::uint8_t, ata::kPageSize> smart_page{};
  // Without this page there is no table, so IDENTIFY DEVICE is not asked either.
  if (!ReadRawPage(cache, drive, RawPage::kSmart, 0, 0, smart_page.data())) return std::nullopt;
  AttributeTable table;
  table.attributes = smart::DecodeAttributeTable(smart_page.data());
  std::array<std::uint8_t, ata::kPageSize> identify{};
  // A failure here costs the thresholds only: the attributes decoded above are still returned.
  if (!ReadRawPage(cache, drive, RawPage::kIdentify, 0, 0, identify.data())) {
    table.thresholds_absent = "IDENTIFY DEVICE failed";
  } else {
    // Judges the same smart_page bytes that were decoded above, not a second reading.
    table.thresholds = smart::ReadAttributeConditions(
        cache, drive, identify.data(), smart_page.data(), "", &table.thresholds_absent);
  }
  return table;
}

}  // namespace orvane::report
