// The 512-byte pages the drive returns and the fields the library reads of
// them: the IDENTIFY DEVICE words, the SMART data page with its attribute
// table, the raw-value rule and the conversion of ATA character fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/bytes.h"

namespace orvane::ata {

inline constexpr std::size_t kPageSize = 512;

// Word n of a page is bytes 2n (low) and 2n + 1 (high).
inline constexpr std::size_t WordOffset(int word) { return 2 * static_cast<std::size_t>(word); }

inline std::uint16_t IdentifyWord(const std::uint8_t* page, int word) {
  return wire::ReadLe16(page + WordOffset(word));
}

// IDENTIFY DEVICE fields: first word and word count of each character field.
inline constexpr int kSerialNumberWord = 10;  // words 10 to 19
inline constexpr int kSerialNumberWords = 10;
inline constexpr int kFirmwareRevisionWord = 23;  // words 23 to 26
inline constexpr int kFirmwareRevisionWords = 4;
inline constexpr int kModelNumberWord = 27;  // words 27 to 46
inline constexpr int kModelNumberWords = 20;
inline constexpr int kLba28SectorsWord = 60;  // words 60 to 61, 32 bits
inline constexpr int kCommandSetsWord = 83;   // bit 10: 48-bit addressing
inline constexpr std::uint16_t kCommandSets48BitAddress = 1u << 10;
inline constexpr int kLba48SectorsWord = 100;  // words 100 to 103, 64 bits

// What the drive's IDENTIFY DEVICE says it can answer, each bit only where
// the word that holds it is marked valid: SMART supported (word 82 bit 0,
// valid with word 83 bits 15:14 = 01b) and enabled (word 85 bit 0, valid
// with word 87 bits 15:14 = 01b); General Purpose Logging (word 84 or 87
// bit 5, each valid with its bits 15:14 = 01b); Trusted Computing (word 48
// bit 0, valid with its bits 15:14 = 01b); the logical sector size (word
// 106 bit 12: words 117 to 118 give it in 16-bit words, else 512 bytes;
// word 106 valid with its bits 15:14 = 01b).
struct IdentifyCapabilities {
  bool smart_supported = false;
  bool smart_enabled = false;
  bool general_purpose_logging = false;
  bool trusted_computing = false;
  // Bytes; 0 when the drive states a size that is not one (below 512 bytes
  // or above 64 Ki words).
  std::uint32_t logical_sector_size = 512;

  // SMART commands are answered only when the feature set is both.
  bool smart() const { return smart_supported && smart_enabled; }
};

IdentifyCapabilities ReadIdentifyCapabilities(const std::uint8_t* identify_page);

// SMART data page fields (byte offsets).
inline constexpr std::size_t kSmartAttributeTable = 2;
inline constexpr int kSmartAttributeEntries = 30;
inline constexpr std::size_t kSmartAttributeEntrySize = 12;
inline constexpr std::size_t kSmartVersionFirst = 388;
inline constexpr std::size_t kSmartVersionSecond = 389;
inline constexpr std::size_t kSmartPeCycleRating = 398;  // u32
inline constexpr std::size_t kSmartBadBlockLimit = 408;  // u16
inline constexpr std::size_t kSmartBaseCount = 412;      // u16
inline constexpr std::size_t kSmartCurrentCount = 414;   // u16

// One 12-byte entry of the attribute table. The library treats the seven
// bytes from entry byte 5 to the end as the raw field, least significant
// first.
struct SmartAttributeEntry {
  static constexpr std::size_t kIdByte = 0;
  static constexpr std::size_t kRawByte = 5;
  static constexpr int kRawBytes = 7;

  const std::uint8_t* bytes;

  std::uint8_t id() const { return bytes[kIdByte]; }
  std::uint8_t raw(int k) const { return bytes[kRawByte + k]; }
};

// The raw value of an entry over its first n raw bytes (1 to 7), least
// significant first, exact in 64 bits.
std::uint64_t AttributeRawValue(const SmartAttributeEntry& entry, int n);

// Visits the attribute table of a SMART data page in order from the first
// entry, stopping at the first entry whose id is 0 and after the 30th entry
// at the latest.
template <typename Visit>
void WalkAttributeTable(const std::uint8_t* smart_page, Visit&& visit) {
  for (int i = 0; i < kSmartAttributeEntries; ++i) {
    const SmartAttributeEntry entry{smart_page + kSmartAttributeTable +
                                    kSmartAttributeEntrySize * i};
    if (entry.id() == 0) return;
    visit(entry);
  }
}

// Converts an ATA character field of `words` words (two characters a word,
// the first in the high byte) into text in dest, which holds at least
// 2 * words + 1 bytes: swaps the bytes of each word, ends the text at the
// first zero byte, and removes spaces from both ends (spaces inside stay).
// Every byte of dest after the text, up to byte 2 * words, is 0. A count of 0
// or less yields the empty text (only dest[0] is written).
void AtaStringToText(char* dest, const std::uint8_t* field, std::int32_t words);

// Text buffer sizes, terminating zero included.
inline constexpr std::size_t kFirmwareRevisionTextSize = 9;
inline constexpr std::size_t kSmartVersionTextSize = 10;

// The firmware revision text of an IDENTIFY page, into a 9-byte buffer that
// this clears first.
void FirmwareRevisionText(const std::uint8_t* identify_page, char* out);

// The SMART version text "%c.%c" of SMART page bytes 388 and 389, into a
// 10-byte buffer. A zero byte ends the text there.
void SmartVersionText(const std::uint8_t* smart_page, char* out);

}  // namespace orvane::ata
