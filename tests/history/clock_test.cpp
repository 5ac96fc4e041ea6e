// The clock stamp and the calendar day number of the history file.
#include "history/clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::history {
namespace {

TEST(ClockStamp, KnownStamps) {
  EXPECT_EQ(ClockStamp(2026, 12, 18, 0, 41, 14), 63'049'365'674);
  EXPECT_EQ(ClockStamp(2026, 1, 31, 23, 59, 59), 63'022'060'799);
  EXPECT_EQ(ClockStamp(2026, 2, 1, 0, 0, 0), 63'021'974'400);
  EXPECT_EQ(ClockStamp(platform::LocalTime{2026, 12, 18, 0, 41, 14}), 63'049'365'674);
}

TEST(ClockStamp, MidnightSteps) {
  struct Case {
    platform::LocalTime before, after;
    std::int64_t step;
  };
  const std::vector<Case> cases = {
      {{2026, 1, 31, 23, 59, 59}, {2026, 2, 1, 0, 0, 0}, -86'399},   // end of a 31st
      {{2026, 12, 31, 23, 59, 59}, {2027, 1, 1, 0, 0, 0}, -86'399},  // and of a year
      {{2026, 2, 28, 23, 59, 59}, {2026, 3, 1, 0, 0, 0}, 172'801},   // common February
      {{2026, 4, 30, 23, 59, 59}, {2026, 5, 1, 0, 0, 0}, 1},         // end of a 30th
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClockStamp(c.after) - ClockStamp(c.before), c.step)
        << c.before.year << "-" << c.before.month << "-" << c.before.day;
  }
  // The 31st and the 1st of the next month share their stamps.
  EXPECT_EQ(ClockStamp(2026, 3, 31, 12, 0, 0), ClockStamp(2026, 4, 1, 12, 0, 0));
}

TEST(CalendarDayNumber, Dates) {
  struct Case {
    int year, month, day;
    std::int32_t number;
  };
  const std::vector<Case> cases = {
      {1, 1, 1, 1},       {2026, 12, 18, 739'968},   {2024, 2, 29, 738'945}, {2000, 2, 29, 730'179},
      {2023, 2, 29, -1},  {1900, 2, 29, -1},         {2026, 0, 1, -1},       {2026, 13, 1, -1},
      {2026, 1, 0, -1},   {2026, 4, 31, -1},         {0, 1, 1, -1},          {-5, 1, 1, -1},
      {2026, 12, 32, -1}, {2'000'000'000, 1, 1, -1},  // beyond 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalendarDayNumber(c.year, c.month, c.day), c.number)
        << c.year << "-" << c.month << "-" << c.day;
  }
  EXPECT_EQ(CalendarDayNumber(2000, 3, 1) - CalendarDayNumber(2000, 2, 28), 2);
  EXPECT_EQ(CalendarDayNumber(1900, 3, 1) - CalendarDayNumber(1900, 2, 28), 1);
  EXPECT_EQ(CalendarDayNumber(2027, 1, 1) - CalendarDayNumber(2026, 12, 31), 1);
}

}  // namespace
}  // namespace orvane::history
