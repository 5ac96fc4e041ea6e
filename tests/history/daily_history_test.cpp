// The daily workload history: the worked sequence through the export, the
// ring and its shifts, the restarts, the bound on the passes and hand-edited
// files, key by key in an in-memory state file.
#include "history/daily_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/clock.h"
#include "orvane/orvane.h"
#include "support/memory_profile.h"
#include "support/sim_test.h"

namespace orvane::history {
namespace {

using platform::LocalTime;
using testing::IdentifyPageBuilder;
using testing::SmartPageBuilder;

// The ring and history keys live under this section. The name is the serial number
// WorkloadExportTest gives its drive, and Passes() spells it out in its log line, so the three
// must change together.
constexpr const char* kSection = "SN1";

// Noon is the default because restarts compare clock stamps, not dates: the hour decides whether
// an update falls before or after a stored one on the same day.
LocalTime Jan(int day, int hour = 12) { return {2027, 1, day, hour, 0, 0}; }

// Drives UpdateWorkloadHistory directly, with the total passed in as a number, so no drive page or
// lifetime estimate is involved. The file contents and the access log stay in platform_ between
// updates, which lets a test edit keys by hand or check the exact reads and writes.
class DailyHistoryTest : public ::testing::Test {
 protected:
  // One complete update, as a single library call would make it: the clock is set first, a fresh
  // profile is opened and committed, and nothing but the file carries over to the next update. The
  // section refers to the profile, so the profile is declared first and outlives it.
  DailyFigures Update(std::uint64_t total, LocalTime now) {
    platform_.clock = now;
    auto profile = platform_.OpenProfile("./Workload.ini");
    StateSection state(*profile, kSection);
    DailyFigures figures;
    UpdateWorkloadHistory(platform_, state, &figures, total);
    profile->Commit();
    return figures;
  }
  // The marker tells a key that was never written from one that holds an empty value or "0".
  std::string Key(const std::string& key) {
    return platform_.file.Get(kSection, key).value_or("<missing>");
  }
  void Set(const std::string& key, const std::string& value) {
    platform_.file.Set(kSection, key, value);
  }
  std::vector<std::string> Ring() {
    std::vector<std::string> ring;
    for (int j = 0; j < kRingSlots; ++j) ring.push_back(Key("WorkLoadOfDay" + std::to_string(j)));
    return ring;
  }
  // A history begun on 10 January, last processed on 20 January, whose ring
  // holds 10, 20, ... 70.
  void TenDaysIn() {
    Set("startTodayTime", std::to_string(ClockStamp(Jan(10))));
    Set("iniTotalWorkLoad", "1000");
    // With the day's start at 5000, an update to 5070 gives the old day 70, which is what slot 6
    // already holds. The ring expected afterwards therefore shows the shift alone.
    Set("iniTodayWorkLoad", "5000");
    for (const char* k : {"iniYear", "lastYear"}) Set(k, "2027");
    for (const char* k : {"iniMonth", "lastMonth"}) Set(k, "1");
    Set("iniDay", "10");
    Set("lastDay", "20");
    // 20 January less 10 January. The count is past the last slot index, so the day's figure
    // belongs in slot 6.
    Set("TotalDayCnt", "10");
    Set("DifDayCnt", "1");
    for (int j = 0; j < kRingSlots; ++j) {
      Set("WorkLoadOfDay" + std::to_string(j), std::to_string(10 * (j + 1)));
    }
  }
  // Each pass over the section reads iniYear once, so the logged reads of that key count the
  // passes. The whole log is searched: clear it before the update to be measured if earlier ones
  // ran.
  int Passes() {
    int passes = 0;
    for (const auto& line : platform_.file.log) passes += line == "R SN1 iniYear";
    return passes;
  }

  platform::sim::SimPlatform sim_;
  // Declared after sim_, which it wraps, so that it is built later and destroyed earlier.
  testing::MemoryProfilePlatform platform_{sim_};
};

TEST_F(DailyHistoryTest, FirstRunKeysInOrder) {
  const DailyFigures f = Update(1000, Jan(10));
  EXPECT_EQ(f.total, 1000);
  EXPECT_EQ(f.today + f.daily + f.week + f.hour, 0);
  EXPECT_EQ(platform_.file.Keys(kSection),
            (std::vector<std::string>{
                "curTodayTime=" + std::to_string(ClockStamp(Jan(10))), "ChangeDay=0",
                "startTodayTime=" + std::to_string(ClockStamp(Jan(10))), "iniTodayWorkLoad=1000",
                "iniTotalWorkLoad=1000", "iniYear=2027", "iniMonth=1", "iniDay=10", "lastYear=2027",
                "lastMonth=1", "lastDay=10"}));
  // One reading serves the whole update. With two, an update running across midnight could store
  // the stamp of one day beside the date of the next.
  EXPECT_EQ(platform_.clock_reads, 1);
}

TEST_F(DailyHistoryTest, SameDayUpdateKeysInOrder) {
  Update(1000, Jan(10, 9));
  platform_.file.log.clear();
  const DailyFigures f = Update(1300, Jan(10, 15));
  EXPECT_EQ(f.today, 300);
  EXPECT_EQ(f.daily, 300);
  EXPECT_EQ(f.week, 300);
  // The order is checked as well as the values. The day's figure is 1300 - 1000 = 300, and all
  // seven slots are written even though only slot 0 has data. The start and date keys are absent,
  // since a same-day update must not move them.
  EXPECT_EQ(
      platform_.file.Writes(),
      (std::vector<std::string>{
          "curTodayTime=" + std::to_string(ClockStamp(Jan(10, 15))), "ChangeDay=0",
          "TodayWorkLoad=300", "DailyWorkLoad=300", "TotalWorkLoad=1300", "DailyWorkLoadComp=0",
          "WeekWorkLoad=300", "WorkLoadOfDay0=300", "WorkLoadOfDay1=0", "WorkLoadOfDay2=0",
          "WorkLoadOfDay3=0", "WorkLoadOfDay4=0", "WorkLoadOfDay5=0", "WorkLoadOfDay6=0"}));
}

TEST_F(DailyHistoryTest, RingShifts) {
  struct Case {
    int day;  // of January, the update after 20 January
    std::vector<std::string> ring;
    std::string day_count, dif_count, week, comp, daily;
  };
  // The old day's 70 is in slot 6 before the shift by DifDayCnt. For 21 January: 20 + ... + 70 =
  // 270 for the week, 270 / 12 = 22.5 stored as 22, and (5070 - 1000) / 12 = 339. A gap of 7 days
  // or more, such as 11, empties the ring without reaching outside it.
  const std::vector<Case> cases = {
      {21, {"20", "30", "40", "50", "60", "70", "0"}, "11", "1", "270", "22", "339"},
      // Three days: slots 4, 5 and 6 are 0; the week over TotalDayCnt 13 + 1.
      {23, {"40", "50", "60", "70", "0", "0", "0"}, "13", "3", "220", "16", "291"},
      {27, {"0", "0", "0", "0", "0", "0", "0"}, "17", "7", "0", "0", "226"},
      {31, {"0", "0", "0", "0", "0", "0", "0"}, "21", "11", "0", "0", "185"},
  };
  for (const Case& c : cases) {
    // Each case starts from the same ten-day state, and the log is emptied because Passes() counts
    // everything in it.
    platform_.file.data.clear();
    platform_.file.log.clear();
    TenDaysIn();
    const DailyFigures f = Update(5070, Jan(c.day));
    const std::string what = "January " + std::to_string(c.day);
    EXPECT_EQ(Ring(), c.ring) << what;
    EXPECT_EQ(Key("TotalDayCnt"), c.day_count) << what;
    EXPECT_EQ(Key("DifDayCnt"), c.dif_count) << what;
    EXPECT_EQ(Key("WeekWorkLoad"), c.week) << what;
    EXPECT_EQ(Key("DailyWorkLoadComp"), c.comp) << what;
    EXPECT_EQ(Key("DailyWorkLoad"), c.daily) << what;
    EXPECT_EQ(Key("TodayWorkLoad"), "0") << what;
    EXPECT_EQ(Key("iniTodayWorkLoad"), "5070") << what;
    EXPECT_EQ(Key("ChangeDay"), "1") << what;
    EXPECT_EQ(Key("lastDay"), std::to_string(c.day)) << what;
    EXPECT_EQ(f.week, std::stod(c.week)) << what;
    // The first pass closes the old day and moves the day's start to 5070; the second works out
    // the figures for the new day, whose own workload is then 0.
    EXPECT_EQ(Passes(), 2) << what;
  }
}

// One update a day from the first run, day k gaining 10 x (k + 1): each
// day's gain stays in the ring through the day the count first reaches 7,
// when the ring begins to shift, and after it.
TEST_F(DailyHistoryTest, EveryDayOfTheFirstWeeksKeepsItsWorkload) {
  const std::vector<std::vector<std::string>> rings = {
      std::vector<std::string>(kRingSlots, "<missing>"),  // the first run writes no slot
      {"10", "0", "0", "0", "0", "0", "0"},
      {"10", "20", "0", "0", "0", "0", "0"},
      {"10", "20", "30", "0", "0", "0", "0"},
      {"10", "20", "30", "40", "0", "0", "0"},
      {"10", "20", "30", "40", "50", "0", "0"},
      {"10", "20", "30", "40", "50", "60", "0"},
      // TotalDayCnt 7: day 6's 70 moves to slot 5.
      {"20", "30", "40", "50", "60", "70", "0"},
      {"30", "40", "50", "60", "70", "80", "0"},
  };
  std::uint64_t total = 1000;
  for (int day = 0; day < static_cast<int>(rings.size()); ++day) {
    const DailyFigures f = Update(total, Jan(10 + day));
    const std::string what = "day " + std::to_string(day);
    EXPECT_EQ(Ring(), rings[day]) << what;
    // The first run leaves the slots missing, and std::stod would throw on the marker text.
    if (day > 0) {
      EXPECT_EQ(Key("TotalDayCnt"), std::to_string(day)) << what;
      double week = 0;
      for (const std::string& slot : rings[day]) week += std::stod(slot);
      EXPECT_EQ(f.week, week) << what;
    }
    // Added after the update, so the next day's first call finds it and credits it to the day just
    // ended. The call on day 7 sees a total of 1280, and its gain of 70 is day 6's.
    total += 10 * (day + 1);
  }
}

TEST_F(DailyHistoryTest, Restarts) {
  struct Case {
    const char* name;
    std::uint64_t total;
    LocalTime now;
    bool restart;
  };
  // The first run's total is 1000, so 999 restarts and 1000 does not. The third case has a healthy
  // total, but its stamp, noon on the 9th, is below the stored start, noon on the 10th.
  const std::vector<Case> cases = {
      {"below the first run's total", 999, Jan(20, 13), true},
      {"equal to it", 1000, Jan(20, 13), false},
      {"clock set back", 6000, Jan(9), true},
  };
  for (const Case& c : cases) {
    platform_.file.data.clear();
    platform_.file.log.clear();
    TenDaysIn();
    const DailyFigures f = Update(c.total, c.now);
    EXPECT_EQ(f.total, static_cast<double>(c.total)) << c.name;
    if (c.restart) {
      EXPECT_EQ(f.today + f.daily + f.week, 0) << c.name;
      EXPECT_EQ(Key("startTodayTime"), std::to_string(ClockStamp(c.now))) << c.name;
      EXPECT_EQ(Key("iniTotalWorkLoad"), std::to_string(c.total)) << c.name;
      EXPECT_EQ(Key("iniDay"), std::to_string(c.now.day)) << c.name;
      // The ring and the counters stay as they were.
      EXPECT_EQ(Key("WorkLoadOfDay6"), "70") << c.name;
      EXPECT_EQ(Key("TotalDayCnt"), "10") << c.name;
    } else {
      EXPECT_EQ(Key("iniTotalWorkLoad"), "1000") << c.name;
      EXPECT_EQ(Passes(), 1) << c.name;
      EXPECT_EQ(f.today, 0) << c.name;  // below the day's start: never negative
    }
  }
}

TEST_F(DailyHistoryTest, StampFallingBackAfterA31stRestarts) {
  // Noon on 31 January and noon on 1 February have the same stamp, so 11:00 on the 1st lies 3600
  // seconds before the first run and looks like a clock set back.
  Update(1000, Jan(31, 12));
  Update(1500, LocalTime{2027, 2, 1, 11, 0, 0});
  EXPECT_EQ(Key("iniTotalWorkLoad"), "1500");
  EXPECT_EQ(Key("iniMonth"), "2");
  EXPECT_EQ(Key("ChangeDay"), "0");
  // Later that day the stamp has passed the restart's: an ordinary update.
  const DailyFigures f = Update(1600, LocalTime{2027, 2, 1, 13, 0, 0});
  EXPECT_EQ(f.today, 100);
}

TEST_F(DailyHistoryTest, ReadOnlyFileEndsThePasses) {
  Update(1000, Jan(10));
  platform_.file.read_only = true;
  platform_.file.log.clear();
  const DailyFigures f = Update(1500, Jan(11));
  // The new date cannot be stored, so the second pass finds the day changed again. Without a bound
  // on the passes the update would never end.
  EXPECT_EQ(Passes(), 2);
  EXPECT_EQ(f.today, 500);  // the file still says the old day
  EXPECT_EQ(Key("lastDay"), "10");
}

TEST_F(DailyHistoryTest, HandEditedFiles) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string slot_key;  // the slot that holds the day's figure
  };
  // -1 would make a divisor of count + 1 zero, and adding 1 to 2147483647 does not fit in 32 bits.
  // A value with a tail is read up to the tail, so "2days" counts as 2.
  const std::vector<Case> cases = {
      {"negative day count", {{"TotalDayCnt", "-3"}}, "WorkLoadOfDay0"},
      {"day count -1", {{"TotalDayCnt", "-1"}}, "WorkLoadOfDay0"},
      {"large day count", {{"TotalDayCnt", "2147483647"}}, "WorkLoadOfDay6"},
      {"not numbers",
       {{"TotalDayCnt", "x"},
        {"WorkLoadOfDay3", "abc"},
        {"iniTodayWorkLoad", "?"},
        {"DifDayCnt", "-7"}},
       "WorkLoadOfDay0"},
      {"values with tails",
       {{"TotalDayCnt", "2days"}, {"WorkLoadOfDay0", "5e2x"}},
       "WorkLoadOfDay2"},
  };
  for (const Case& c : cases) {
    platform_.file.data.clear();
    Update(1000, Jan(10, 9));
    for (const auto& [key, value] : c.keys) Set(key, value);
    Update(1300, Jan(10, 15));
    EXPECT_NE(Key(c.slot_key), "<missing>") << c.name;
    // The next day leaves a section whose keys all read back as numbers.
    Update(1500, Jan(11));
    for (const std::string& line : platform_.file.Keys(kSection)) {
      const std::string value = line.substr(line.find('=') + 1);
      EXPECT_FALSE(value.empty()) << c.name << ": " << line;
      // Requiring a digit rejects "nan" and "inf" as well as leftover text such as "abc", so a bad
      // value must not survive or spread into the computed figures.
      EXPECT_NE(value.find_first_of("0123456789"), std::string::npos) << c.name << ": " << line;
    }
    EXPECT_EQ(Key("lastDay"), "11") << c.name;
  }
}

TEST_F(DailyHistoryTest, MissingHalfOfTheKeys) {
  TenDaysIn();
  for (const char* key :
       {"iniYear", "iniMonth", "lastMonth", "TotalDayCnt", "WorkLoadOfDay2", "iniTodayWorkLoad"}) {
    // Every key so far was set under kSection, so the first section is the only one.
    auto& keys = platform_.file.data[0].keys;
    std::erase_if(keys, [&](const testing::ProfileKey& k) { return k.name == key; });
  }
  Update(5070, Jan(21));
  // The first-run date no longer exists: day number -1, so the day count is
  // today's number plus one, the ring emptied by the shift and refilled.
  EXPECT_EQ(Key("TotalDayCnt"), std::to_string(CalendarDayNumber(2027, 1, 21) + 1));
  // lastMonth is gone too, so the last date is as invalid as the first-run date and gives the same
  // difference: 740002 + 1 = 740003 days.
  EXPECT_EQ(Key("DifDayCnt"), std::to_string(CalendarDayNumber(2027, 1, 21) + 1));
  EXPECT_EQ(Ring(), (std::vector<std::string>(7, "0")));
  Update(5080, Jan(21, 13));
  EXPECT_EQ(Key("TodayWorkLoad"), "10");
  // The huge day count still selects the last slot, and the day's start is now 5070, so 5080
  // leaves 10 there.
  EXPECT_EQ(Key("WorkLoadOfDay6"), "10");
}

// The worked sequence through the export, with a virtual drive.
class WorkloadExportTest : public testing::SimTest {
 protected:
  void SetUp() override {
    AddDrive(0, IdentifyPageBuilder().Serial("SN1").Firmware("SF01").page());
  }
  // Replaces the SMART page on each call with only the workload changed. The erase count stays at
  // 100 of 3000, so any change in the estimate comes from the stored history and the clock.
  int32_t Call(std::uint64_t workload, LocalTime now) {
    SetPage(0, "smart",
            SmartPageBuilder()
                .Attribute(9, 100)
                .Attribute(0xA4, 100)
                .Attribute(0xF1, workload)
                .PeCycleField(3000)
                .page());
    platform_.clock = now;
    return GetEstimatedLifetimeByWorkload(0);
  }
  std::string Key(const std::string& key) {
    return platform_.file.Get(kSection, key).value_or("<missing>");
  }

  testing::MemoryProfilePlatform platform_{sim_};
  // The exports take only a drive index, so the platform has to be installed for them. Declared
  // after platform_ so that the scope ends before the platform it refers to is destroyed.
  platform::ScopedPlatform history_scope_{platform_};
};

TEST_F(WorkloadExportTest, WorkedSequence) {
  const LocalTime day0{2026, 12, 18, 9, 0, 0};
  EXPECT_EQ(Call(1000, day0), 97);  // a = 100: (1 - 1/30 + 0.005) x 100
  EXPECT_EQ(Key("iniTotalWorkLoad"), "1000");
  EXPECT_EQ(Key("iniTodayWorkLoad"), "1000");
  EXPECT_EQ(Key("lifetime"), "90668160");
  EXPECT_EQ(Key("ChangeDay"), "0");
  EXPECT_EQ(Key("TotalWorkLoad"), "<missing>");

  EXPECT_EQ(Call(1300, LocalTime{2026, 12, 18, 17, 0, 0}), 97);  // the stored estimate
  EXPECT_EQ(Key("TodayWorkLoad"), "300");
  EXPECT_EQ(Key("DailyWorkLoad"), "300");
  EXPECT_EQ(Key("WeekWorkLoad"), "300");
  EXPECT_EQ(Key("DailyWorkLoadComp"), "0");
  EXPECT_EQ(Key("WorkLoadOfDay0"), "300");

  // The first update of the next day; the estimate sees its "ChangeDay" and
  // recomputes: no wear since the baseline, so the power-on path.
  EXPECT_EQ(Call(1500, LocalTime{2026, 12, 19, 9, 0, 0}), 11);
  // The whole 1500 - 1000 = 500 goes to the day that ended, replacing the 300 stored that
  // afternoon: the 200 added overnight counts for the old day. Both averages are then 500 / 2 =
  // 250.
  EXPECT_EQ(Key("WorkLoadOfDay0"), "500");
  EXPECT_EQ(Key("WorkLoadOfDay1"), "0");
  EXPECT_EQ(Key("TotalDayCnt"), "1");
  EXPECT_EQ(Key("DifDayCnt"), "1");
  EXPECT_EQ(Key("TodayWorkLoad"), "0");
  EXPECT_EQ(Key("DailyWorkLoad"), "250");
  EXPECT_EQ(Key("WeekWorkLoad"), "500");
  EXPECT_EQ(Key("DailyWorkLoadComp"), "250");
  EXPECT_EQ(Key("ChangeDay"), "1");
  EXPECT_EQ(Key("incAvgErs"), "0");
  EXPECT_EQ(Key("percentage"), "11");

  EXPECT_EQ(Call(1500, LocalTime{2026, 12, 19, 10, 0, 0}), 11);
  EXPECT_EQ(Key("ChangeDay"), "0");
  // One unit of work per call, committed.
  EXPECT_EQ(platform_.file.opens, 4);
  EXPECT_EQ(platform_.file.commits, 4);
}

TEST_F(WorkloadExportTest, FailuresLeaveTheFileUntouched) {
  EXPECT_EQ(GetEstimatedLifetimeByWorkload(3), -1);
  SetFaults(0, "smart error 0x04");
  EXPECT_EQ(GetEstimatedLifetimeByWorkload(0), -123);
  // Both failures return before the file is opened, so a drive that cannot be read adds nothing to
  // its history.
  EXPECT_EQ(platform_.file.opens, 0);
  EXPECT_EQ(GetEstimatedLifetime(3), -1);
  EXPECT_EQ(GetEstimatedLifetime(0), -123);
}

TEST_F(WorkloadExportTest, StatelessExport) {
  SetPage(0, "smart", SmartPageBuilder().Attribute(0xA4, 1500).PeCycleField(30).page());
  // 50 fits a rating of 3000, not 30: (1 - 1500 / 3000 + 0.005) x 100 = 50.5, cut to 50.
  EXPECT_EQ(GetEstimatedLifetime(0), 50);
  SetPage(0, "smart",
          SmartPageBuilder().Attribute(0xA4, 50).Attribute(0xA4, 50).PeCycleField(3000).page());
  // The two 0xA4 entries are added: 50 + 50 = 100 gives 97.2, where one entry alone would give
  // 98.8.
  EXPECT_EQ(GetEstimatedLifetime(0), 97);
  EXPECT_EQ(platform_.file.opens, 0);
}

}  // namespace
}  // namespace orvane::history
