// ATA character fields, the attribute table walk, the raw-value rule, what
// IDENTIFY says the drive answers, and the attributes against their
// thresholds.
#include "ata/pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ata/standard_pages.h"
#include "vdrive/page_builder.h"

namespace orvane::ata {
namespace {

// Converts into a buffer of 2 * words + 1 bytes filled with '#' before, and
// checks that every byte after the text is 0.
std::string Convert(const std::vector<std::uint8_t>& field, std::int32_t words) {
  // Two characters per word plus the terminator. A negative count is taken as 0 before the cast,
  // since std::size_t would turn it into a huge size.
  std::vector<char> dest(2 * static_cast<std::size_t>(words > 0 ? words : 0) + 1, '#');
  AtaStringToText(dest.data(), field.data(), words);
  // Reading as a C string stops at the first zero, so the loop below starts at the terminator
  // itself and runs to the end of the buffer.
  const std::string text = dest.data();
  for (std::size_t i = text.size(); i < dest.size(); ++i) {
    EXPECT_EQ(dest[i], '\0') << "stale byte " << i << " after \"" << text << "\"";
  }
  return text;
}

// A field of `chars` characters holding text in ATA order (pairs swapped).
std::vector<std::uint8_t> AtaField(const std::string& text, std::size_t chars) {
  // Characters the text does not reach stay spaces, the padding of ATA strings. The field length
  // must be even, because i ^ 1 on the last index of an odd field would point past its end.
  std::vector<std::uint8_t> field(chars, ' ');
  // i ^ 1 swaps the places within a pair: characters 0, 1, 2, 3 are stored at 1, 0, 3, 2. Text
  // longer than the field is cut.
  for (std::size_t i = 0; i < text.size() && i < chars; ++i)
    field[i ^ 1] = static_cast<std::uint8_t>(text[i]);
  return field;
}

TEST(AtaStringToText, Cases) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> field;
    std::int32_t words;
    std::string expected;
  };
  std::vector<std::uint8_t> zero_first = AtaField("  ABC", 8);
  zero_first[1] = 0;  // the first character is a zero byte
  // Character 4 is stored at 4 ^ 1 = 5. What follows the zero, here "CD", must not reach the
  // result, and the two spaces before it are trimmed as trailing ones.
  std::vector<std::uint8_t> zero_inside = AtaField("AB  CD", 8);
  zero_inside[5] = 0;  // the fifth character: the text ends after "AB  "
  const std::vector<Case> cases = {
      {"pairs are swapped", {0x41, 0x42, 0x43, 0x44}, 2, "BADC"},
      {"both ends trimmed", AtaField("  Model X", 40), 20, "Model X"},
      {"inner spaces stay", AtaField(" A  B ", 8), 4, "A  B"},
      {"all spaces", AtaField("", 40), 20, ""},
      {"zero byte first", zero_first, 4, ""},
      {"zero byte inside ends the text, then trimmed back", zero_inside, 4, "AB"},
      {"full serial", AtaField("ABCDEFGHIJKLMNOPQRST", 20), 10, "ABCDEFGHIJKLMNOPQRST"},
      {"zero words", AtaField("AB", 2), 0, ""},
      {"negative words", AtaField("AB", 2), -3, ""},
      {"one leading space, full field", AtaField(" ABCDEFGHIJKLMNOPQRS", 20), 10,
       "ABCDEFGHIJKLMNOPQRS"},
      {"leading and trailing spaces", AtaField("   X", 8), 4, "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Convert(c.field, c.words), c.expected);
  }
}

TEST(AtaStringToText, FullFieldFitsItsBuffer) {
  const std::vector<std::uint8_t> field = AtaField("ABCDEFGHIJKLMNOPQRST", 20);
  // Ten words hold twenty characters, and with nothing to trim the terminator lands in the last
  // element, dest[20].
  char dest[21];
  std::fill(std::begin(dest), std::end(dest), '#');
  AtaStringToText(dest, field.data(), 10);
  EXPECT_EQ(std::string(dest), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(dest[20], '\0');
}

// Collects the ids in the order the walk reports them, so a test sees both where it stopped and
// what it skipped.
std::vector<int> VisitedIds(const vdrive::Page& page) {
  std::vector<int> ids;
  WalkAttributeTable(page.data(), [&](const SmartAttributeEntry& e) { ids.push_back(e.id()); });
  return ids;
}

TEST(WalkAttributeTable, StopsAtIdZeroAndAfterThirtyEntries) {
  vdrive::SmartPageBuilder full;
  // Ids run from 1 to 30, because an id of 0 would end the walk early. Every slot is used, so only
  // the entry limit can stop it.
  for (int i = 0; i < 30; ++i) full.Attribute(static_cast<std::uint8_t>(i + 1), i);
  vdrive::Page page = full.page();
  // The table starts at byte 2 and holds 30 entries of 12 bytes, so 2 + 360 = 362 is the first
  // byte after it. A 31st step would read 0x99 as an id.
  page[362] = 0x99;  // bytes past the table are never an entry
  EXPECT_EQ(VisitedIds(page).size(), 30u);
  EXPECT_EQ(VisitedIds(page).back(), 30);

  vdrive::SmartPageBuilder gap;
  // The entry in slot 3 is not reported: an empty slot ends the walk rather than being skipped.
  gap.AttributeAt(0, 9, 1).AttributeAt(1, 12, 2).AttributeAt(3, 194, 3);  // slot 2 empty
  EXPECT_EQ(VisitedIds(gap.page()), (std::vector<int>{9, 12}));

  vdrive::SmartPageBuilder empty;
  // Slot 0 is empty, so the walk ends before it reaches the entry in slot 1.
  empty.AttributeAt(1, 9, 1);
  EXPECT_TRUE(VisitedIds(empty.page()).empty());
}

TEST(AttributeRawValue, SevenAndTwoBytes) {
  // The raw value starts at byte 5 of the entry, lowest byte first: 0x10 + 0x27 * 256 = 16 + 9984
  // = 10000. The higher bytes are 0, so two and seven bytes give the same number.
  std::uint8_t entry[12] = {0xA4, 0, 0, 100, 100, 0x10, 0x27, 0, 0, 0, 0, 0};
  EXPECT_EQ(AttributeRawValue(SmartAttributeEntry{entry}, 7), 10000u);
  EXPECT_EQ(AttributeRawValue(SmartAttributeEntry{entry}, 2), 10000u);
  // n bytes and not one more: raw byte 2 is nonzero here.
  std::uint8_t third[12] = {0xC2, 0, 0, 100, 100, 0x26, 0x00, 0x05, 0x01, 0, 0, 0x7F};
  EXPECT_EQ(AttributeRawValue(SmartAttributeEntry{third}, 2), 0x26u);
  EXPECT_EQ(AttributeRawValue(SmartAttributeEntry{third}, 3), 0x050026u);
  EXPECT_EQ(AttributeRawValue(SmartAttributeEntry{third}, 1), 0x26u);
  EXPECT_EQ(AttributeRawValue(SmartAttributeEntry{third}, 7), 0x7F000001050026ull);
  // Byte 11 is the seventh raw byte and weighs 2^48. Reading two bytes leaves it out and gives
  // just 0x28 = 40.
  std::uint8_t high[12] = {0xA4, 0, 0, 100, 100, 0x28, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(AttributeRawValue(SmartAttributeEntry{high}, 7), (1ull << 48) + 40);
  EXPECT_EQ(AttributeRawValue(SmartAttributeEntry{high}, 2), 40u);
  // The largest value, 56 one bits. It fails if a byte is sign-extended or shifted in a type
  // narrower than 64 bits.
  std::uint8_t all[12] = {0xA4, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(AttributeRawValue(SmartAttributeEntry{all}, 7), (1ull << 56) - 1);
}

TEST(ReadIdentifyCapabilities, EachBitOnlyInAWordMarkedValid) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::uint16_t>> words;
    bool smart_supported, smart_enabled, gpl, trusted;
    std::uint32_t sector_size;
  };
  const std::vector<Case> cases = {
      {"nothing stated", {}, false, false, false, false, 512},
      {"SMART supported and enabled, GPL in word 84",
       {{82, 0x0001}, {83, 0x4000}, {84, 0x4020}, {85, 0x0001}, {87, 0x4000}},
       true,
       true,
       true,
       false,
       512},
      {"GPL in word 87 alone", {{84, 0x4000}, {87, 0x4020}}, false, false, true, false, 512},
      {"bits set in words not marked valid (bits 15:14 = 11b, 00b)",
       {{82, 0x0001}, {83, 0xC000}, {84, 0xC020}, {85, 0x0001}, {87, 0x0020}, {48, 0xC001}},
       false,
       false,
       false,
       false,
       512},
      {"SMART supported, disabled",
       {{82, 0x0001}, {83, 0x4000}, {87, 0x4000}},
       true,
       false,
       false,
       false,
       512},
      {"Trusted Computing", {{48, 0x4001}}, false, false, false, true, 512},
      {"4,096-byte logical sectors",
       {{106, 0x5000}, {117, 0x0800}},
       false,
       false,
       false,
       false,
       4096},
      {"word 106 not valid", {{106, 0x1000}, {117, 0x0800}}, false, false, false, false, 512},
      {"a logical sector size below 512 bytes",
       {{106, 0x5000}, {117, 0x0010}},
       false,
       false,
       false,
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vdrive::IdentifyPageBuilder builder;
    for (int w : {48, 82, 83, 84, 85, 87, 106}) builder.Word(w, 0);
    for (const auto& [w, v] : c.words) builder.Word(w, v);
    const IdentifyCapabilities caps = ReadIdentifyCapabilities(builder.page().data());
    EXPECT_EQ(caps.smart_supported, c.smart_supported);
    EXPECT_EQ(caps.smart_enabled, c.smart_enabled);
    EXPECT_EQ(caps.smart(), c.smart_supported && c.smart_enabled);
    EXPECT_EQ(caps.general_purpose_logging, c.gpl);
    EXPECT_EQ(caps.trusted_computing, c.trusted);
    EXPECT_EQ(caps.logical_sector_size, c.sector_size);
  }
}

// Each attribute against its threshold: at the threshold is failing, a
// threshold of 0 never fails, the threshold of another position is found by
// its id.
TEST(AttributeConditions, AtOrBelowANonZeroThreshold) {
  using State = AttributeCondition::State;
  vdrive::SmartPageBuilder smart;
  smart
      .Attribute(1, 0, 51, 60, 0x0B)  // value at the threshold: failing now
      .Attribute(2, 0, 52, 50, 0x00)  // worst at the threshold: failed in the past
      .Attribute(3, 0, 51, 51, 0x01)  // above it
      .Attribute(4, 0, 0, 0, 0x01)    // threshold 0: never fails
      .Attribute(5, 0, 1, 1, 0x01)    // threshold at another position
      .Attribute(6, 0, 1, 1, 0x01);   // no threshold
  const vdrive::Page smart_page = smart.page();
  vdrive::ThresholdsPageBuilder thresholds;
  thresholds.ThresholdAt(0, 1, 51).ThresholdAt(1, 2, 50).ThresholdAt(2, 3, 50).ThresholdAt(3, 4, 0);
  thresholds.ThresholdAt(5, 5, 2);  // attribute 5 is at position 4
  const auto c = AttributeConditions(smart_page.data(), thresholds.page().data());
  ASSERT_EQ(c.size(), 6u);
  const State expected[] = {State::kFailingNow, State::kFailedInPast, State::kOk,
                            State::kOk,         State::kFailingNow,   State::kNoThreshold};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c[i].id, i + 1);
    EXPECT_EQ(c[i].state, expected[i]);
  }
  EXPECT_TRUE(c[0].prefailure);
  EXPECT_FALSE(c[1].prefailure);
  EXPECT_EQ(c[4].threshold, 2);
  EXPECT_FALSE(c[5].threshold.has_value());
}

// SMART RETURN STATUS's answer from the returned registers: a path that
// hands the request's own registers back (Status = the command byte B0h,
// BSY set) or clears them gave no answer.
TEST(ReadSelfAssessment, FromTheReturnedRegisters) {
  const struct {
    const char* name;
    std::uint8_t mid, high, status;
    SelfAssessment expected;
  } cases[] = {
      {"4Fh/C2h", 0x4F, 0xC2, 0x50, SelfAssessment::kPassed},
      {"F4h/2Ch", 0xF4, 0x2C, 0x50, SelfAssessment::kThresholdExceeded},
      {"the request echoed", 0x4F, 0xC2, 0xB0, SelfAssessment::kNoRegisters},
      {"BSY with a failing answer", 0xF4, 0x2C, 0xD0, SelfAssessment::kNoRegisters},
      {"cleared", 0x00, 0x00, 0x50, SelfAssessment::kNoRegisters},
      {"half of each", 0x4F, 0x2C, 0x50, SelfAssessment::kUnknownAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire::AtaTaskFile returned;
    returned.bytes[wire::kLbaMid] = c.mid;
    returned.bytes[wire::kLbaHigh] = c.high;
    returned.bytes[wire::kStatus] = c.status;
    EXPECT_EQ(ReadSelfAssessment(returned), c.expected);
  }
}

}  // namespace
}  // namespace orvane::ata
