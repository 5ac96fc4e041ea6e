#include "ata/pages.h"

#include <cstdio>
#include <cstring>

namespace orvane::ata {

std::uint64_t AttributeRawValue(const SmartAttributeEntry& entry, int n) {
  std::uint64_t value = 0;
  for (int k = 0; k < n && k < SmartAttributeEntry::kRawBytes; ++k) {
    value |= static_cast<std::uint64_t>(entry.raw(k)) << (8 * k);
  }
  return value;
}

namespace {

// A word whose bits 15:14 are 01b: the drive marks its content valid.
bool WordValid(std::uint16_t word) { return (word & 0xC000u) == 0x4000u; }

}  // namespace

IdentifyCapabilities ReadIdentifyCapabilities(const std::uint8_t* identify_page) {
  const auto word = [identify_page](int n) { return IdentifyWord(identify_page, n); };
  IdentifyCapabilities caps;
  caps.smart_supported = WordValid(word(83)) && (word(82) & 0x0001u) != 0;
  caps.smart_enabled = WordValid(word(87)) && (word(85) & 0x0001u) != 0;
  caps.general_purpose_logging = (WordValid(word(84)) && (word(84) & 0x0020u) != 0) ||
                                 (WordValid(word(87)) && (word(87) & 0x0020u) != 0);
  caps.trusted_computing = WordValid(word(48)) && (word(48) & 0x0001u) != 0;
  const std::uint16_t sector_word = word(106);
  if (WordValid(sector_word) && (sector_word & 0x1000u) != 0) {
    const std::uint32_t words =
        static_cast<std::uint32_t>(word(117)) | (static_cast<std::uint32_t>(word(118)) << 16);
    caps.logical_sector_size = words >= 256 && words <= 0x10000u ? 2 * words : 0;
  }
  return caps;
}

void AtaStringToText(char* dest, const std::uint8_t* field, std::int32_t words) {
  if (words <= 0) {
    dest[0] = '\0';
    return;
  }
  const auto count = static_cast<std::size_t>(words);
  for (std::size_t k = 0; k < count; ++k) {
    dest[2 * k] = static_cast<char>(field[2 * k + 1]);
    dest[2 * k + 1] = static_cast<char>(field[2 * k]);
  }
  dest[2 * count] = '\0';

  std::size_t length = std::strlen(dest);
  std::size_t leading = 0;
  while (leading < length && dest[leading] == ' ') ++leading;
  std::memmove(dest, dest + leading, length - leading + 1);
  length -= leading;
  while (length > 0 && dest[length - 1] == ' ') --length;
  // Every byte after the text is 0, up to the end of the field's buffer: the
  // text moved down leaves the old tail behind it, and a zero byte inside the
  // field leaves the characters after it.
  std::memset(dest + length, 0, 2 * count + 1 - length);
}

void FirmwareRevisionText(const std::uint8_t* identify_page, char* out) {
  std::memset(out, 0, kFirmwareRevisionTextSize);
  AtaStringToText(out, identify_page + WordOffset(kFirmwareRevisionWord), kFirmwareRevisionWords);
}

void SmartVersionText(const std::uint8_t* smart_page, char* out) {
  (void)std::snprintf(out, kSmartVersionTextSize, "%c.%c", smart_page[kSmartVersionFirst],
                      smart_page[kSmartVersionSecond]);
}

}  // namespace orvane::ata
