// The report engine against the exports: on the example drives, on real
// drives' pages and on random pages every figure equals what the export
// gives when called alone; each distinct page is asked once; a page the
// drive refuses takes away only the figures that need it; and the history
// of a report, in one unit of work, leaves the file the history exports
// leave called drive by drive.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ata/commands.h"
#include "ata/pages.h"
#include "history/nvme_history.h"
#include "nvme/pages.h"
#include "orvane/orvane.h"
#include "report/nvme_report.h"
#include "report/report.h"
#include "smart/counters.h"
#include "support/real_drives.h"
#include "support/sim_test.h"
#include "support/state_file_at.h"
#include "support/temp_dir.h"
#include "vdrive/page_builder.h"
#include "wire/opcodes.h"

namespace orvane {
namespace {

using testing::RealDriveFixture;

namespace fs = std::filesystem;
using platform::sim::SimPlatform;
using report::DriveReport;
using report::Session;
using testing::IdentifyPageBuilder;
using testing::SmartPageBuilder;
using testing::StateFileAt;

template <class Page>
std::vector<std::uint8_t> BytesOf(const Page& page) {
  return {page.begin(), page.end()};
}

// Every figure of the report equals its export's answer, called alone (the
// exports run over the platform the test installed, reading afresh), except
// where the drive's IDENTIFY DEVICE does not say it has what the export asks: the
// report does not send that command and gives the figure of a drive that
// refuses it (SMART: kSmartFailed and no SMART figure, with the drive's word
// as the reason; the workload log and Opal: no), whatever the export, which
// sends the command all the same, is answered.
void ExpectExportsAgree(const DriveReport& r) {
  const std::int32_t d = r.drive;
  SCOPED_TRACE("drive " + std::to_string(d));
  std::uint8_t page[512] = {};
  EXPECT_EQ(r.identify_read, GetDeviceIDTable(d, page) != 0);
  const ata::IdentifyCapabilities features = ata::ReadIdentifyCapabilities(page);
  const bool lacks_smart =
      r.identify_read && (!features.smart_supported || !features.smart_enabled);
  if (lacks_smart) {
    EXPECT_EQ(r.health_status, report::kSmartFailed);
    EXPECT_FALSE(r.smart_read);
    EXPECT_EQ(r.smart_not_asked, !features.smart_supported
                                     ? "the drive says it does not support SMART"
                                     : "the drive says SMART is disabled");
    EXPECT_EQ(report::WhyAbsent(r, "temperature_celsius"), r.smart_not_asked);
  } else {
    EXPECT_EQ(r.health_status, GetDeviceStatus(d));
    EXPECT_EQ(r.smart_read, r.identify_read && GetDeviceSMART(d, page) != 0);
    EXPECT_EQ(r.smart_not_asked, "");
  }
  if (r.identify_read) {
    EXPECT_EQ(r.model, GetDeviceModelName(d));
    EXPECT_EQ(r.serial, GetDeviceSerialNumber(d));
    EXPECT_EQ(r.firmware, GetDeviceFirmwareRevision(d));
    EXPECT_EQ(r.capacity_bytes, GetDeviceCapacity_Byte(d));
    EXPECT_EQ(r.capacity_text, GetDeviceCapacity(d));
    EXPECT_EQ(r.workload_log, features.general_purpose_logging && IsDeviceSupportVantrel(d) != 0);
    if (!features.general_purpose_logging) {
      EXPECT_EQ(report::WhyAbsent(r, "read_gib_last_hour"),
                "the drive says it does not support General Purpose Logging");
    }
    EXPECT_EQ(r.opal2, features.trusted_computing && IsDeviceSupportOPAL(d) != 0);
    char lettered[10] = {};
    std::int32_t lettered_count = 0;
    GetDevicePartitionLetter(d, lettered, &lettered_count);
    if (lettered_count == 0) {
      // The export's 0 is no figure: the drive has no volume to use.
      EXPECT_FALSE(r.used_percent);
      EXPECT_EQ(report::WhyAbsent(r, "used_percent"), "no lettered volume");
    } else if (GetDeviceUsedPercentage(d) == INT32_MIN) {
      EXPECT_EQ(report::WhyAbsent(r, "used_percent"), "capacity unknown");
    } else {
      EXPECT_EQ(r.used_percent, GetDeviceUsedPercentage(d));
    }
  } else {
    EXPECT_FALSE(r.model || r.serial || r.firmware || r.capacity_bytes || r.capacity_text ||
                 r.workload_log || r.opal2 || r.used_percent);
  }
  if (r.smart_read) {
    // A figure is the export's answer, or absent with its reason where the
    // page does not give it (a counter's export then answers 0).
    auto agrees = [&](const char* name, auto figure, auto answer, bool counter = true) {
      SCOPED_TRACE(name);
      if (figure) {
        EXPECT_EQ(*figure, answer);
      } else {
        EXPECT_NE(report::WhyAbsent(r, name), "");
        if (counter) {
          EXPECT_EQ(answer, decltype(answer){0}) << "left out, though the export gives it";
        }
      }
    };
    if (std::string(GetSMARTVersion(d)).empty()) {
      EXPECT_EQ(report::WhyAbsent(r, "smart_version"), "no SMART version");
    } else {
      EXPECT_EQ(r.smart_version, GetSMARTVersion(d));
    }
    agrees("average_erase_count", r.average_erase_count, GetAverageEraseCount(d));
    agrees("pe_cycle_rating", r.pe_cycle_rating, GetPECycle(d));
    EXPECT_EQ(r.pe_cycle_rating.has_value(), GetPECycle(d) > 0);
    // Attribute 190 stands in where the library's attribute 194 is missing.
    if (GetCurrentTemp(d) != 0 || !r.temperature_celsius) {
      agrees("temperature_celsius", r.temperature_celsius, GetCurrentTemp(d));
    }
    agrees("later_bad_blocks", r.later_bad_blocks, GetTotalLaterBadBlockCount(d));
    agrees("unexpected_power_losses", r.unexpected_power_losses, GetUnexpectedPowerLossCount(d));
    agrees("protect_mode", r.protect_mode, GetSSDProtectMode(d));
    // The lifetime, which the exports compute from an erase count of 0 too,
    // is absent where the rating or the erase count is.
    agrees("lifetime_percent", r.lifetime_percent, GetEstimatedLifetime(d), false);
    OrvaneLifetimeEstimate estimate{0, 0, 0};
    LifeTimeCalculate(&estimate, "", 0, GetAverageEraseCount(d), GetPECycle(d), 0, 0);
    agrees("lifetime_days", r.lifetime_days, estimate.lifetime, false);
    EXPECT_EQ(r.lifetime_days.has_value(), r.pe_cycle_rating && r.average_erase_count);
    EXPECT_EQ(r.lifetime_percent.has_value(), r.pe_cycle_rating && r.average_erase_count);
  } else {
    EXPECT_FALSE(r.smart_version || r.average_erase_count || r.pe_cycle_rating ||
                 r.temperature_celsius || r.later_bad_blocks || r.unexpected_power_losses ||
                 r.protect_mode || r.lifetime_percent || r.lifetime_days || r.power_on_hours);
    EXPECT_NE(report::WhyAbsent(r, "temperature_celsius"), "");
  }
  char letters[10] = {};
  std::int32_t count = 0;
  GetDevicePartitionLetter(d, letters, &count);
  ASSERT_TRUE(r.letters);
  EXPECT_EQ(*r.letters, std::vector<char>(letters, letters + count));
  if (count == 0) {
    EXPECT_FALSE(r.used_bytes);
    EXPECT_EQ(report::WhyAbsent(r, "used_bytes"), "no lettered volume");
  } else {
    EXPECT_EQ(r.used_bytes, GetDeviceUsedCapacity(d));
  }
  if (r.workload_log.value_or(false)) {
    ASSERT_TRUE(r.workload);
    using Query = double (*)(OrvaneDriveIndex);
    using Array = const float* (*)(OrvaneDriveIndex);
    const Query reads[3] = {GetReadWorkloadByHour, GetReadWorkloadByDay, GetReadWorkloadByWeek};
    const Query writes[3] = {GetWriteWorkloadByHour, GetWriteWorkloadByDay, GetWriteWorkloadByWeek};
    const Array quads[3] = {GetAlignment4KArrayByHour, GetAlignment4KArrayByDay,
                            GetAlignment4KArrayByWeek};
    const Array octets[3] = {GetReadLenthArrayByHour, GetReadLenthArrayByDay,
                             GetReadLenthArrayByWeek};
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(r.workload->read_gib[s], reads[s](d)) << s;
      EXPECT_EQ(r.workload->written_gib[s], writes[s](d)) << s;
      const float* q = quads[s](d);
      EXPECT_EQ(r.workload->quads[s], std::vector<double>(q, q + 8)) << s;
      const float* o = octets[s](d);
      EXPECT_EQ(r.workload->octets[s], std::vector<double>(o, o + 16)) << s;
    }
  } else {
    EXPECT_FALSE(r.workload);
  }
}

// Commands each drive received, by drive index.
std::map<std::int32_t, int> CommandsPerDrive(const SimPlatform& sim) {
  std::map<std::int32_t, int> counts;
  for (const auto& c : sim.commands()) ++counts[c.drive];
  return counts;
}

// The distinct requests each drive received.
std::map<std::int32_t, std::set<std::string>> DistinctPerDrive(const SimPlatform& sim) {
  std::map<std::int32_t, std::set<std::string>> pages;
  for (const auto& c : sim.commands()) {
    pages[c.drive].insert(std::string(reinterpret_cast<const char*>(c.current.bytes), 8) +
                          std::string(reinterpret_cast<const char*>(c.previous.bytes), 8));
  }
  return pages;
}

class EngineTest : public testing::SimTest {};

TEST_F(EngineTest, ExampleDrivesAgreeWithTheExportsAndAskEachPageOnce) {
  sim_.UseDriveDirectory(ORVANE_EXAMPLE_DRIVES);
  for (int d = 0; d <= 6; ++d) {
    SCOPED_TRACE(d);
    sim_.ClearLogs();
    DriveReport r;
    {
      Session session(sim_, {});
      r = session.ReadDrive(d);
    }
    const auto counts = CommandsPerDrive(sim_);
    const auto distinct = DistinctPerDrive(sim_);
    if (d == 6) {
      EXPECT_TRUE(counts.empty()) << "no drive 6: nothing sent";
      EXPECT_FALSE(r.identify_read);
    } else {
      EXPECT_EQ(counts.at(d), static_cast<int>(distinct.at(d).size())) << "a page asked twice";
    }
    // No READ LOG EXT where IDENTIFY says no General Purpose Logging, no
    // TRUSTED RECEIVE where it says no Trusted Computing; SMART RETURN
    // STATUS and READ THRESHOLDS where it says SMART.
    if (d == 0) {
      EXPECT_EQ(counts.at(d), 5) << "IDENTIFY, SMART, RETURN STATUS, THRESHOLDS, the discovery";
    }
    if (d == 1 || d == 3) {
      EXPECT_EQ(counts.at(d), 4) << "IDENTIFY, SMART, RETURN STATUS, THRESHOLDS";
    }
    if (d == 4) {
      EXPECT_LE(counts.at(d), 102);
      ASSERT_TRUE(r.workload);
      EXPECT_EQ(r.workload->read_gib[report::kLastHour], 2.0);
      EXPECT_EQ(r.workload->written_gib[report::kLastWeek], 49.0);
    }
    ExpectExportsAgree(r);
  }
}

TEST_F(EngineTest, RealDrivesPagesAgreeWithTheExports) {
  int drives = 0;
  for (const auto& entry :
       fs::directory_iterator(std::string(ORVANE_FIXTURES_DIR) + "/realdrives")) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = ".identify.bin";
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) {
      continue;
    }
    const std::string stem = name.substr(0, name.size() - suffix.size());
    SCOPED_TRACE(stem);
    SetPage(0, "identify", RealDriveFixture(name));
    ASSERT_TRUE(fs::exists(entry.path().parent_path() / (stem + ".smartdata.bin")));
    SetPage(0, "smart", RealDriveFixture(stem + ".smartdata.bin"));
    Session session(sim_, {});
    ExpectExportsAgree(session.ReadDrive(0));
    ++drives;
  }
  // The drives of tests/fixtures/realdrives (README.txt there).
  EXPECT_EQ(drives, 20);
}

// Real drives of other makers, figure by figure: what each gives and what
// it lacks. The expected temperatures and power-on hours are smartctl 7.3's
// for the same sectors (tests/fixtures/realdrives/README.txt), except where
// smartctl's drive database knows that a drive counts minutes in attribute
// 9 (noted). None states a P/E rating or has attributes 164, 166 or 167, so
// none has a lifetime, an erase count, bad blocks or a protect mode: those
// are absent, never 0.
TEST_F(EngineTest, RealDrivesFigureByFigure) {
  using Figure = std::optional<std::uint64_t>;
  constexpr auto kNone = std::nullopt;
  struct Row {
    const char* drive;
    Figure temperature;  // nullopt: absent
    const char* temperature_reason;
    Figure power_on_hours;
    Figure power_losses;  // attribute 192
  };
  const char* kNoAttribute = "no temperature attribute";
  const std::vector<Row> rows = {
      {"FUJITSU_MHY2120BH--0084000D", 28, "", 2208, 14},
      {"FUJITSU_MHY2120BH--0085000B", 34, "", 129691, 44},
      {"FUJITSU_MHY2250BH--0085000B", 39, "", 598640, 34},
      {"FUJITSU_MHZ2160BH_G1--0084000A", 39, "", 929, 26},
      {"INTEL_SSDSA2CW120G3--4PC10302", kNone, kNoAttribute, 45, 2},
      {"INTEL_SSDSA2MH080G1GC--045C8820", kNone, kNoAttribute, 2309, 323},
      // Attribute 190 with a raw 0: no reading.
      {"MCCOE64GEMPP--2.9.09", kNone, "no temperature reading", 1, kNone},
      // Minutes (smartctl: 2262 and 2016 hours).
      {"Maxtor_96147H8--BAC51KJ0--2", kNone, kNoAttribute, 135764, kNone},
      {"Maxtor_96147H8--BAC51KJ0", kNone, kNoAttribute, 121017, kNone},
      {"SAMSUNG_HD501LJ--CR100-12", 47, "", 7326, kNone},
      {"SAMSUNG_MMCQE28G8MUP--0VA_VAM08L1Q", kNone, kNoAttribute, 2417, kNone},
      // Half-minutes (smartctl: 4645 hours).
      {"SAMSUNG_MP0804H--UE100-14", 48, "", 557429, kNone},
      {"SSDSC2KB019T7R", 26, "", 705, kNone},
      {"ST320410A--3.39", 40, "", 30387, kNone},
      {"ST9100821AS--3.CME", 34, "", 4377, 58},
      {"ST9160821AS--3.CLH", 38, "", 556, 25},
      // Minutes (smartctl: 6310 hours).
      {"TOSHIBA_MK1651GSY--38IGT0G5T", 41, "", 378645, 477},
      {"WDC_WD2500JB--00REA0-20.00K20", 17, "", 2379, kNone},
      {"WDC_WD2500JS-75NCB3--10.02E04", 38, "", 6626, kNone},
      {"WDC_WD5000AAKS--00TMA0-12.01C01", 40, "", 14992, 53},
  };
  testing::TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.drive);
    SetPage(0, "identify", RealDriveFixture(std::string(row.drive) + ".identify.bin"));
    SetPage(0, "smart", RealDriveFixture(std::string(row.drive) + ".smartdata.bin"));
    // Twice a day apart, so that an estimate by workload could be learnt.
    DriveReport r;
    for (int run = 0; run < 2; ++run) {
      sim_.SetClock({2026, 3, 1 + run, 9, 0, 0});
      Session session(sim_, {dir.File(std::string(row.drive) + ".ini")});
      r = session.ReadDrive(0);
    }
    ASSERT_TRUE(r.smart_read);
    EXPECT_EQ(r.temperature_celsius, row.temperature);
    EXPECT_EQ(report::WhyAbsent(r, "temperature_celsius"), row.temperature_reason);
    EXPECT_EQ(r.power_on_hours, row.power_on_hours);
    EXPECT_EQ(r.unexpected_power_losses, row.power_losses);
    EXPECT_EQ(report::WhyAbsent(r, "unexpected_power_losses"),
              row.power_losses ? "" : "no power loss attribute");
    for (const char* figure : {"pe_cycle_rating", "lifetime_percent", "lifetime_days"}) {
      EXPECT_EQ(report::WhyAbsent(r, figure), "no P/E rating") << figure;
    }
    EXPECT_FALSE(r.pe_cycle_rating || r.lifetime_percent || r.lifetime_days);
    EXPECT_EQ(report::WhyAbsent(r, "average_erase_count"), "no erase count attribute");
    EXPECT_FALSE(r.smart_version) << "bytes the drive leaves 0";
    EXPECT_EQ(report::WhyAbsent(r, "later_bad_blocks"), "no bad block attribute");
    EXPECT_EQ(report::WhyAbsent(r, "protect_mode"), "no protect mode attribute");
    EXPECT_FALSE(r.average_erase_count || r.later_bad_blocks || r.protect_mode);
    ASSERT_TRUE(r.history);
    EXPECT_FALSE(r.history->lifetime_by_workload_percent || r.history->lifetime_by_workload_days);
    EXPECT_EQ(report::WhyAbsent(r, "lifetime_by_workload_days"), "no P/E rating");
    EXPECT_EQ(r.history->power_losses_today.has_value(), row.power_losses.has_value());
    // Present on every drive: the identity, the health verdict.
    EXPECT_TRUE(r.model && r.serial && r.firmware && r.capacity_bytes);
    EXPECT_EQ(report::WhyAbsent(r, "model"), "");
  }
}

TEST_F(EngineTest, RandomPagesAgreeWithTheExports) {
  std::mt19937 random(23);
  auto page = [&] {
    std::vector<std::uint8_t> bytes(512);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    SetPage(1, "identify", page());
    SetPage(1, "smart", page());
    auto directory = page();
    directory[0] = static_cast<std::uint8_t>(1 + round % 2);  // a version the log check takes
    SetPage(1, "log-80-00", directory);
    for (int p = 1; p < 16; p += 5) SetPage(1, vdrive::LogPageName(0x80, p), page());
    SetPage(1, "trusted-01-0100", page());
    Session session(sim_, {});
    ExpectExportsAgree(session.ReadDrive(1));
  }
}

// The report sends only what IDENTIFY DEVICE says the drive has: SMART
// supported (word 82 bit 0, valid by word 83) and enabled (word 85 bit 0,
// valid by word 87), General Purpose Logging (bit 5 of word 84 or 87, each
// valid by its own bits 15:14) and Trusted Computing (word 48, valid by its
// own bits 15:14); a bit in a word that is not valid says nothing. The
// drive answers every command here, so each one the report leaves out is
// its reading of the words alone.
TEST_F(EngineTest, AsksOnlyWhatIdentifySaysTheDriveHas) {
  constexpr std::uint8_t kSmart = 0xB0, kLog = 0x2F, kTrusted = 0x5C;
  using Words = std::map<int, std::uint16_t>;
  struct Case {
    const char* what;
    Words words;                  // over words 48 and 82 to 87 all 0
    std::set<std::uint8_t> sent;  // besides IDENTIFY DEVICE
    const char* smart_reason;     // empty: SMART READ DATA asked
    bool gpl_reason;              // the workload figures say the drive has no GPL
  };
  const char* kNoSmart = "the drive says it does not support SMART";
  const char* kDisabled = "the drive says SMART is disabled";
  // SMART supported and enabled, words 83 and 87 valid, nothing else.
  auto smart = [](Words more) {
    Words words{{82, 1}, {83, 0x4000}, {85, 1}, {87, 0x4000}};
    for (const auto& [word, value] : more) words[word] = value;
    return words;
  };
  const std::vector<Case> cases = {
      {"no word valid", {}, {}, kNoSmart, true},
      {"every feature",
       smart({{84, 0x4020}, {87, 0x4020}, {48, 0x4001}}),
       {kSmart, kLog, kTrusted},
       "",
       false},
      {"SMART alone", smart({}), {kSmart}, "", true},
      {"SMART not supported", smart({{82, 0}}), {}, kNoSmart, true},
      {"the SMART bit in an invalid word 83", smart({{83, 0x0400}}), {}, kNoSmart, true},
      {"SMART disabled", smart({{85, 0}}), {}, kDisabled, true},
      {"the enabled bit with word 87 not valid", smart({{87, 0x8000}}), {}, kDisabled, true},
      {"GPL in word 84 alone", smart({{84, 0x4020}}), {kSmart, kLog}, "", false},
      {"GPL in word 87 alone", smart({{87, 0x4020}}), {kSmart, kLog}, "", false},
      {"the GPL bit in an invalid word 84", smart({{84, 0x0020}}), {kSmart}, "", true},
      {"Trusted Computing", smart({{48, 0x4001}}), {kSmart, kTrusted}, "", true},
      {"word 48 not valid", smart({{48, 0x0001}}), {kSmart}, "", true},
      {"word 48 valid, no Trusted Computing", smart({{48, 0x4000}}), {kSmart}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdentifyPageBuilder identify;
    identify.Firmware("SFA1").Serial("WORDS1").Sectors28(1000000);
    for (const int word : {48, 82, 83, 84, 85, 86, 87}) identify.Word(word, 0);
    for (const auto& [word, value] : c.words) identify.Word(word, value);
    SetPage(0, "identify", identify.page());
    SetPage(0, "smart", SmartPageBuilder().Attribute(0xC2, 30).page());
    std::vector<std::uint8_t> directory(512);
    directory[0] = 1;
    SetPage(0, "log-80-00", directory);
    SetPage(0, "trusted-01-0100", std::vector<std::uint8_t>(512));
    sim_.ClearLogs();
    DriveReport r;
    {
      Session session(sim_, {});
      r = session.ReadDrive(0);
    }
    std::set<std::uint8_t> sent;
    for (const auto& command : sim_.commands()) {
      if (command.current.bytes[wire::kCommand] != wire::kIdentifyDevice) {
        sent.insert(command.current.bytes[wire::kCommand]);
      }
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(r.smart_not_asked, c.smart_reason);
    if (*c.smart_reason != '\0') {
      EXPECT_EQ(r.health_status, report::kSmartFailed);
      for (const char* figure : {"temperature_celsius", "lifetime_percent", "smart_version"}) {
        EXPECT_EQ(report::WhyAbsent(r, figure), c.smart_reason) << figure;
      }
    } else {
      EXPECT_EQ(r.temperature_celsius, 30u);
    }
    EXPECT_EQ(r.workload_log, !c.gpl_reason) << "the log directory says version 1";
    EXPECT_EQ(report::WhyAbsent(r, "read_gib_last_week"),
              c.gpl_reason ? "the drive says it does not support General Purpose Logging" : "");
    EXPECT_EQ(r.opal2, false) << "a discovery page of zeros names no SSC";
    ExpectExportsAgree(r);
  }
}

// A page the drive refuses takes away the figures that need it, and only
// those; the engine asks it once and takes the refusal as the answer.
TEST_F(EngineTest, AFailingPageFailsOnlyTheFiguresThatNeedIt) {
  // Drive 4 of the examples (a workload log), self-encrypting as drive 0:
  // its discovery page, and Trusted Computing in its IDENTIFY word 48.
  testing::TempDir dir;
  fs::copy(ORVANE_EXAMPLE_DRIVES, dir.path(), fs::copy_options::recursive);
  fs::copy_file(dir.File("0/trusted-01-0100.bin"), dir.File("4/trusted-01-0100.bin"));
  {
    std::fstream identify(dir.File("4/identify.bin"),
                          std::ios::in | std::ios::out | std::ios::binary);
    identify.seekp(2 * 48);
    identify.write("\x01\x40", 2);
  }
  sim_.UseDriveDirectory(dir.path().string());
  DriveReport whole;
  {
    Session healthy(sim_, {});
    whole = healthy.ReadDrive(4);
  }
  ASSERT_TRUE(whole.workload && whole.smart_read);
  ASSERT_EQ(whole.opal2, true);
  struct Case {
    const char* rule;
    bool identify, smart, log, opal;
  };
  for (const Case& c : {Case{"identify error 0x04", false, false, false, false},
                        Case{"smart error 0x04", true, false, true, true},
                        Case{"log 80 00 error 0x04", true, true, false, true},
                        Case{"log request-fail 5", true, true, false, true},
                        Case{"trusted error 0x04", true, true, true, false},
                        Case{"open fail", false, false, false, false}}) {
    SCOPED_TRACE(c.rule);
    testing::WriteFile(dir.File("4/faults"), std::string(c.rule) + "\n");
    sim_.ClearLogs();
    DriveReport r;
    {
      Session session(sim_, {});
      r = session.ReadDrive(4);
    }
    const auto counts = CommandsPerDrive(sim_);
    const auto distinct = DistinctPerDrive(sim_);
    // No command reaches a drive that cannot be opened; any other asks
    // each page once.
    ASSERT_EQ(counts.empty(), std::string(c.rule) == "open fail");
    if (!counts.empty()) {
      EXPECT_EQ(counts.at(4), static_cast<int>(distinct.at(4).size()));
    }
    EXPECT_EQ(r.identify_read, c.identify);
    EXPECT_EQ(r.smart_read, c.smart);
    EXPECT_EQ(r.model.has_value(), c.identify);
    EXPECT_EQ(r.model, c.identify ? whole.model : std::nullopt);
    EXPECT_EQ(r.temperature_celsius, c.smart ? whole.temperature_celsius : std::nullopt);
    EXPECT_EQ(r.workload.has_value(), c.log);
    EXPECT_EQ(r.opal2.value_or(false), c.opal);
    EXPECT_TRUE(r.letters.has_value()) << "the volumes ask the system, not the drive";
    ExpectExportsAgree(r);
  }
}

// One report's history in one unit of work leaves the file that the history
// exports leave called drive by drive, in the report's order, at the same
// clock: on random sets of drives (some sharing a serial number, one
// failing SMART READ DATA) over random steps of the clock, one of them
// back. The NVMe drives of the report (one sharing an ATA drive's serial
// number, one without a serial, one whose health log fails at times) leave
// what their history procedure leaves called drive by drive.
TEST_F(EngineTest, HistoryInOneTransactionEqualsTheExportsDriveByDrive) {
  testing::TempDir dir;
  const std::string engine_file = dir.File("engine.ini");
  const std::string exports_file = dir.File("exports.ini");
  std::mt19937 random(25);
  const char* serials[] = {"S1", "S2", "AB]CD", "S1", "", "S[5]"};
  std::uint64_t workload[6] = {}, losses[6] = {}, erase[6] = {};
  platform::LocalTime now{2026, 1, 1, 8, 0, 0};
  int updates = 0;
  int learnt = 0;
  int nvme_updates = 0;
  int nvme_learnt = 0;
  int went_back = 0;            // power-loss counts below their span's start
  std::mt19937 nvme_random(7);  // apart: the ATA drives' steps stay as they were
  const char* nvme_serials[] = {"NV6", "S1", ""};
  std::uint64_t nvme_read[3] = {}, nvme_written[3] = {}, nvme_shutdowns[3] = {};
  int nvme_used[3] = {3, 40, 99};
  for (int step = 0; step < 30; ++step) {
    SCOPED_TRACE(step);
    for (int k = 0; k < 3; ++k) {
      nvme_read[k] += nvme_random() % 100000;
      nvme_written[k] += nvme_random() % 100000;
      nvme_shutdowns[k] += nvme_random() % 2;
      nvme_used[k] += nvme_random() % 5 == 0 ? 1 : 0;
      SetPage(6 + k, "nvme-identify",
              BytesOf(vdrive::NvmeIdentifyBuilder().Serial(nvme_serials[k]).Model("NV").page()));
      SetPage(6 + k, "nvme-smart",
              BytesOf(vdrive::NvmeHealthBuilder()
                          .DataUnitsRead(nvme_read[k])
                          .DataUnitsWritten(nvme_written[k])
                          .UnsafeShutdowns(nvme_shutdowns[k])
                          .PercentageUsed(static_cast<std::uint8_t>(nvme_used[k]))
                          .PowerOnHours(500 + step)
                          .page()));
    }
    SetFaults(7, step % 5 == 2 ? "nvme-smart error 0x02" : "");
    // The drives of this step, their counters grown at random.
    std::vector<int> drives;
    for (int d = 0; d < 6; ++d) {
      if (random() % 3 == 0) continue;
      drives.push_back(d);
      workload[d] += random() % 5000;
      losses[d] += random() % 3;
      erase[d] += random() % 7;
      SetPage(d, "identify",
              IdentifyPageBuilder().Serial(serials[d]).Firmware("SF01").Model("M").page());
      SmartPageBuilder smart;
      smart.Attribute(smart::kWorkloadTotal, workload[d])
          .Attribute(smart::kUnexpectedPowerLoss, losses[d])
          .Attribute(smart::kAverageEraseCount, erase[d])
          .Attribute(smart::kPowerOnHours, 100 + step)
          .PeCycleField(3000);
      SetPage(d, "smart", smart.page());
      if (d == 5 && step % 4 == 0) SetFaults(d, "smart error 0x04");
      if (d == 5 && step % 4 == 1) SetFaults(d, "");
    }
    // A step of minutes, hours or days.
    const int kind = static_cast<int>(random() % 3);
    const int amount = 1 + static_cast<int>(random() % (kind == 2 ? 3 : 40));
    now.minute += kind == 0 ? amount : 0;
    now.hour += kind == 1 ? amount % 24 : 0;
    now.day += kind == 2 ? amount : 0;
    if (step == 20) now.day -= 3;  // the clock set back: new baselines
    if (now.day < 1) now.day += 28;
    now.hour += now.minute / 60;
    now.minute %= 60;
    now.day += now.hour / 24;
    now.hour %= 24;
    if (now.day > 28) {
      now.day -= 28;
      if (++now.month > 12) {
        now.month = 1;
        ++now.year;
      }
    }
    sim_.SetClock(now);

    std::vector<report::HistoryFigures> engine;
    std::vector<history::NvmeHistory> engine_nvme;
    {
      Session session(sim_, {engine_file});
      for (int d : drives) {
        const DriveReport r = session.ReadDrive(d);
        if (r.history) engine.push_back(*r.history);
      }
      for (const report::NvmeDriveReport& r : report::ReadNvmeDrives(session)) {
        if (r.history) engine_nvme.push_back(*r.history);
      }
      EXPECT_TRUE(session.Finish());
    }
    std::vector<report::HistoryFigures> exports;
    {
      StateFileAt at(sim_, exports_file);
      platform::ScopedPlatform scope(at);
      for (int d : drives) {
        if (GetDeviceStatus(d) == report::kSmartFailed) continue;
        report::HistoryFigures f;
        f.lifetime_by_workload_percent = GetEstimatedLifetimeByWorkload(d);
        // The exports' differences as they are, wrapped ones too.
        f.power_losses_this_hour = GetUnexpectedDiffPowerLossCountByHour(d);
        f.power_losses_today = GetUnexpectedDiffPowerLossCountByDay(d);
        f.power_losses_this_week = GetUnexpectedDiffPowerLossCountByWeek(d);
        exports.push_back(f);
      }
    }
    std::vector<history::NvmeHistory> alone;
    {
      StateFileAt at(sim_, exports_file);
      for (std::uint32_t c = 6; c < 9; ++c) {
        platform::NvmeIdentifyPage identify{};
        platform::NvmeHealthPage health{};
        platform::NvmeFailure failure;
        if (!sim_.ReadNvmeIdentifyController(c, &identify, &failure) ||
            !sim_.ReadNvmeHealthLog(c, &health, &failure)) {
          continue;
        }
        const history::NvmeHistory h = history::UpdateNvmeHistory(
            at, nvme::DecodeIdentifyController(identify), nvme::DecodeHealthLog(health));
        if (h.kept) alone.push_back(h);
      }
    }
    ASSERT_EQ(engine_nvme.size(), alone.size());
    ASSERT_EQ(alone.size(), step % 5 == 2 ? 1u : 2u) << "the blank serial keeps no history";
    for (std::size_t i = 0; i < alone.size(); ++i) {
      const auto& e = engine_nvme[i];
      const auto& a = alone[i];
      EXPECT_EQ(e.lifetime_learnt, a.lifetime_learnt);
      EXPECT_EQ(e.lifetime->lifetime, a.lifetime->lifetime);
      for (const auto member :
           {&history::NvmeHistory::data_units_read, &history::NvmeHistory::data_units_written,
            &history::NvmeHistory::unsafe_shutdowns}) {
        EXPECT_EQ((e.*member)->first_run, (a.*member)->first_run);
        EXPECT_EQ((e.*member)->figures.hour, (a.*member)->figures.hour);
        EXPECT_EQ((e.*member)->figures.today, (a.*member)->figures.today);
        EXPECT_EQ((e.*member)->figures.week, (a.*member)->figures.week);
      }
      nvme_learnt += e.lifetime_learnt ? 1 : 0;
    }
    nvme_updates += static_cast<int>(alone.size());
    ASSERT_EQ(engine.size(), exports.size());
    for (std::size_t i = 0; i < engine.size(); ++i) {
      // The estimate is absent until a rate is learnt: then the export's.
      if (engine[i].lifetime_by_workload_percent) {
        EXPECT_EQ(engine[i].lifetime_by_workload_percent, exports[i].lifetime_by_workload_percent);
        ++learnt;
      }
      // Each count is the export's difference, or none where the export's
      // wrapped below 0 (2^64 - k, k small: drives of one serial number
      // count apart).
      for (const auto member : {&report::HistoryFigures::power_losses_this_hour,
                                &report::HistoryFigures::power_losses_today,
                                &report::HistoryFigures::power_losses_this_week}) {
        ASSERT_TRUE(exports[i].*member);
        if (engine[i].*member) {
          EXPECT_EQ(*(engine[i].*member), *(exports[i].*member));
        } else {
          EXPECT_EQ(drives[i], 3) << "a count left out";
          EXPECT_GT(*(exports[i].*member), ~std::uint64_t{0} - 100) << "a count left out";
          ++went_back;
        }
      }
    }
    ASSERT_EQ(testing::ReadFile(engine_file), testing::ReadFile(exports_file));
    updates += static_cast<int>(engine.size());
  }
  EXPECT_GT(updates, 40);
  EXPECT_GT(learnt, 10);
  EXPECT_LT(learnt, updates) << "first runs have no estimate";
  EXPECT_GT(nvme_learnt, 10);
  EXPECT_LT(nvme_learnt, nvme_updates) << "first runs and the clock set back learn nothing";
  // This sequence's: drive 3 (serial S1, as drive 0) counts 3 to 8 below
  // the start drive 0 gave a span, at 14 of its counts.
  EXPECT_EQ(went_back, 14);
  EXPECT_NE(testing::ReadFile(engine_file).find("[AB]CD]"), std::string::npos);
}

// Two drives of one serial number (blank or cloned serials) share a
// section of the state file: the second's power-loss count may be below
// the one the first began the hour with. Its export's difference then
// wraps to 2^64 - 1, which would raise every power-loss alert; the report
// gives no count, and says why.
TEST_F(EngineTest, APowerLossCountBelowTheSpansStartIsNoCount) {
  testing::TempDir dir;
  const std::string file = dir.File("state.ini");
  auto drive = [&](int d, std::uint64_t losses) {
    SetPage(d, "identify", IdentifyPageBuilder().Serial("TWIN").Model("M").page());
    SetPage(d, "smart",
            SmartPageBuilder()
                .Attribute(smart::kUnexpectedPowerLoss, losses)
                .Attribute(smart::kPowerOnHours, 100)
                .page());
  };
  // The first drive alone at 3, then both in the next hour: the first
  // begins the hour at 5, the second counts 4.
  drive(0, 3);
  sim_.SetClock({2026, 12, 1, 9, 0, 0});
  {
    Session session(sim_, {file});
    session.ReadDrive(0);
    EXPECT_TRUE(session.Finish());
  }
  drive(0, 5);
  drive(1, 4);
  sim_.SetClock({2026, 12, 1, 10, 0, 0});
  Session session(sim_, {file});
  const DriveReport first = session.ReadDrive(0);
  const DriveReport second = session.ReadDrive(1);
  EXPECT_TRUE(session.Finish());
  ASSERT_TRUE(first.history && second.history);
  EXPECT_EQ(first.history->power_losses_this_hour, 0u);
  EXPECT_EQ(first.history->power_losses_today, 2u);
  EXPECT_FALSE(second.history->power_losses_this_hour);
  EXPECT_EQ(report::WhyAbsent(second, "power_losses_this_hour"), "the count went back");
  EXPECT_EQ(second.history->power_losses_today, 1u);
  // The export, over the same file, keeps its contract: the wrapped value.
  StateFileAt at(sim_, file);
  platform::ScopedPlatform scope(at);
  EXPECT_EQ(GetUnexpectedDiffPowerLossCountByHour(1), ~std::uint64_t{0});
}

// An NVMe drive whose history could not be kept (the state file a folder)
// has no history, and each history figure is absent with the reason; its
// own figures stay.
TEST_F(EngineTest, AnNvmeHistoryThatCouldNotBeKeptIsNotShown) {
  SetPage(6, "nvme-identify",
          BytesOf(vdrive::NvmeIdentifyBuilder().Serial("NVK1").Model("NV").page()));
  SetPage(6, "nvme-smart",
          BytesOf(vdrive::NvmeHealthBuilder().UnsafeShutdowns(4).PercentageUsed(3).page()));
  testing::TempDir dir;
  const std::string folder = dir.File("Workload.ini");
  std::filesystem::create_directory(folder);
  Session session(sim_, {folder});
  const std::vector<report::NvmeDriveReport> drives = report::ReadNvmeDrives(session);
  session.Finish();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_FALSE(drives[0].history.has_value());
  for (const char* name : {"power_losses_today", "lifetime_by_workload_days"}) {
    SCOPED_TRACE(name);
    const report::Figure* figure = report::FindFigure(drives[0].figures, name);
    ASSERT_NE(figure, nullptr);
    EXPECT_FALSE(figure->value.has_value());
    EXPECT_NE(figure->absent.find("state file unreadable"), std::string::npos) << figure->absent;
  }
  const report::Figure* own = report::FindFigure(drives[0].figures, "unexpected_power_losses");
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->value.has_value());
}

// The page cache alone: a repeated request is answered from the first
// answer, a failure included, and a request that sends data always goes.
TEST_F(EngineTest, PageCacheAnswersRepeatsFromTheFirstAnswer) {
  AddDrive(0, IdentifyPageBuilder().Serial("X").page());
  SetFaults(0, "smart error 0x04");
  report::PageCache cache(sim_);
  std::uint8_t page[512] = {};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(ata::ReadIdentifyPage(cache, 0, page));
    EXPECT_FALSE(ata::ReadSmartDataPage(cache, 0, page));
  }
  EXPECT_EQ(sim_.commands().size(), 2u);
  EXPECT_EQ(cache.requests_sent(), 2u);
  EXPECT_EQ(sim_.open_drives(), 1) << "the node stays open for the report";
  cache.Release(0);
  EXPECT_EQ(sim_.open_drives(), 0);
  EXPECT_TRUE(ata::ReadIdentifyPage(cache, 0, page));
  EXPECT_EQ(sim_.commands().size(), 3u) << "released: asked afresh";
  // Released while a view of it is still open: its answers are forgotten
  // all the same.
  const platform::DriveHandle view = cache.OpenDrive("\\\\.\\PhysicalDrive0");
  ASSERT_NE(view, platform::kInvalidDrive);
  EXPECT_TRUE(ata::ReadIdentifyPage(cache, 0, page));
  EXPECT_EQ(sim_.commands().size(), 3u) << "answered from the cache";
  cache.Release(0);
  EXPECT_TRUE(ata::ReadIdentifyPage(cache, 0, page));
  EXPECT_EQ(sim_.commands().size(), 4u) << "released with a view open: asked afresh";
  cache.CloseDrive(view);
  // A drive that does not open is not opened again.
  sim_.ClearLogs();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ata::ReadIdentifyPage(cache, 7, page));
}

// Once the report has the system's list of drives, it opens none the list
// leaves out: the supported-drive scan of indexes 0 to 9 opens only the
// listed ones. Before the list is asked, every index is tried.
TEST_F(EngineTest, AReportOpensOnlyTheDrivesTheSystemLists) {
  struct CountingOpens : platform::PlatformWrapper {
    using PlatformWrapper::PlatformWrapper;
    platform::DriveHandle OpenDriveWithReason(std::string_view path, std::string* why) override {
      opened.emplace_back(path);
      return PlatformWrapper::OpenDriveWithReason(path, why);
    }
    std::vector<std::string> opened;
  } counting(sim_);
  AddDrive(0, IdentifyPageBuilder().Firmware("SFA1").page());
  AddDrive(2, IdentifyPageBuilder().Firmware("XYZ").page());
  {
    Session session(counting, {});
    ASSERT_EQ(session.PresentDrives(), (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(session.SupportedDrives(), (std::vector<std::int32_t>{0}));
  }
  EXPECT_EQ(counting.opened,
            (std::vector<std::string>{"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive2"}));
  counting.opened.clear();
  {
    Session session(counting, {});
    EXPECT_EQ(session.SupportedDrives(), (std::vector<std::int32_t>{0}));
  }
  EXPECT_EQ(counting.opened.size(), 10u) << "no list asked: each index is tried";
}

// Why a drive does not open comes with the failed open: the report keeps
// the backend's words and opens the drive once.
TEST_F(EngineTest, ADriveThatDoesNotOpenSaysWhyOnce) {
  struct Refusing : platform::PlatformWrapper {
    using PlatformWrapper::PlatformWrapper;
    platform::DriveHandle OpenDriveWithReason(std::string_view, std::string* why) override {
      ++opens;
      *why = "/dev/sg0: Permission denied";
      return platform::kInvalidDrive;
    }
    int opens = 0;
  } refusing(sim_);
  AddDrive(0, IdentifyPageBuilder().Firmware("SFA1").page());
  DriveReport r;
  {
    Session session(refusing, {});
    r = session.ReadDrive(0);
  }
  EXPECT_FALSE(r.identify_read);
  EXPECT_EQ(r.open_failure, "/dev/sg0: Permission denied");
  EXPECT_EQ(refusing.opens, 1);
  // A drive that opens has no such reason.
  Session session(sim_, {});
  EXPECT_EQ(session.ReadDrive(0).open_failure, "");
}

}  // namespace
}  // namespace orvane
