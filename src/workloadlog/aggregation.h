// The two aggregations of the workload log. Each reads the whole log afresh,
// places its entries in a ring of slots in order of age (slot 0 the oldest)
// and sums them: version 1 over the whole ring of 72, version 2 over a
// window of its 168 slots. Both keep their tables in the module's one
// VantrelTables, whose newest-entry index carries over from one call of
// either aggregation to the next (it is used when page 0 is marked invalid).
#pragma once

#include <cstdint>

#include "ata/transport.h"
#include "platform/platform.h"
#include "workloadlog/log_layout.h"

// The records of the public header, filled through a pointer: their layout
// matters only to the code that writes them.
struct VantrelWorkloadRecord;
struct VantrelWorkloadRecord2;

namespace orvane::workloadlog {

using ata::DriveIndex;

struct VantrelSlot1 {
  double stamp;
  double sums[kCommonSums];  // sectors in sectors, not yet times 512
};

struct VantrelSlot2 {
  double stamp;
  double sums[kV2Sums];
  double series[kSeries];
  std::uint8_t tag[kEntryTagSize];
};

// The aggregations' state, shared by every call in the process (the library
// is used from one thread at a time).
struct VantrelTables {
  double sums1[kCommonSums];
  VantrelSlot1 slots1[kV1RingSlots];  // VantrelSlots1
  double sums2[kV2Sums];
  VantrelSlot2 slots2[kV2RingSlots];  // VantrelSlots2
  std::int32_t newest_index;          // VantrelNewestIndex: ring position - 1
};

// The module's tables, zero at load.
VantrelTables& ModuleVantrelTables();

// Version-1 aggregation of 18 pages. Stores record->version once page 0 is
// read and the 28 sums when every page was read; returns false at the
// first failed read (the sums then stay unwritten).
bool CalculateVantrelWorkload(platform::Platform& platform, DriveIndex drive,
                              VantrelWorkloadRecord* record, VantrelTables& tables);

// Version-2 aggregation of 96 pages, summing the slots first to end - 1
// with both clamped to 0..168. Writes the record only when every page was
// read; on a failed read returns false and leaves it untouched.
bool CalculateVantrelWorkload2(platform::Platform& platform, DriveIndex drive, std::int32_t first,
                               std::int32_t end, VantrelWorkloadRecord2* record,
                               VantrelTables& tables);

}  // namespace orvane::workloadlog
