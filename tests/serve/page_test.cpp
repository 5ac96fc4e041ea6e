// What orvane serve renders, without a server: the listen addresses it
// takes, its extra metrics, and the status page from a hand-made refresh
// (hostile drive texts, rings with figures, a drive that failed).
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "cli/serve.h"

namespace orvane::cli {
namespace {

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const Field* FieldOf(const char* key) {
  for (const Field& f : ReportFields()) {
    if (std::string(f.key) == key) return &f;
  }
  return nullptr;
}

TEST(ServeListen, Addresses) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:9047", true, "127.0.0.1", 9047},
      {":9047", true, "127.0.0.1", 9047},
      {"0.0.0.0:1", true, "0.0.0.0", 1},
      {"[::1]:9047", true, "::1", 9047},
      {"127.0.0.1:0", true, "127.0.0.1", 0},
      {"127.0.0.1:65535", true, "127.0.0.1", 65535},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {"::1:9047", false, "", 0},
      {"host:90x", false, "", 0},
      {"host:-1", false, "", 0},
      {"host:000009047", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseListenAddress(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(parsed->host, c.host);
      EXPECT_EQ(parsed->port, c.port);
    }
  }
}

Refresh Example() {
  Refresh refresh;
  DriveReport good;
  good.device = 0;
  good.path = "/dev/sda";
  good.entries = {{FieldOf("model"), Value(std::string("<script>alert(\"x\")</script>")), {}},
                  {FieldOf("serial"), Value(std::string("S&1'")), {}},
                  {FieldOf("capacity_bytes"), Value(std::uint64_t{256060514304}), {}},
                  {FieldOf("health_status"), Value(std::int64_t{0}), {}},
                  {FieldOf("average_erase_count"), Value(std::uint64_t{300}), {}},
                  {FieldOf("pe_cycle_rating"), Value(std::int64_t{3000}), {}},
                  {FieldOf("temperature_celsius"), std::nullopt, "SMART READ DATA failed"}};
  DriveReport failed;
  failed.device = 1;
  failed.path = "/dev/sdb";
  failed.error = "IDENTIFY DEVICE failed: /dev/sg1: Permission denied";
  failed.entries = {{FieldOf("model"), std::nullopt, "IDENTIFY DEVICE failed"},
                    {FieldOf("health_status"), Value(std::int64_t{-1}), {}}};
  refresh.report.drives = {good, failed};
  refresh.rings_known = true;
  DriveRings rings{"s&1'", {}};
  for (int d = 0; d < 7; ++d) {
    rings.days.push_back({"2026-12-1" + std::to_string(d), 100LL * d,
                          d == 3 ? std::optional<long long>(2) : std::nullopt});
  }
  refresh.rings = {rings};
  return refresh;
}

TEST(ServePage, EscapesDriveTextsAndDrawsEachDrivesRowAndCharts) {
  const std::string page = RenderStatusPage(Example(), 1798120000, 60);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find(">S&amp;1&#39;</td>"), std::string::npos);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"60\">"), std::string::npos);
  EXPECT_NE(page.find("2026-12-24 "), std::string::npos);
  EXPECT_EQ(Count(page, "<tr class=\"drive\""), 2u);
  EXPECT_NE(page.find("<span class=\"health good\">good</span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"health failed\">IDENTIFY DEVICE failed</span>"),
            std::string::npos);
  EXPECT_NE(
      page.find("<div class=\"error\">IDENTIFY DEVICE failed: /dev/sg1: Permission denied</div>"),
      std::string::npos);
  EXPECT_NE(page.find("256.1 GB"), std::string::npos);
  // The wear chart: 300 of 3000 cycles is a tenth of the 160 pixels.
  EXPECT_NE(page.find("Wear: 300 of 3000 P/E</text>"), std::string::npos);
  EXPECT_NE(page.find("width=\"16.0\" height=\"14\""), std::string::npos);
  // The rings, found by the serial ignoring case: seven bars each, the
  // largest figure the full height, a day without a figure none.
  EXPECT_EQ(Count(page, "class=\"chart chart-ring-workload\""), 1u);
  EXPECT_EQ(Count(page, "class=\"chart chart-ring-power-losses\""), 1u);
  EXPECT_EQ(Count(page, "<rect class=\"bar\""), 1u + 7u + 7u);
  EXPECT_NE(page.find("<title>12-16: 600</title>"), std::string::npos);
  EXPECT_NE(page.find("<title>12-13: 2</title>"), std::string::npos);
  EXPECT_NE(page.find("<title>12-14: none</title>"), std::string::npos);
  // An unavailable figure says so.
  EXPECT_NE(page.find("<span class=\"na\">n/a</span>"), std::string::npos);
}

TEST(ServePage, WithoutDrivesOrHistory) {
  Refresh refresh;
  const std::string page = RenderStatusPage(refresh, 0, 60);
  EXPECT_NE(page.find("No drive to report."), std::string::npos);
  EXPECT_NE(page.find("no seven-day charts"), std::string::npos);
  EXPECT_EQ(Count(page, "<tr class=\"drive\""), 0u);
}

TEST(ServeMetrics, UpOfEachDriveAndTheRefreshFigures) {
  const std::string metrics = RenderServeMetrics(Example().report, 1798120000.5, 0.25);
  EXPECT_NE(metrics.find("orvane_drive_up{device=\"sda\"} 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("orvane_drive_up{device=\"sdb\"} 0\n"), std::string::npos);
  EXPECT_NE(metrics.find("orvane_drive_info{device=\"sda\",serial=\"S&1'\",model=\"<script>alert("
                         "\\\"x\\\")</script>\",firmware=\""),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("\norvane_refresh_duration_seconds 0.250000\n"), std::string::npos);
  EXPECT_NE(metrics.find("\norvane_last_refresh_timestamp_seconds 1798120000.500\n"),
            std::string::npos);
  EXPECT_EQ(metrics.back(), '\n');
}

// orvane serve keeps every drive it has seen and those of the history file:
// a gone one stays with orvane_drive_up 0 by its serial; a drive that
// answered and now rejects the pass-through is a failure; each change of
// state is logged once.
TEST(ServeMetrics, GoneDrivesStayDownAndEachChangeIsLoggedOnce) {
  const Refresh example = Example();
  ASSERT_GE(example.report.drives.size(), 2u);
  DriveWatch watch;
  watch.Remember("OLD1");  // a drive of the history file
  watch.Remember("s&1'");  // sda's section, as the file finds it in any case
  std::vector<std::string> log;
  auto note = [&](const std::string& line) { log.push_back(line); };

  Report first = example.report;
  watch.Update(first, note);
  EXPECT_EQ(first.drives.size(), example.report.drives.size() + 1) << "OLD1 is gone";
  std::string metrics = RenderServeMetrics(first, 0, 0);
  EXPECT_NE(metrics.find("orvane_drive_up{device=\"\",serial=\"OLD1\"} 0\n"), std::string::npos)
      << metrics;
  EXPECT_EQ(metrics.find("orvane_drive_info{device=\"\""), std::string::npos)
      << "a gone drive has no other series";
  const std::size_t first_lines = log.size();
  EXPECT_EQ(first_lines, first.drives.size()) << "each drive's first state";
  EXPECT_NE(std::find(log.begin(), log.end(), "/dev/sda (S&1'): answering, health good"),
            log.end());

  // The same again: nothing new to log.
  Report second = example.report;
  watch.Update(second, note);
  EXPECT_EQ(log.size(), first_lines);

  // sda goes; then it comes back but rejects the pass-through.
  Report third = example.report;
  third.drives.erase(third.drives.begin());
  watch.Update(third, note);
  ASSERT_EQ(log.size(), first_lines + 1);
  EXPECT_EQ(log.back(), "/dev/sda (S&1'): gone");
  metrics = RenderServeMetrics(third, 0, 0);
  EXPECT_NE(metrics.find("orvane_drive_up{device=\"sda\",serial=\"S&1'\"} 0\n"), std::string::npos)
      << metrics;

  Report fourth = example.report;
  DriveReport& sda = fourth.drives.front();
  sda.not_ata = true;
  sda.error.clear();
  for (Entry& e : sda.entries) e.value.reset();
  watch.Update(fourth, note);
  EXPECT_FALSE(fourth.drives.front().not_ata);
  EXPECT_NE(fourth.drives.front().error, "");
  EXPECT_EQ(log.back().rfind("/dev/sda (S&1'): not answering", 0), 0u) << log.back();
  metrics = RenderServeMetrics(fourth, 0, 0);
  EXPECT_NE(metrics.find("orvane_drive_up{device=\"sda\"} 0\n"), std::string::npos) << metrics;
}

}  // namespace
}  // namespace orvane::cli
