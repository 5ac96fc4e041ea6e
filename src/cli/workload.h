// The drive's workload over the last hour, day and week, read the way the
// library's own queries read it but with one version-1 aggregation and one
// version-2 aggregation per window (18 + 3 x 96 READ LOG EXT for a
// version-2 log) instead of a full read for each of the six figures.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cli/system.h"

namespace orvane::cli {

enum WorkloadSpan { kLastHour = 0, kLastDay = 1, kLastWeek = 2 };

// NOLINTNEXTLINE(bugprone-reserved-identifier): clang-tidy 14 names the implicit copy's __i0
struct WorkloadFigures {
  double read_gib[3] = {};  // by WorkloadSpan, in 2^30 bytes
  double written_gib[3] = {};
  // What the array exports give for each span, in single precision: the
  // four quadA sums then the four quadB sums; the eight octetA sums then
  // the eight octetB sums.
  std::vector<double> quads[3];
  std::vector<double> octets[3];
};

// The figures of one drive, or nullopt when the library lacks
// CalculateVantrelWorkload or CalculateVantrelWorkload2. A read that fails
// gives zeros, as the library's queries do.
std::optional<WorkloadFigures> ReadWorkloadFigures(const Library& library, std::int32_t device);

}  // namespace orvane::cli
