// The power-loss history through its three exports, with a virtual drive and
// an in-memory state file: the day, hour and week figures, the two mended
// hour baselines, and the failure values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/clock.h"
#include "orvane/orvane.h"
#include "support/memory_profile.h"
#include "support/sim_test.h"

namespace orvane {
namespace {

using platform::LocalTime;
using testing::IdentifyPageBuilder;
using testing::SmartPageBuilder;

constexpr std::uint64_t kAllBits = ~std::uint64_t{0};

struct Figures {
  std::uint64_t hour, day, week;
};

class PowerLossTest : public testing::SimTest {
 protected:
  void SetUp() override { AddDrive(0, IdentifyPageBuilder().Serial("SN1").page()); }

  // The three exports at one moment with one count: each is an update of
  // its own, and repeating an update at the same moment changes no figure.
  Figures At(LocalTime now, std::uint64_t count) {
    SetPage(0, "smart", SmartPageBuilder().Attribute(0xC0, count).page());
    platform_.clock = now;
    return {GetUnexpectedDiffPowerLossCountByHour(0), GetUnexpectedDiffPowerLossCountByDay(0),
            GetUnexpectedDiffPowerLossCountByWeek(0)};
  }
  std::string Key(const std::string& key) {
    return platform_.file.Get("SN1", key).value_or("<missing>");
  }

  testing::MemoryProfilePlatform platform_{sim_};
  platform::ScopedPlatform history_scope_{platform_};
};

void ExpectFigures(const Figures& f, std::uint64_t hour, std::uint64_t day, std::uint64_t week,
                   const char* what) {
  EXPECT_EQ(f.hour, hour) << what;
  EXPECT_EQ(f.day, day) << what;
  EXPECT_EQ(f.week, week) << what;
}

TEST_F(PowerLossTest, FirstCallKeysInOrder) {
  SetPage(0, "smart", SmartPageBuilder().Attribute(0xC0, 5).page());
  const LocalTime now{2026, 12, 18, 10, 5, 0};
  platform_.clock = now;
  EXPECT_EQ(GetUnexpectedDiffPowerLossCountByDay(0), 0u);
  const std::string stamp = std::to_string(history::ClockStamp(now));
  EXPECT_EQ(
      platform_.file.Keys("SN1"),
      (std::vector<std::string>{
          "curTodayTime_PowerLossCount=" + stamp, "ChangeDay_PowerLossCount=0",
          "startTodayTime_PowerLossCount=" + stamp, "iniTodayWorkLoad_PowerLossCount=5",
          "iniTotalWorkLoad_PowerLossCount=5", "iniYear_PowerLossCount=2026",
          "iniMonth_PowerLossCount=12", "iniDay_PowerLossCount=18", "iniHour_PowerLossCount=10",
          "lastYear_PowerLossCount=2026", "lastMonth_PowerLossCount=12",
          "lastDay_PowerLossCount=18", "lastHour_PowerLossCount=10",
          // Mended: the hour baseline of the first hour.
          "iniHourWorkLoad_PowerLossCount=5"}));
  EXPECT_EQ(platform_.clock_reads, 1);
}

TEST_F(PowerLossTest, DayHourAndWeek) {
  ExpectFigures(At({2026, 12, 18, 10, 5, 0}, 5), 0, 0, 0, "first call");
  // Mended: the rest of the first hour counts from the first call.
  ExpectFigures(At({2026, 12, 18, 10, 30, 0}, 8), 3, 3, 3, "rest of the first hour");
  ExpectFigures(At({2026, 12, 18, 11, 10, 0}, 10), 0, 5, 5, "a new hour");
  ExpectFigures(At({2026, 12, 18, 11, 40, 0}, 12), 2, 7, 7, "later in that hour");
  // Mended: the same hour of a later day is a new hour.
  ExpectFigures(At({2026, 12, 19, 11, 20, 0}, 20), 0, 0, 15, "the next day, same hour");
  EXPECT_EQ(Key("WorkLoadOfDay_PowerLossCount0"), "15");
  EXPECT_EQ(Key("WorkLoadOfDay_PowerLossCount1"), "0");
  EXPECT_EQ(Key("TotalDayCnt_PowerLossCount"), "1");
  EXPECT_EQ(Key("ChangeDay_PowerLossCount"), "0");  // the later exports' updates
  ExpectFigures(At({2026, 12, 19, 11, 50, 0}, 21), 1, 1, 16, "later that day");
  // Below the hour baseline but not below the first run's count: the hour
  // figure is negative, returned as its two's complement; the day's is 0.
  ExpectFigures(At({2026, 12, 19, 11, 55, 0}, 18), kAllBits - 1, 0, 15, "count went back");
  EXPECT_EQ(Key("HourWorkLoad_PowerLossCount"), "-2");
  // The daily workload keys are not touched.
  EXPECT_EQ(Key("TotalDayCnt"), "<missing>");
}

TEST_F(PowerLossTest, RingAfterAThreeDayGap) {
  // Ten days of one loss a day, then three days without a call.
  std::uint64_t count = 100;
  for (int day = 1; day <= 10; ++day) At({2027, 1, day, 8, 0, 0}, count++);
  EXPECT_EQ(Key("TotalDayCnt_PowerLossCount"), "9");
  At({2027, 1, 11, 8, 0, 0}, count);
  const Figures f = At({2027, 1, 14, 8, 0, 0}, count + 5);
  EXPECT_EQ(Key("DifDayCnt_PowerLossCount"), "3");
  std::vector<std::string> ring;
  for (int j = 0; j < 7; ++j)
    ring.push_back(Key("WorkLoadOfDay_PowerLossCount" + std::to_string(j)));
  EXPECT_EQ(ring, (std::vector<std::string>{"1", "1", "1", "5", "0", "0", "0"}));
  EXPECT_EQ(f.week, 8u);
  EXPECT_EQ(f.day, 0u);
  EXPECT_EQ(Key("DailyWorkLoadComp_PowerLossCount"), "1");  // 8 / 14
}

TEST_F(PowerLossTest, Failures) {
  EXPECT_EQ(GetUnexpectedDiffPowerLossCountByDay(4), kAllBits);
  EXPECT_EQ(GetUnexpectedDiffPowerLossCountByHour(4), kAllBits);
  EXPECT_EQ(GetUnexpectedDiffPowerLossCountByWeek(4), kAllBits);
  EXPECT_EQ(platform_.file.opens, 0);  // before the file is touched
  // An unreadable SMART page counts 0, which restarts a history.
  At({2026, 12, 18, 10, 0, 0}, 7);
  SetFaults(0, "smart error 0x04");
  EXPECT_EQ(GetUnexpectedDiffPowerLossCountByDay(0), 0u);
  EXPECT_EQ(Key("iniTotalWorkLoad_PowerLossCount"), "0");
}

}  // namespace
}  // namespace orvane
