// NVMe drives through orvane's report and orvane history.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli_fixture.h"

namespace orvane::cli_test {
namespace {

// An NVMe drive through the report: its figures in text, JSON and
// Prometheus, its history (unexpected power losses from unsafe shutdowns,
// data read and written from data units, the lifetime learnt from
// percentage used) over clock steps forward, into a new day and back, and
// `orvane history` of its rings.
class NvmeCliTest : public CliTest {
 protected:
  // An NVMe drive 3 with these health log counters.
  void SetNvme(std::uint64_t read, std::uint64_t written, std::uint64_t shutdowns, int used,
               const std::string& more = "") {
    MakeDrive(
        "drive 3\nnvme\nmodel NV Test\nserial NVT0001\nfirmware 1.0\n"
        "nvme-capacity 500107862016\ntemperature-kelvin 310\navailable-spare 90\n"
        "spare-threshold 10\npower-on-hours 1200\ndata-units-read " +
        std::to_string(read) + "\ndata-units-written " + std::to_string(written) +
        "\nunsafe-shutdowns " + std::to_string(shutdowns) + "\npercentage-used " +
        std::to_string(used) + "\n" + more);
  }
  Outcome Report(const std::string& clock, const std::string& form) {
    return Orvane(
        "--simulate " + Drives() + " " + form + " --state-dir " + Quote((dir_ / "st").string()),
        {"ORVANE_SIM_CLOCK=" + clock});
  }
  json At(const std::string& clock) {
    const Outcome run = Report(clock, "--json");
    EXPECT_EQ(run.status, kGood) << run.err;
    const json doc = ParseJson(run.out);
    EXPECT_EQ(doc["drives"].size(), 1u);
    EXPECT_EQ(doc["drives"][0]["protocol"], "NVMe") << "an NVMe drive is no ATA drive";
    return doc["drives"][0];
  }
  static double Gib(double units) { return units * 512000 / 1073741824.0; }
};

TEST_F(NvmeCliTest, FiguresAndHistoryOverClockSteps) {
  SetNvme(2000000, 3000000, 40, 4);
  json d = At("2026-12-18 09:10:00");
  EXPECT_EQ(d["device"], "nvme3n1");
  EXPECT_EQ(d["model"], "NV Test");
  EXPECT_EQ(d["serial"], "NVT0001");
  EXPECT_EQ(d["capacity_bytes"], 500107862016);
  EXPECT_EQ(d["temperature_celsius"], 37);  // 310 K
  EXPECT_EQ(d["health_status_name"], "good");
  EXPECT_EQ(d["data_read_bytes"], 2000000ull * 512000);
  EXPECT_EQ(d["data_written_bytes"], 3000000ull * 512000);
  EXPECT_EQ(d["unexpected_power_losses"], 40);
  EXPECT_EQ(d["lifetime_percent"], 96);
  // The first run takes the baselines: no rate learnt yet, nothing counted.
  EXPECT_TRUE(d["lifetime_by_workload_days"].is_null());
  EXPECT_EQ(d["power_losses_this_hour"], 0);
  EXPECT_EQ(d["written_gib_today"], 0.0);

  SetNvme(2001000, 3004000, 42, 4);
  d = At("2026-12-18 09:40:00");
  EXPECT_EQ(d["power_losses_this_hour"], 2);
  EXPECT_EQ(d["power_losses_today"], 2);
  EXPECT_DOUBLE_EQ(d["read_gib_this_hour"].get<double>(), Gib(1000));
  EXPECT_DOUBLE_EQ(d["written_gib_today"].get<double>(), Gib(4000));
  EXPECT_TRUE(d["lifetime_by_workload_days"].is_null()) << "the same day: still the baseline";

  // The next hour of the day, then the next day: a rate is learnt.
  SetNvme(2001500, 3005000, 43, 4);
  d = At("2026-12-18 10:05:00");
  EXPECT_EQ(d["power_losses_this_hour"], 0);
  EXPECT_EQ(d["power_losses_today"], 3);
  EXPECT_DOUBLE_EQ(d["written_gib_this_hour"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(d["written_gib_today"].get<double>(), Gib(5000));
  SetNvme(2002000, 3009000, 44, 5);
  d = At("2026-12-19 09:00:00");
  EXPECT_EQ(d["power_losses_today"], 0);
  EXPECT_EQ(d["power_losses_this_week"], 4);
  EXPECT_DOUBLE_EQ(d["written_gib_this_week"].get<double>(), Gib(9000));
  ASSERT_TRUE(d["lifetime_by_workload_days"].is_number()) << d.dump();
  // One point of percentage used in the 85,800 s since the baseline: the 95
  // left take 94.3 days, 8 % of the estimate's 1,080-day horizon.
  EXPECT_EQ(d["lifetime_by_workload_days"], 94);
  EXPECT_EQ(d["lifetime_by_workload_percent"], 8);

  // Text and Prometheus say the same figures.
  const Outcome text = Report("2026-12-19 09:01:00", "");
  EXPECT_NE(text.out.find("NVMe drive 3 (sim:3)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  Unexpected power losses:  44\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  Power losses this week:   4\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  Temperature (Celsius):    37\n"), std::string::npos) << text.out;
  const Outcome prom = Report("2026-12-19 09:02:00", "--prometheus");
  for (const std::string& line :
       {std::string("orvane_drive_info{device=\"nvme3n1\",serial=\"NVT0001\",model=\"NV Test\","
                    "firmware=\"1.0\"} 1\n"),
        std::string("orvane_unexpected_power_losses_total{device=\"nvme3n1\"} 44\n"),
        std::string("orvane_power_losses_this_week{device=\"nvme3n1\"} 4\n"),
        std::string("orvane_written_bytes_total{device=\"nvme3n1\"} 1540608000000\n"),
        std::string("orvane_power_on_seconds_total{device=\"nvme3n1\"} 4320000\n"),
        std::string("orvane_nvme_available_spare_ratio{device=\"nvme3n1\"} 0.9\n"),
        std::string("orvane_lifetime_remaining_ratio{device=\"nvme3n1\"} 0.95\n")}) {
    EXPECT_NE(prom.out.find(line), std::string::npos) << line << prom.out;
  }
  // The lifetimes in whole days, as seconds.
  for (const auto& [metric, key] :
       {std::pair<std::string, const char*>{"orvane_lifetime_remaining_seconds", "lifetime_days"},
        {"orvane_lifetime_by_workload_remaining_seconds", "lifetime_by_workload_days"}}) {
    const std::string line = metric + "{device=\"nvme3n1\"} " +
                             std::to_string(d[key].get<std::int64_t>() * 86400) + "\n";
    EXPECT_NE(prom.out.find(line), std::string::npos) << line << prom.out;
  }
  ASSERT_STRNE(ORVANE_PROMTOOL, "") << "promtool not found (Debian package prometheus)";
  WriteFile(dir_ / "nvme.prom", prom.out);
  const std::string check = std::string(ORVANE_PROMTOOL) + " check metrics < " +
                            Quote((dir_ / "nvme.prom").string()) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << prom.out;

  // orvane history: the drive's rings by day, in GiB and power losses.
  const json view =
      ParseJson(Orvane("history --json --state-dir " + Quote((dir_ / "st").string())).out);
  ASSERT_EQ(view["drives"].size(), 1u) << view.dump();
  EXPECT_EQ(view["drives"][0]["section"], "NVT0001");
  EXPECT_EQ(view["drives"][0]["kind"], "nvme");
  const json& days = view["drives"][0]["days"];
  ASSERT_EQ(days.size(), 2u) << days.dump();
  EXPECT_EQ(days[0]["date"], "2026-12-18");
  EXPECT_EQ(days[0]["power_losses"], 4);
  EXPECT_DOUBLE_EQ(days[0]["written_gib"].get<double>(), Gib(9000));
  EXPECT_TRUE(days[0]["workload"].is_null());
  const Outcome history_text = Orvane("history --state-dir " + Quote((dir_ / "st").string()));
  EXPECT_NE(history_text.out.find("\nNVMe drive NVT0001\n"), std::string::npos) << history_text.out;
  EXPECT_NE(history_text.out.find("  2026-12-18  "), std::string::npos) << history_text.out;

  // The clock steps back a day: every history takes a new baseline, so
  // nothing is counted and no rate is learnt, never a wrapped count.
  SetNvme(2002500, 3010000, 45, 5);
  d = At("2026-12-18 08:00:00");
  EXPECT_EQ(d["power_losses_this_hour"], 0);
  EXPECT_EQ(d["power_losses_this_week"], 0);
  EXPECT_DOUBLE_EQ(d["written_gib_this_week"].get<double>(), 0.0);
  EXPECT_TRUE(d["lifetime_by_workload_days"].is_null());
  // --no-history leaves the history figures out.
  const json none = ParseJson(Report("2026-12-18 08:10:00", "--json --no-history").out);
  EXPECT_FALSE(none["drives"][0].contains("power_losses_today"));
  EXPECT_EQ(none["drives"][0]["unexpected_power_losses"], 45);
}

// An NVMe history figure that is not there says why: the lifetime by
// workload before a rate is learnt, and every history figure when the
// history could not be kept (the state file a folder), never the figures
// of a history not kept.
TEST_F(NvmeCliTest, AnUnlearntLifetimeAndAHistoryNotKeptSayWhy) {
  SetNvme(100, 200, 3, 2);
  const Outcome first = Report("2026-12-18 09:00:00", "");
  EXPECT_NE(first.out.find(" n/a (no wear rate learnt yet)\n"), std::string::npos) << first.out;
  fs::remove_all(dir_ / "st");
  fs::create_directories(dir_ / "st" / "Workload.ini");
  SetNvme(150, 300, 5, 3);
  const Outcome text = Report("2026-12-18 10:00:00", "");
  const json d = ParseJson(Report("2026-12-18 10:01:00", "--json").out)["drives"][0];
  const Outcome prom = Report("2026-12-18 10:02:00", "--prometheus");
  for (const char* figure : {"power_losses_today", "written_gib_today", "read_gib_this_hour",
                             "lifetime_by_workload_days"}) {
    SCOPED_TRACE(figure);
    EXPECT_TRUE(d[figure].is_null()) << d.dump();
  }
  EXPECT_NE(text.out.find(" n/a (state file unreadable"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find(" n/a (no wear rate learnt yet)"), std::string::npos) << text.out;
  EXPECT_EQ(prom.out.find("orvane_power_losses_today{device=\"nvme3n1\"}"), std::string::npos)
      << prom.out;
  EXPECT_EQ(d["unexpected_power_losses"], 5) << "the drive's own figures stay";
}

// Hostile or failing NVMe pages: every figure they do not give is absent
// (null in JSON, "n/a (why)" in text, no sample), never 0 and never a
// crash; a page that fails is a drive that failed (exit bit 2).
TEST_F(NvmeCliTest, HostilePagesGiveAbsentFigures) {
  std::string all_ones;  // data units read: 2^128 - 1, beyond 2^128 bytes
  for (int b = 32; b < 48; ++b) all_ones += "nvme-smart-byte " + std::to_string(b) + " 255\n";
  const struct {
    const char* name;
    std::string more;
    int status;
    std::vector<std::pair<std::string, std::string>> absent;  // figure, reason in text
  } cases[] = {
      {"identify error",
       "fault nvme-identify error 0x02\n",
       kDriveFailed,
       {{"serial", "Identify Controller failed"},
        {"capacity_bytes", "Identify Controller failed"},
        {"power_losses_today", "Identify Controller failed"}}},
      {"health log not delivered",
       "fault nvme-smart request-fail 5\n",
       kDriveFailed,
       {{"temperature_celsius", "health log failed"},
        {"unexpected_power_losses", "health log failed"},
        {"health_status", "health log failed"},
        {"lifetime_by_workload_days", "health log failed"}}},
      {"short health log",
       "fault nvme-smart short 100\n",
       kDriveFailed,
       {{"percentage_used", "health log failed"}}},
      {"zeroed pages",
       "fault any untouched\n",
       kGood,
       {{"temperature_celsius", "no temperature reading"},
        {"capacity_bytes", "capacity unknown"},
        {"power_losses_today", "no serial number"}}},
      {"out of range",
       "nvme-smart-byte 1 0\nnvme-smart-byte 2 0\navailable-spare 255\n" + all_ones,
       kGood,
       {{"temperature_celsius", "no temperature reading"},
        {"available_spare_percent", "no spare reading"},
        {"data_read_bytes", "beyond 2^128 bytes"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "drives");
    SetNvme(100, 200, 3, 2, c.more);
    const Outcome json_run = Report("2026-12-18 09:00:00", "--json");
    EXPECT_EQ(json_run.status, c.status) << json_run.err;
    const json doc = ParseJson(json_run.out);
    ASSERT_EQ(doc["drives"].size(), 1u) << json_run.out;
    const json& d = doc["drives"][0];
    EXPECT_EQ(d.contains("error"), c.status == kDriveFailed) << d.dump();
    const Outcome text = Report("2026-12-18 09:01:00", "");
    const Outcome prom = Report("2026-12-18 09:02:00", "--prometheus");
    EXPECT_EQ(text.status, c.status);
    EXPECT_EQ(prom.status, c.status);
    for (const auto& [figure, why] : c.absent) {
      SCOPED_TRACE(figure);
      EXPECT_TRUE(d[figure].is_null()) << d.dump();
      EXPECT_NE(text.out.find(" n/a (" + why + ")\n"), std::string::npos) << text.out;
    }
    // No sample of an absent figure: the spare and the temperature of a
    // drive that gives none are not 0.
    if (d["temperature_celsius"].is_null()) {
      EXPECT_EQ(prom.out.find("orvane_temperature_celsius{device=\"nvme3n1\"}"), std::string::npos);
    }
    if (d["available_spare_percent"].is_null()) {
      EXPECT_EQ(prom.out.find("orvane_nvme_available_spare_ratio{device=\"nvme3n1\"}"),
                std::string::npos);
    }
  }
}

// A node the user may not send admin commands to (Linux 6.1 lets only
// CAP_SYS_ADMIN read the health log) says what to do; another error does
// not get that hint.
TEST_F(NvmeCliTest, APermissionRefusalSaysWhatToDo) {
  for (const auto& [fault, hinted] :
       std::vector<std::pair<std::string, bool>>{{"fault nvme-smart request-fail 13\n", true},
                                                 {"fault nvme-smart request-fail 1\n", true},
                                                 {"fault nvme-smart request-fail 5\n", false}}) {
    SCOPED_TRACE(fault);
    fs::remove_all(dir_ / "drives");
    SetNvme(100, 200, 3, 2, fault);
    const Outcome run = Report("2026-12-18 09:00:00", "");
    EXPECT_EQ(run.status, kDriveFailed) << run.err;
    EXPECT_EQ(run.err.find("; run orvane as root: the kernel lets only CAP_SYS_ADMIN") !=
                  std::string::npos,
              hinted)
        << run.err;
  }
}

}  // namespace
}  // namespace orvane::cli_test
