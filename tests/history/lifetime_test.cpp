// The lifetime estimates: the stateless arithmetic, and the persistent mode's
// baseline, cached estimate and recomputations, key by key in an in-memory
// state file.
#include "history/lifetime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/clock.h"
#include "orvane/orvane.h"
#include "platform/sim/sim_platform.h"
#include "support/memory_profile.h"

namespace orvane::history {
namespace {

using platform::LocalTime;

// Checks the estimates against figures worked out by hand, first as plain arithmetic and then with
// a baseline kept between calls. A persistent call records the current stamp and erase count, then
// takes one of three ways: a first-run estimate when there is no usable baseline, the stored
// figures while "ChangeDay" is 0, or a recomputation from the wear or the power-on hours since the
// baseline. The tests plant a section, set the clock, make one call and compare both the returned
// record and the keys left behind. The two clock constants lie exactly 2,592,000 stamp seconds
// apart.
constexpr LocalTime kDay0{2026, 12, 18, 0, 41, 14};
// One 30-day month of stamp seconds later.
constexpr LocalTime kMonthLater{2027, 1, 18, 0, 41, 14};
constexpr const char* kSection = "SN1";

void ExpectEstimate(const LifetimeEstimate& e, int days, int percentage, int over,
                    const std::string& what) {
  EXPECT_EQ(e.lifetime, days) << what;
  EXPECT_EQ(e.percentage, percentage) << what;
  EXPECT_EQ(e.overlifetime, over) << what;
}

TEST(StatelessLifetime, Table) {
  struct Case {
    std::uint64_t erase;
    std::int32_t rating;
    int days, percentage;
  };
  // Days are cut off and percentages rounded: one cycle of 3000 leaves 1079.64 days, given as
  // 1079, and 99.97 %, given as 100. A count at or past the rating, and a rating of 0, must give
  // zeros.
  const std::vector<Case> cases = {
      {0, 3000, 1080, 100},     {1, 3000, 1079, 100}, {100, 3000, 1044, 97},
      {1500, 3000, 540, 50},    {2999, 3000, 0, 0},   {3000, 3000, 0, 0},
      {1ull << 40, 3000, 0, 0}, {0, 0, 0, 0},         {5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The third field starts at 7 and must still be 7 afterwards, because the stateless
    // calculation does not set it.
    LifetimeEstimate e{-5, -5, 7};
    StatelessLifetime(&e, c.erase, c.rating);
    ExpectEstimate(e, c.days, c.percentage, 7,
                   "E=" + std::to_string(c.erase) + " c=" + std::to_string(c.rating));
  }
}

TEST(StatelessLifetime, WearThreshold) {
  // A hundredth of the rating, rounded to a whole number: 1.5 becomes 2 and 1.49 becomes 1.
  // Ratings below 50 give a threshold of 0.
  EXPECT_EQ(WearThreshold(3000), 30);
  EXPECT_EQ(WearThreshold(150), 2);
  EXPECT_EQ(WearThreshold(149), 1);
  EXPECT_EQ(WearThreshold(49), 0);
  EXPECT_EQ(WearThreshold(0), 0);
}

class PersistentLifetimeTest : public ::testing::Test {
 protected:
  // The call writes to index 1 of two records filled with -9, so that a write to the wrong element
  // shows up in the first. It returns whole days, while the "lifetime" key holds seconds.
  LifetimeEstimate Run(std::uint64_t erase, std::int32_t rating, std::uint64_t hours, LocalTime now,
                       const char* section = kSection) {
    platform_.clock = now;
    LifetimeEstimate records[2] = {{-9, -9, -9}, {-9, -9, -9}};
    LifeTimeCalculate(platform_, records, section, 1, erase, rating, hours, 1);
    ExpectEstimate(records[0], -9, -9, -9, "the other record");
    return records[1];
  }
  std::string Key(const std::string& key) {
    return platform_.file.Get(kSection, key).value_or("<missing>");
  }
  // A baseline taken at kDay0 with erase count `ini`, and "ChangeDay" 1.
  void Baseline(int ini) {
    platform_.file.Set(kSection, "startTime", std::to_string(ClockStamp(kDay0)));
    platform_.file.Set(kSection, "iniAvgErs", std::to_string(ini));
    // One second and 2 % are figures that the recomputations in these tests do not produce, so
    // stored values can be told from new ones.
    platform_.file.Set(kSection, "lifetime", "1");
    platform_.file.Set(kSection, "percentage", "2");
    platform_.file.Set(kSection, "overlifetime", "0");
    platform_.file.Set(kSection, "ChangeDay", "1");
  }

  platform::sim::SimPlatform sim_;
  testing::MemoryProfilePlatform platform_{sim_};
};

TEST_F(PersistentLifetimeTest, FirstRunTable) {
  struct Case {
    std::uint64_t erase;
    std::int32_t rating;
    int days, percentage, over;
    std::int32_t stored_seconds;
  };
  // Above the threshold the first run takes 1 - a / c + 0.005 of 1080 days. For 1500 of 3000 that
  // is 0.505 x 1080 = 545.4 days, stored as 47,122,560 s and returned as 545. At exactly 3000 the
  // added 0.005 still leaves 5.4 days; one cycle more gives 0 and sets the third field.
  const std::vector<Case> cases = {
      {0, 3000, 1080, 100, 0, 93'312'000},
      {30, 3000, 1080, 100, 0, 93'312'000},  // not above the threshold
      {31, 3000, 1074, 99, 0, -1},
      {1500, 3000, 545, 50, 0, 47'122'560},
      {3000, 3000, 5, 0, 0, 466'560},
      // Decided: worn past the rating, or no rating, as a recomputation says.
      {3001, 3000, 0, 0, 1, 0},
      {100'000, 3000, 0, 0, 1, 0},
      {5, 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    platform_.file.data.clear();
    const std::string what = "a=" + std::to_string(c.erase) + " c=" + std::to_string(c.rating);
    ExpectEstimate(Run(c.erase, c.rating, 10, kDay0), c.days, c.percentage, c.over, what);
    // A row with -1 leaves the stored seconds uncompared; its days and percentage are still
    // checked.
    if (c.stored_seconds >= 0) {
      EXPECT_EQ(Key("lifetime"), std::to_string(c.stored_seconds)) << what;
    }
    EXPECT_EQ(Key("percentage"), std::to_string(c.percentage)) << what;
    EXPECT_EQ(Key("overlifetime"), std::to_string(c.over)) << what;
  }
}

TEST_F(PersistentLifetimeTest, FirstRunKeysInOrder) {
  Run(1500, 3000, 10, kDay0);
  EXPECT_EQ(platform_.file.Keys(kSection),
            (std::vector<std::string>{"currTime=63049365674", "curAvgErs=1500",
                                      "startTime=63049365674", "iniAvgErs=1500",
                                      "lifetime=47122560", "percentage=50", "overlifetime=0"}));
  EXPECT_EQ(platform_.file.opens, 1);
  EXPECT_EQ(platform_.file.commits, 1);
  EXPECT_EQ(platform_.paths, std::vector<std::string>{"./Workload.ini"});
  EXPECT_EQ(platform_.clock_reads, 1);
}

TEST_F(PersistentLifetimeTest, ChangeDayZeroReturnsTheStoredFigures) {
  Baseline(500);
  platform_.file.Set(kSection, "ChangeDay", "0");
  // One second short of a day, so the returned lifetime is 0.
  platform_.file.Set(kSection, "lifetime", "86399");  // days are truncated
  platform_.file.Set(kSection, "percentage", "77");
  platform_.file.Set(kSection, "overlifetime", "1");
  ExpectEstimate(Run(2900, 3000, 10, kMonthLater), 0, 77, 1, "cached");
  platform_.file.Set(kSection, "lifetime", "864000");
  // The count 10 is below the baseline's 500, which would restart a recomputation. With
  // "ChangeDay" 0 the stored figures are returned before that comparison, yet the current count
  // and stamp are still written.
  ExpectEstimate(Run(10, 3000, 10, kMonthLater), 10, 77, 1, "cached, whatever the count");
  EXPECT_EQ(Key("curAvgErs"), "10");
  EXPECT_EQ(Key("currTime"), std::to_string(ClockStamp(kMonthLater)));
}

TEST_F(PersistentLifetimeTest, Recomputations) {
  struct Case {
    const char* name;
    int ini;
    std::uint64_t erase, hours;
    int days, percentage, over;
    std::int32_t stored_seconds;
  };
  // With wear since the baseline, the remaining cycles are scaled by the time elapsed: (3000 -
  // 1500) / 1000 x 2,592,000 s = 3,888,000 s, or 45 days. Without it the hours serve: (3000 - 100)
  // / 100 x 100 h = 10,440,000 s, or 120 days. Results above 1080 days are capped and set the
  // third field. At or below the threshold of 30 the full 1080 days are given with that field at
  // 0.
  const std::vector<Case> cases = {
      {"inc 1000", 500, 1500, 10, 45, 4, 0, 3'888'000},
      {"inc 10", 1490, 1500, 10, 1080, 100, 1, 93'312'000},
      {"power-on, p 100", 100, 100, 100, 120, 11, 0, 10'440'000},
      {"power-on, p 1000", 100, 100, 1000, 1080, 100, 1, 93'312'000},
      {"power-on hours 0 count as 1", 100, 100, 0, 1, 0, 0, 104'400},
      {"power-on hours 1", 100, 100, 1, 1, 0, 0, 104'400},
      {"not above the threshold", 30, 30, 1000, 1080, 100, 0, 93'312'000},
      {"no wear yet", 0, 0, 1000, 1080, 100, 0, 93'312'000},
      // Only the low 32 bits of the hours count.
      {"power-on hours above 32 bits", 100, 100, (1ull << 32) + 100, 120, 11, 0, 10'440'000},
  };
  for (const Case& c : cases) {
    platform_.file.data.clear();
    Baseline(c.ini);
    ExpectEstimate(Run(c.erase, 3000, c.hours, kMonthLater), c.days, c.percentage, c.over, c.name);
    EXPECT_EQ(Key("duration"), "2592000.000000") << c.name;
    EXPECT_EQ(Key("incAvgErs"), std::to_string(c.erase - c.ini)) << c.name;
    EXPECT_EQ(Key("lifetime"), std::to_string(c.stored_seconds)) << c.name;
    EXPECT_EQ(Key("startTime"), std::to_string(ClockStamp(kDay0))) << c.name;  // kept
  }
}

TEST_F(PersistentLifetimeTest, RecomputationKeysInOrder) {
  Baseline(500);
  platform_.file.log.clear();
  Run(1500, 3000, 10, kMonthLater);
  // startTime and iniAvgErs are absent from the writes: a recomputation measures from the old
  // baseline and must not move it.
  EXPECT_EQ(platform_.file.Writes(),
            (std::vector<std::string>{"currTime=63051957674", "curAvgErs=1500",
                                      "duration=2592000.000000", "incAvgErs=1000",
                                      "lifetime=3888000", "percentage=4", "overlifetime=0"}));
}

TEST_F(PersistentLifetimeTest, WornPastTheRatingKeepsTheStoredEstimate) {
  Baseline(500);
  ExpectEstimate(Run(3001, 3000, 10, kMonthLater), 0, 0, 1, "recomputation");
  EXPECT_EQ(Key("lifetime"), "1");
  EXPECT_EQ(Key("percentage"), "2");
  // The rating is checked before the duration is stored, so a worn-out drive leaves neither this
  // key nor new figures.
  EXPECT_EQ(platform_.file.Get(kSection, "duration"), std::nullopt);
  platform_.file.Set(kSection, "ChangeDay", "0");
  // The planted second shows as 0 days, and the planted 2 % and 0 come back in place of the answer
  // just given.
  ExpectEstimate(Run(3001, 3000, 10, kMonthLater), 0, 2, 0, "the earlier estimate");
}

// The estimate rests on a learnt rate only after a recomputation since the
// baseline: not on the first run, and not on a new baseline (the clock set
// back), even where the wear did not grow and the stored keys would add up.
TEST_F(PersistentLifetimeTest, LearntOnlyFromARecomputationSinceTheBaseline) {
  auto profile = platform_.OpenProfile(kStateFilePath);
  StateSection section(*profile, kSection);
  const LifetimeKeys& keys = EraseCountLifetimeKeys();
  const LocalTime before{2026, 12, 1, 0, 0, 0};
  EXPECT_FALSE(UpdatePersistentLifetime(section, keys, kDay0, 100, 3000, 10).learnt) << "first run";
  section.WriteInt("ChangeDay", 1);  // as the daily workload update sets it on a new day
  const LearntEstimate recomputed =
      UpdatePersistentLifetime(section, keys, kMonthLater, 100, 3000, 10);
  EXPECT_TRUE(recomputed.learnt) << "a recomputation, no wear gained";
  EXPECT_FALSE(UpdatePersistentLifetime(section, keys, before, 100, 3000, 10).learnt)
      << "the clock set back: a new baseline";
}

TEST_F(PersistentLifetimeTest, Restarts) {
  // The erase count went back: a new baseline, the first-run figures.
  Baseline(2000);
  ExpectEstimate(Run(1500, 3000, 10, kMonthLater), 545, 50, 0, "erase count back");
  EXPECT_EQ(Key("startTime"), std::to_string(ClockStamp(kMonthLater)));
  EXPECT_EQ(Key("iniAvgErs"), "1500");
  EXPECT_EQ(Key("duration"), "2592000.000000");  // written before the test
  // The restart comes before the wear is stored, since the difference 1500 - 2000 would be
  // negative.
  EXPECT_EQ(platform_.file.Get(kSection, "incAvgErs"), std::nullopt);

  // The clock was set back (or the stamp fell back at the end of a 31st).
  platform_.file.data.clear();
  Baseline(500);
  constexpr LocalTime kEarlier{2026, 12, 17, 0, 0, 0};
  // The erase count has grown from 500 to 1500 here, so the earlier stamp alone causes the
  // restart.
  ExpectEstimate(Run(1500, 3000, 10, kEarlier), 545, 50, 0, "clock back");
  EXPECT_EQ(Key("startTime"), std::to_string(ClockStamp(kEarlier)));

  // A stamp of 0 (or missing, or not a number) is no baseline.
  platform_.file.data.clear();
  Baseline(500);
  // Text that is not a number reads as 0, so the otherwise complete section is treated as a first
  // run.
  platform_.file.Set(kSection, "startTime", "garbage");
  ExpectEstimate(Run(1500, 3000, 10, kMonthLater), 545, 50, 0, "no stamp");
}

TEST_F(PersistentLifetimeTest, UnwritableFileAnswersAsAFirstRun) {
  platform_.file.read_only = true;
  ExpectEstimate(Run(1500, 3000, 10, kDay0), 545, 50, 0, "first");
  // No baseline could be saved by the first call, so a month later the same first-run figures come
  // back and not a recomputation.
  ExpectEstimate(Run(1500, 3000, 10, kMonthLater), 545, 50, 0, "again");
  EXPECT_TRUE(platform_.file.data.empty());
}

TEST_F(PersistentLifetimeTest, SectionNames) {
  // Control bytes of a section name cannot start a line of their own.
  Run(1500, 3000, 10, kDay0, "A\r\n[B]\x7f");
  ASSERT_EQ(platform_.file.data.size(), 1u);
  // Each control byte becomes one underscore, while the brackets stay as they are.
  EXPECT_EQ(platform_.file.data[0].name, "A__[B]_");
  // A null section reads as missing and writes nothing.
  platform_.file.data.clear();
  ExpectEstimate(Run(1500, 3000, 10, kDay0, nullptr), 545, 50, 0, "null section");
  EXPECT_TRUE(platform_.file.data.empty());
  // Clearing the data does not reset this counter, so it shows that the call with the null section
  // did not open the file at all.
  EXPECT_EQ(platform_.file.opens, 1);  // only the first call's
}

TEST_F(PersistentLifetimeTest, TheExport) {
  platform::ScopedPlatform scope(platform_);
  OrvaneLifetimeEstimate records[1] = {{0, 0, 9}};
  ::LifeTimeCalculate(records, kSection, 0, 1500, 3000, 10, 0);
  EXPECT_EQ(records[0].lifetime, 540);
  EXPECT_EQ(records[0].percentage, 50);
  // Mode 0 leaves the third field as the caller set it.
  EXPECT_EQ(records[0].overlifetime, 9);
  EXPECT_EQ(platform_.file.opens, 0);  // the stateless mode touches no file
  platform_.clock = kDay0;
  ::LifeTimeCalculate(records, kSection, 0, 1500, 3000, 10, 2);
  // Mode 2 takes the persistent path just as 1 does: 545 includes the first run's added 0.005,
  // where the stateless result was 540.
  EXPECT_EQ(records[0].lifetime, 545);
  EXPECT_EQ(records[0].overlifetime, 0);
  EXPECT_EQ(Key("lifetime"), "47122560");
  ::LifeTimeCalculate(nullptr, kSection, 0, 1500, 3000, 10, 1);  // no record: nothing
}

}  // namespace
}  // namespace orvane::history
