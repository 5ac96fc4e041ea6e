#include "history/clock.h"

namespace orvane::history {
namespace {

// Rounds to double precision at every step, also where the compiler would
// keep a wider intermediate.
double Rounded(double value) {
  volatile double stored = value;
  return stored;
}

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::int64_t ClockStamp(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                        std::int32_t minute, std::int32_t second) {
  double sum = Rounded(static_cast<double>(year) * 31104000.0);
  sum = Rounded(sum + Rounded(static_cast<double>(month) * 2592000.0));
  sum = Rounded(sum + Rounded(static_cast<double>(day) * 86400.0));
  sum = Rounded(sum + Rounded(static_cast<double>(hour) * 3600.0));
  sum = Rounded(sum + Rounded(static_cast<double>(minute) * 60.0));
  sum = Rounded(sum + static_cast<double>(second));
  // Every term of a clock reading is a small exact integer; the sum stays far
  // inside the 64-bit range for any 32-bit fields.
  return static_cast<std::int64_t>(sum);
}

std::int64_t ClockStamp(const platform::LocalTime& time) {
  return ClockStamp(time.year, time.month, time.day, time.hour, time.minute, time.second);
}

std::int32_t CalendarDayNumber(std::int32_t year, std::int32_t month, std::int32_t day) {
  static constexpr std::int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return -1;
  const bool leap = IsLeapYear(year);
  const std::int32_t length = kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > length) return -1;
  const std::int64_t y = static_cast<std::int64_t>(year) - 1;
  std::int64_t number = 365 * y + y / 4 - y / 100 + y / 400;
  for (std::int32_t m = 1; m < month; ++m) number += kMonthDays[m - 1] + (m == 2 && leap ? 1 : 0);
  number += day;
  if (number > INT32_MAX) return -1;
  return static_cast<std::int32_t>(number);
}

}  // namespace orvane::history
