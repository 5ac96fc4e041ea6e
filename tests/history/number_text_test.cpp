// The history file's value texts, the same whatever the host's locale.
#include "text/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <vector>

#include "support/test_locale.h"

namespace orvane::text {
namespace {

TEST(NumberText, Formats) {
  EXPECT_EQ(FormatInt(0), "0");
  // Written as a difference because 2147483648 does not fit an int, so negating that literal would
  // give a wider type.
  EXPECT_EQ(FormatInt(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(FormatStamp(63'049'365'674), "63049365674");
  EXPECT_EQ(FormatStamp(-1), "18446744073709551615");  // "%llu" of the bits
  EXPECT_EQ(FormatWhole(1000.0), "1000");
  EXPECT_EQ(FormatWhole(250.5), "250");  // an exact tie rounds to even
  // Together with 250.5 this tells ties-to-even from rounding half up, which would give 251 there,
  // and from truncation, which would give 251 here.
  EXPECT_EQ(FormatWhole(251.5), "252");
  EXPECT_EQ(FormatWhole(0.49), "0");
  EXPECT_EQ(FormatWhole(-2.0), "-2");
  // Beyond the 64-bit integers, so the text cannot come from a cast to one.
  EXPECT_EQ(FormatWhole(1e20), "100000000000000000000");
  EXPECT_EQ(FormatWhole(std::numeric_limits<double>::max()).size(), 309u);
  EXPECT_EQ(FormatSixDecimals(2592000.0), "2592000.000000");
  // The decimal has no exact double; the stored value lies just below the tie, so the last digit
  // stays 6.
  EXPECT_EQ(FormatSixDecimals(0.1234565), "0.123456");
}

TEST(NumberText, FormatsIgnoreTheLocale) {
  // A host's locale with a decimal comma (support/test_locale.h).
  testing::CommaLocale locale;
  ORVANE_REQUIRE_COMMA_LOCALE(locale);
  EXPECT_EQ(FormatSixDecimals(1.5), "1.500000");
  EXPECT_EQ(FormatWhole(250.5), "250");
  EXPECT_EQ(ParseDouble("1.5"), 1.5);
  // Parsing stops at the comma even where the locale would read 1.5.
  EXPECT_EQ(ParseDouble("1,5"), 1.0);
}

TEST(NumberText, Atoi64) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  // Leading blanks and one sign are accepted, then digits up to the first other character; without
  // a digit right after the sign the value is 0.
  const std::vector<Case> cases = {
      {"63049365674", 63'049'365'674},
      {"", 0},
      {"0", 0},
      {"  \t42", 42},
      {"-17", -17},
      {"+5", 5},
      {"12abc", 12},
      {"abc", 0},
      {"- 5", 0},
      {"18446744073709551615", std::numeric_limits<std::int64_t>::max()},  // saturates
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
      {"1.9e3", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt64(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumberText, Atof) {
  struct Case {
    const char* text;
    double value;
  };
  // Hexadecimal forms count too: 0x1p4 is 1 times 2 to the 4th, 16. A bare 0x yields only its
  // zero, and 1e-400 underflows to 0.
  const std::vector<Case> cases = {
      {"1000", 1000.0}, {"", 0.0},       {"  2.5", 2.5},  {"-3", -3.0},
      {"+4", 4.0},      {"1e3", 1000.0}, {"12abc", 12.0}, {"x", 0.0},
      {".5", 0.5},      {"7.", 7.0},     {"0x10", 16.0},  {"0x1p4", 16.0},
      {"+-1", 0.0},     {"1e-400", 0.0}, {"0x", 0.0},     {"1,5", 1.0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDouble(c.text), c.value) << '"' << c.text << '"';
  EXPECT_TRUE(std::isinf(ParseDouble("1e400")));
  // isinf accepts either sign, so the sign is checked apart.
  EXPECT_GT(ParseDouble("1e400"), 0);
  EXPECT_TRUE(std::isinf(ParseDouble("-inf")));
  EXPECT_TRUE(std::isinf(ParseDouble("Infinity")));
  // NaN equals nothing, itself included, so an equality check could not pass.
  EXPECT_TRUE(std::isnan(ParseDouble("nan")));
}

TEST(NumberText, Truncation) {
  EXPECT_EQ(TruncateToInt32(47'122'560.9), 47'122'560);
  EXPECT_EQ(TruncateToInt32(-1.9), -1);
  // The range applies after the fraction is dropped: this still fits, while 2147483648.0 does not
  // and gives INT32_MIN, as NaN does.
  EXPECT_EQ(TruncateToInt32(2147483647.9), 2147483647);
  EXPECT_EQ(TruncateToInt32(2147483648.0), INT32_MIN);
  EXPECT_EQ(TruncateToInt32(-2147483648.9), INT32_MIN);
  EXPECT_EQ(TruncateToInt32(std::nan("")), INT32_MIN);
  EXPECT_EQ(TruncateToInt64(-2.0), -2);
  EXPECT_EQ(static_cast<std::uint64_t>(TruncateToInt64(-2.0)), 18446744073709551614ull);
  // 1e19 would fit an unsigned 64-bit integer but exceeds the signed maximum of about 9.22e18.
  EXPECT_EQ(TruncateToInt64(1e19), INT64_MIN);
  EXPECT_EQ(TruncateToInt64(std::numeric_limits<double>::infinity()), INT64_MIN);
}

}  // namespace
}  // namespace orvane::text
