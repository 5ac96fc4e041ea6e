// Builders of the 512-byte pages a virtual drive answers with, for tests and
// the example drive generator: readable descriptions in, drive bytes out.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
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

// A TCG Level 0 Discovery response: the 48-byte header (revision 1) and
// feature descriptors appended in order, big-endian, each a 4-byte header
// (code, version 1, length of what follows) and its body.
class DiscoveryPageBuilder {
 public:
  DiscoveryPageBuilder() = default;

  // A descriptor with a zero body of `length` bytes.
  DiscoveryPageBuilder& Descriptor(std::uint16_t code, std::uint8_t length);
  // Bytes of the last descriptor, from its byte `offset`.
  DiscoveryPageBuilder& Set(int offset, std::initializer_list<std::uint8_t> bytes);
  // Descriptors of their TCG lengths.
  DiscoveryPageBuilder& TPer(std::uint8_t flags);     // 0x0001, 16 bytes
  DiscoveryPageBuilder& Locking(std::uint8_t flags);  // 0x0002, 16 bytes
  DiscoveryPageBuilder& Geometry(std::uint32_t block_size, std::uint64_t granularity,
                                 std::uint64_t lowest_aligned);  // 0x0003, 32 bytes
  DiscoveryPageBuilder& DataStore(std::uint16_t tables, std::uint32_t total_size,
                                  std::uint32_t alignment);  // 0x0202, 16 bytes
  DiscoveryPageBuilder& OpalV2(std::uint16_t base_comid, std::uint16_t comids);    // 0x0203, 20
  DiscoveryPageBuilder& PyriteV2(std::uint16_t base_comid, std::uint16_t comids);  // 0x0303, 20
  DiscoveryPageBuilder& BlockSid(std::uint8_t states, std::uint8_t hardware_reset);  // 0x0402, 16
  // Any byte of the page.
  DiscoveryPageBuilder& Byte(int offset, std::uint8_t value);

  // Where the last descriptor starts.
  int last_offset() const { return last_; }
  // The page, with the header's length of parameter data set.
  const Page& page();

 private:
  Page page_{};
  int next_ = 48;
  int last_ = 48;
};

}  // namespace orvane::vdrive
