// Builders of the 512-byte pages a virtual drive answers with, for tests and
// the example drive generator: readable descriptions in, drive bytes out.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvane::vdrive {

using Page = std::array<std::uint8_t, 512>;

class IdentifyPageBuilder {
 public:
  IdentifyPageBuilder();

  // Character fields, padded with spaces and stored two characters a word,
  // the first in the high byte, as the drive sends them.
  IdentifyPageBuilder& Serial(std::string_view text);    // words 10 to 19
  IdentifyPageBuilder& Firmware(std::string_view text);  // words 23 to 26
  IdentifyPageBuilder& Model(std::string_view text);     // words 27 to 46
  // Sector counts: 48-bit sets word 83 bit 10 and words 100 to 103;
  // 28-bit sets words 60 to 61.
  IdentifyPageBuilder& Sectors48(std::uint64_t sectors);
  IdentifyPageBuilder& Sectors28(std::uint32_t sectors);
  IdentifyPageBuilder& Word(int word, std::uint16_t value);
  IdentifyPageBuilder& Byte(int offset, std::uint8_t value);

  const Page& page() const { return page_; }

 private:
  IdentifyPageBuilder& Text(int word, int words, std::string_view text);
  Page page_{};
};

class SmartPageBuilder {
 public:
  SmartPageBuilder();

  // Appends an attribute entry with a 7-byte raw value (least significant
  // byte first); at most 30.
  SmartPageBuilder& Attribute(std::uint8_t id, std::uint64_t raw,
                              std::uint8_t value = 100);
  // Places an entry at table position `slot` (0 to 29).
  SmartPageBuilder& AttributeAt(int slot, std::uint8_t id, std::uint64_t raw);
  SmartPageBuilder& Version(char first, char second);  // bytes 388, 389
  SmartPageBuilder& PeCycleField(std::uint32_t value);  // bytes 398 to 401
  SmartPageBuilder& BadBlockLimit(std::uint16_t value);  // bytes 408 to 409
  SmartPageBuilder& BaseCount(std::uint16_t value);      // bytes 412 to 413
  SmartPageBuilder& CurrentCount(std::uint16_t value);   // bytes 414 to 415
  SmartPageBuilder& Byte(int offset, std::uint8_t value);

  // Sets the checksum byte so that the page sums to 0 modulo 256.
  const Page& page();

 private:
  Page page_{};
  int next_slot_ = 0;
};

}  // namespace orvane::vdrive
