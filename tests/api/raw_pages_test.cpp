// The raw page exports, as a host calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "orvane/orvane.h"
#include "support/sim_test.h"

namespace orvane {
namespace {

// Keeps the pages drive 0 was given, so a test can compare what an export returns with them byte
// for byte. Only index 0 gets a drive, which makes index 3 a missing one.
class RawPagesTest : public testing::SimTest {
 protected:
  void SetUp() override {
    identify_ =
        testing::IdentifyPageBuilder().Model("Model X").Serial("S123").Firmware("SF01").page();
    smart_ = testing::SmartPageBuilder().Attribute(9, 1234).Version('2', '1').page();
    AddDrive(0, identify_);
    SetPage(0, "smart", smart_);
  }
  testing::Page identify_, smart_;
};

TEST_F(RawPagesTest, PresentDriveGivesThePageByteForByte) {
  // Filled with 0xEE so that a call returning 1 without writing fails the comparison. By the
  // second call the buffer holds the identify page, so a stale result shows there too.
  std::vector<std::uint8_t> page(512, 0xEE);
  ASSERT_EQ(GetDeviceIDTable(0, page.data()), 1);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), identify_.begin()));
  ASSERT_EQ(GetDeviceSMART(0, page.data()), 1);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), smart_.begin()));
}

TEST_F(RawPagesTest, FailureLeavesTheBufferAsItWas) {
  SetFaults(0, "smart error 0x04\n");
  std::vector<std::uint8_t> page(512, 0xEE);
  const std::vector<std::uint8_t> before = page;
  EXPECT_EQ(GetDeviceIDTable(3, page.data()), 0);  // no drive
  EXPECT_EQ(GetDeviceSMART(3, page.data()), 0);
  EXPECT_EQ(GetDeviceIDTable(-1, page.data()), 0);
  EXPECT_EQ(GetDeviceSMART(0, page.data()), 0);  // the drive aborts
  // One comparison covers all four failed calls, so a partial write by one of them shows here.
  EXPECT_EQ(page, before);
}

TEST(SmokeTest, PrintsOneLineAndFillsItsArguments) {
  // The start values differ from the expected ones, so each must really be written.
  int32_t value = -1;
  uint8_t bytes[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ::testing::internal::CaptureStdout();
  TESTSMARTDLL(&value, bytes);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "printf from Orvane.dll\n");
  EXPECT_EQ(value, 2);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace orvane
