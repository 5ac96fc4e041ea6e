// The drive's workload log (Vantrel): where its pages lie, the layout of a
// page and of its entries, and the reading of one entry into doubles. Every
// field is read byte-exact and little-endian from the page; some sit at
// offsets that are not a multiple of their width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/bytes.h"

namespace orvane::workloadlog {

// The host-specific general-purpose logs that hold the log, 16 pages each.
inline constexpr std::int32_t kFirstLogAddress = 0x80;
inline constexpr int kPagesPerLog = 16;

// Page layout. The version and the ring position are read on page 0 of log
// 0x80 only; a page whose valid byte is 0 is skipped whole.
inline constexpr std::size_t kVersionByte = 0;
inline constexpr std::size_t kRingPositionByte = 1;
inline constexpr std::size_t kPageValidByte = 511;
inline constexpr std::size_t kFirstEntryByte = 2;

// Version 1: 18 pages (log 0x80 pages 0 to 15, log 0x81 pages 0 and 1),
// four entries of 124 bytes a page, a ring of 72.
inline constexpr int kV1Pages = 18;
inline constexpr int kV1EntriesPerPage = 4;
inline constexpr std::size_t kV1EntrySize = 124;
inline constexpr int kV1RingSlots = 72;

// Version 2: 96 pages (logs 0x80 to 0x85, pages 0 to 15 each), two entries
// of 254 bytes a page: 192 entries, of which the ring holds the first 168.
inline constexpr int kV2Logs = 6;
inline constexpr int kV2Pages = kV2Logs * kPagesPerLog;
inline constexpr int kV2EntriesPerPage = 2;
inline constexpr std::size_t kV2EntrySize = 254;
inline constexpr int kV2RingSlots = 168;

// Entry layout, the part both versions share (signed 32-bit fields).
inline constexpr std::size_t kEntryStamp = 0;     // 0 in an entry never written
inline constexpr std::size_t kEntryPairA = 8;     // 2 elements
inline constexpr std::size_t kEntrySectors = 16;  // sectors read, written (512 bytes)
inline constexpr std::size_t kEntryQuadA = 24;    // 4 elements
inline constexpr std::size_t kEntryOctetA = 40;   // 8 elements
inline constexpr std::size_t kEntryOctetB = 72;   // 8 elements
inline constexpr std::size_t kEntryQuadB = 104;   // 4 elements
// Version 2 only (unsigned fields).
inline constexpr std::size_t kEntrySeriesA = 120;  // 16-bit
inline constexpr std::size_t kEntrySeriesB = 122;  // 16-bit
inline constexpr std::size_t kEntrySeriesC = 124;  // 16-bit
inline constexpr std::size_t kEntrySeriesD = 126;  // 32-bit, unaligned
inline constexpr std::size_t kEntrySeriesE = 130;  // 32-bit, unaligned
inline constexpr std::size_t kEntrySeriesF = 134;  // 16-bit
inline constexpr std::size_t kEntrySextetA = 136;  // 6 x 16-bit
inline constexpr std::size_t kEntryTag = 148;      // 12 bytes
inline constexpr std::size_t kEntrySextetB = 160;  // 6 x 32-bit
inline constexpr std::size_t kEntryTagSize = 12;

// The quads are kept in the element order 0, 2, 1, 3.
inline constexpr int kQuadOrder[4] = {0, 2, 1, 3};

// The summed values of an entry, in the order of the records: pairA (2),
// sectors (2), quadA (4), octetA (8), octetB (8), quadB (4), then for
// version 2 sextetA (6) and sextetB (6).
inline constexpr int kSumPairA = 0;
inline constexpr int kSumSectors = 2;
inline constexpr int kSumQuadA = 4;
inline constexpr int kSumOctetA = 8;
inline constexpr int kSumOctetB = 16;
inline constexpr int kSumQuadB = 24;
inline constexpr int kCommonSums = 28;
inline constexpr int kSumSextetA = 28;
inline constexpr int kSumSextetB = 34;
inline constexpr int kV2Sums = 40;

inline constexpr int kSeries = 6;  // seriesA to seriesF

inline std::int32_t ReadSigned32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(wire::ReadLe32(p));
}

inline std::int32_t EntryStamp(const std::uint8_t* entry) {
  return ReadSigned32(entry + kEntryStamp);
}

// Reads the common part of an entry into 28 doubles (record order).
inline void ReadCommonSums(const std::uint8_t* entry, double* sums) {
  auto signed_at = [&](std::size_t offset, int element) {
    return static_cast<double>(
        ReadSigned32(entry + offset + 4 * static_cast<std::size_t>(element)));
  };
  for (int i = 0; i < 2; ++i) sums[kSumPairA + i] = signed_at(kEntryPairA, i);
  for (int i = 0; i < 2; ++i) sums[kSumSectors + i] = signed_at(kEntrySectors, i);
  for (int i = 0; i < 4; ++i) sums[kSumQuadA + i] = signed_at(kEntryQuadA, kQuadOrder[i]);
  for (int i = 0; i < 8; ++i) sums[kSumOctetA + i] = signed_at(kEntryOctetA, i);
  for (int i = 0; i < 8; ++i) sums[kSumOctetB + i] = signed_at(kEntryOctetB, i);
  for (int i = 0; i < 4; ++i) sums[kSumQuadB + i] = signed_at(kEntryQuadB, kQuadOrder[i]);
}

// Reads the two sextets of a version-2 entry into sums[28..39].
inline void ReadSextetSums(const std::uint8_t* entry, double* sums) {
  for (std::size_t i = 0; i < 6; ++i) {
    sums[kSumSextetA + i] = wire::ReadLe16(entry + kEntrySextetA + 2 * i);
    sums[kSumSextetB + i] = wire::ReadLe32(entry + kEntrySextetB + 4 * i);
  }
}

// Reads the six series of a version-2 entry.
inline void ReadSeries(const std::uint8_t* entry, double* series) {
  series[0] = wire::ReadLe16(entry + kEntrySeriesA);
  series[1] = wire::ReadLe16(entry + kEntrySeriesB);
  series[2] = wire::ReadLe16(entry + kEntrySeriesC);
  series[3] = wire::ReadLe32(entry + kEntrySeriesD);
  series[4] = wire::ReadLe32(entry + kEntrySeriesE);
  series[5] = wire::ReadLe16(entry + kEntrySeriesF);
}

}  // namespace orvane::workloadlog
