/*
 * Turns readings from one drive into lifetime percentages and power-loss figures. The queries that
 * keep history name their section from the IDENTIFY DEVICE serial number, read the SMART counters,
 * and only then open the state file, update it, commit, and check for failure before returning a
 * figure. The stateless query stops after the arithmetic.
 */
#include "history/drive_history.h"

#include "ata/commands.h"
#include "ata/pages.h"
#include "history/daily_history.h"
#include "history/lifetime.h"
#include "history/section_name.h"
#include "smart/counters.h"
#include "text/number_text.h"

namespace orvane::history {
namespace {

// Two characters for each identify word, plus the terminator.
constexpr std::size_t kSerialTextSize = 2 * ata::kSerialNumberWords + 1;

std::string SectionOf(const std::uint8_t* identify_page) {
  char serial[kSerialTextSize] = {};
  ata::AtaStringToText(serial, identify_page + ata::WordOffset(ata::kSerialNumberWord),
                       ata::kSerialNumberWords);
  serial[kSerialTextSize - 1] = '\0';
  return SerialNumberSection(serial);
}

}  // namespace

std::int32_t EstimatedLifetime(platform::Platform& platform, ata::DriveIndex drive) {
  std::uint8_t page[ata::kPageSize] = {};
  if (ata::AtaIdentifyDevice(platform, drive, page) != 0) return -1;
  // Reuses the buffer, so the identify data is gone from here on; in this query it only showed
  // that the drive answers.
  if (ata::AtaSmartReadData(platform, drive, page) != 0) return -123;
  const std::int32_t rating = smart::PeCycleRating(page);
  const std::uint64_t erase_count = smart::SumAttributeExact(page, smart::kAverageEraseCount);
  LifetimeEstimate estimate;
  StatelessLifetime(&estimate, erase_count, rating);
  return estimate.percentage;
}

std::int32_t EstimatedLifetimeByWorkload(platform::Platform& platform, ata::DriveIndex drive) {
  std::uint8_t page[ata::kPageSize] = {};
  if (ata::AtaIdentifyDevice(platform, drive, page) != 0) return -1;
  // Must come before the SMART read, which overwrites the page holding the serial number.
  const std::string section = SectionOf(page);
  if (ata::AtaSmartReadData(platform, drive, page) != 0) return -123;
  const std::int32_t rating = smart::PeCycleRating(page);
  const std::uint64_t power_on_hours = smart::SumAttributeExact(page, smart::kPowerOnHours);
  const std::uint64_t erase_count = smart::SumAttributeExact(page, smart::kAverageEraseCount);
  const std::uint64_t workload = smart::SumAttributeExact(page, smart::kWorkloadTotal);

  auto profile = platform.OpenProfile(kStateFilePath);
  StateSection state(*profile, section);
  HistoryFigures figures;
  // Has to run before PersistentLifetime: it sets or clears "ChangeDay" in this section, which
  // decides whether the estimate is recomputed or read back.
  UpdateWorkloadHistory(platform, state, &figures, workload);
  const LifetimeEstimate estimate =
      PersistentLifetime(platform, state, erase_count, rating, power_on_hours);
  profile->Commit();
  if (profile->Failed()) return -1;  // the history could not be read: no figure
  return estimate.percentage;
}

std::uint64_t PowerLossDifference(platform::Platform& platform, ata::DriveIndex drive,
                                  PowerLossSpan span) {
  std::uint8_t page[ata::kPageSize] = {};
  if (ata::AtaIdentifyDevice(platform, drive, page) != 0) return ~std::uint64_t{0};
  const std::string section = SectionOf(page);
  // Read as GetUnexpectedPowerLossCount reads it: 0 when the page cannot be read.
  const std::uint64_t count =
      smart::ReadAttributeCounter(platform, drive, smart::kUnexpectedPowerLoss, 7);

  auto profile = platform.OpenProfile(kStateFilePath);
  StateSection state(*profile, section);
  HistoryFigures figures;
  UpdatePowerLossHistory(platform, state, &figures, count);
  profile->Commit();
  if (profile->Failed()) return ~std::uint64_t{0};  // the history could not be read
  // The day is the default and the other spans replace it. After a first run these figures are
  // still their initial 0, because the update only took a baseline.
  double figure = figures.today;
  if (span == PowerLossSpan::kHour) figure = figures.hour;
  if (span == PowerLossSpan::kWeek) figure = figures.week;
  // Goes through a signed integer because converting a negative double straight to an unsigned
  // type is undefined. A figure of -2 comes back as 2^64 - 2.
  return static_cast<std::uint64_t>(text::TruncateToInt64(figure));
}

}  // namespace orvane::history
