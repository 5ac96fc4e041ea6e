/*
 * Reduces either version of a drive's workload log to one SpanSums, which is then scaled to GiB or
 * flattened into float arrays. Only AggregateSpan reads the drive; the fill functions work on sums
 * already taken.
 */
#include "workloadlog/queries.h"

#include <algorithm>

#include "orvane/orvane.h"

namespace orvane::workloadlog {
namespace {

// N is deduced from both arrays, so a length mismatch between record and sums does not compile.
template <std::size_t N>
void CopyInto(double (&to)[N], const double (&from)[N]) {
  std::copy(std::begin(from), std::end(from), to);
}

template <typename Record>
SpanSums SumsOf(const Record& record) {
  SpanSums out{};
  CopyInto(out.sectors, record.sectors);
  CopyInto(out.quadA, record.quadA);
  CopyInto(out.quadB, record.quadB);
  CopyInto(out.octetA, record.octetA);
  CopyInto(out.octetB, record.octetB);
  return out;
}

}  // namespace

// The newest hour sits in the last slot: of 168 slots, an hour starts at 167, a day at 144, a week
// at 0.
std::int32_t FirstSlot(Span span) {
  switch (span) {
    case Span::kHour:
      return kV2RingSlots - 1;
    case Span::kDay:
      return kV2RingSlots - 24;
    case Span::kWeek:
      break;
  }
  return 0;
}

SpanSums AggregateSpan(platform::Platform& platform, DriveIndex drive, Span span,
                       VantrelTables& tables) {
  VantrelWorkloadRecord record{};
  // The result is not looked at: a failed read leaves the record's sums 0.
  CalculateVantrelWorkload(platform, drive, &record, tables);
  // A version left at 0 by a failed read also goes on to the version-2 pass.
  if (record.version == 1) return SumsOf(record);  // the whole log, whatever the span
  VantrelWorkloadRecord2 record2{};
  CalculateVantrelWorkload2(platform, drive, FirstSlot(span), kV2RingSlots, &record2, tables);
  return SumsOf(record2);
}

double ReadWorkload(platform::Platform& platform, DriveIndex drive, Span span, Direction direction,
                    VantrelTables& tables) {
  const SpanSums sums = AggregateSpan(platform, drive, span, tables);
  // Three exact scalings by 2^-10: bytes to GiB.
  constexpr double kPerKibi = 1.0 / 1024;
  // For example, 88,080,384 bytes give 0.08203125.
  return sums.sectors[static_cast<int>(direction)] * kPerKibi * kPerKibi * kPerKibi;
}

// out must have room for 8 floats; quadB[0] lands in out[4].
void FillQuadArray(const SpanSums& sums, float* out) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<float>(sums.quadA[i]);
    out[4 + i] = static_cast<float>(sums.quadB[i]);
  }
}

// out must have room for 16 floats; octetB[0] lands in out[8].
void FillOctetArray(const SpanSums& sums, float* out) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<float>(sums.octetA[i]);
    out[8 + i] = static_cast<float>(sums.octetB[i]);
  }
}

}  // namespace orvane::workloadlog
