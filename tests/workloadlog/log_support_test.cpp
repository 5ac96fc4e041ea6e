// The support check and the raw log page, through the exports.
#include <gtest/gtest.h>

#include <vector>

#include "orvane/orvane.h"
#include "workloadlog/vantrel_test.h"

namespace orvane {
namespace {

// Checks the two exports that use the log without summing it: the support check, which reads log
// 0x80 page 0 and accepts version 1 or 2, and the raw read, which copies one 512-byte page to the
// caller. The tests set a drive's pages or faults, call the export, and compare the result and, in
// places, the command bytes the simulated drive recorded.
class LogSupportTest : public testing::VantrelTest {};

TEST_F(LogSupportTest, SupportCheckReadsTheVersionByteOfPageZero) {
  const struct {
    std::uint8_t version;
    bool valid;
    OrvaneBool expected;
  } cases[] = {
      {1, true, 1},  {2, true, 1}, {1, false, 1},
      {2, false, 1},  // the valid byte is not looked at
      {0, true, 0},  {3, true, 0}, {0xFF, true, 0},
  };
  for (const auto& c : cases) {
    AddDrive(0, testing::IdentifyPageBuilder().page());
    SetPage(0, "log-80-00",
            vdrive::VantrelPageBuilder(2).Header(c.version, 5).Valid(c.valid).page());
    // Drops the commands recorded so far, so that the count of one below belongs to the support
    // check alone.
    sim_.ClearLogs();
    EXPECT_EQ(IsDeviceSupportVantrel(0), c.expected) << "version " << int{c.version};
    ASSERT_EQ(sim_.commands().size(), 1u);
    const auto& tf = sim_.commands()[0].current.bytes;
    EXPECT_EQ(tf[1], 1);  // one page
    EXPECT_EQ(tf[2], 0x80);
    EXPECT_EQ(tf[3], 0);
  }
}

TEST_F(LogSupportTest, SupportCheckIsFalseWhenThePageCannotBeRead) {
  AddDrive(0, testing::IdentifyPageBuilder().page());  // no log pages: aborted
  EXPECT_EQ(IsDeviceSupportVantrel(0), 0);
  EXPECT_EQ(IsDeviceSupportVantrel(5), 0);  // no drive
  // A page that is the transport's 0xCF sentinel and zeros counts as not
  // delivered.
  std::vector<std::uint8_t> sentinel(512, 0);
  sentinel[0] = 0xCF;
  SetPage(0, "log-80-00", sentinel);
  EXPECT_EQ(IsDeviceSupportVantrel(0), 0);
  // This log has version 1 and would pass the check, so the fault set next is what makes the
  // result false.
  SetLog(0, testing::VantrelLogBuilder(1));
  SetFaults(0, "log 80 00 error 0x04\n");
  EXPECT_EQ(IsDeviceSupportVantrel(0), 0);
}

TEST_F(LogSupportTest, RawPageTakesTheLowBytesOfAddressAndPage) {
  AddDrive(0, testing::IdentifyPageBuilder().page());
  std::vector<std::uint8_t> page(512);
  for (int i = 0; i < 512; ++i) page[i] = static_cast<std::uint8_t>(i * 3);
  SetPage(0, "log-80-00", page);
  SetPage(0, "log-00-00", std::vector<std::uint8_t>(512, 0x11));
  // Each pair reduces to log 0x80, page 0 in its low bytes: 0x7F80 gives 0x80, and both 256 and
  // 0x1200 give 0.
  const struct {
    std::int32_t address, page;
  } cases[] = {{0x80, 0}, {0x180, 0}, {0x80, 256}, {0x7F80, 0x1200}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(512, 0xEE);
    sim_.ClearLogs();
    EXPECT_EQ(GetDeviceVantrel(0, c.address, c.page, out.data()), 1);
    EXPECT_EQ(out, page);
    ASSERT_EQ(sim_.commands().size(), 1u);
    const auto& tf = sim_.commands()[0].current.bytes;
    EXPECT_EQ(tf[2], 0x80);
    EXPECT_EQ(tf[3], 0);
    EXPECT_EQ(tf[4], 0);  // the page number's high byte is never sent
  }
  std::vector<std::uint8_t> out(512, 0xEE);
  EXPECT_EQ(GetDeviceVantrel(0, 0, 0, out.data()), 1);  // any log can be read
  EXPECT_EQ(out, std::vector<std::uint8_t>(512, 0x11));
}

TEST_F(LogSupportTest, FailedRawReadLeavesTheDestination) {
  AddDrive(0, testing::IdentifyPageBuilder().page());
  SetPage(0, "log-80-01", std::vector<std::uint8_t>(512, 0x22));
  SetFaults(0, "log 80 01 short 4\n");
  // Page 0 was never set, page 1 is cut short by the fault, and drive 9 does not exist. The 0xEE
  // fill must survive in each case, so a partly delivered page may not reach the caller either.
  for (auto [drive, page] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{9, 0}}) {
    std::vector<std::uint8_t> out(512, 0xEE);
    EXPECT_EQ(GetDeviceVantrel(drive, 0x80, page, out.data()), 0);
    EXPECT_EQ(out, std::vector<std::uint8_t>(512, 0xEE));
  }
  EXPECT_EQ(GetDeviceVantrel(0, 0x80, 1, nullptr), 0);
}

}  // namespace
}  // namespace orvane
