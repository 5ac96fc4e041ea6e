// The report over many days, as a user runs it once a day: orvane history
// names each ring slot's date past the first week, and the lifetime metrics
// give whole days in seconds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "run_orvane.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Outcome;
using testing::ShellQuote;

class HistoryDaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvane-history-days-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "drives");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Drive 0 with these counters: 1500 of 3000 rated erase cycles.
  void Drive(std::uint64_t workload) {
    const fs::path file = dir_ / "drive.txt";
    std::ofstream(file) << "drive 0\nserial DAYS0001\nfirmware SFA1\npe-cycle-field 30\n"
                           "attribute 0x09 100\nattribute 0xA4 1500\nattribute 0xC0 0\n"
                           "attribute 0xF1 "
                        << workload << "\n";
    const std::string command = ShellQuote(ORVANE_MKDRIVE) + " " +
                                ShellQuote((dir_ / "drives").string()) + " " +
                                ShellQuote(file.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  Outcome Orvane(const std::string& args, const std::string& clock = "") {
    const std::string env = clock.empty() ? "" : ShellQuote("ORVANE_SIM_CLOCK=" + clock);
    return testing::RunShell(testing::OrvaneCommand(ORVANE_CLI, dir_ / "state", env) + " " + args,
                             dir_ / "stderr");
  }

  // The report of the day, which updates the history file.
  void ReportOn(const std::string& date, std::uint64_t workload) {
    Drive(workload);
    const Outcome run = Orvane("--simulate=" + ShellQuote((dir_ / "drives").string()) +
                                   " --json --state-dir " + ShellQuote((dir_ / "st").string()),
                               date + " 09:00:00");
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // (date, workload) of each day orvane history shows.
  std::vector<std::pair<std::string, long long>> History() {
    const Outcome run = Orvane("history --json --state-dir " + ShellQuote((dir_ / "st").string()));
    EXPECT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out, nullptr, false);
    std::vector<std::pair<std::string, long long>> days;
    if (doc.is_discarded() || doc["drives"].size() != 1) {
      ADD_FAILURE() << run.out;
      return days;
    }
    for (const json& day : doc["drives"][0]["days"]) {
      days.emplace_back(day["date"].get<std::string>(), day["workload"].get<long long>());
    }
    return days;
  }

  fs::path dir_;
};

using Days = std::vector<std::pair<std::string, long long>>;

TEST_F(HistoryDaysTest, DatesOfTheRingPastTheFirstWeek) {
  // One report a day from 10 January; day k gains 100 x (k + 1).
  std::uint64_t total = 1000;
  for (int day = 0; day <= 6; ++day) {
    ReportOn("2027-01-" + std::to_string(10 + day), total);
    total += 100 * (day + 1);
  }
  EXPECT_EQ(History(), (Days{{"2027-01-10", 100},
                             {"2027-01-11", 200},
                             {"2027-01-12", 300},
                             {"2027-01-13", 400},
                             {"2027-01-14", 500},
                             {"2027-01-15", 600},
                             {"2027-01-16", 0}}));
  // The day the count of days first reaches 7: day 6's gain moves down a
  // slot with its date, and the new day opens at 0.
  ReportOn("2027-01-17", total);
  total += 800;
  EXPECT_EQ(History(), (Days{{"2027-01-11", 200},
                             {"2027-01-12", 300},
                             {"2027-01-13", 400},
                             {"2027-01-14", 500},
                             {"2027-01-15", 600},
                             {"2027-01-16", 700},
                             {"2027-01-17", 0}}));
  ReportOn("2027-01-18", total);
  total += 900;
  EXPECT_EQ(History(), (Days{{"2027-01-12", 300},
                             {"2027-01-13", 400},
                             {"2027-01-14", 500},
                             {"2027-01-15", 600},
                             {"2027-01-16", 700},
                             {"2027-01-17", 800},
                             {"2027-01-18", 0}}));
  // Three days later: the days without a report are 0, the gain since the
  // last report falls to its day.
  ReportOn("2027-01-21", total);
  EXPECT_EQ(History(), (Days{{"2027-01-15", 600},
                             {"2027-01-16", 700},
                             {"2027-01-17", 800},
                             {"2027-01-18", 900},
                             {"2027-01-19", 0},
                             {"2027-01-20", 0},
                             {"2027-01-21", 0}}));
}

TEST_F(HistoryDaysTest, LifetimeMetricsAreWholeDaysInSeconds) {
  Drive(1000);
  const std::string args = "--simulate=" + ShellQuote((dir_ / "drives").string()) +
                           " --state-dir " + ShellQuote((dir_ / "st").string());
  const Outcome json_run = Orvane(args + " --json --no-history");
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  const json doc = json::parse(json_run.out);
  // 1500 of 3000 cycles: 540 days from the wear alone.
  EXPECT_EQ(doc["drives"][0]["lifetime_days"], 540);

  Outcome run = Orvane(args + " --prometheus", "2027-01-10 09:00:00");
  ASSERT_EQ(run.status, 0) << run.err;
  auto value = [&](const std::string& name) {
    const auto at = run.out.find("\n" + name + "{");
    if (at == std::string::npos) return std::string("<none>");
    const auto space = run.out.find("} ", at);
    return run.out.substr(space + 2, run.out.find('\n', space) - space - 2);
  };
  EXPECT_EQ(value("orvane_lifetime_remaining_seconds"), std::to_string(540 * 86400)) << run.out;
  // The first run only takes the baseline: nothing learnt, no series.
  EXPECT_EQ(value("orvane_lifetime_by_workload_remaining_seconds"), "<none>") << run.out;
  EXPECT_EQ(value("orvane_lifetime_by_workload_remaining_ratio"), "<none>") << run.out;
  // The next day it recomputes: no erase cycle gained, so from the
  // power-on hours, 100 h / 1500 cycles x 1500 left = 360,000 s, 4 whole
  // days.
  run = Orvane(args + " --prometheus", "2027-01-11 09:00:00");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(value("orvane_lifetime_by_workload_remaining_seconds"), std::to_string(4 * 86400))
      << run.out;
}

}  // namespace
}  // namespace orvane
