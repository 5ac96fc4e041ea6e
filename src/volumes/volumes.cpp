/*
 * Finds the volumes that belong to a drive by probing drive letters, adds up their space and sets
 * the used part against the drive's capacity. ReadUsedPercentage runs the whole chain: capacity
 * first, then letters, space per letter, sums and quotient. Each call probes the letters anew.
 */
#include "volumes/volumes.h"

#include <cmath>

#include "identity/identity.h"

namespace orvane::volumes {

LetterList ListDriveLetters(platform::Platform& platform, DriveIndex drive) {
  LetterList list;
  // A is never probed.
  for (char letter = kFirstLetter; letter <= kLastLetter && list.count < kMaxLetters; ++letter) {
    std::uint32_t disk = 0;
    if (!platform.GetVolumeDiskNumber(letter, &disk)) continue;
    // A disk number of 2^31 or more turns negative here and so matches no drive index from 0 up.
    if (static_cast<std::int32_t>(disk) != drive) continue;
    list.letters[list.count++] = letter;
  }
  return list;
}

bool ReadVolumeSpace(platform::Platform& platform, char letter, VolumeSpace* space) {
  platform::ClusterFigures figures;
  if (!platform.GetVolumeClusters(letter, &figures)) return false;
  // Widened before the multiplication, so the product is formed in 64 bits: 8 sectors of 512 bytes
  // make 4096.
  const std::uint64_t cluster_bytes =
      static_cast<std::uint64_t>(figures.sectors_per_cluster) * figures.bytes_per_sector;
  space->total_bytes = figures.total_clusters * cluster_bytes;
  space->free_bytes = figures.free_clusters * cluster_bytes;
  return true;
}

VolumeSpace SumDriveSpace(platform::Platform& platform, DriveIndex drive) {
  const LetterList list = ListDriveLetters(platform, drive);
  VolumeSpace sum;
  for (int i = 0; i < list.count; ++i) {
    // Declared inside the loop so that it starts at zero for each letter; a failed read would
    // otherwise count the previous letter's figures again.
    VolumeSpace one;
    ReadVolumeSpace(platform, list.letters[i], &one);
    sum.total_bytes += one.total_bytes;
    sum.free_bytes += one.free_bytes;
  }
  return sum;
}

std::uint64_t UsedBytes(platform::Platform& platform, DriveIndex drive) {
  const VolumeSpace sum = SumDriveSpace(platform, drive);
  return sum.total_bytes - sum.free_bytes;
}

std::int32_t UsedPercentage(std::uint64_t used_bytes, std::uint64_t capacity_bytes) {
  // The 0.5 rounds to the nearest percent: 2 of 3 bytes give 67.17 and so 67, 1 of 3 gives 33.83
  // and so 33. Nothing caps the result at 100.
  const double quotient =
      static_cast<double>(used_bytes * 100) / static_cast<double>(capacity_bytes) + 0.5;
  // Converting a double outside the range of int32 is undefined: such a
  // quotient, like one that is not finite, gives the failure value.
  if (!std::isfinite(quotient) || quotient >= 2147483648.0 || quotient <= -2147483649.0) {
    return kNoPercentage;
  }
  return static_cast<std::int32_t>(quotient);
}

std::int32_t ReadUsedPercentage(platform::Platform& platform, DriveIndex drive) {
  const std::uint64_t capacity = identity::ReadCapacityBytes(platform, drive);
  return UsedPercentage(UsedBytes(platform, drive), capacity);
}

}  // namespace orvane::volumes
