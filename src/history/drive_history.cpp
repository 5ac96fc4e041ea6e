/*
 * Turns a drive's IDENTIFY DEVICE and SMART pages into lifetime and power-loss figures. The cores
 * work on pages, a section and a time already in hand. The queries that keep a history issue their
 * drive commands first, then open the state file, run one core, commit, and check for failure
 * before handing a figure back. Where one page buffer serves two commands, the second overwrites
 * the first's data.
 */
#include "history/drive_history.h"

#include "ata/commands.h"
#include "ata/pages.h"
#include "history/section_name.h"
#include "smart/counters.h"
#include "text/number_text.h"

namespace orvane::history {
namespace {

constexpr std::size_t kSerialTextSize = 2 * ata::kSerialNumberWords + 1;
// The power-loss count is read as GetUnexpectedPowerLossCount reads it.
constexpr int kCounterBytes = 7;

}  // namespace

std::string SectionOfIdentifyPage(const std::uint8_t* identify_page) {
  char serial[kSerialTextSize] = {};
  ata::AtaStringToText(serial, identify_page + ata::WordOffset(ata::kSerialNumberWord),
                       ata::kSerialNumberWords);
  // Ends the text even if the conversion filled the last byte.
  serial[kSerialTextSize - 1] = '\0';
  return SerialNumberSection(serial);
}

LifetimeEstimate StatelessLifetimeOf(const std::uint8_t* smart_page) {
  // Starts with overlifetime 0, which StatelessLifetime leaves as it finds it.
  LifetimeEstimate estimate;
  StatelessLifetime(&estimate, smart::SumAttributeExact(smart_page, smart::kAverageEraseCount),
                    smart::PeCycleRating(smart_page));
  return estimate;
}

WorkloadLifetime UpdateWorkloadLifetime(StateSection& section, const platform::LocalTime& now,
                                        const std::uint8_t* smart_page) {
  WorkloadLifetime result;
  // Comes before the lifetime update because it sets the "ChangeDay" which that one reads; the
  // other way round, the estimate would follow the day change of the previous update.
  result.workload_first_run = !UpdateWorkloadHistory(
      section, now, &result.workload, smart::SumAttributeExact(smart_page, smart::kWorkloadTotal));
  result.lifetime = UpdatePersistentLifetime(
      section, EraseCountLifetimeKeys(), now,
      smart::SumAttributeExact(smart_page, smart::kAverageEraseCount),
      smart::PeCycleRating(smart_page), smart::SumAttributeExact(smart_page, smart::kPowerOnHours));
  return result;
}

std::int64_t UpdatePowerLossSpan(StateSection& section, const platform::LocalTime& now,
                                 std::uint64_t count, PowerLossSpan span) {
  DailyFigures figures;
  UpdateHourlyHistory(section, PowerLossKeys(), now, &figures, count);
  // The update above is the same whatever the span, which only selects the figure returned. A
  // first run leaves hour, today and week at 0, so the result is then 0.
  double figure = figures.today;
  if (span == PowerLossSpan::kHour) figure = figures.hour;
  if (span == PowerLossSpan::kWeek) figure = figures.week;
  return text::TruncateToInt64(figure);
}

PowerLosses UpdatePowerLosses(StateSection& section, const platform::LocalTime& now,
                              std::uint64_t count) {
  PowerLosses losses;
  // Each call is a full update that writes the history again, at the same `now`; folding them into
  // one could leave a new day's change flag at 1, where a later update puts it back to 0.
  losses.hour = UpdatePowerLossSpan(section, now, count, PowerLossSpan::kHour);
  losses.today = UpdatePowerLossSpan(section, now, count, PowerLossSpan::kDay);
  losses.week = UpdatePowerLossSpan(section, now, count, PowerLossSpan::kWeek);
  return losses;
}

std::int32_t EstimatedLifetime(platform::Platform& platform, ata::DriveIndex drive) {
  std::uint8_t page[ata::kPageSize] = {};
  if (ata::AtaIdentifyDevice(platform, drive, page) != 0) return -1;
  if (ata::AtaSmartReadData(platform, drive, page) != 0) return -123;
  return StatelessLifetimeOf(page).percentage;
}

std::int32_t EstimatedLifetimeByWorkload(platform::Platform& platform, ata::DriveIndex drive) {
  std::uint8_t page[ata::kPageSize] = {};
  if (ata::AtaIdentifyDevice(platform, drive, page) != 0) return -1;
  // Taken now because the SMART read below reuses `page` and wipes out the serial number.
  const std::string section = SectionOfIdentifyPage(page);
  if (ata::AtaSmartReadData(platform, drive, page) != 0) return -123;
  auto profile = platform.OpenProfile(kStateFilePath);
  StateSection state(*profile, section);
  const WorkloadLifetime figures = UpdateWorkloadLifetime(state, platform.GetLocalTime(), page);
  profile->Commit();
  if (profile->Failed()) return -1;  // the history could not be read: no figure
  return figures.lifetime.estimate.percentage;
}

std::uint64_t PowerLossDifference(platform::Platform& platform, ata::DriveIndex drive,
                                  PowerLossSpan span) {
  std::uint8_t page[ata::kPageSize] = {};
  if (ata::AtaIdentifyDevice(platform, drive, page) != 0) return ~std::uint64_t{0};
  const std::string section = SectionOfIdentifyPage(page);
  // Read as GetUnexpectedPowerLossCount reads it: 0 when the page cannot be read.
  const std::uint64_t count =
      smart::ReadAttributeCounter(platform, drive, smart::kUnexpectedPowerLoss, kCounterBytes);
  auto profile = platform.OpenProfile(kStateFilePath);
  StateSection state(*profile, section);
  const std::int64_t losses = UpdatePowerLossSpan(state, platform.GetLocalTime(), count, span);
  profile->Commit();
  if (profile->Failed()) return ~std::uint64_t{0};  // the history could not be read
  // A negative figure wraps: -3 comes back as 2^64 - 3, which a caller reads as a signed number.
  return static_cast<std::uint64_t>(losses);
}

}  // namespace orvane::history
