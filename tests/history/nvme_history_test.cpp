// The NVMe history: its keys in the drive's section, apart from the ATA
// drives' keys; data read and written and unexpected power losses by hour,
// day and week; the lifetime learned from percentage used; no figure when the
// history cannot be told or read.
#include "history/nvme_history.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "history/clock.h"
#include "history/statistics_history.h"
#include "platform/sim/sim_platform.h"
#include "support/memory_profile.h"

namespace orvane::history {
namespace {

using platform::LocalTime;

class NvmeHistoryTest : public ::testing::Test {
 protected:
  NvmeHistory At(LocalTime now, std::uint64_t read, std::uint64_t written, std::uint64_t shutdowns,
                 int used, std::uint64_t hours) {
    platform_.clock = now;
    nvme::HealthLog log;
    log.data_units_read = {read, 0};
    log.data_units_written = {written, 0};
    log.unsafe_shutdowns = {shutdowns, 0};
    log.percentage_used = used;
    log.power_on_hours = {hours, 0};
    return UpdateNvmeHistory(platform_, identity_, log);
  }

  platform::sim::SimPlatform sim_;
  testing::MemoryProfilePlatform platform_{sim_};
  nvme::ControllerIdentity identity_ = [] {
    nvme::ControllerIdentity id;
    id.serial = "NVSN\x01";
    return id;
  }();
};

TEST_F(NvmeHistoryTest, KeysOfItsOwnInTheSerialSection) {
  // The section is named as SerialNumberSection names it: the control byte
  // of the serial (the decoder makes it '?', a test may pass anything) as '_'.
  const NvmeHistory h = At({2026, 12, 1, 10, 0, 0}, 100, 200, 3, 10, 1000);
  ASSERT_TRUE(h.data_units_written);
  EXPECT_TRUE(h.data_units_written->first_run);
  EXPECT_EQ(platform_.file.Get("NVSN_", "iniTotalWorkLoad_NvmeDataUnitsWritten"), "200");
  EXPECT_EQ(platform_.file.Get("NVSN_", "iniTotalWorkLoad_NvmeDataUnitsRead"), "100");
  EXPECT_EQ(platform_.file.Get("NVSN_", "iniTotalWorkLoad_NvmeUnsafeShutdowns"), "3");
  EXPECT_EQ(platform_.file.Get("NVSN_", "iniAvgErs_NvmePercentageUsed"), "10");
  EXPECT_EQ(platform_.file.Get("NVSN_", "iniHour_NvmeUnsafeShutdowns"), "10");
  // None of the ATA drives' keys.
  for (const std::string& key : platform_.file.Keys("NVSN_")) {
    EXPECT_NE(key.find("_Nvme"), std::string::npos) << key;
  }
}

TEST_F(NvmeHistoryTest, HourDayAndWeek) {
  At({2026, 12, 1, 10, 0, 0}, 100, 200, 3, 10, 1000);
  NvmeHistory h = At({2026, 12, 1, 10, 30, 0}, 150, 260, 4, 10, 1000);
  EXPECT_FALSE(h.data_units_written->first_run);
  EXPECT_EQ(h.data_units_written->figures.hour, 60);
  EXPECT_EQ(h.data_units_written->figures.today, 60);
  EXPECT_EQ(h.data_units_read->figures.today, 50);
  EXPECT_EQ(h.unsafe_shutdowns->figures.hour, 1);
  h = At({2026, 12, 1, 11, 5, 0}, 150, 300, 6, 10, 1001);
  EXPECT_EQ(h.data_units_written->figures.hour, 0) << "a new hour";
  EXPECT_EQ(h.data_units_written->figures.today, 100);
  EXPECT_EQ(h.unsafe_shutdowns->figures.hour, 0);
  EXPECT_EQ(h.unsafe_shutdowns->figures.today, 3);
  h = At({2026, 12, 2, 9, 0, 0}, 150, 350, 7, 10, 1020);
  EXPECT_EQ(h.data_units_written->figures.today, 0) << "a new day";
  // The first update of a day closes the day before with what came since
  // its last update, as the ATA histories do.
  EXPECT_EQ(h.data_units_written->figures.week, 150);
  EXPECT_EQ(h.unsafe_shutdowns->figures.week, 4);
  EXPECT_EQ(h.data_units_written->figures.total, 350);
}

TEST_F(NvmeHistoryTest, LifetimeFromPercentageUsed) {
  // First run: the share of the rating left, 90 % + 0.5 % of the horizon.
  NvmeHistory h = At({2026, 12, 1, 10, 0, 0}, 0, 0, 0, 10, 1024);
  ASSERT_TRUE(h.lifetime);
  EXPECT_EQ(h.lifetime->lifetime, 977);
  EXPECT_EQ(h.lifetime->percentage, 90);
  EXPECT_FALSE(h.lifetime_learnt) << "the baseline's estimate";
  // Later the same day: the stored estimate.
  h = At({2026, 12, 1, 18, 0, 0}, 0, 0, 0, 10, 1032);
  EXPECT_EQ(h.lifetime->lifetime, 977);
  EXPECT_FALSE(h.lifetime_learnt) << "no recomputation yet";
  // The next day, percentage used not moved: the rate of the power-on hours,
  // 1,048 h for 10 %, 90 % left.
  h = At({2026, 12, 2, 10, 0, 0}, 0, 0, 0, 10, 1048);
  EXPECT_EQ(h.lifetime->lifetime, 1048 * 3600 / 10 * 90 / 86400);
  EXPECT_TRUE(h.lifetime_learnt);
  // Two days after the baseline, 1 % more used: 89 % left at 2 days per %.
  h = At({2026, 12, 3, 10, 0, 0}, 0, 0, 0, 11, 1072);
  EXPECT_EQ(h.lifetime->lifetime, 178);
  EXPECT_EQ(h.lifetime->overlifetime, 0);
  // Past the rating: over its lifetime.
  h = At({2026, 12, 4, 10, 0, 0}, 0, 0, 0, 101, 1096);
  EXPECT_EQ(h.lifetime->lifetime, 0);
  EXPECT_EQ(h.lifetime->overlifetime, 1);
  EXPECT_TRUE(h.lifetime_learnt);
  // Percentage used going back (a replaced or reset drive): a new baseline,
  // nothing learnt of it yet.
  h = At({2026, 12, 5, 10, 0, 0}, 0, 0, 0, 5, 1120);
  EXPECT_FALSE(h.lifetime_learnt);
}

TEST_F(NvmeHistoryTest, AnAtaDriveOfTheSameSerialKeepsItsKeys) {
  platform_.file.data.push_back({"NVSN_", {{"ChangeDay", "1"}, {"startTime", "42"}}});
  At({2026, 12, 1, 10, 0, 0}, 1, 2, 3, 10, 1000);
  At({2026, 12, 2, 10, 0, 0}, 1, 2, 3, 10, 1000);
  EXPECT_EQ(platform_.file.Get("NVSN_", "ChangeDay"), "1");
  EXPECT_EQ(platform_.file.Get("NVSN_", "startTime"), "42");
}

TEST_F(NvmeHistoryTest, CountersBeyond64BitsSaturate) {
  platform_.clock = LocalTime{2026, 12, 1, 10, 0, 0};
  nvme::HealthLog log;
  log.data_units_written = {5, 1};
  ASSERT_TRUE(UpdateNvmeHistory(platform_, identity_, log).data_units_written);
  EXPECT_EQ(platform_.file.Get("NVSN_", "iniTotalWorkLoad_NvmeDataUnitsWritten"),
            "18446744073709551616")
      << "2^64 - 1 as a double, never a wrapped 5";
}

// A profile whose reads ran out of memory.
class FailedProfile : public platform::Profile {
 public:
  std::int32_t ReadInt(const char*, const char*, std::int32_t d) override { return d; }
  std::uint32_t ReadText(const char*, const char*, const char* d, char* buffer,
                         std::uint32_t size) override {
    std::snprintf(buffer, size, "%s", d);
    return static_cast<std::uint32_t>(std::strlen(buffer));
  }
  bool WriteText(const char*, const char*, const char*) override { return false; }
  bool Commit() override { return false; }
  bool Failed() const override { return true; }
};

TEST(NvmeHistory, NoFigureWithoutASerialOrAHistory) {
  platform::sim::SimPlatform sim;
  testing::MemoryProfilePlatform memory{sim};
  memory.clock = LocalTime{2026, 12, 1, 10, 0, 0};
  nvme::ControllerIdentity blank;
  const NvmeHistory none = UpdateNvmeHistory(memory, blank, nvme::HealthLog{});
  EXPECT_FALSE(none.lifetime);
  EXPECT_FALSE(none.data_units_written);
  EXPECT_TRUE(memory.file.data.empty()) << "nothing written for a blank serial";

  struct FailingPlatform : platform::PlatformWrapper {
    using PlatformWrapper::PlatformWrapper;
    std::unique_ptr<platform::Profile> OpenProfile(const char*) override {
      return std::make_unique<FailedProfile>();
    }
  } failing{memory};
  nvme::ControllerIdentity id;
  id.serial = "SN";
  const NvmeHistory failed = UpdateNvmeHistory(failing, id, nvme::HealthLog{});
  EXPECT_FALSE(failed.lifetime);
  EXPECT_FALSE(failed.unsafe_shutdowns);
  EXPECT_FALSE(failed.data_units_read);
}

// One update, one reading of the clock: its spans and its lifetime judge
// the same hour and day (the NVMe drives' history and the ATA drives'
// Device Statistics' history alike).
TEST_F(NvmeHistoryTest, AnUpdateReadsTheClockOnce) {
  At({2026, 12, 1, 10, 0, 0}, 100, 200, 3, 10, 1000);
  EXPECT_EQ(platform_.clock_reads, 1);
  platform_.clock_reads = 0;
  const StatisticsHistory ata =
      UpdateStatisticsHistory(platform_, "STAT1", StatisticsNow{100, 200, 10, 1000});
  EXPECT_TRUE(ata.kept);
  EXPECT_EQ(platform_.clock_reads, 1);
}

}  // namespace
}  // namespace orvane::history
