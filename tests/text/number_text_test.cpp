// Numbers as text in the C locale's form, whatever the host's locale.
#include "text/number_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/orvane.h"
#include "support/sim_test.h"
#include "support/test_locale.h"

namespace orvane::text {
namespace {

// Runs one set of exact-text checks on FormatFixed twice, in the starting locale and again with a
// comma locale requested, then checks that GetDeviceCapacity keeps its point too.
std::string Fixed(double value, int decimals, std::size_t size = 64) {
  // Filled with '#' so that the terminator has to come from FormatFixed, not from a zeroed buffer.
  std::vector<char> out(size, '#');
  FormatFixed(value, decimals, out.data(), out.size());
  return out.data();
}

void CheckFormats() {
  EXPECT_EQ(Fixed(238.466796875, 2), "238.47");
  EXPECT_EQ(Fixed(1.125, 2), "1.12");  // an exact tie goes to the even digit
  EXPECT_EQ(Fixed(0.375, 2), "0.38");
  EXPECT_EQ(Fixed(1023.0, 2), "1023.00");
  EXPECT_EQ(Fixed(-2.5, 0), "-2");
  EXPECT_EQ(Fixed(3.14159, 6), "3.141590");
  // 301 integer digits, the point and two decimals make 304, more than the default 64 bytes hold.
  EXPECT_EQ(Fixed(1e300, 2, 400).size(), 304u);
  EXPECT_EQ(Fixed(238.47, 2, 4), "238");  // bounded as snprintf bounds
  char small[4];
  // The return value is the untruncated length, six for "238.47", though only three characters and
  // the terminator fit.
  EXPECT_EQ(FormatFixed(238.47, 2, small, sizeof small), 6u);
}

TEST(FormatFixed, CLocale) { CheckFormats(); }

TEST(FormatFixed, UnderACommaLocale) {
  testing::CommaLocale locale;
  ORVANE_REQUIRE_COMMA_LOCALE(locale);
  CheckFormats();
}

class CapacityUnderLocale : public testing::SimTest {};

TEST_F(CapacityUnderLocale, TheCapacityTextKeepsItsPoint) {
  AddDrive(0, testing::IdentifyPageBuilder().Sectors48(500118192).page());
  testing::CommaLocale locale;
  ORVANE_REQUIRE_COMMA_LOCALE(locale);
  // 500118192 sectors of 512 bytes, divided by 1024^3, give about 238.475.
  EXPECT_STREQ(GetDeviceCapacity(0), "238.47 GB");
  AddDrive(0, testing::IdentifyPageBuilder().Sectors48(3907029168ull).page());
  EXPECT_STREQ(GetDeviceCapacity(0), "1.82 TB");
  // No drive 5 was added, so the text is a zero capacity.
  EXPECT_STREQ(GetDeviceCapacity(5), "0.00 MB");
}

}  // namespace
}  // namespace orvane::text
