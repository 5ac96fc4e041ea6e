/*
 * Answers identity queries by sending a drive one ATA command and decoding the page it returns.
 * IDENTIFY DEVICE supplies the texts, the sector count and the firmware check that enumeration
 * relies on; the SMART data page supplies the version text. A nonzero command result counts as
 * failure, and the page is then not decoded. FormatCapacity needs no drive: it works on a byte
 * count alone.
 */
#include "identity/identity.h"

#include <cstdio>
#include <cstring>

#include "ata/commands.h"
#include "ata/pages.h"
#include "text/number_text.h"

namespace orvane::identity {
namespace {

using ata::kPageSize;

struct FieldLayout {
  int word;
  int words;
};

// Firmware leaves the switch for the shared final return, so a value outside the enum would also
// get the firmware layout.
FieldLayout LayoutOf(IdentityText field) {
  switch (field) {
    case IdentityText::kModelName:
      return {ata::kModelNumberWord, ata::kModelNumberWords};
    case IdentityText::kSerialNumber:
      return {ata::kSerialNumberWord, ata::kSerialNumberWords};
    case IdentityText::kFirmwareRevision:
      break;
  }
  return {ata::kFirmwareRevisionWord, ata::kFirmwareRevisionWords};
}

}  // namespace

bool IsSupportedFirmware(const char* firmware) { return std::strstr(firmware, "SF") != nullptr; }

std::int32_t ListSupportedDrives(platform::Platform& platform, std::int32_t* list) {
  std::uint8_t page[kPageSize] = {};
  std::int32_t count = 0;
  for (DriveIndex i = 0; i < kMaxDrives; ++i) {
    if (ata::AtaIdentifyDevice(platform, i, page) != 0) continue;
    char firmware[ata::kFirmwareRevisionTextSize];
    ata::FirmwareRevisionText(page, firmware);
    // The list is packed, without gaps for skipped indices: matches at drives 1 and 4 give {1, 4}
    // and a count of 2.
    if (IsSupportedFirmware(firmware)) list[count++] = i;
  }
  return count;
}

void ReadIdentityText(platform::Platform& platform, DriveIndex drive, IdentityText field,
                      char* out) {
  std::uint8_t page[kPageSize] = {};
  if (ata::AtaIdentifyDevice(platform, drive, page) != 0) return;
  const FieldLayout layout = LayoutOf(field);
  ata::AtaStringToText(out, page + ata::WordOffset(layout.word), layout.words);
}

std::uint64_t ReadCapacityBytes(platform::Platform& platform, DriveIndex drive) {
  std::uint8_t page[kPageSize] = {};
  if (ata::AtaIdentifyDevice(platform, drive, page) != 0) return 0;
  // The sector is taken as 512 bytes whatever the logical sector size words say.
  if ((ata::IdentifyWord(page, ata::kCommandSetsWord) & ata::kCommandSets48BitAddress) != 0) {
    return wire::ReadLe64(page + ata::WordOffset(ata::kLba48SectorsWord)) << 9;
  }
  // Widened before the shift, because in 32 bits the product would overflow from 2^23 sectors (4
  // GiB) on.
  return static_cast<std::uint64_t>(wire::ReadLe32(page + ata::WordOffset(ata::kLba28SectorsWord)))
         << 9;
}

void FormatCapacity(std::uint64_t bytes, char* out) {
  // The shift drops any partial MB before scaling: 256,060,514,304 bytes become 244198 MB, which
  // is then shown as 238.47 GB.
  const double megabytes = static_cast<double>(bytes >> 20);
  constexpr double kPerKilo = 1.0 / 1024.0;  // 2^-10, exact
  // "%.2f" in the C locale's form, whatever locale the host set.
  double value = megabytes;
  const char* unit = " MB";
  if (megabytes >= 1048576.0) {
    value = megabytes * kPerKilo * kPerKilo;
    unit = " TB";
  } else if (megabytes >= 1024.0) {
    value = megabytes * kPerKilo;
    unit = " GB";
  }
  const std::size_t length = text::FormatFixed(value, 2, out, kCapacityTextSize);
  // The unit is appended only if the number left room, which also keeps the size subtraction from
  // wrapping.
  if (length < kCapacityTextSize) {
    (void)std::snprintf(out + length, kCapacityTextSize - length, "%s", unit);
  }
}

void ReadSmartVersion(platform::Platform& platform, DriveIndex drive, char* out) {
  std::uint8_t page[kPageSize] = {};
  if (ata::AtaSmartReadData(platform, drive, page) != 0) return;
  ata::SmartVersionText(page, out);
}

}  // namespace orvane::identity
