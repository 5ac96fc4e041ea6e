// The two time measures of the history file: the clock stamp, a count of
// seconds on a calendar of 360-day years made of twelve 30-day months, and
// the Gregorian day number of a date.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace orvane::history {

inline constexpr std::int64_t kStampSecondsPerYear = 31'104'000;  // 360 days
inline constexpr std::int64_t kStampSecondsPerMonth = 2'592'000;  // 30 days
inline constexpr std::int64_t kSecondsPerDay = 86'400;

// year x 31,104,000 + month x 2,592,000 + day x 86,400 + hour x 3,600 +
// minute x 60 + second, each term and the sum in double precision, then
// truncated. The 31st of a month and the 1st of the next one share their
// stamps, so the stamp falls back by 86,399 at the midnight that ends a 31st.
std::int64_t ClockStamp(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                        std::int32_t minute, std::int32_t second);
std::int64_t ClockStamp(const platform::LocalTime& time);

// The proleptic Gregorian day number, 1 January of year 1 being day 1, so
// that two day numbers differ by the days between their dates. -1 for a date
// that does not exist (year below 1, month outside 1 to 12, day outside the
// month) or whose day number does not fit a signed 32-bit integer.
std::int32_t CalendarDayNumber(std::int32_t year, std::int32_t month, std::int32_t day);

}  // namespace orvane::history
