// The health verdict: HealthStatusCalculate's rules and boundaries, and
// GetDeviceStatus over virtual drives.
#include <gtest/gtest.h>

#include "orvane/orvane.h"
#include "smart/health_cases.h"
#include "support/sim_test.h"

namespace orvane {
namespace {

using testing::IdentifyPageBuilder;
using testing::SmartPageBuilder;

using health_cases::Inputs;

int32_t Verdict(const Inputs& in) {
  const auto page =
      SmartPageBuilder().BadBlockLimit(in.limit).BaseCount(in.base).CurrentCount(in.current).page();
  return HealthStatusCalculate(page.data(), in.firmware, in.version, in.bad, in.erase, in.protect,
                               in.rating);
}

TEST(HealthStatusCalculate, RulesAndBoundaries) {
  for (const health_cases::Case& c : health_cases::kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Verdict(c.in), c.verdict);
  }
}

TEST(HealthStatusCalculate, NullArgumentsReadAsEmpty) {
  EXPECT_EQ(HealthStatusCalculate(nullptr, nullptr, nullptr, 5, 0, 0, 3000), 0);
  EXPECT_EQ(HealthStatusCalculate(nullptr, "SFD", nullptr, 0, 0, 7, 3000), 2);
}

class DeviceStatusTest : public testing::SimTest {};

TEST_F(DeviceStatusTest, VerdictFromTheDrive) {
  AddDrive(0, IdentifyPageBuilder().Firmware("SF10").page());
  // A P/E field of 30 is a rating of 3000: 2851 erases are over its limit.
  SetPage(0, "smart",
          SmartPageBuilder()
              .Attribute(0xA4, 2000)
              .Attribute(0xA4, 851)
              .PeCycleField(30)
              .BadBlockLimit(10)
              .Attribute(0xA6, 1)
              .page());
  EXPECT_EQ(GetDeviceStatus(0), 1);
  SetPage(0, "smart", SmartPageBuilder().Attribute(0xA4, 2850).PeCycleField(30).page());
  EXPECT_EQ(GetDeviceStatus(0), 0);
  SetPage(0, "smart", SmartPageBuilder().Attribute(0xA7, 7).page());
  EXPECT_EQ(GetDeviceStatus(0), 2);
  SetPage(0, "smart", SmartPageBuilder().page());  // empty table: health alone
  EXPECT_EQ(GetDeviceStatus(0), 0);
}

TEST_F(DeviceStatusTest, RuleFromFirmwareAndVersion) {
  AddDrive(0, IdentifyPageBuilder().Firmware("SFD0").page());
  SetPage(0, "smart", SmartPageBuilder().BaseCount(100).CurrentCount(5).Version('1', '0').page());
  EXPECT_EQ(GetDeviceStatus(0), 2);  // ratio rule: 5
  SetPage(0, "smart", SmartPageBuilder().BaseCount(100).CurrentCount(5).Version('2', '1').page());
  EXPECT_EQ(GetDeviceStatus(0), 0);  // bad-block rule with limit 0: 100
}

TEST_F(DeviceStatusTest, BadBlocksAreSummedExactly) {
  AddDrive(0, IdentifyPageBuilder().Firmware("SF10").page());
  // 2^53 + 1 in 64-bit integers keeps its low bit: 1 bad block of limit 1,
  // where a sum in doubles would have lost it.
  SetPage(0, "smart", SmartPageBuilder().Attribute(0xA6, (1ull << 53) + 1).BadBlockLimit(1).page());
  EXPECT_EQ(GetDeviceStatus(0), 2);
}

TEST_F(DeviceStatusTest, FailedReads) {
  EXPECT_EQ(GetDeviceStatus(0), -1);
  AddDrive(0, IdentifyPageBuilder().Firmware("SF10").page());
  EXPECT_EQ(GetDeviceStatus(0), -123);  // no SMART page: aborted
  SetPage(0, "smart", SmartPageBuilder().page());
  SetFaults(0, "identify error 0x04");
  EXPECT_EQ(GetDeviceStatus(0), -1);
  SetFaults(0, "smart untouched");
  EXPECT_EQ(GetDeviceStatus(0), -123);
}

}  // namespace
}  // namespace orvane
