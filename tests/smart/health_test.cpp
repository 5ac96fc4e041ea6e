// The health verdict: HealthStatusCalculate's rules and boundaries, and
// GetDeviceStatus over virtual drives.
#include <gtest/gtest.h>

#include <vector>

#include "orvane/orvane.h"
#include "support/sim_test.h"

namespace orvane {
namespace {

using testing::IdentifyPageBuilder;
using testing::SmartPageBuilder;

struct Inputs {
  uint16_t limit = 0, base = 0, current = 0;
  const char* firmware = "SF00";
  const char* version = "1.0";
  uint64_t bad = 0, erase = 0, protect = 0;
  int32_t rating = 3000;
};

int32_t Verdict(const Inputs& in) {
  const auto page =
      SmartPageBuilder().BadBlockLimit(in.limit).BaseCount(in.base).CurrentCount(in.current).page();
  return HealthStatusCalculate(page.data(), in.firmware, in.version, in.bad, in.erase, in.protect,
                               in.rating);
}

TEST(HealthStatusCalculate, RulesAndBoundaries) {
  struct Case {
    const char* name;
    Inputs in;
    int32_t verdict;
  };
  // The ratio fields say bad (1 of 100) and the bad-block fields say good
  // (0 of 10) wherever a case is about which rule is chosen.
  const std::vector<Case> cases = {
      {"version 2.0 takes the bad-block rule over SFD", {10, 100, 1, "XSFD", "2.0"}, 0},
      {"version 2.1 takes the bad-block rule over SFD", {10, 100, 1, "XSFD", "2.1"}, 0},
      {"S, F, D apart: bad-block rule", {10, 100, 1, "SxFD", "1.0"}, 0},
      {"sfd in lower case: bad-block rule", {10, 100, 1, "sfd1", "1.0"}, 0},
      {"SFD anywhere: ratio rule", {10, 100, 1, "A1SFD", "2.2"}, 2},
      {"SFD with an empty version: ratio rule", {10, 100, 1, "SFD", ""}, 2},
      {"version 2.10 is not 2.1", {10, 100, 1, "SFD", "2.10"}, 2},

      {"3 of 10 bad blocks: 70", {.limit = 10, .bad = 3}, 0},
      {"70 of 100: 30.000002 lies above 30", {.limit = 100, .bad = 70}, 0},
      {"70 of 100 with the erase count over its limit", {.limit = 100, .bad = 70, .erase = 2851}, 1},
      {"71 of 100: 29", {.limit = 100, .bad = 71}, 1},
      {"90 of 100: 10.000002 lies above 10", {.limit = 100, .bad = 90}, 1},
      {"91 of 100: 9", {.limit = 100, .bad = 91}, 2},
      {"10 of 10: 0", {.limit = 10, .bad = 10}, 2},
      {"11 of 10: negative, taken as 0", {.limit = 10, .bad = 11}, 2},
      {"limit 0: 100", {.limit = 0, .bad = 5000}, 0},
      {"2^31 bad blocks read as negative: above 100", {.limit = 10, .bad = 1ull << 31}, 2},
      {"2^32 + 3 bad blocks: the low 32 bits", {.limit = 10, .bad = (1ull << 32) + 3}, 0},

      {"ratio 30 of 100: 30.000002", {.base = 100, .current = 30, .firmware = "SFD"}, 0},
      {"ratio 10 of 100: exactly 10", {.base = 100, .current = 10, .firmware = "SFD"}, 2},
      {"ratio 11 of 100", {.base = 100, .current = 11, .firmware = "SFD"}, 1},
      {"ratio current above base: 100", {.base = 100, .current = 101, .firmware = "SFD"}, 0},
      {"ratio base 0: 100", {.base = 0, .current = 0, .firmware = "SFD"}, 0},

      {"erase count at its limit 2850", {.erase = 2850, .rating = 3000}, 0},
      {"erase count over its limit", {.erase = 2851, .rating = 3000}, 1},
      {"rating 0: any erase count is over", {.erase = 1, .rating = 0}, 1},
      {"rating -1: the limit truncates to 0", {.erase = 1, .rating = -1}, 1},
      {"negative limit acts as at least 2^63", {.erase = 1ull << 62, .rating = -1000}, 0},
      {"negative limit, sign-extended", {.erase = ~0ull, .rating = -1000}, 1},
      {"rating 999: limit 949", {.erase = 950, .rating = 999}, 1},

      {"protect mode 7 forces bad", {.protect = 7}, 2},
      {"protect mode 7 + 2^32 does not", {.protect = 7 + (1ull << 32)}, 0},
      {"protect mode 6", {.protect = 6}, 0},
  };
  for (const Case& c : cases) {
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
  SetPage(0, "smart", SmartPageBuilder().Attribute(0xA4, 2000).Attribute(0xA4, 851)
                          .PeCycleField(30).BadBlockLimit(10).Attribute(0xA6, 1).page());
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
