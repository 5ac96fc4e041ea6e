// What orvane serve renders, without a server: the listen addresses it
// takes, its extra metrics, and the status page from a hand-made refresh
// (hostile drive texts, rings with figures, a drive that failed).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <string>

#include "cli/exporter_figures.h"
#include "cli/text.h"
#include "history/section_name.h"
#include "platform/profile_document.h"
#include "report/report.h"

namespace orvane::cli {
namespace {

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An ATA drive's figure, as the engine lists it.
Figure FigureOf(const char* name, std::optional<report::FigureValue> value,
                std::string absent = {}) {
  return {report::FindSpec(report::Protocol::kAta, name), std::move(value), std::move(absent)};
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
    const auto parsed = serve::ParseListenAddress(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(parsed->host, c.host);
      EXPECT_EQ(parsed->port, c.port);
    }
  }
}

Refresh Example() {
  Refresh refresh;
  ReportedDrive good;
  good.device = 0;
  good.path = "/dev/sda";
  good.section = "S&1'";
  good.figures = {
      FigureOf("model", report::FigureValue(std::string("<script>alert(\"x\")</script>"))),
      FigureOf("serial", report::FigureValue(std::string("S&1'"))),
      FigureOf("capacity_bytes", report::FigureValue(std::uint64_t{256060514304})),
      FigureOf("health_status", report::FigureValue(std::int64_t{0})),
      FigureOf("average_erase_count", report::FigureValue(std::uint64_t{300})),
      FigureOf("pe_cycle_rating", report::FigureValue(std::int64_t{3000})),
      FigureOf("capacity_text", report::FigureValue(std::string("238.47 GB"))),
      FigureOf("temperature_celsius", std::nullopt, "SMART READ DATA failed"),
      FigureOf("lifetime_days", std::nullopt)};
  ReportedDrive failed;
  failed.device = 1;
  failed.path = "/dev/sdb";
  failed.error = "IDENTIFY DEVICE failed: /dev/sg1: Permission denied";
  failed.figures = {FigureOf("model", std::nullopt, "IDENTIFY DEVICE failed"),
                    FigureOf("health_status", report::FigureValue(std::int64_t{-1}))};
  refresh.report.drives = {good, failed};
  refresh.rings_known = true;
  history::DriveRings rings{"s&1'", {}};
  for (int d = 0; d < 7; ++d) {
    rings.days.push_back({"2026-12-1" + std::to_string(d), 100LL * d,
                          d == 3 ? std::optional<long long>(2) : std::nullopt});
  }
  refresh.rings = {rings};
  return refresh;
}

TEST(ServePage, EscapesDriveTextsAndDrawsEachDrivesCardAndCharts) {
  const std::string page = RenderStatusPage(Example(), 1798120000, 60);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<h2>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</h2>"),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"serial\">S&amp;1&#39;</span>"), std::string::npos);
  // It does not reload itself: it says when it was read, and how to reload.
  EXPECT_EQ(page.find("http-equiv=\"refresh\""), std::string::npos);
  EXPECT_NE(page.find("<time datetime=\"2026-12-24T"), std::string::npos);
  EXPECT_NE(page.find("orvane reads them every minute"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"/\">reload it</a>"), std::string::npos);
  EXPECT_EQ(Count(page, "<article class=\"card "), 2u);
  // Each badge twice: in the overview and on the card.
  EXPECT_EQ(Count(page, "<span class=\"health good\">good</span>"), 2u);
  EXPECT_EQ(Count(page, "<span class=\"health failed\">cannot read</span>"), 2u);
  EXPECT_NE(page.find("<p class=\"error\"><strong>Cannot read this drive:</strong> IDENTIFY "
                      "DEVICE failed: /dev/sg1: Permission denied</p>"),
            std::string::npos);
  // Capacities one way: SI, never the library's text in 2^30 bytes.
  EXPECT_NE(page.find("<span class=\"capacity\">256.1 GB</span>"), std::string::npos);
  EXPECT_EQ(page.find("238.47"), std::string::npos);
  // Wear: 300 of 3000 cycles is a tenth.
  EXPECT_NE(page.find("300 of 3,000 P/E cycles"), std::string::npos);
  EXPECT_NE(page.find("<i style=\"width:10.0%\"></i>"), std::string::npos);
  // The rings, found by the serial ignoring case: seven columns each, the
  // largest figure the full height, a day without a figure none; each day
  // named as a reader names it.
  EXPECT_EQ(Count(page, "<figure class=\"chart chart-ring-workload\">"), 1u);
  EXPECT_EQ(Count(page, "<figure class=\"chart chart-ring-power-losses\">"), 1u);
  EXPECT_EQ(Count(page, "<i class=\"bar\""), 7u + 7u);
  EXPECT_NE(page.find("title=\"2026-12-16: 600\"><span class=\"val\">600</span><i class=\"bar\" "
                      "style=\"height:96px\">"),
            std::string::npos);
  EXPECT_NE(page.find("title=\"2026-12-13: 2\""), std::string::npos);
  EXPECT_NE(page.find("title=\"2026-12-14: no figure\"><span class=\"val none\">&mdash;</span>"
                      "<i class=\"bar\" style=\"height:0px\">"),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"day\">Thu 10</span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"day\">Wed 16</span>"), std::string::npos);
  // An absent figure: a dash and the reason, "not read" when none is given.
  EXPECT_NE(page.find("&mdash; <small>SMART READ DATA failed</small>"), std::string::npos);
  EXPECT_NE(page.find("&mdash; <small>not read</small>"), std::string::npos);
  // A drive that does not answer IDENTIFY DEVICE has no figures to show.
  EXPECT_EQ(Count(page, "<div class=\"figures\">"), 1u);
}

// Where a drive gives no figure the page draws none: no used space without
// a lettered volume, no workload of a drive that was not read or is gone,
// no chart of a first day without a workload, and the lowest and highest
// figures with their thousands grouped alike, never a stray 0.
TEST(ServePage, NoZeroWhereAFigureIsAbsent) {
  struct Case {
    const char* name;
    bool volumes, gone;
    const char* error;
    std::vector<history::RingDay> days;
    std::vector<const char*> present, missing;
  };
  const Case cases[] = {
      {"no volume",
       false,
       false,
       "",
       {{"2026-12-20", 5, 0}, {"2026-12-21", 7, 0}},
       {"no lettered volume", "<span class=\"val\">7</span>"},
       {"0 B</span> of", "0&nbsp;%"}},
      {"a volume",
       true,
       false,
       "",
       {{"2026-12-20", 5, 0}, {"2026-12-21", 7, 0}},
       {"0 B</span> of <span class=\"n\">256.1 GB", "Read, last hour"},
       {"no lettered volume"}},
      {"first day",
       true,
       false,
       "",
       {{"2026-12-21", std::nullopt, 0}},
       {"No history yet (recorded since 2026-12-21)"},
       {"<figure class=\"chart chart-ring"}},
      {"no workload counted",
       true,
       false,
       "",
       {{"2026-12-20", std::nullopt, 1}, {"2026-12-21", std::nullopt, 0}},
       {"no figure recorded since 2026-12-20", "<figure class=\"chart chart-ring-power-losses"},
       {"No history yet"}},
      {"failed",
       true,
       false,
       "SMART READ DATA failed",
       {{"2026-12-20", 5, 0}},
       {"&mdash; <small>SMART READ DATA failed</small></span></p></figure>"},
       {"Read, last hour"}},
      {"gone",
       true,
       true,
       "",
       {{"2026-12-20", 5, 0}},
       {"&mdash; <small>gone</small></span></p></figure>"},
       {"Read, last hour"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Refresh refresh;
    ReportedDrive drive;
    drive.path = "/dev/sda";
    drive.section = "X";
    drive.gone = c.gone;
    drive.error = c.error;
    if (c.volumes) drive.volumes = {{'C', "/"}};
    drive.figures = {FigureOf("serial", report::FigureValue(std::string("X"))),
                     FigureOf("health_status", report::FigureValue(std::int64_t{0})),
                     FigureOf("capacity_bytes", report::FigureValue(std::uint64_t{256060514304})),
                     FigureOf("used_bytes", report::FigureValue(std::uint64_t{0})),
                     FigureOf("used_percent", report::FigureValue(std::int64_t{0})),
                     FigureOf("read_gib_last_hour", report::FigureValue(0.0)),
                     FigureOf("written_gib_last_hour", report::FigureValue(0.0))};
    refresh.report.drives = {drive};
    refresh.rings_known = true;
    refresh.rings = {{"X", c.days}};
    const std::string page = RenderStatusPage(refresh, 0, 60);
    for (const char* text : c.present) EXPECT_NE(page.find(text), std::string::npos) << text;
    for (const char* text : c.missing) EXPECT_EQ(page.find(text), std::string::npos) << text;
  }
}

// The badge of each kind of drive: the verdict, unless the drive cannot be
// read or speaks no ATA.
TEST(ServePage, HealthBadges) {
  struct Case {
    std::optional<std::int64_t> verdict;
    std::optional<bool> supported;
    bool not_ata;
    const char* badge;
  };
  const Case cases[] = {
      {0, true, false, "<span class=\"health good\">good</span>"},
      {1, true, false, "<span class=\"health warning\">warning</span>"},
      {2, true, false, "<span class=\"health bad\">bad</span>"},
      {2, std::nullopt, false, "<span class=\"health bad\">bad</span>"},
      {-123, true, false, "<span class=\"health failed\">failed</span>"},
      // IDENTIFY DEVICE failed: the drive cannot be read, which is not the
      // same as a disk that speaks no ATA.
      {-1, true, false, "<span class=\"health failed\">cannot read</span>"},
      {-1, false, false, "<span class=\"health failed\">cannot read</span>"},
      {std::nullopt, std::nullopt, true, "<span class=\"health not-ata\">not an ATA device</span>"},
      {-1, std::nullopt, true, "<span class=\"health not-ata\">not an ATA device</span>"},
      // A drive the library does not support: the verdict of its own word.
      {0, false, false, "<span class=\"health good\">good</span>"},
      {2, false, false, "<span class=\"health bad\">bad</span>"},
      {std::nullopt, false, false, "<span class=\"health unknown\">unknown</span>"},
      {std::nullopt, true, false, "<span class=\"health unknown\">unknown</span>"},
      {7, true, false, "<span class=\"health unknown\">unknown</span>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.badge);
    Refresh refresh;
    ReportedDrive drive;
    drive.path = "/dev/sdc";
    drive.supported = c.supported;
    drive.not_ata = c.not_ata;
    if (c.verdict) drive.figures = {FigureOf("health_status", report::FigureValue(*c.verdict))};
    refresh.report.drives = {drive};
    const std::string page = RenderStatusPage(refresh, 0, 60);
    EXPECT_EQ(Count(page, c.badge), 2u) << page;
    // Neither a drive that cannot be read nor a disk that speaks no ATA
    // has figures or charts to show.
    const bool unread = c.not_ata || (c.verdict && *c.verdict == -1);
    EXPECT_EQ(page.find("<div class=\"figures\">") == std::string::npos, unread) << page;
    EXPECT_EQ(page.find("rejects the ATA pass-through") != std::string::npos, c.not_ata);
  }
}

TEST(ServePage, DaysAsReadersNameThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-21", "Mon 21"},       {"2024-02-29", "Thu 29"},     {"2000-01-01", "Sat 1"},
      {"2100-03-01", "Mon 1"},        {"2026-13-01", "2026-13-01"}, {"", ""},
      {"12-21<b>", "12-21&lt;b&gt;"},
  };
  for (const auto& [date, label] : cases) {
    SCOPED_TRACE(date);
    Refresh refresh;
    ReportedDrive drive;
    drive.figures = {FigureOf("serial", report::FigureValue(std::string("X")))};
    drive.section = "X";
    refresh.report.drives = {drive};
    refresh.rings_known = true;
    refresh.rings = {{"X", {{date, 5, 1}}}};
    const std::string page = RenderStatusPage(refresh, 0, 60);
    EXPECT_EQ(Count(page, std::string("<span class=\"day\">") + label + "</span>"), 2u);
  }
}

// A drive's charts are its section's: the history file names the section
// after the serial number's bytes (control bytes as '_'), while the page
// shows the serial escaped. A backslash, a control byte, a byte above 0x7F
// and a bracket get their charts as a plain serial does.
TEST(ServePage, ChartsOfEverySerialNumber) {
  for (const std::string serial : {"PLAIN1", "A\\B",
                                   "A\x01"
                                   "B",
                                   "A\xC3\xA9", "AB]CD"}) {
    for (const bool gone : {false, true}) {
      SCOPED_TRACE(text::PrintableText(serial) + (gone ? " (gone)" : ""));
      Refresh refresh;
      ReportedDrive drive;
      drive.path = "/dev/sda";
      drive.figures = {FigureOf("serial", report::FigureValue(text::PrintableText(serial))),
                       FigureOf("health_status", report::FigureValue(std::int64_t{0}))};
      drive.section = report::StateSectionOf(serial);
      if (gone) {
        // As the exporter's drive watch keeps it: the section, case folded.
        drive.gone = true;
        drive.figures = {FigureOf("serial", report::FigureValue(text::PrintableText(serial)))};
        drive.section = platform::FoldedProfileName(drive.section);
      }
      refresh.report.drives = {drive};
      refresh.rings_known = true;
      refresh.rings = {{"OTHER", {{"2026-12-20", 9, 9}}},
                       {history::SerialNumberSection(serial), {{"2026-12-21", 5, 1}}}};
      const std::string page = RenderStatusPage(refresh, 0, 60);
      EXPECT_EQ(Count(page, "class=\"chart chart-ring-workload\""), 1u) << page;
      EXPECT_EQ(Count(page, "class=\"chart chart-ring-power-losses\""), 1u);
      EXPECT_EQ(Count(page, "<span class=\"day\">Mon 21</span>"), 2u);
      EXPECT_EQ(Count(page, "No history of this drive yet"), 0u);
    }
  }
}

// An ATA drive that keeps Device Statistics charts the data it wrote per
// day in bytes, by the sector size its IDENTIFY gives; without either its
// chart is attribute 241's gain, whose unit only its maker knows.
TEST(ServePage, AnAtaDrivesWorkloadChartIsInBytesWhereItsStatisticsAllowIt) {
  const struct {
    const char* what;
    std::uint32_t sector;
    bool statistics;
    const char* caption;
    const char* day;  // the title of the column of 2026-12-21
  } cases[] = {
      {"statistics, 4096-byte sectors", 4096, true,
       "Data written per day <span class=\"unit\">GB</span>", "2026-12-21: 8"},
      {"statistics, no sector size", 0, true,
       "Workload per day <span class=\"unit\">drive&#39;s counter units</span>", "2026-12-21: 5"},
      {"no statistics", 512, false,
       "Workload per day <span class=\"unit\">drive&#39;s counter units</span>", "2026-12-21: 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Refresh refresh;
    ReportedDrive drive;
    drive.path = "/dev/sda";
    drive.figures = {FigureOf("serial", report::FigureValue(std::string("S1"))),
                     FigureOf("health_status", report::FigureValue(std::int64_t{0}))};
    drive.section = "S1";
    drive.logical_sector_size = c.sector;
    refresh.report.drives = {drive};
    refresh.rings_known = true;
    history::DriveRings rings{"S1", {{"2026-12-20", 3, 0}, {"2026-12-21", 5, 1}}};
    if (c.statistics) {
      // 2,000,000 and 1,953,125 sectors: 8 GB in 4096-byte sectors.
      rings.days[0].sectors_written = 2000000;
      rings.days[1].sectors_written = 1953125;
    }
    refresh.rings = {rings};
    const std::string page = RenderStatusPage(refresh, 0, 60);
    EXPECT_NE(page.find("<figcaption>" + std::string(c.caption) + "</figcaption>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("title=\"" + std::string(c.day) + "\""), std::string::npos) << page;
  }
}

TEST(CapacityText, SiUnitsAsDrivesAreLabelled) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {999949, "999.9 kB"},
      {999950, "1.0 MB"},
      {256060514304, "256.1 GB"},
      {128035676160, "128.0 GB"},
      {1024209543168, "1.0 TB"},
      {~std::uint64_t{0}, "18.4 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(CapacityText(bytes), text) << bytes;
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
  ReportedDrive& sda = fourth.drives.front();
  sda.not_ata = true;
  sda.error.clear();
  for (Figure& e : sda.figures) e.value.reset();
  watch.Update(fourth, note);
  EXPECT_FALSE(fourth.drives.front().not_ata);
  EXPECT_NE(fourth.drives.front().error, "");
  EXPECT_EQ(log.back().rfind("/dev/sda (S&1'): not answering", 0), 0u) << log.back();
  metrics = RenderServeMetrics(fourth, 0, 0);
  EXPECT_NE(metrics.find("orvane_drive_up{device=\"sda\"} 0\n"), std::string::npos) << metrics;
}

// A disk that speaks no ATA has nothing to answer, so no up series; a
// drive that never gave its serial is not kept once it is gone (it has
// nothing to be told by), while one that gave it is.
TEST(ServeMetrics, ANotAtaDiskHasNoUpSeriesAndOnlyADriveThatNamedItselfIsKeptGone) {
  ReportedDrive disk;
  disk.device = 2;
  disk.path = "/dev/sdc";
  disk.not_ata = true;
  disk.figures = {FigureOf("model", std::nullopt, "not an ATA device")};
  ReportedDrive unnamed;
  unnamed.device = 3;
  unnamed.path = "/dev/sdd";
  unnamed.figures = {FigureOf("model", report::FigureValue(std::string("NONAME")))};
  Report report = Example().report;
  report.drives.push_back(disk);
  report.drives.push_back(unnamed);
  const std::string metrics = RenderServeMetrics(report, 0, 0);
  EXPECT_EQ(metrics.find("orvane_drive_up{device=\"sdc\""), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("orvane_drive_up{device=\"sdd\"} 1\n"), std::string::npos) << metrics;

  DriveWatch watch;
  std::vector<std::string> log;
  auto note = [&](const std::string& line) { log.push_back(line); };
  watch.Update(report, note);
  // All of them go.
  Report empty;
  watch.Update(empty, note);
  std::vector<std::string> gone;
  for (const ReportedDrive& drive : empty.drives) {
    EXPECT_TRUE(drive.gone);
    gone.push_back(report::FigureTextOf(drive.figures, "serial"));
  }
  EXPECT_EQ(gone, std::vector<std::string>{"S&1'"});
  EXPECT_EQ(std::count(log.begin(), log.end(), "/dev/sda (S&1'): gone"), 1);
  for (const std::string& line : log)
    EXPECT_EQ(line.find("/dev/sdd (no serial): gone"), std::string::npos);
}

}  // namespace
}  // namespace orvane::cli

namespace orvane::cli {
namespace {

// A value of the shape the figure's form and unit call for.
report::FigureValue ValueFor(const report::FigureSpec& spec) {
  const std::string unit = spec.unit;
  switch (spec.form) {
    case report::Form::kText:
      return std::string("X");
    case report::Form::kTruth:
      return true;
    case report::Form::kList:
      return std::vector<double>{1, 2};
    case report::Form::kBytes:
      return std::uint64_t{1000};
    default:
      break;
  }
  if (unit == "GiB") return 1.5;
  if (unit == "hours") return std::uint64_t{2};
  return std::int64_t{1};
}

std::vector<Figure> EveryFigure(report::Protocol protocol) {
  std::vector<Figure> figures = report::AbsentFigures(protocol, "");
  for (Figure& f : figures) f.value = ValueFor(*f.spec);
  return figures;
}

// One family, one type and one HELP: a figure that would add its samples
// to a family of another type or HELP is a fault, not a family that keeps
// the first and mislabels the other's samples.
TEST(MetricFamilies, AFamilyOfTwoTypesOrTwoHelpTextsIsRefused) {
  MetricFamilies families;
  families.Add("orvane_x", "X of the drive.", false, "orvane_x{device=\"sda\"} 1\n");
  families.Add("orvane_x", "X of the drive.", false, "orvane_x{device=\"nvme0n1\"} 2\n");
  EXPECT_THROW(families.Add("orvane_x", "Another X.", false, "orvane_x{device=\"sdb\"} 3\n"),
               std::logic_error);
  EXPECT_THROW(families.Add("orvane_x", "X of the drive.", true, "orvane_x{device=\"sdc\"} 4\n"),
               std::logic_error);
  EXPECT_EQ(families.Render(),
            "# HELP orvane_x X of the drive.\n# TYPE orvane_x gauge\norvane_x{device=\"sda\"} "
            "1\norvane_x{device=\"nvme0n1\"} 2\n");

  // Every figure of an ATA and of an NVMe drive, each with a value: the
  // families the two protocols share agree, and each is written once.
  Report report;
  ReportedDrive ata;
  ata.path = "/dev/sda";
  ata.figures = EveryFigure(report::Protocol::kAta);
  report.drives = {ata};
  report::NvmeDriveReport nvme;
  nvme.device = "nvme0n1";
  nvme.figures = EveryFigure(report::Protocol::kNvme);
  report.nvme_drives = {nvme};
  std::string metrics;
  ASSERT_NO_THROW(metrics = RenderPrometheus(report));
  std::map<std::string, std::size_t> samples;  // a family's, one a drive that gives it
  for (const report::FigureSpec& spec : report::FigureCatalogue()) {
    if (spec.metric == nullptr) continue;
    samples[spec.metric] += (spec.ata != nullptr ? 1u : 0u) + (spec.nvme != nullptr ? 1u : 0u);
  }
  for (const auto& [metric, count] : samples) {
    SCOPED_TRACE(metric);
    EXPECT_EQ(Count(metrics, "# TYPE " + metric + " "), 1u) << metrics;
    EXPECT_EQ(Count(metrics, metric + "{"), count);
  }
}

}  // namespace
}  // namespace orvane::cli
