// orvane attributes: a drive's SMART attribute table, with its thresholds.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "vdrive/page_builder.h"

namespace orvane::cli_test {
namespace {

std::string Bytes(const orvane::vdrive::Page& page) {
  return std::string(reinterpret_cast<const char*>(page.data()), page.size());
}

// The attribute table as smartctl -A shows it, decoded from the SMART page,
// each attribute against its entry of the thresholds page: 0 never fails,
// the value at its threshold fails now (an advisory attribute too), the
// worst value at it failed in the past, no entry of its id compares with
// nothing.
TEST_F(CliTest, AttributeTable) {
  MakeDrive("drive 0\nmodel M\nserial S\nfirmware SF01\nsectors48 1000\n");
  orvane::vdrive::SmartPageBuilder smart;
  smart.Attribute(9, 0x0102030405, 98)
      .Byte(2 + 1, 0x32)  // flags of the first entry
      .Byte(2 + 4, 97)    // its worst value
      .Attribute(0xC2, 0x00140026)
      .Byte(2 + 12 + 1, 0x22)
      .Attribute(0xEE, 0x11223344556677)
      .Attribute(0x05, 0, 100, 100, 0x33)
      .Attribute(0x01, 0, 50, 20, 0x0b)
      .AttributeAt(6, 0x05, 7);  // after the empty entry 5: not in the table
  orvane::vdrive::ThresholdsPageBuilder thresholds;
  thresholds.ThresholdAt(0, 9, 97)
      .ThresholdAt(1, 0xC2, 100)
      .ThresholdAt(2, 0x07, 30)  // another id at 0xEE's position
      .ThresholdAt(3, 0x05, 10)
      .ThresholdAt(4, 0x01, 0);
  const fs::path folder = dir_ / "drives" / "0";
  WriteFile(folder / "smart.bin", Bytes(smart.page()));
  WriteFile(folder / "thresholds.bin", Bytes(thresholds.page()));
  const fs::path log = dir_ / "commands.log";
  const Outcome run =
      Orvane("--simulate " + Drives() + " attributes /dev/sda", {"ORVANE_SIM_LOG=" + log.string()});
  EXPECT_EQ(run.status, kGood) << run.err;
  EXPECT_EQ(run.out, "Drive 0 (" + folder.string() + "): SMART attributes\n" +
                         " ID  ATTRIBUTE_NAME                  FLAGS      HEX  VALUE    WORST"
                         "         RAW_VALUE  RAW_BYTES       THRESH  WHEN_FAILED\n"
                         "  9  Power_On_Hours                  -O--CK  0x0032     98       97"
                         "        4328719365  00000102030405      97  In_the_past\n"
                         "194  Temperature_Celsius             -O---K  0x0022    100      100"
                         "           1310758  00000000140026     100  FAILING_NOW\n"
                         "238  Unknown_Attribute               ------  0x0000    100      100"
                         "    37603585123959  11223344556677       -  unknown\n"
                         "  5  Reallocated_Sector_Count        PO--CK  0x0033    100      100"
                         "                 0  00000000000000      10  -\n"
                         "  1  Raw_Read_Error_Rate             PO-R--  0x000b     50       20"
                         "                 0  00000000000000       0  -\n");
  // IDENTIFY DEVICE, SMART READ DATA and SMART READ THRESHOLDS, once each.
  std::ifstream in(log);
  std::vector<std::string> commands;
  for (std::string line; std::getline(in, line);) commands.push_back(line);
  EXPECT_EQ(commands.size(), 3u) << ReadFile(log);
  EXPECT_EQ(std::set<std::string>(commands.begin(), commands.end()).size(), commands.size());

  const json doc = ParseJson(Orvane("--simulate " + Drives() + " attributes 0 --json").out);
  const json& table = Drive(doc, 0)["attributes"];
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[2], json({{"id", 238},
                            {"name", "Unknown_Attribute"},
                            {"flags", 0},
                            {"flag_letters", "------"},
                            {"current", 100},
                            {"worst", 100},
                            {"raw", 0x223344556677ull},
                            {"raw_56", 0x11223344556677ull},
                            {"raw_bytes", "11223344556677"},
                            {"threshold", nullptr},
                            {"when_failed", nullptr}}));
  std::vector<json> when;
  for (const json& a : table) when.push_back(a["when_failed"]);
  EXPECT_EQ(when, (std::vector<json>{"past", "now", nullptr, "", ""}));
  EXPECT_EQ(table[4]["threshold"], 0);
  EXPECT_EQ(Drive(doc, 0)["thresholds_absent"], nullptr);
  // The report's JSON carries the table of every drive, with the same
  // thresholds.
  const json report = ParseJson(Orvane("--simulate " + Drives() + " --json").out);
  EXPECT_EQ(Drive(report, 0)["attributes"], table);
  EXPECT_EQ(Orvane("--simulate " + Drives() + " attributes 3").status, kDriveFailed);
}

// Thresholds the drive does not give: every attribute without one (never a
// threshold of 0), the reason said once; SMART READ THRESHOLDS not even
// asked when IDENTIFY says SMART is off.
TEST_F(CliTest, AbsentThresholdsSayWhy) {
  const struct {
    const char* description;  // besides the drive's attributes
    const char* why;
    bool asked;  // SMART READ THRESHOLDS sent
    bool bad_thresholds_checksum = false;
    bool bad_smart_checksum = false;
    bool smart_answered = true;  // IDENTIFY says SMART supported and enabled
  } cases[] = {
      {"no-thresholds\n", "SMART READ THRESHOLDS failed", true},
      {"", "thresholds page checksum wrong", true, true},
      {"", "SMART data page checksum wrong", false, false, true},
      {"identify-word 85 0x0000\n", "the drive says SMART is disabled", false, false, false, false},
      {"identify-word 82 0x0000\n", "the drive says it does not support SMART", false, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MakeDrive(std::string("drive 0\nmodel M\nserial S\nfirmware XX01\nsectors48 1000\n"
                          "attribute 0x05 0 90 80 1\nattribute 0x09 12\nthreshold 0x05 10\n") +
              c.description);
    const fs::path folder = dir_ / "drives" / "0";
    for (const auto& [file, bad] :
         {std::pair<const char*, bool>{"thresholds.bin", c.bad_thresholds_checksum},
          {"smart.bin", c.bad_smart_checksum}}) {
      if (!bad) continue;
      std::string page = ReadFile(folder / file);
      page[511] = static_cast<char>(page[511] + 1);
      WriteFile(folder / file, page);
    }
    const fs::path log = dir_ / "commands.log";
    fs::remove(log);
    const Outcome text =
        Orvane("--simulate " + Drives() + " attributes 0", {"ORVANE_SIM_LOG=" + log.string()});
    EXPECT_EQ(text.status, kGood) << text.err;
    std::istringstream lines(text.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 5u) << text.out;
    for (int row : {2, 3}) {
      EXPECT_EQ(rows[row].substr(rows[row].size() - 17), "       -  unknown") << rows[row];
    }
    EXPECT_EQ(rows[4], std::string("Thresholds absent: ") + c.why);
    EXPECT_EQ(ReadFile(log).find(" D1 00 00 4F C2 00 B0") != std::string::npos, c.asked)
        << ReadFile(log);

    const json d =
        Drive(ParseJson(Orvane("--simulate " + Drives() + " attributes 0 --json").out), 0);
    EXPECT_EQ(d["thresholds_absent"], c.why);
    ASSERT_EQ(d["attributes"].size(), 2u);
    for (const json& a : d["attributes"]) {
      EXPECT_EQ(a["threshold"], nullptr);
      EXPECT_EQ(a["when_failed"], nullptr);
    }
    // The report's JSON the same (a drive the library does not support
    // needs --all); it sends no SMART command the drive says it does not
    // answer, and has no table then.
    const json report = Drive(ParseJson(Orvane("--simulate " + Drives() + " --all --json").out), 0);
    if (c.smart_answered) {
      EXPECT_EQ(report["thresholds_absent"], c.why);
    } else {
      EXPECT_FALSE(report.contains("attributes")) << report.dump();
    }
  }
}

// The real dumps (tests/fixtures/realdrives, README.txt there) against
// smartctl 7.3's reading of the same replay: each attribute's threshold and
// when it failed as smartctl prints them (smartctl73_thresholds.txt, from
// its -a output). smartctl lists the entries after an empty one too, where
// the table ends for the library: only a table that stops at an empty
// entry may be shorter.
TEST_F(CliTest, RealDumpsThresholdsAsSmartctlReadsThem) {
  const fs::path fixtures = fs::path(ORVANE_FIXTURES_DIR) / "realdrives";
  std::ifstream expected(fixtures / "smartctl73_thresholds.txt");
  int drives = 0;
  for (std::string line; std::getline(expected, line);) {
    const std::string name = line.substr(0, line.find('|'));
    SCOPED_TRACE(name);
    ++drives;
    std::vector<std::string> want;
    std::istringstream fields(line.substr(line.find('|') + 1));
    for (std::string f; fields >> f;) want.push_back(f);

    const fs::path folder = dir_ / "drives" / "0";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(fixtures / (name + ".identify.bin"), folder / "identify.bin");
    fs::copy_file(fixtures / (name + ".smartdata.bin"), folder / "smart.bin");
    fs::copy_file(fixtures / (name + ".thresholds.bin"), folder / "thresholds.bin");

    const Outcome text = Orvane("--simulate " + Drives() + " attributes 0");
    std::istringstream rows(text.out);
    std::vector<std::string> got;
    std::string row;
    std::getline(rows, row);  // the drive
    std::getline(rows, row);  // the header
    while (std::getline(rows, row)) {
      std::istringstream cells(row);
      std::vector<std::string> cell;
      for (std::string c; cells >> c;) cell.push_back(c);
      ASSERT_EQ(cell.size(), 10u) << row;
      got.push_back(cell[0] + ":" + cell[8] + ":" + cell[9]);
    }
    const json table = Drive(
        ParseJson(Orvane("--simulate " + Drives() + " attributes 0 --json").out), 0)["attributes"];
    ASSERT_EQ(table.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::string when = table[i]["when_failed"] == "now"    ? "FAILING_NOW"
                               : table[i]["when_failed"] == "past" ? "In_the_past"
                                                                   : "-";
      EXPECT_EQ(got[i], table[i]["id"].dump() + ":" + table[i]["threshold"].dump() + ":" + when);
    }
    ASSERT_LE(got.size(), want.size());
    EXPECT_EQ(got, std::vector<std::string>(want.begin(), want.begin() + got.size()));
    if (got.size() < want.size()) {
      const std::string smart = ReadFile(folder / "smart.bin");
      EXPECT_EQ(smart[2 + 12 * got.size()], 0) << "the table ends at an empty entry";
    }
  }
  EXPECT_EQ(drives, 19);
}

}  // namespace
}  // namespace orvane::cli_test
