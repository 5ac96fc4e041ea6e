// Virtual volumes: the optional file <root>/volumes, one volume a line,
//
//   LETTER DISK SPC BPS FREE TOTAL
//
//   LETTER  the drive letter, A to Z (either case)
//   DISK    the disk number of its first extent (decimal), or - when the
//           extent query fails (for example a volume over two disks)
//   SPC BPS FREE TOTAL
//           sectors per cluster, bytes per sector, free clusters, total
//           clusters (decimal, 32 bits each), or four - when the free-space
//           query fails (for example a volume without a file system)
//
// '#' starts a comment. A line that cannot be read, or that names a letter
// an earlier line named, is skipped and described in the errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace orvane::platform::sim {

struct SimVolume {
  char letter = 'C';
  std::optional<std::uint32_t> disk;       // none: the extent query fails
  std::optional<ClusterFigures> clusters;  // none: the free-space query fails
};

std::vector<SimVolume> ParseVolumes(std::string_view text, std::vector<std::string>* errors);

// The volume of letter (either case) among volumes, or none.
const SimVolume* FindVolume(const std::vector<SimVolume>& volumes, char letter);

}  // namespace orvane::platform::sim
