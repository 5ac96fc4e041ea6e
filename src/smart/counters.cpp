#include "smart/counters.h"

#include "ata/commands.h"
#include "ata/pages.h"

namespace orvane::smart {

std::uint64_t SumAttributeInDoubles(const std::uint8_t* smart_page, std::uint8_t id, int bytes) {
  std::uint64_t total = 0;
  ata::WalkAttributeTable(smart_page, [&](const ata::SmartAttributeEntry& entry) {
    if (entry.id() != id) return;
    for (int k = 0; k < bytes && k < ata::SmartAttributeEntry::kRawBytes; ++k) {
      // Each term is an exact integer below 2^56; the sum is rounded to the
      // nearest double and truncated back.
      const std::uint64_t term = static_cast<std::uint64_t>(entry.raw(k)) << (8 * k);
      volatile double sum = static_cast<double>(total) + static_cast<double>(term);
      total = static_cast<std::uint64_t>(sum);
    }
  });
  return total;
}

std::uint64_t SumAttributeExact(const std::uint8_t* smart_page, std::uint8_t id) {
  std::uint64_t total = 0;
  ata::WalkAttributeTable(smart_page, [&](const ata::SmartAttributeEntry& entry) {
    if (entry.id() == id)
      total += ata::AttributeRawValue(entry, ata::SmartAttributeEntry::kRawBytes);
  });
  return total;
}

std::int32_t PeCycleRating(const std::uint8_t* smart_page) {
  const std::uint32_t field = wire::ReadLe32(smart_page + ata::kSmartPeCycleRating);
  // A field of 2^31 or more saturates to the most negative 32-bit value.
  const std::int32_t value =
      field > static_cast<std::uint32_t>(INT32_MAX) ? INT32_MIN : static_cast<std::int32_t>(field);
  if (value < 1000) {
    // The low 32 bits of the product: 0 for the saturated value.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * 100u);
  }
  return value;
}

std::uint64_t ReadAttributeCounter(platform::Platform& platform, DriveIndex drive, std::uint8_t id,
                                   int bytes) {
  std::uint8_t page[ata::kPageSize] = {};
  if (ata::AtaSmartReadData(platform, drive, page) != 0) return 0;
  return SumAttributeInDoubles(page, id, bytes);
}

std::int32_t ReadPeCycleRating(platform::Platform& platform, DriveIndex drive) {
  std::uint8_t page[ata::kPageSize] = {};
  if (ata::AtaSmartReadData(platform, drive, page) != 0) return 0;
  return PeCycleRating(page);
}

}  // namespace orvane::smart
