// What orvane serve renders, without a server: the listen addresses it
// takes, its extra metrics, and the status page from a hand-made refresh
// (hostile drive texts, rings with figures, a drive that failed).
#include <gtest/gtest.h>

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
  EXPECT_NE(
      metrics.find(
          "orvane_drive_up{device=\"/dev/"
          "sda\",index=\"0\",serial=\"S&1'\",model=\"<script>alert(\\\"x\\\")</script>\"} 1\n"),
      std::string::npos)
      << metrics;
  EXPECT_NE(
      metrics.find("orvane_drive_up{device=\"/dev/sdb\",index=\"1\",serial=\"\",model=\"\"} 0\n"),
      std::string::npos);
  EXPECT_NE(metrics.find("\norvane_scrape_duration_seconds 0.250000\n"), std::string::npos);
  EXPECT_NE(metrics.find("\norvane_last_refresh_timestamp_seconds 1798120000.500\n"),
            std::string::npos);
  EXPECT_EQ(metrics.back(), '\n');
}

}  // namespace
}  // namespace orvane::cli
