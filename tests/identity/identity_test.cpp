// Drive enumeration and the identity exports, through the exports with
// virtual drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "orvane/orvane.h"
#include "support/sim_test.h"

namespace orvane {
namespace {

using testing::IdentifyPageBuilder;
using testing::SmartPageBuilder;

// Each test describes virtual drives with the page builders, installs them through the fixture,
// and then calls the C exports as a host program would. The exports answer from the pages and
// fault lines installed at that moment, so a test can change a drive between two calls and check
// the next answer. Text results point into buffers that later calls overwrite, which is why some
// tests hold several pointers at once and others look past the terminator. The fixture's sim_ also
// records the commands sent, so tests can check how often a drive was asked as well as what was
// returned.
class IdentityTest : public testing::SimTest {};

// The match is the two adjacent capitals SF anywhere in the firmware text, so "X2SF" counts while
// "sf01" and "S F" do not. A drive whose identify request fails is left out without failing the
// enumeration.
TEST_F(IdentityTest, EnumerationListsFirmwareContainingSF) {
  AddDrive(0, IdentifyPageBuilder().Firmware("SF01").page());
  AddDrive(1, IdentifyPageBuilder().Firmware("ABC").page());
  AddDrive(3, IdentifyPageBuilder().Firmware("X2SF").page());
  AddDrive(4, IdentifyPageBuilder().Firmware("sf01").page());   // lower case: no
  AddDrive(5, IdentifyPageBuilder().Firmware("S F").page());    // apart: no
  AddDrive(10, IdentifyPageBuilder().Firmware("SF01").page());  // beyond 9: never
  AddDrive(6, IdentifyPageBuilder().Firmware("SF99").page());
  SetFaults(6, "identify error 0x04\n");  // cannot be read: no
  // The -7 filler shows which entries were written: with two drives found, only list[0] and
  // list[1] may change, and the found indices are packed without gaps (0, 3).
  std::vector<int32_t> list(12, -7);
  EXPECT_EQ(GetTotalDevice(list.data()), 2);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 3);
  EXPECT_EQ(std::vector<int32_t>(list.begin() + 2, list.end()), std::vector<int32_t>(10, -7));
  // A null list yields 0 even though two drives qualify here.
  EXPECT_EQ(GetTotalDevice(nullptr), 0);
}

TEST_F(IdentityTest, EnumerationIdentifiesIndicesZeroToNine) {
  AddDrive(9, IdentifyPageBuilder().Firmware("SF").page());
  int32_t list[10] = {};
  EXPECT_EQ(GetTotalDevice(list), 1);
  EXPECT_EQ(list[0], 9);
  std::vector<int> asked;
  // The command log shows the cost of the scan: the absent indices are tried but get no identify
  // request, and each opened handle is closed again.
  for (const auto& c : sim_.commands()) asked.push_back(c.drive);
  EXPECT_EQ(asked, (std::vector<int>{9}));  // only drives that open receive a command
  EXPECT_EQ(sim_.open_drives(), 0);
}

TEST_F(IdentityTest, CapacityRules) {
  struct Case {
    const char* name;
    IdentifyPageBuilder identify;
    uint64_t bytes;
    const char* text;
  };
  const uint64_t mb = 1ull << 20;
  const std::vector<Case> cases = {
      {"48-bit", IdentifyPageBuilder().Sectors48(500118192), 256060514304ull, "238.47 GB"},
      {"terabytes", IdentifyPageBuilder().Sectors48(3907029168ull), 3907029168ull * 512, "1.82 TB"},
      {"1023 MB", IdentifyPageBuilder().Sectors48(1023 * mb / 512), 1023 * mb, "1023.00 MB"},
      {"1024 MB", IdentifyPageBuilder().Sectors48(1024 * mb / 512), 1024 * mb, "1.00 GB"},
      {"remainder dropped", IdentifyPageBuilder().Sectors48(1024 * mb / 512 - 1), 1024 * mb - 512,
       "1023.00 MB"},
      {"1048575 MB rounds to 1024.00 GB", IdentifyPageBuilder().Sectors48(1048575 * (mb / 512)),
       1048575 * mb, "1024.00 GB"},
      {"1048576 MB", IdentifyPageBuilder().Sectors48(1048576 * (mb / 512)), 1048576 * mb,
       "1.00 TB"},
      {"a tie rounds to even", IdentifyPageBuilder().Sectors48(1152 * (mb / 512)), 1152 * mb,
       "1.12 GB"},
      {"28-bit", IdentifyPageBuilder().Sectors28((1u << 28) - 1), ((1ull << 28) - 1) * 512,
       "128.00 GB"},
      {"48-bit flag wins over the 28-bit count", IdentifyPageBuilder().Sectors28(1000).Sectors48(0),
       0, "0.00 MB"},
      {"64-bit sector count wraps", IdentifyPageBuilder().Sectors48(1ull << 55), 0, "0.00 MB"},
      {"small", IdentifyPageBuilder().Sectors28(2048), 1048576, "1.00 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drive 0 is described anew for each case, so an answer remembered from the case before would
    // fail here.
    AddDrive(0, c.identify.page());
    EXPECT_EQ(GetDeviceCapacity_Byte(0), c.bytes);
    EXPECT_STREQ(GetDeviceCapacity(0), c.text);
  }
  // Drive 4 was never added. A capacity query has no separate failure value: it reads as zero
  // bytes and "0.00 MB", where the name exports return an empty text.
  EXPECT_EQ(GetDeviceCapacity_Byte(4), 0u);
  EXPECT_STREQ(GetDeviceCapacity(4), "0.00 MB");
}

// Outer spaces are cut and inner ones kept, as in "SFD1 0". The 20-character serial fills its
// field completely, so its terminator has to come from the export's buffer and not from the page.
TEST_F(IdentityTest, TextsOfAPresentAndAnAbsentDrive) {
  AddDrive(2, IdentifyPageBuilder()
                  .Model("  Orvane SSD 480GB")
                  .Serial("ABCDEFGHIJKLMNOPQRST")
                  .Firmware("SFD1 0")
                  .page());
  SetPage(2, "smart", SmartPageBuilder().Version('2', '1').page());
  EXPECT_STREQ(GetDeviceModelName(2), "Orvane SSD 480GB");
  EXPECT_STREQ(GetDeviceSerialNumber(2), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_STREQ(GetDeviceFirmwareRevision(2), "SFD1 0");
  EXPECT_STREQ(GetSMARTVersion(2), "2.1");

  for (int32_t absent : {0, -1, 99}) {
    EXPECT_STREQ(GetDeviceModelName(absent), "");
    EXPECT_STREQ(GetDeviceSerialNumber(absent), "");
    EXPECT_STREQ(GetDeviceFirmwareRevision(absent), "");
    EXPECT_STREQ(GetSMARTVersion(absent), "");
  }
  // The fault hits only the SMART request, so the version becomes empty while the model, which
  // comes from the identify page, is still answered.
  SetFaults(2, "smart error 0x04\n");
  EXPECT_STREQ(GetSMARTVersion(2), "");
  EXPECT_STREQ(GetDeviceModelName(2), "Orvane SSD 480GB");
}

// The version is built as first character, dot, second character, and read as a C string. A zero
// first character therefore hides the dot too, while a zero second one leaves "3.". Bytes above
// ASCII pass through unchanged.
TEST_F(IdentityTest, SmartVersionTextStopsAtAZeroByte) {
  AddDrive(0, IdentifyPageBuilder().page());
  SetPage(0, "smart", SmartPageBuilder().Version('\0', '1').page());
  EXPECT_STREQ(GetSMARTVersion(0), "");
  SetPage(0, "smart", SmartPageBuilder().Version('3', '\0').page());
  EXPECT_STREQ(GetSMARTVersion(0), "3.");
  SetPage(0, "smart", SmartPageBuilder().Version('\xC3', 'x').page());
  EXPECT_STREQ(GetSMARTVersion(0), "\xC3.x");
}

TEST_F(IdentityTest, ModelOfSpacesIsEmptyNotAFailure) {
  AddDrive(0, IdentifyPageBuilder().Model("").Serial("S1").page());
  const char* model = GetDeviceModelName(0);
  EXPECT_STREQ(model, "");
  // 41 is the 40-byte model field plus its terminator. The serial read afterwards shows that the
  // identify page was readable, so the empty model is a real answer.
  for (int i = 0; i < 41; ++i) EXPECT_EQ(model[i], '\0') << i;
  EXPECT_STREQ(GetDeviceSerialNumber(0), "S1");
}

// Cutting leading spaces moves the text to the left. For "  Model X" a plain move by two places
// would leave the last two characters standing behind the new end, so the rest of the buffer must
// be zero.
TEST_F(IdentityTest, LeadingSpacesLeaveNothingBehindTheText) {
  AddDrive(0, IdentifyPageBuilder().Model("  Model X").Serial(" S1").Firmware(" SF1").page());
  // All three pointers are held before any is checked, which works only because each export has a
  // buffer of its own. The sizes are the 40, 20 and 8 byte fields plus a terminator.
  const struct {
    const char* text;
    const char* expected;
    int size;
  } texts[] = {{GetDeviceModelName(0), "Model X", 41},
               {GetDeviceSerialNumber(0), "S1", 21},
               {GetDeviceFirmwareRevision(0), "SF1", 9}};
  for (const auto& t : texts) {
    SCOPED_TRACE(t.expected);
    EXPECT_STREQ(t.text, t.expected);
    for (int i = static_cast<int>(std::strlen(t.expected)); i < t.size; ++i) {
      EXPECT_EQ(t.text[i], '\0') << i;
    }
  }
}

TEST_F(IdentityTest, ARequestFailingWithoutACodeIsAFailure) {
  // The OS may give no error code for a request it did not deliver.
  AddDrive(0, IdentifyPageBuilder().Firmware("SF01").page());
  SetPage(0, "smart", SmartPageBuilder().page());
  // The requests fail with error code 0, so success has to be judged from the request's result and
  // not from the code.
  SetFaults(0, "identify request-fail 0\nsmart request-fail 0\n");
  std::uint8_t page[512];
  std::fill(std::begin(page), std::end(page), 0x5A);
  EXPECT_EQ(GetDeviceIDTable(0, page), 0);
  EXPECT_EQ(GetDeviceSMART(0, page), 0);
  EXPECT_EQ(page[0], 0x5A);
  // The status tells the two failures apart: -1 when identify fails, and -123 below, once only the
  // SMART request fails.
  EXPECT_EQ(GetDeviceStatus(0), -1);
  int32_t list[10];
  EXPECT_EQ(GetTotalDevice(list), 0);
  EXPECT_STREQ(GetDeviceModelName(0), "");
  SetFaults(0, "smart request-fail 0\n");
  EXPECT_EQ(GetDeviceStatus(0), -123);
}

// A caller's pointer stays the same across calls, but its content belongs to the latest call of
// that export, whichever drive it named. Even the failed query for drive 7 clears the text.
TEST_F(IdentityTest, EachTextExportOwnsOneBuffer) {
  AddDrive(0, IdentifyPageBuilder().Model("First Model").Serial("AAAAAAAAAAAAAAAAAAAA").page());
  AddDrive(1, IdentifyPageBuilder().Model("M2").Serial("B").page());
  const char* model = GetDeviceModelName(0);
  const char* serial = GetDeviceSerialNumber(0);
  EXPECT_EQ(GetDeviceModelName(1), model);  // same address, content replaced
  EXPECT_STREQ(model, "M2");
  for (int i = 2; i < 41; ++i) EXPECT_EQ(model[i], '\0') << i;  // cleared behind the text
  EXPECT_STREQ(serial, "AAAAAAAAAAAAAAAAAAAA");  // another export's buffer is untouched
  EXPECT_EQ(GetDeviceSerialNumber(1), serial);
  EXPECT_STREQ(serial, "B");
  EXPECT_EQ(GetDeviceModelName(7), model);
  EXPECT_STREQ(model, "");
  EXPECT_EQ(GetDeviceCapacity(0), GetDeviceCapacity(1));
}

// Four queries make four commands in total: nothing is cached between calls, and neither capacity
// export asks the drive twice.
TEST_F(IdentityTest, EachQueryIssuesOneCommand) {
  AddDrive(0, IdentifyPageBuilder().Sectors48(1000).page());
  SetPage(0, "smart", SmartPageBuilder().page());
  GetDeviceModelName(0);
  GetDeviceCapacity_Byte(0);
  GetDeviceCapacity(0);
  GetSMARTVersion(0);
  EXPECT_EQ(sim_.commands().size(), 4u);
}

}  // namespace
}  // namespace orvane
