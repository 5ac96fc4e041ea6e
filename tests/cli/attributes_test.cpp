// orvane attributes: a drive's SMART attribute table.
#include <gtest/gtest.h>

#include <string>

#include "cli_fixture.h"
#include "vdrive/page_builder.h"

namespace orvane::cli_test {
namespace {

// The attribute table as smartctl -A shows it, decoded from the SMART page.
TEST_F(CliTest, AttributeTable) {
  // The SF in the firmware revision makes the drive supported; without it the plain report at the
  // end, run without --all, would leave the drive out.
  MakeDrive("drive 0\nmodel M\nserial S\nfirmware SF01\nsectors48 1000\n");
  orvane::vdrive::SmartPageBuilder smart;
  // The table starts at byte 2 with 12 bytes an entry, flags at +1 and worst value at +4, so 2 +
  // 12 + 1 is the second entry's flags.
  smart.Attribute(9, 0x0102030405, 98)
      .Byte(2 + 1, 0x32)  // flags of the first entry
      .Byte(2 + 4, 97)    // its worst value
      .Attribute(0xC2, 0x00140026)
      .Byte(2 + 12 + 1, 0x22)
      .Attribute(0xEE, 0x11223344556677)
      .AttributeAt(4, 0x05, 7);  // after the empty entry 3: not in the table
  const auto& page = smart.page();
  // MakeDrive must come first: it creates the folder, which an output stream would not. The
  // explicit size keeps the page's zero bytes.
  WriteFile(dir_ / "drives" / "0" / "smart.bin",
            std::string(reinterpret_cast<const char*>(page.data()), page.size()));
  const Outcome run = Orvane("--simulate " + Drives() + " attributes /dev/sda");
  EXPECT_EQ(run.status, kGood) << run.err;
  // RAW_VALUE is the low six of the seven raw bytes: 0x11223344556677 prints as 0x223344556677,
  // 37603585123959. Flags 0x32 have bits 1, 4 and 5 set, giving O, C and K.
  EXPECT_EQ(run.out, "Drive 0 (" + (dir_ / "drives" / "0").string() + "): SMART attributes\n" +
                         " ID  ATTRIBUTE_NAME                  FLAGS      HEX  VALUE    WORST"
                         "         RAW_VALUE  RAW_BYTES\n"
                         "  9  Power_On_Hours                  -O--CK  0x0032     98       97"
                         "        4328719365  00000102030405\n"
                         "194  Temperature_Celsius             -O---K  0x0022    100      100"
                         "           1310758  00000000140026\n"
                         "238  Unknown_Attribute               ------  0x0000    100      100"
                         "    37603585123959  11223344556677\n");
  const json doc = ParseJson(Orvane("--simulate " + Drives() + " attributes 0 --json").out);
  // A reference into doc, so doc has to outlive it.
  const json& table = Drive(doc, 0)["attributes"];
  // Fatal, because table[2] below is not bounds-checked.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[2], json({{"id", 238},
                            {"name", "Unknown_Attribute"},
                            {"flags", 0},
                            {"flag_letters", "------"},
                            {"current", 100},
                            {"worst", 100},
                            {"raw", 0x223344556677ull},
                            {"raw_56", 0x11223344556677ull},
                            {"raw_bytes", "11223344556677"}}));
  // The report's JSON carries the table of every drive.
  const json report = ParseJson(Orvane("--simulate " + Drives() + " --json").out);
  EXPECT_EQ(Drive(report, 0)["attributes"], table);
  // Only drive 0 was built, so index 3 names no drive.
  EXPECT_EQ(Orvane("--simulate " + Drives() + " attributes 3").status, kDriveFailed);
}

}  // namespace
}  // namespace orvane::cli_test
