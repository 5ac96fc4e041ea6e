// Drive letters of the volumes on a drive, their total and free space, and
// how much of the drive is in use. These ask the platform about volumes, not
// the drive; only the percentage reads the drive's capacity (IDENTIFY
// DEVICE). Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <limits>

#include "ata/transport.h"
#include "platform/platform.h"

namespace orvane::volumes {

using ata::DriveIndex;

// A drive's letters are looked for from B to Z; at most 10 are listed.
inline constexpr char kFirstLetter = 'B';
inline constexpr char kLastLetter = 'Z';
inline constexpr int kMaxLetters = 10;

// The percentage of a drive whose capacity cannot be read, or whose
// quotient does not fit.
inline constexpr std::int32_t kNoPercentage = std::numeric_limits<std::int32_t>::min();

struct LetterList {
  char letters[kMaxLetters] = {};  // ascending; 0 after the last; no 0 with 10
  std::int32_t count = 0;
};

struct VolumeSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
};

// The letters B to Z whose volume's first extent lies on the drive, at most
// the first 10.
LetterList ListDriveLetters(platform::Platform& platform, DriveIndex drive);

// The total and free bytes of the volume on letter: clusters times sectors
// per cluster times bytes per sector, in 64 bits. Returns false, leaving
// *space alone, when the free-space query fails.
bool ReadVolumeSpace(platform::Platform& platform, char letter, VolumeSpace* space);

// The sums over the drive's letters; a letter whose query fails adds 0.
VolumeSpace SumDriveSpace(platform::Platform& platform, DriveIndex drive);

// Total minus free bytes of the drive's lettered volumes.
std::uint64_t UsedBytes(platform::Platform& platform, DriveIndex drive);

// used * 100 / capacity + 0.5, truncated toward zero; kNoPercentage when the
// quotient is not finite (capacity 0) or does not fit 32 bits.
std::int32_t UsedPercentage(std::uint64_t used_bytes, std::uint64_t capacity_bytes);

// The used bytes of the drive in percent of its capacity (IDENTIFY DEVICE).
std::int32_t ReadUsedPercentage(platform::Platform& platform, DriveIndex drive);

}  // namespace orvane::volumes
