#include "ata/pages.h"

#include <cstdio>
#include <cstring>

namespace orvane::ata {

namespace {

// A word whose bits 15:14 read 01b carries valid information.
bool Valid(std::uint16_t word) { return (word & 0xC000) == 0x4000; }
bool Bit(std::uint16_t word, int bit) { return ((word >> bit) & 1) != 0; }

}  // namespace

DriveFeatures ReadDriveFeatures(const std::uint8_t* page) {
  const std::uint16_t w48 = IdentifyWord(page, 48);
  const std::uint16_t w82 = IdentifyWord(page, 82);
  const std::uint16_t w83 = IdentifyWord(page, 83);
  const std::uint16_t w84 = IdentifyWord(page, 84);
  const std::uint16_t w85 = IdentifyWord(page, 85);
  const std::uint16_t w87 = IdentifyWord(page, 87);
  DriveFeatures features;
  if (Valid(w83)) features.smart_supported = Bit(w82, 0);
  if (Valid(w87)) features.smart_enabled = Bit(w85, 0);
  if (Valid(w84) || Valid(w87)) {
    features.general_purpose_logging = (Valid(w84) && Bit(w84, 5)) || (Valid(w87) && Bit(w87, 5));
  }
  features.trusted_computing = Valid(w48) && Bit(w48, 0);
  return features;
}

std::uint64_t AttributeRawValue(const SmartAttributeEntry& entry, int n) {
  std::uint64_t value = 0;
  for (int k = 0; k < n && k < SmartAttributeEntry::kRawBytes; ++k) {
    value |= static_cast<std::uint64_t>(entry.raw(k)) << (8 * k);
  }
  return value;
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
