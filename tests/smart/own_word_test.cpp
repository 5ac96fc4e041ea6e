// The drive's own word: SMART RETURN STATUS, the thresholds and the Device
// Statistics log read from virtual drives, and the verdict that follows for
// a drive the library does not support. Real drives' sectors against
// smartctl's reading of the same sectors; Device Statistics pages built from
// the standard layout; each failing command taking away only its figures.
#include "smart/own_word.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ata/commands.h"
#include "smart/health.h"
#include "support/real_drives.h"
#include "support/sim_test.h"
#include "vdrive/page_builder.h"

namespace orvane::smart {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::RealDriveFixture;
using vdrive::DeviceStatisticsBuilder;
using vdrive::IdentifyPageBuilder;
using vdrive::LogDirectoryBuilder;
using vdrive::SmartPageBuilder;
using vdrive::ThresholdsPageBuilder;

// Takes strlen bytes, so the page holds the bare text with no terminating zero: "passed" becomes 6
// bytes.
std::vector<std::uint8_t> Word(const char* word) {
  return std::vector<std::uint8_t>(word, word + std::strlen(word));
}

// The commands of the log by their page name.
std::vector<std::string> PagesAsked(const platform::sim::SimPlatform& sim) {
  // Names stay in the order the commands were issued, and a repeated command appears twice, so
  // comparing the whole vector checks order and repetition as well as presence. The log runs on
  // until ClearLogs, so a test that counts commands clears it first if it has already read.
  std::vector<std::string> names;
  for (const auto& c : sim.commands()) names.push_back(platform::sim::PageName(c.current));
  return names;
}

// Runs ReadOwnWord against a virtual drive. The IDENTIFY and SMART data pages are passed in by the
// caller, while the status, thresholds and logs are fetched through the simulator, so the fixture
// keeps its own copy of the pages beside the ones the simulator serves. A page set with SetPage
// alone would leave the two out of step.
class OwnWordTest : public testing::SimTest {
 public:
  // The cases' arrangements change the drive through these.
  OwnWord Read(int drive = 0) {
    // An identify page must have been stored through Page first: at() throws without one. The
    // smart page is optional, and drives that never stored one, such as those of StatisticsTest,
    // go in with a null pointer and the reason text.
    const auto& pages = drive_pages_[drive];
    const auto smart = pages.find("smart");
    // The pointers lead straight into the stored vectors, which stay unchanged for the length of
    // the call.
    return ReadOwnWord(sim_, drive, pages.at("identify").data(),
                       smart == pages.end() ? nullptr : smart->second.data(),
                       "SMART READ DATA failed");
  }
  void Page(int drive, const std::string& name, std::vector<std::uint8_t> bytes) {
    // The copy has to come before the move below, which may leave bytes empty.
    drive_pages_[drive][name] = bytes;
    SetPage(drive, name, std::move(bytes));
  }

  // Drive number, then page name, to the bytes last stored. Public because the case tables'
  // lambdas reach it through a reference to the fixture class, which protected access would not
  // allow from a derived test class.
  std::map<int, std::map<std::string, std::vector<std::uint8_t>>> drive_pages_;
};

// The real drives: each verdict against smartctl 7.3's reading of the same
// sectors. smartctl's exit bit 8 (the drive says it is failing) or 16 (a
// pre-failure attribute at or below its threshold now) is "bad", bit 32 (an
// attribute at or below its threshold in the past) "warning", neither
// "good"; its "passed" is the self-assessment.
TEST_F(OwnWordTest, RealDrivesAgreeWithSmartctl) {
  std::ifstream summary(std::string(ORVANE_FIXTURES_DIR) + "/realdrives/smartctl73_replay.txt");
  ASSERT_TRUE(summary);
  int drives = 0, bad = 0, warning = 0;
  // One drive a line, fields split at '|': the fixture name first, the self-assessment in field 10
  // and the exit status in field 11, after a five-character prefix that substr(5) drops. getline
  // yields no field after a final '|', so a line ending in an empty field fails the count of 12.
  for (std::string line; std::getline(summary, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string f; std::getline(split, f, '|');) fields.push_back(f);
    ASSERT_EQ(fields.size(), 12u) << line;
    const std::string& name = fields[0];
    const bool passed = fields[10] == "passed=True";
    const int exit = std::stoi(fields[11].substr(5));
    SCOPED_TRACE(name);
    sim_.ClearLogs();
    drive_pages_.clear();
    // The blank page is a placeholder. The real sectors follow through Page, which also records
    // them where Read looks for them.
    AddDrive(0, vdrive::Page{});
    Page(0, "identify", RealDriveFixture(name + ".identify.bin"));
    Page(0, "smart", RealDriveFixture(name + ".smartdata.bin"));
    Page(0, "thresholds", RealDriveFixture(name + ".thresholds.bin"));
    // Some drives come without a recorded status. No smart-status page is set for them, and the
    // reading must then report the command as failed while the attributes still give a verdict.
    const bool has_status =
        fs::exists(fs::path(ORVANE_FIXTURES_DIR) / "realdrives" / (name + ".status.bin"));
    if (has_status) {
      const auto status = RealDriveFixture(name + ".status.bin");
      ASSERT_EQ(status.size(), 4u);
      // The last of the four recorded bytes is 1 for a drive that passed; any other value is
      // replayed as failing.
      Page(0, "smart-status", Word(status[3] == 1 ? "passed" : "failing"));
    }
    const OwnWord word = Read();
    if (has_status) {
      ASSERT_TRUE(word.smart_status_passed.has_value());
      EXPECT_EQ(*word.smart_status_passed, passed);
    } else {
      EXPECT_EQ(word.absent.at("smart_status_passed"), "SMART RETURN STATUS failed");
    }
    // The message after << is evaluated only when the assertion fails. at() would throw on a
    // present figure, which has no entry in absent.
    ASSERT_TRUE(word.attribute_conditions.has_value()) << word.absent.at("attribute_conditions");
    const OwnVerdict v = VerdictOfOwnWord(word);
    // The bad bits are tested before the warning bit, so an exit status of 48 (16 + 32) expects 2,
    // 32 expects 1, and 64 expects 0 because the other bits do not count here.
    const std::int32_t expected = (exit & (8 | 16)) != 0 ? 2 : (exit & 32) != 0 ? 1 : 0;
    ASSERT_TRUE(v.verdict.has_value());
    EXPECT_EQ(*v.verdict, expected) << VerdictRuleName(v.rule) << ": " << v.detail;
    // Checked apart from the exit bits, so the two smartctl fields must agree on a failing drive.
    if (!passed) {
      EXPECT_EQ(*v.verdict, 2) << "smartctl calls it FAILED";
    }
    ++drives;
    bad += *v.verdict == 2;
    warning += *v.verdict == 1;
  }
  // The totals keep a shortened summary from passing unnoticed: 19 drives with 1 bad and 5
  // warnings leave 13 good.
  EXPECT_EQ(drives, 19);
  EXPECT_EQ(bad, 1) << "the failing Maxtor";
  EXPECT_EQ(warning, 5);
}

TEST_F(OwnWordTest, TheFailingMaxtorIsBadBySelfAssessmentAndByItsAttribute) {
  const std::string name = "Maxtor_96147H8--BAC51KJ0--2";
  AddDrive(0, vdrive::Page{});
  Page(0, "identify", RealDriveFixture(name + ".identify.bin"));
  Page(0, "smart", RealDriveFixture(name + ".smartdata.bin"));
  Page(0, "thresholds", RealDriveFixture(name + ".thresholds.bin"));
  Page(0, "smart-status", Word("failing"));
  OwnWord word = Read();
  OwnVerdict v = VerdictOfOwnWord(word);
  // The verdict is an optional, so comparing it with a plain number also requires that there is
  // one.
  EXPECT_EQ(v.verdict, 2);
  EXPECT_EQ(v.rule, VerdictRule::kSelfAssessmentFailing);
  // Without its self-assessment, attribute 10 (Spin_Retry_Count, value 212
  // at threshold 223) decides alone.
  word.smart_status_passed.reset();
  v = VerdictOfOwnWord(word);
  EXPECT_EQ(v.verdict, 2);
  EXPECT_EQ(v.rule, VerdictRule::kAttributeFailingNow);
  EXPECT_EQ(v.detail, "attribute 10 at 212, threshold 223");
}

// A Transcend TS32GMTS400, its pages rebuilt from smartctl's attribute table
// (tests/fixtures/realdrives/README.txt): attributes 164 to 167 mean other
// things on it than on the drives the library supports, which made its
// verdict a warning. Its own word says good.
TEST_F(OwnWordTest, TheTranscendOfAnotherMakerIsGood) {
  std::ifstream in(std::string(ORVANE_FIXTURES_DIR) + "/realdrives/TS32GMTS400.smartctl.json");
  const nlohmann::json doc = nlohmann::json::parse(in);
  SmartPageBuilder smart;
  for (const auto& a : doc["ata_smart_attributes"]["table"]) {
    smart.Attribute(a["id"].get<std::uint8_t>(), a["raw"]["value"].get<std::uint64_t>(),
                    a["value"].get<std::uint8_t>(), a["worst"].get<std::uint8_t>(),
                    a["flags"]["value"].get<std::uint16_t>());
  }
  // The data page is finished first because ThresholdFor takes it along with the attribute's id.
  const vdrive::Page smart_page = smart.page();
  ThresholdsPageBuilder thresholds;
  for (const auto& a : doc["ata_smart_attributes"]["table"]) {
    thresholds.ThresholdFor(smart_page, a["id"].get<std::uint8_t>(),
                            a["thresh"].get<std::uint8_t>());
  }
  const vdrive::Page identify =
      IdentifyPageBuilder().Model(doc["model_name"].get<std::string>()).Firmware("P1225CA").page();
  AddDrive(0, identify);
  Page(0, "identify", Bytes(identify));
  Page(0, "smart", Bytes(smart_page));
  Page(0, "thresholds", Bytes(thresholds.page()));
  Page(0, "smart-status", Word(doc["smart_status"]["passed"].get<bool>() ? "passed" : "failing"));

  // The library's own rule, applied to it: a warning.
  EXPECT_EQ(ReadDeviceStatus(sim_, 0), 1);
  const OwnWord word = Read();
  ASSERT_TRUE(word.attribute_conditions.has_value());
  // One condition for each attribute slot of the page; a smaller count would mean that entries
  // were skipped and never compared with their thresholds.
  EXPECT_EQ(word.attribute_conditions->size(), 30u);
  const OwnVerdict v = VerdictOfOwnWord(word);
  EXPECT_EQ(v.verdict, 0);
  EXPECT_EQ(v.rule, VerdictRule::kNothingFailing);
  for (const auto& c : *word.attribute_conditions) {
    // Comparing a bool keeps the enum out of gtest's printing, and int{} shows the id as a number
    // in a failure message.
    EXPECT_EQ(c.state == ata::AttributeCondition::State::kOk, true) << int{c.id};
  }
}

// A drive that keeps Device Statistics, page by page as the standard lays
// them out.
DeviceStatisticsBuilder FullStatistics() {
  // Covers pages 01h and 03h to 07h, leaving out 02h, so readers must follow the list of pages
  // instead of counting upwards. Calling Statistic again with the same page and offset replaces
  // the earlier value, which is how the tests below vary single figures. The values describe a
  // healthy drive: the error counts are 0 and the percentage used is 12, below the 100 that brings
  // a warning.
  DeviceStatisticsBuilder s;
  s.Statistic(0x01, 0x10, 12345)                // power-on hours
      .Statistic(0x01, 0x18, (1ull << 48) - 1)  // logical sectors written, 48 bits
      .Statistic(0x01, 0x28, 0x0000123456789ABCull)
      .Statistic(0x01, 0x40, 0)     // pending errors
      .Statistic(0x03, 0x20, 0)     // reallocated logical sectors
      .Statistic(0x04, 0x08, 0)     // reported uncorrectable errors
      .Statistic(0x05, 0x08, 38)    // current temperature
      .Statistic(0x05, 0x20, 61)    // highest
      .Statistic(0x05, 0x28, 0xF6)  // lowest: -10
      .Statistic(0x06, 0x18, 7)     // interface CRC errors
      .Statistic(0x07, 0x08, 12);   // percentage used
  return s;
}

// A drive with logs but no SMART: with IDENTIFY denying SMART, the commands seen are those for the
// logs, and a verdict can come from Device Statistics alone.
class StatisticsTest : public OwnWordTest {
 protected:
  void Drive(const DeviceStatisticsBuilder& stats, std::uint32_t sector_size = 512,
             int directory_pages = -1) {
    const vdrive::Page identify = IdentifyPageBuilder()
                                      .Model("Other SSD")
                                      .GeneralPurposeLogging(true)
                                      .Smart(false, false)
                                      .LogicalSectorSize(sector_size)
                                      .page();
    AddDrive(0, identify);
    Page(0, "identify", Bytes(identify));
    for (const auto& [name, page] : stats.Pages()) Page(0, name, Bytes(page));
    LogDirectoryBuilder directory;
    // A negative directory_pages takes the count from the builder; 0 or more states a count of the
    // test's own. The directory must list log 04h, or none of its pages is asked for.
    directory.Log(0x04, static_cast<std::uint16_t>(directory_pages >= 0 ? directory_pages
                                                                        : stats.PageCount()));
    Page(0, "log-00-00", Bytes(directory.page()));
  }
};

TEST_F(StatisticsTest, EachStatisticByItsPageAndFlags) {
  DeviceStatisticsBuilder stats = FullStatistics();
  // Each call overrides a statistic of FullStatistics. The fourth argument is the flags byte,
  // where 80h is Supported and 40h is Valid; both are needed for a figure, and the reason for its
  // absence tells which one was missing.
  stats
      .Statistic(0x01, 0x40, 3, 0x80)       // pending errors: Supported, not Valid
      .Statistic(0x04, 0x08, 9, 0x40)       // Valid without Supported
      .Statistic(0x06, 0x18, 0xFFFFFFFFFF)  // a 32-bit statistic: bits above are not its value
      .Statistic(0x05, 0x28, 0x80);         // -128
  // With 4096-byte sectors the byte figures differ from sectors times 512, so they prove that the
  // sector size is taken from IDENTIFY. The largest product, (2^48 - 1) * 4096 = 2^60 - 4096,
  // still fits in 64 bits.
  Drive(stats, 4096);
  const OwnWord w = Read();
  EXPECT_EQ(w.power_on_hours, 12345u);
  EXPECT_EQ(w.logical_sectors_written, (1ull << 48) - 1);
  EXPECT_EQ(w.data_written_bytes, ((1ull << 48) - 1) * 4096);
  EXPECT_EQ(w.logical_sectors_read, 0x123456789ABCull);
  EXPECT_EQ(w.data_read_bytes, 0x123456789ABCull * 4096);
  EXPECT_EQ(w.temperature_celsius, 38);
  EXPECT_EQ(w.highest_temperature_celsius, 61);
  // The temperature is a signed byte: 80h reads as -128, not 128.
  EXPECT_EQ(w.lowest_temperature_celsius, -128);
  EXPECT_EQ(w.interface_crc_errors, 0xFFFFFFFFu);
  EXPECT_EQ(w.reallocated_sectors, 0u);
  EXPECT_EQ(w.percentage_used, 12u);
  EXPECT_FALSE(w.pending_errors.has_value());
  EXPECT_EQ(w.absent.at("pending_errors"), "statistic not valid");
  EXPECT_FALSE(w.reported_uncorrectable_errors.has_value());
  EXPECT_EQ(w.absent.at("reported_uncorrectable_errors"), "statistic not supported");
  // The SMART figures: IDENTIFY says the drive has no SMART, so none is asked.
  EXPECT_EQ(w.absent.at("smart_status_passed"), "the drive says it does not support SMART");
  // Each distinct page once: the directory, page 00h and the six pages.
  EXPECT_EQ(PagesAsked(sim_),
            (std::vector<std::string>{"log-00-00", "log-04-00", "log-04-01", "log-04-03",
                                      "log-04-04", "log-04-05", "log-04-06", "log-04-07"}));
}

TEST_F(StatisticsTest, PercentageUsedAndTheVerdict) {
  const struct {
    std::uint64_t percent;
    std::int32_t verdict;
    VerdictRule rule;
  } cases[] = {{0, 0, VerdictRule::kNothingFailing},
               {99, 0, VerdictRule::kNothingFailing},
               {100, 1, VerdictRule::kEnduranceUsedUp},
               {255, 1, VerdictRule::kEnduranceUsedUp}};
  // The warning starts at exactly 100: 99 still gives 0. The other statistics stay healthy, so the
  // percentage alone moves the verdict.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    Drive(FullStatistics().Statistic(0x07, 0x08, c.percent));
    const OwnWord w = Read();
    EXPECT_EQ(w.percentage_used, c.percent);
    const OwnVerdict v = VerdictOfOwnWord(w);
    EXPECT_EQ(v.verdict, c.verdict);
    EXPECT_EQ(v.rule, c.rule);
  }
  // The percentage used is back at 12, which lets the error counter decide and name itself in the
  // detail.
  Drive(FullStatistics().Statistic(0x03, 0x20, 8));
  const OwnVerdict v = VerdictOfOwnWord(Read());
  EXPECT_EQ(v.verdict, 1);
  EXPECT_EQ(v.detail, "reallocated sectors 8");
}

// Pages the drive does not keep are not asked; a page of which less came
// than the whole reads as zeros after it: its statistics are not supported.
TEST_F(StatisticsTest, PagesNotKeptAndShortPages) {
  // arrange spoils a complete drive in one way. not_asked lists pages that must not appear in the
  // command log, and absent gives the figures to check with their reasons; unlike in the fault
  // table further down, that list need not name each figure lost.
  const struct {
    const char* name;
    std::function<void(StatisticsTest&)> arrange;
    std::vector<std::string> not_asked;
    std::map<std::string, std::string> absent;
  } cases[] = {
      {"page 07h missing from page 00h's list",
       [](StatisticsTest& t) {
         auto list = t.drive_pages_[0]["log-04-00"];
         // Byte 8 counts the page numbers that follow it. Lowering it from 7 to 6 cuts off the
         // last entry, 07h, though its byte is still there, so the reader must obey the count.
         list[8] = 6;  // 00 01 03 04 05 06
         t.Page(0, "log-04-00", list);
       },
       {"log-04-07"},
       {{"percentage_used", "Device Statistics page 07h not kept"}}},
      {"the directory counts 6 pages (00h to 05h)",
       [](StatisticsTest& t) {
         LogDirectoryBuilder d;
         // Page 00h still lists 06h and 07h, but a log of 6 pages ends at 05h, so a page has to
         // pass both checks before it is asked for.
         d.Log(0x04, 6);
         t.Page(0, "log-00-00", Bytes(d.page()));
       },
       {"log-04-06", "log-04-07"},
       {{"interface_crc_errors", "Device Statistics page 06h not kept"},
        {"percentage_used", "Device Statistics page 07h not kept"}}},
      {"the directory lists no Device Statistics",
       [](StatisticsTest& t) { t.Page(0, "log-00-00", Bytes(LogDirectoryBuilder().page())); },
       {"log-04-00", "log-04-01", "log-04-07"},
       {{"percentage_used", "no Device Statistics log"},
        {"power_on_hours", "no Device Statistics log"},
        {"data_written_bytes", "no Device Statistics log"}}},
      {"page 01h short: its header and power-on hours only",
       [](StatisticsTest& t) {
         auto page = t.drive_pages_[0]["log-04-01"];
         // Cutting at 18h keeps the 8 bytes of power-on hours at 10h whole and drops the sectors
         // written, which start at 18h. The bytes written are derived from those sectors and share
         // their reason.
         page.resize(0x18);
         t.Page(0, "log-04-01", page);
       },
       {},
       {{"logical_sectors_written", "statistic not supported"},
        {"data_written_bytes", "statistic not supported"}}},
      {"page 05h empty: no header",
       [](StatisticsTest& t) { t.Page(0, "log-04-05", {}); },
       {},
       {{"temperature_celsius", "Device Statistics page 05h header wrong"}}},
      {"page 00h names another page",
       [](StatisticsTest& t) {
         auto list = t.drive_pages_[0]["log-04-00"];
         // Byte 2 holds the page number in the header. A page 00h that calls itself 01h is not
         // believed, so its list is not followed, and the figures of the other pages carry the
         // reason of page 00h.
         list[2] = 0x01;
         t.Page(0, "log-04-00", list);
       },
       {"log-04-01"},
       {{"power_on_hours", "Device Statistics page 00h header wrong"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive_pages_.clear();
    Drive(FullStatistics());
    // The arrangement edits the pages that Drive has just stored, so it must follow it. The log is
    // cleared afterwards so that it holds the commands of this reading alone.
    c.arrange(*this);
    sim_.ClearLogs();
    const OwnWord w = Read();
    const std::vector<std::string> asked = PagesAsked(sim_);
    for (const std::string& page : c.not_asked) {
      EXPECT_EQ(std::count(asked.begin(), asked.end(), page), 0) << page;
    }
    for (const auto& [figure, why] : c.absent) {
      // The "(present)" text turns a figure that should be missing but is there into a readable
      // mismatch, where at() would throw and end the test.
      EXPECT_EQ(w.absent.count(figure) ? w.absent.at(figure) : "(present)", why) << figure;
    }
    // Power-on hours serve as the control: unless the case takes them away, they must survive the
    // damage to other pages.
    if (c.absent.count("power_on_hours") == 0) {
      EXPECT_EQ(w.power_on_hours, 12345u);
    }
  }
}

// The full drive: SMART supported, its thresholds, its self-assessment and
// its Device Statistics; each failing command takes away its figures and no
// other.
class FaultTableTest : public OwnWordTest {
 protected:
  // Besides gtest's own call before each test, the fault table calls it again for each case, so it
  // must store anew each page that a case may have changed.
  void SetUp() override {
    SmartPageBuilder smart;
    // Both attributes are healthy, 100 and 98 against thresholds of 10 and 0. Their flags differ
    // in bit 0, which marks the first as pre-failure and the second as advisory.
    smart.Attribute(0x05, 0, 100, 100, 0x0033).Attribute(0x09, 8760, 98, 98, 0x0032);
    smart_page_ = smart.page();
    ThresholdsPageBuilder thresholds;
    thresholds.ThresholdFor(smart_page_, 0x05, 10).ThresholdFor(smart_page_, 0x09, 0);
    thresholds_ = Bytes(thresholds.page());
    const vdrive::Page identify =
        IdentifyPageBuilder().Model("Other SSD").GeneralPurposeLogging(true).page();
    AddDrive(0, identify);
    Page(0, "identify", Bytes(identify));
    Page(0, "smart", Bytes(smart_page_));
    Page(0, "thresholds", thresholds_);
    // The trailing newline is deliberate input, as a text file would end: the word must still be
    // read as passed.
    Page(0, "smart-status", Word("passed\n"));
    const DeviceStatisticsBuilder stats = FullStatistics();
    for (const auto& [name, page] : stats.Pages()) Page(0, name, Bytes(page));
    LogDirectoryBuilder directory;
    directory.Log(0x04, static_cast<std::uint16_t>(stats.PageCount()));
    Page(0, "log-00-00", Bytes(directory.page()));
  }

  // Works from the absent map, not from the figures themselves: a figure without a reason for its
  // absence counts as present. The result is a set, so two readings compare regardless of order.
  static std::set<std::string> Present(const OwnWord& w) {
    std::set<std::string> present;
    for (std::string_view f : OwnWordFigures()) {
      if (w.absent.count(f) == 0) present.emplace(f);
    }
    return present;
  }

  vdrive::Page smart_page_;
  // The undamaged thresholds page, kept so that a case can spoil a copy of it.
  std::vector<std::uint8_t> thresholds_;
};

TEST_F(FaultTableTest, EachFigureAbsentWithItsReasonNothingElseLost) {
  // The reading without faults is the baseline for the cases below and must hold each figure, or a
  // loss could go unseen. The message's begin() is evaluated only on failure, when absent has an
  // entry.
  const OwnWord whole = Read();
  EXPECT_EQ(Present(whole).size(), OwnWordFigures().size()) << whole.absent.begin()->first;
  EXPECT_EQ(whole.smart_status_passed, true);

  std::vector<std::uint8_t> wrong_sum = thresholds_;
  // Flipping one bit changes the byte sum by 1, so the page's checksum cannot come out right. The
  // SMART data case below flips 40h, a change of 64, for the same effect.
  wrong_sum[3] ^= 0x01;
  // faults is the text handed to the simulator, and arrange is null where that text is enough.
  // absent must name each figure the case takes away, because the set of remaining figures is
  // compared as a whole.
  const struct {
    const char* name;
    const char* faults;
    std::function<void(FaultTableTest&)> arrange;
    std::map<std::string, std::string> absent;
  } cases[] = {
      {"RETURN STATUS aborted",
       "smart-status error 0x04",
       nullptr,
       {{"smart_status_passed", "SMART RETURN STATUS failed"}}},
      {"RETURN STATUS without a smart-status word",
       "",
       [](FaultTableTest& t) { t.Page(0, "smart-status", Word("fine")); },
       {{"smart_status_passed", "SMART RETURN STATUS failed"}}},
      {"registers not returned",
       "smart-status no-registers",
       nullptr,
       {{"smart_status_passed", "no registers returned"}}},
      {"RETURN STATUS not delivered",
       "smart-status request-fail 5",
       nullptr,
       {{"smart_status_passed", "SMART RETURN STATUS failed"}}},
      {"thresholds page failing",
       "thresholds error 0x04",
       nullptr,
       {{"attribute_conditions", "SMART READ THRESHOLDS failed"}}},
      {"thresholds page short",
       "thresholds short 12",
       nullptr,
       {{"attribute_conditions", "SMART READ THRESHOLDS failed"}}},
      {"thresholds page with a wrong checksum",
       "",
       [&wrong_sum](FaultTableTest& t) { t.Page(0, "thresholds", wrong_sum); },
       {{"attribute_conditions", "thresholds page checksum wrong"}}},
      {"SMART data page with a wrong checksum",
       "",
       [](FaultTableTest& t) {
         // Damages a copy and stores it through Page, so that both the buffer given to ReadOwnWord
         // and the simulator hold the spoiled page.
         auto page = t.drive_pages_[0]["smart"];
         page[100] ^= 0x40;
         t.Page(0, "smart", page);
       },
       {{"attribute_conditions", "SMART data page checksum wrong"}}},
      {"Device Statistics page 07h failing",
       "log 04 07 error 0x04",
       nullptr,
       {{"percentage_used", "Device Statistics page 07h failed"}}},
      {"the log directory failing", "log 00 error 0x04", nullptr,
       [] {
         // Built from the list of figures rather than written out: without the directory no log
         // page can be found, so what remains is the two figures that come from SMART commands.
         std::map<std::string, std::string> all;
         for (std::string_view f : OwnWordFigures()) {
           if (f != "smart_status_passed" && f != "attribute_conditions") {
             all[std::string(f)] = "READ LOG EXT of the log directory failed";
           }
         }
         return all;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive_pages_.clear();
    SetUp();
    // Set for each case, also with an empty text, so that the fault of the case before does not
    // carry over.
    SetFaults(0, c.faults);
    if (c.arrange) c.arrange(*this);
    const OwnWord w = Read();
    // Starts from the baseline and removes what the case names. The set comparison at the end then
    // fails both for a further figure lost and for one that should have gone but stayed.
    std::set<std::string> expected_present = Present(whole);
    for (const auto& [figure, why] : c.absent) {
      expected_present.erase(figure);
      EXPECT_EQ(w.absent.count(figure) ? w.absent.at(figure) : "(present)", why) << figure;
    }
    EXPECT_EQ(Present(w), expected_present);
  }
}

// IDENTIFY decides what is asked: no SMART command without SMART supported
// and enabled, no log without General Purpose Logging.
TEST_F(FaultTableTest, NothingTheDriveSaysItLacksIsAsked) {
  const struct {
    const char* name;
    bool smart_supported, smart_enabled, gpl;
    std::vector<std::string> asked;
    const char* smart_why;
  } cases[] = {
      {"everything",
       true,
       true,
       true,
       {"smart-status", "thresholds", "log-00-00", "log-04-00", "log-04-01", "log-04-03",
        "log-04-04", "log-04-05", "log-04-06", "log-04-07"},
       nullptr},
      {"SMART disabled",
       true,
       false,
       true,
       {"log-00-00", "log-04-00", "log-04-01", "log-04-03", "log-04-04", "log-04-05", "log-04-06",
        "log-04-07"},
       "the drive says SMART is disabled"},
      {"no SMART, no logs", false, false, false, {}, "the drive says it does not support SMART"},
  };
  // Only the identify page changes between cases. The status, thresholds and logs stay on the
  // drive, so a command missing from the log was held back because of IDENTIFY and not for want of
  // a page. The asked list is exact and in order: the SMART commands, the directory, then the
  // statistics pages.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page(0, "identify",
         Bytes(IdentifyPageBuilder()
                   .Smart(c.smart_supported, c.smart_enabled)
                   .GeneralPurposeLogging(c.gpl)
                   .page()));
    sim_.ClearLogs();
    const OwnWord w = Read();
    EXPECT_EQ(PagesAsked(sim_), c.asked);
    if (c.smart_why != nullptr) {
      EXPECT_EQ(w.absent.at("smart_status_passed"), c.smart_why);
    }
    if (!c.gpl) {
      EXPECT_EQ(w.absent.at("percentage_used"),
                "the drive says it does not support General Purpose Logging");
    }
  }
  // Without any of it, no verdict.
  const OwnVerdict v = VerdictOfOwnWord(Read());
  EXPECT_FALSE(v.verdict.has_value());
  EXPECT_EQ(v.rule, VerdictRule::kNoneGiven);
}

// The example drives, read from their folders as orvane --simulate reads
// them: the failing drive of another maker is bad by its self-assessment,
// the other maker's SSD good with its Device Statistics.
TEST(OwnWordOfExampleDrives, TheirFoldersGiveTheirWord) {
  platform::sim::SimPlatform sim;
  sim.UseDriveDirectory(ORVANE_EXAMPLE_DRIVES);
  // Reads a drive the way a caller does: IDENTIFY first, then SMART data, with a null page and a
  // reason if the latter fails. The checks inside are EXPECT because gtest's ASSERT macros cannot
  // be used in a function that returns a value.
  auto read = [&sim](int drive) {
    std::uint8_t identify[512] = {}, smart[512] = {};
    EXPECT_EQ(ata::AtaIdentifyDevice(sim, drive, identify), 0);
    const bool have_smart = ata::AtaSmartReadData(sim, drive, smart) == 0;
    return ReadOwnWord(sim, drive, identify, have_smart ? smart : nullptr, "no SMART page");
  };
  const OwnWord failing = read(5);
  EXPECT_EQ(failing.smart_status_passed, false);
  EXPECT_EQ(VerdictOfOwnWord(failing).rule, VerdictRule::kSelfAssessmentFailing);
  EXPECT_EQ(failing.absent.at("percentage_used"),
            "the drive says it does not support General Purpose Logging");
  // Works on a copy without the self-assessment, to show that the attributes alone also condemn
  // the drive: 8 is below its threshold of 36.
  OwnWord without = failing;
  without.smart_status_passed.reset();
  EXPECT_EQ(VerdictOfOwnWord(without).detail, "attribute 5 at 8, threshold 36");

  const OwnWord other = read(2);
  EXPECT_EQ(other.smart_status_passed, true);
  EXPECT_EQ(other.percentage_used, 4u);
  // 9765625000 sectors of 512 bytes are exactly 5 * 10^12 bytes.
  EXPECT_EQ(other.data_written_bytes, 9765625000ull * 512);
  EXPECT_EQ(other.lowest_temperature_celsius, 16);
  // A counter that is absent does not stand in the way of a good verdict: the detail below still
  // says that no error was counted.
  EXPECT_EQ(other.absent.at("reallocated_sectors"), "Device Statistics page 03h not kept");
  const OwnVerdict v = VerdictOfOwnWord(other);
  EXPECT_EQ(v.verdict, 0);
  EXPECT_EQ(v.detail,
            "self-assessment passed, no attribute at its threshold, endurance left, "
            "no error counted");

  EXPECT_EQ(read(0).smart_status_passed, true);
}

TEST(OwnVerdict, TheRulesInTheirOrder) {
  using State = ata::AttributeCondition::State;
  // The numbers are the same whatever the state, and 50 lies above the threshold of 10 even when
  // the state says failing now. The cases therefore show that the verdict follows the state and
  // does not compare the values again.
  auto attribute = [](bool prefailure, State state) {
    ata::AttributeCondition c;
    c.id = 5;
    c.prefailure = prefailure;
    c.value = 50;
    c.worst = 9;
    c.threshold = 10;
    c.state = state;
    return c;
  };
  // An empty verdict means that the drive gave nothing to judge by, which is different from 0,
  // good.
  const struct {
    const char* name;
    std::function<void(OwnWord&)> arrange;
    std::optional<std::int32_t> verdict;
    VerdictRule rule;
  } cases[] = {
      {"nothing given", [](OwnWord&) {}, std::nullopt, VerdictRule::kNoneGiven},
      {"passed alone", [](OwnWord& w) { w.smart_status_passed = true; }, 0,
       VerdictRule::kNothingFailing},
      {"failing self-assessment over everything",
       [&](OwnWord& w) {
         w.smart_status_passed = false;
         w.percentage_used = 3;
       },
       2, VerdictRule::kSelfAssessmentFailing},
      {"pre-failure attribute failing now",
       [&](OwnWord& w) {
         // Neither the passed self-assessment nor the milder attribute listed first may hide the
         // failing one: the worst condition decides, wherever it stands in the list.
         w.smart_status_passed = true;
         w.attribute_conditions = {attribute(false, State::kFailedInPast),
                                   attribute(true, State::kFailingNow)};
       },
       2, VerdictRule::kAttributeFailingNow},
      {"advisory attribute failing now: a warning",
       [&](OwnWord& w) { w.attribute_conditions = {attribute(false, State::kFailingNow)}; }, 1,
       VerdictRule::kAttributeFailedInPast},
      {"failed in the past",
       [&](OwnWord& w) { w.attribute_conditions = {attribute(true, State::kFailedInPast)}; }, 1,
       VerdictRule::kAttributeFailedInPast},
      {"no threshold, no failure",
       [&](OwnWord& w) { w.attribute_conditions = {attribute(true, State::kNoThreshold)}; }, 0,
       VerdictRule::kNothingFailing},
      {"endurance used up", [](OwnWord& w) { w.percentage_used = 100; }, 1,
       VerdictRule::kEnduranceUsedUp},
      {"uncorrectable errors", [](OwnWord& w) { w.reported_uncorrectable_errors = 1; }, 1,
       VerdictRule::kErrorCounters},
      {"pending errors", [](OwnWord& w) { w.pending_errors = 2; }, 1, VerdictRule::kErrorCounters},
      {"error counters of 0 are a word", [](OwnWord& w) { w.reallocated_sectors = 0; }, 0,
       VerdictRule::kNothingFailing},
      {"interface CRC errors decide nothing", [](OwnWord& w) { w.interface_crc_errors = 40; },
       std::nullopt, VerdictRule::kNoneGiven},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh word for each case has no figure set, so the figures that arrange fills in are the
    // only ones that can decide.
    OwnWord w;
    c.arrange(w);
    const OwnVerdict v = VerdictOfOwnWord(w);
    EXPECT_EQ(v.verdict, c.verdict);
    EXPECT_EQ(v.rule, c.rule);
  }
}

// WorsenedLibraryVerdict may raise a verdict to 2 on a failing self-assessment and otherwise hands
// the library's value back, the negative error codes included.
TEST(OwnVerdict, ASupportedDrivesVerdictIsMadeWorseNeverBetter) {
  OwnWord failing, passed, silent;
  failing.smart_status_passed = false;
  passed.smart_status_passed = true;
  passed.percentage_used = 150;  // the library's rule decides, not this
  // With the failing word, even -1 and -123 become 2: the drive's own statement counts although
  // the library could not reach a verdict.
  for (std::int32_t library : {0, 1, 2, -1, -123}) {
    SCOPED_TRACE(library);
    const OwnVerdict worse = WorsenedLibraryVerdict(library, failing);
    EXPECT_EQ(worse.verdict, 2);
    // A library verdict that is already 2 keeps the library's rule, since the self-assessment
    // changed nothing.
    EXPECT_EQ(worse.rule,
              library == 2 ? VerdictRule::kLibrary : VerdictRule::kLibrarySelfAssessmentFailing);
    EXPECT_EQ(WorsenedLibraryVerdict(library, passed).verdict, library);
    // A drive that says nothing is treated like one that passed: silence does not worsen the
    // verdict.
    EXPECT_EQ(WorsenedLibraryVerdict(library, silent).verdict, library);
    EXPECT_EQ(WorsenedLibraryVerdict(library, passed).rule, VerdictRule::kLibrary);
  }
}

}  // namespace
}  // namespace orvane::smart
