// The workload queries: bytes read and written over the last hour, day and
// week, and the arrays of the same spans. Each runs the version-1
// aggregation and, unless the log is of version 1, the version-2 one over
// the span's window; nothing is cached between calls.
#pragma once

#include <cstdint>

#include "ata/transport.h"
#include "platform/platform.h"
#include "workloadlog/aggregation.h"

namespace orvane::workloadlog {

enum class Span { kHour, kDay, kWeek };
enum class Direction { kRead = 0, kWrite = 1 };

// The first slot of a span's version-2 window; the window ends at 168.
std::int32_t FirstSlot(Span span);

// The figures a span's query takes from whichever aggregation applies.
struct SpanSums {
  double sectors[2];  // bytes read, written
  double quadA[4];
  double quadB[4];
  double octetA[8];
  double octetB[8];
};

// Runs the aggregations of one query of `span`. A failed read leaves zeros
// where the sums were not written.
SpanSums AggregateSpan(platform::Platform& platform, DriveIndex drive, Span span,
                       VantrelTables& tables);

// Bytes read or written over the span, in units of 2^30 bytes.
double ReadWorkload(platform::Platform& platform, DriveIndex drive, Span span, Direction direction,
                    VantrelTables& tables);

// The contents of the two arrays, as IEEE single-precision numbers.
inline constexpr int kQuadArrayFloats = 8;    // quadA, then quadB: 32 bytes
inline constexpr int kOctetArrayFloats = 16;  // octetA, then octetB: 64 bytes
void FillQuadArray(const SpanSums& sums, float* out);
void FillOctetArray(const SpanSums& sums, float* out);

}  // namespace orvane::workloadlog
