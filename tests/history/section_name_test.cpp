// The section of a drive in the history file: its serial number text, safe to
// write as a section name.
#include "history/section_name.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::history {
namespace {

TEST(SerialNumberSection, ControlCharactersBecomeUnderscores) {
  const struct {
    std::string serial;
    std::string section;
  } cases[] = {
      {"S3Z9NB0K123456", "S3Z9NB0K123456"},
      {"", ""},
      {"AB\r\n[Evil]", "AB__[Evil]"},
      {std::string("A\0B", 3), "A_B"},
      {"\x01\x1f\x20\x7e\x7f", "__ ~_"},
      {"\x80\xff", "\x80\xff"},  // bytes above 0x7F are kept as the drive sent them
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SerialNumberSection(c.serial), c.section);
  }
}

}  // namespace
}  // namespace orvane::history
