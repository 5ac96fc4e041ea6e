// The drive's own word in the report: the verdict of drives the library
// does not support and of those it does, the Device Statistics' figures and
// their history over clock steps in the report's one transaction, a
// failing command taking away its figures and no other.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "history/statistics_history.h"
#include "report/report.h"
#include "support/real_drives.h"
#include "support/sim_test.h"
#include "support/state_file_at.h"
#include "support/temp_dir.h"
#include "vdrive/page_builder.h"

namespace orvane::report {
namespace {

using testing::Bytes;
using testing::RealDriveFixture;
using vdrive::DeviceStatisticsBuilder;
using vdrive::IdentifyPageBuilder;
using vdrive::LogDirectoryBuilder;
using vdrive::SmartPageBuilder;
using vdrive::ThresholdsPageBuilder;

std::vector<std::uint8_t> Word(const std::string& word) { return {word.begin(), word.end()}; }

const Figure& Of(const DriveReport& r, const char* name) {
  const Figure* f = FindFigure(r.figures, name);
  EXPECT_NE(f, nullptr) << name;
  static const Figure none;
  return f != nullptr ? *f : none;
}

template <typename T>
T ValueOf(const DriveReport& r, const char* name) {
  const Figure& f = Of(r, name);
  EXPECT_TRUE(f.value.has_value()) << name << ": " << f.absent;
  if (!f.value) return T{};
  return std::get<T>(*f.value);
}

class OwnWordReportTest : public testing::SimTest {
 protected:
  // A drive of another maker: SMART supported with its thresholds and
  // self-assessment, Device Statistics when `stats` has pages.
  void OtherDrive(int d, const std::string& serial, const DeviceStatisticsBuilder& stats,
                  const char* status = "passed") {
    SmartPageBuilder smart;
    smart.Attribute(0x05, 0, 100, 100, 0x33).Attribute(0x0C, 40, 100, 100, 0x32);
    const vdrive::Page smart_page = smart.page();
    ThresholdsPageBuilder thresholds;
    thresholds.ThresholdFor(smart_page, 0x05, 10).ThresholdFor(smart_page, 0x0C, 0);
    AddDrive(d, IdentifyPageBuilder()
                    .Serial(serial)
                    .Model("Other SSD")
                    .Firmware("K1.0")
                    .GeneralPurposeLogging(true)
                    .LogicalSectorSize(4096)
                    .page());
    SetPage(d, "smart", smart_page);
    SetPage(d, "thresholds", thresholds.page());
    if (status != nullptr) SetPage(d, "smart-status", Word(status));
    for (const auto& [name, page] : stats.Pages()) SetPage(d, name, page);
    LogDirectoryBuilder directory;
    directory.Log(0x04, static_cast<std::uint16_t>(stats.PageCount()));
    SetPage(d, "log-00-00", directory.page());
  }
};

// The failing Maxtor of the real dumps, with its self-assessment "failing":
// bad, where the library's rule said good; the other Maxtor good; the
// Transcend-like drive of another maker good.
TEST_F(OwnWordReportTest, TheVerdictOfDrivesOfOtherMakers) {
  const struct {
    const char* name;
    const char* status;
    std::int64_t verdict;
    const char* rule;
  } cases[] = {
      {"Maxtor_96147H8--BAC51KJ0--2", "failing", 2, "self_assessment_failing"},
      {"Maxtor_96147H8--BAC51KJ0", "passed", 0, "nothing_failing"},
      {"ST320410A--3.39", "passed", 1, "attribute_failed_in_past"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddDrive(0, vdrive::Page{});
    SetPage(0, "identify", RealDriveFixture(std::string(c.name) + ".identify.bin"));
    SetPage(0, "smart", RealDriveFixture(std::string(c.name) + ".smartdata.bin"));
    SetPage(0, "thresholds", RealDriveFixture(std::string(c.name) + ".thresholds.bin"));
    SetPage(0, "smart-status", Word(c.status));
    Session session(sim_, {});
    const DriveReport r = session.ReadDrive(0);
    EXPECT_EQ(r.health_status, 0) << "the export's verdict stays the library's";
    EXPECT_EQ(ValueOf<std::int64_t>(r, "health_status"), c.verdict);
    EXPECT_EQ(ValueOf<std::string>(r, "verdict_rule"), c.rule);
    EXPECT_EQ(ValueOf<bool>(r, "smart_status_passed"), std::string(c.status) == "passed");
  }
}

// A supported drive keeps the library's verdict; a failing self-assessment
// makes it bad, a passing one never better.
TEST_F(OwnWordReportTest, ASupportedDriveIsMadeWorseNeverBetter) {
  const struct {
    const char* status;  // null: the drive aborts RETURN STATUS
    std::uint16_t current_count;
    std::int64_t verdict;
    const char* rule;
  } cases[] = {
      {"passed", 1000, 0, "library"},
      {"failing", 1000, 2, "library_and_self_assessment_failing"},
      {"passed", 250, 1, "library"},  // health 25: a warning, whatever the drive says
      {nullptr, 250, 1, "library"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status != nullptr ? c.status : "aborted");
    AddDrive(0, IdentifyPageBuilder().Serial("S").Firmware("SFD2R310").page());
    SmartPageBuilder smart;
    smart.Version('1', '0').BaseCount(1000).CurrentCount(c.current_count);
    SetPage(0, "smart", smart.page());
    if (c.status != nullptr) SetPage(0, "smart-status", Word(c.status));
    Session session(sim_, {});
    const DriveReport r = session.ReadDrive(0);
    EXPECT_EQ(ValueOf<std::int64_t>(r, "health_status"), c.verdict);
    EXPECT_EQ(ValueOf<std::string>(r, "verdict_rule"), c.rule);
  }
}

// Each failing command of the drive's own word takes away its figures and
// no other; a drive that gives none of it has no verdict, with the reason.
TEST_F(OwnWordReportTest, AFailingCommandTakesAwayOnlyItsFigures) {
  DeviceStatisticsBuilder stats;
  stats.Statistic(0x01, 0x10, 500).Statistic(0x07, 0x08, 30).Statistic(0x05, 0x20, 60);
  OtherDrive(0, "OW1", stats);
  auto present = [](const DriveReport& r) {
    std::set<std::string> names;
    for (const Figure& f : r.figures) {
      if (f.value) names.insert(f.spec->name);
    }
    return names;
  };
  std::set<std::string> whole;
  {
    Session session(sim_, {});
    const DriveReport r = session.ReadDrive(0);
    whole = present(r);
    EXPECT_EQ(ValueOf<std::int64_t>(r, "percentage_used"), 30);
    EXPECT_EQ(ValueOf<std::int64_t>(r, "lifetime_percent"), 70) << "from the percentage used";
    EXPECT_EQ(ValueOf<std::uint64_t>(r, "power_on_hours"), 500u) << "from the statistics";
    EXPECT_EQ(ValueOf<std::int64_t>(r, "highest_temperature_celsius"), 60);
  }
  const struct {
    const char* faults;
    std::vector<std::pair<const char*, const char*>> absent;
  } cases[] = {
      {"smart-status error 0x04", {{"smart_status_passed", "SMART RETURN STATUS failed"}}},
      {"smart-status no-registers", {{"smart_status_passed", "no registers returned"}}},
      {"log 04 07 error 0x04",
       {{"percentage_used", "Device Statistics page 07h failed"},
        {"lifetime_percent", "no P/E rating"},
        {"lifetime_days", "no P/E rating"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    SetFaults(0, c.faults);
    Session session(sim_, {});
    const DriveReport r = session.ReadDrive(0);
    std::set<std::string> expected = whole;
    for (const auto& [name, why] : c.absent) {
      expected.erase(name);
      EXPECT_EQ(Of(r, name).absent, why) << name;
    }
    EXPECT_EQ(present(r), expected);
    // Its thresholds and statistics still decide.
    EXPECT_EQ(ValueOf<std::int64_t>(r, "health_status"), 0);
  }
  // Nothing of its own word: no verdict, and why.
  SetFaults(0, "smart-status error 0x04\nthresholds error 0x04\nlog 00 error 0x04");
  Session session(sim_, {});
  const DriveReport r = session.ReadDrive(0);
  EXPECT_FALSE(Of(r, "health_status").value.has_value());
  EXPECT_EQ(Of(r, "health_status").absent,
            "the drive gives no self-assessment, thresholds or statistics");
  EXPECT_EQ(ValueOf<std::string>(r, "verdict_rule"), "none_given");
}

// The Device Statistics' history over steps of the clock, in the report's
// one transaction, gives what its procedure gives called alone: the bytes
// read and written this hour, today and this week from the logical sector
// counts, and the lifetime learnt from the percentage used of a drive
// without a P/E rating.
TEST_F(OwnWordReportTest, TheStatisticsHistoryOverClockSteps) {
  testing::TempDir dir;
  const std::string engine_file = dir.File("engine.ini");
  const std::string alone_file = dir.File("alone.ini");
  std::uint64_t read = 1000, written = 5000;
  std::uint32_t used = 10;
  platform::LocalTime now{2026, 3, 1, 8, 0, 0};
  int learnt = 0, with_today = 0;
  for (int step = 0; step < 24; ++step) {
    SCOPED_TRACE(step);
    read += 2048u * static_cast<unsigned>(step);
    written += 262144;  // 1 GiB of 4,096-byte sectors
    if (step % 3 == 2) ++used;
    DeviceStatisticsBuilder stats;
    stats.Statistic(0x01, 0x10, 100 + 6 * static_cast<unsigned>(step))
        .Statistic(0x01, 0x18, written)
        .Statistic(0x01, 0x28, read)
        .Statistic(0x07, 0x08, used);
    OtherDrive(0, "STAT1", stats);
    now.hour += 6;
    now.day += now.hour / 24;
    now.hour %= 24;
    sim_.SetClock(now);

    DriveReport r;
    {
      Session session(sim_, {engine_file});
      r = session.ReadDrive(0);
      EXPECT_TRUE(session.Finish());
    }
    history::StatisticsHistory alone;
    {
      testing::StateFileAt at(sim_, alone_file);
      history::StatisticsNow statistics{read, written, used, 100 + 6 * static_cast<unsigned>(step)};
      alone = history::UpdateStatisticsHistory(at, "STAT1", statistics);
    }
    ASSERT_TRUE(r.statistics_history.has_value());
    ASSERT_TRUE(alone.kept);
    const history::StatisticsHistory& e = *r.statistics_history;
    EXPECT_EQ(e.lifetime_learnt, alone.lifetime_learnt);
    EXPECT_EQ(e.lifetime->lifetime, alone.lifetime->lifetime);
    EXPECT_EQ(e.sectors_written->figures.today, alone.sectors_written->figures.today);
    EXPECT_EQ(e.sectors_read->figures.week, alone.sectors_read->figures.week);
    // The figures, in GiB of 4,096-byte sectors.
    const double gib = 4096.0 / (1024.0 * 1024 * 1024);
    EXPECT_EQ(ValueOf<double>(r, "written_gib_today"), alone.sectors_written->figures.today * gib);
    EXPECT_EQ(ValueOf<double>(r, "read_gib_this_week"), alone.sectors_read->figures.week * gib);
    with_today += ValueOf<double>(r, "written_gib_today") > 0 ? 1 : 0;
    const Figure& rate = Of(r, "lifetime_by_workload_days");
    if (alone.lifetime_learnt) {
      EXPECT_EQ(std::get<std::int64_t>(*rate.value), alone.lifetime->lifetime);
      ++learnt;
    } else {
      EXPECT_EQ(rate.absent, "no wear rate learnt yet");
    }
  }
  EXPECT_GT(learnt, 5);
  EXPECT_GT(with_today, 10);
  const std::string file = testing::ReadFile(engine_file);
  EXPECT_NE(file.find("ChangeDay_AtaSectorsWritten="), std::string::npos);
  EXPECT_NE(file.find("startTime_AtaPercentageUsed="), std::string::npos);
  // The exports' keys stand beside them, in the drive's one section.
  EXPECT_NE(file.find("startTime="), std::string::npos);
}

}  // namespace
}  // namespace orvane::report
