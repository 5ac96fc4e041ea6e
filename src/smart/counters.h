// Counters of the SMART data page: attribute raw values and the drive's P/E
// cycle rating. Each read issues one SMART READ DATA.
#pragma once

#include <cstdint>

#include "ata/transport.h"
#include "platform/platform.h"

namespace orvane::smart {

using ata::DriveIndex;

// Attribute ids the library reads.
inline constexpr std::uint8_t kPowerOnHours = 0x09;
inline constexpr std::uint8_t kAverageEraseCount = 0xA4;
inline constexpr std::uint8_t kLaterBadBlocks = 0xA6;
inline constexpr std::uint8_t kProtectMode = 0xA7;
inline constexpr std::uint8_t kUnexpectedPowerLoss = 0xC0;
inline constexpr std::uint8_t kTemperature = 0xC2;
inline constexpr std::uint8_t kWorkloadTotal = 0xF1;

// The raw values over `bytes` raw bytes of every walked entry with this id,
// summed one byte term at a time in double precision: the total is exact
// while it stays below 2^53, and the nearest double above.
std::uint64_t SumAttributeInDoubles(const std::uint8_t* smart_page, std::uint8_t id, int bytes);

// The same total over 7 raw bytes in exact 64-bit integer arithmetic.
std::uint64_t SumAttributeExact(const std::uint8_t* smart_page, std::uint8_t id);

// The P/E cycle rating of page bytes 398 to 401: below 1000 the drive reports
// hundreds of cycles, so the value is multiplied by 100. A field of 2^31 or
// more does not fit a signed 32-bit number and gives 0.
std::int32_t PeCycleRating(const std::uint8_t* smart_page);

// Reads the drive's SMART page and sums attribute `id` over `bytes` raw
// bytes in doubles; 0 when the page cannot be read.
std::uint64_t ReadAttributeCounter(platform::Platform& platform, DriveIndex drive, std::uint8_t id,
                                   int bytes);

// The drive's P/E cycle rating; 0 when the page cannot be read.
std::int32_t ReadPeCycleRating(platform::Platform& platform, DriveIndex drive);

}  // namespace orvane::smart
