#include "report/raw_pages.h"

#include "ata/commands.h"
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
  return false;
}

}  // namespace orvane::report
