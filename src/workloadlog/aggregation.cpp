#include "workloadlog/aggregation.h"

#include <algorithm>
#include <cstring>

#include "ata/commands.h"
#include "ata/pages.h"
#include "orvane/orvane.h"

namespace orvane::workloadlog {
namespace {

// Reads page `page_number` of log `log_address` into a zero-filled page.
bool ReadLogPage(platform::Platform& platform, DriveIndex drive, std::int32_t log_address,
                 std::int32_t page_number, std::uint8_t* page) {
  std::memset(page, 0, ata::kPageSize);
  return ata::AtaReadLogExt(platform, drive, log_address, page_number, 1, page) == 0;
}

// The slot of entry k under rotation b: k + 1 + b, reduced by the ring
// length once.
int SlotOf(int k, int b, int ring) {
  int s = k + 1 + b;
  if (s >= ring) s -= ring;
  return s;
}

template <std::size_t N>
void CopySums(double (&field)[N], const double* sums) {
  std::copy(sums, sums + N, field);
}

// The 28 sums both records share, in the records' order.
template <typename Record>
void WriteCommonSums(const double* sums, Record* record) {
  CopySums(record->pairA, sums + kSumPairA);
  CopySums(record->sectors, sums + kSumSectors);
  CopySums(record->quadA, sums + kSumQuadA);
  CopySums(record->octetA, sums + kSumOctetA);
  CopySums(record->octetB, sums + kSumOctetB);
  CopySums(record->quadB, sums + kSumQuadB);
}

}  // namespace

VantrelTables& ModuleVantrelTables() {
  static VantrelTables tables{};
  return tables;
}

bool CalculateVantrelWorkload(platform::Platform& platform, DriveIndex drive,
                              VantrelWorkloadRecord* record, VantrelTables& tables) {
  std::fill(std::begin(tables.sums1), std::end(tables.sums1), 0.0);
  std::memset(tables.slots1, 0, sizeof tables.slots1);
  int b = 0;
  std::uint8_t page[ata::kPageSize];
  for (int i = 0; i < kV1Pages; ++i) {
    // Log 0x80 pages 0 to 15, then log 0x81 pages 0 and 1.
    const std::int32_t log_address = kFirstLogAddress + i / kPagesPerLog;
    const int page_number = i % kPagesPerLog;
    const bool read = ReadLogPage(platform, drive, log_address, page_number, page);
    if (i == 0 && read) record->version = page[kVersionByte];
    if (!read) return false;
    bool newest_seen = false;
    if (page[kPageValidByte] == 0) continue;
    if (i == 0) {
      const int n = page[kRingPositionByte];
      tables.newest_index = n - 1;
      b = kV1RingSlots - 1 - n % kV1RingSlots;
    }
    for (int j = 0; j < kV1EntriesPerPage; ++j) {
      const std::uint8_t* entry = page + kFirstEntryByte + kV1EntrySize * j;
      const std::int32_t stamp = EntryStamp(entry);
      if (newest_seen && stamp == 0) continue;
      // Entry numbers run on from log 0x80 (0 to 63) into log 0x81 (64 to 71).
      const int k = kV1EntriesPerPage * i + j;
      const int s = SlotOf(k, b, kV1RingSlots);
      if (s - b - 1 == tables.newest_index) newest_seen = true;
      VantrelSlot1& slot = tables.slots1[s];
      slot.stamp = stamp;
      ReadCommonSums(entry, slot.sums);
      for (int e = 0; e < kCommonSums; ++e) tables.sums1[e] += slot.sums[e];
    }
  }
  tables.sums1[kSumSectors] *= 512;
  tables.sums1[kSumSectors + 1] *= 512;
  WriteCommonSums(tables.sums1, record);
  return true;
}

bool CalculateVantrelWorkload2(platform::Platform& platform, DriveIndex drive, std::int32_t first,
                               std::int32_t end, VantrelWorkloadRecord2* record,
                               VantrelTables& tables) {
  std::memset(tables.slots2, 0, sizeof tables.slots2);
  std::fill(std::begin(tables.sums2), std::end(tables.sums2), 0.0);
  int b = 0;
  std::uint8_t page[ata::kPageSize];
  for (int i = 0; i < kV2Pages; ++i) {
    const std::int32_t log_address = kFirstLogAddress + i / kPagesPerLog;
    const int page_number = i % kPagesPerLog;
    if (!ReadLogPage(platform, drive, log_address, page_number, page)) return false;
    bool newest_seen = false;
    if (page[kPageValidByte] == 0) continue;
    if (i == 0) {
      const int n = page[kRingPositionByte];
      tables.newest_index = n - 1;
      b = kV2RingSlots - 1 - n % kV2RingSlots;
    }
    for (int j = 0; j < kV2EntriesPerPage; ++j) {
      const std::uint8_t* entry = page + kFirstEntryByte + kV2EntrySize * j;
      const std::int32_t stamp = EntryStamp(entry);
      if (newest_seen && stamp == 0) continue;
      // k = 32 (a - 0x80) + 2p + j runs 0 to 191 over the 96 pages.
      const int k = kV2EntriesPerPage * i + j;
      const int s = SlotOf(k, b, kV2RingSlots);
      if (s - b - 1 == tables.newest_index) newest_seen = true;
      // Entries 168 to 191 lie past the ring: one whose slot is still past
      // the end after the one reduction has no slot and is dropped.
      if (s >= kV2RingSlots) continue;
      VantrelSlot2& slot = tables.slots2[s];
      slot.stamp = stamp;
      ReadCommonSums(entry, slot.sums);
      ReadSextetSums(entry, slot.sums);
      ReadSeries(entry, slot.series);
      std::memcpy(slot.tag, entry + kEntryTag, kEntryTagSize);
    }
  }
  // A window outside the ring is clamped to it; an empty or reversed one
  // sums nothing.
  first = std::clamp<std::int32_t>(first, 0, kV2RingSlots);
  end = std::clamp<std::int32_t>(end, 0, kV2RingSlots);
  for (std::int32_t s = first; s < end; ++s) {
    for (int e = 0; e < kV2Sums; ++e) tables.sums2[e] += tables.slots2[s].sums[e];
  }
  tables.sums2[kSumSectors] *= 512;
  tables.sums2[kSumSectors + 1] *= 512;
  WriteCommonSums(tables.sums2, record);
  CopySums(record->sextetA, tables.sums2 + kSumSextetA);
  CopySums(record->sextetB, tables.sums2 + kSumSextetB);
  double* series[kSeries] = {record->seriesA, record->seriesB, record->seriesC,
                             record->seriesD, record->seriesE, record->seriesF};
  for (int s = 0; s < kV2RingSlots; ++s) {
    const VantrelSlot2& slot = tables.slots2[s];
    for (int f = 0; f < kSeries; ++f) series[f][s] = slot.series[f];
    record->stamps[s] = slot.stamp;
    record->tags[s] = slot.tag[0];
  }
  return true;
}

}  // namespace orvane::workloadlog
