// The version-1 aggregation: the slot rule, the newest-seen skip, invalid
// pages, failed reads and the sums, through the export and, for where each
// entry lands, through the logic with tables of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "orvane/orvane.h"
#include "workloadlog/aggregation.h"
#include "workloadlog/vantrel_test.h"

namespace orvane {
namespace {

using testing::SectorsEntry;
using testing::VantrelEntryValues;
using testing::VantrelLogBuilder;
using workloadlog::kSumPairA;

// A version-1 log whose entry k has stamp 1000 + k and pairA[0] = 1.
VantrelLogBuilder NumberedLog(std::uint8_t n) {
  VantrelLogBuilder log(1, n);
  for (int k = 0; k < log.entries(); ++k) {
    log.entry(k).stamp = 1000 + k;
    log.entry(k).pairA[0] = 1;
  }
  return log;
}

class AggregationV1Test : public testing::VantrelTest {
 protected:
  // The export's result and record.
  OrvaneBool Calculate(int drive, VantrelWorkloadRecord* record) {
    VantrelWorkloadRecord* pointer = record;
    return CalculateVantrelWorkload(drive, &pointer);
  }
  // The slot of every entry (by its stamp), with the test's own tables.
  std::vector<int> SlotsOfEntries(int drive, workloadlog::VantrelTables& tables) {
    VantrelWorkloadRecord record{};
    EXPECT_TRUE(workloadlog::CalculateVantrelWorkload(sim_, drive, &record, tables));
    std::vector<int> slot_of(72, -1);
    for (int s = 0; s < 72; ++s) {
      const int k = static_cast<int>(tables.slots1[s].stamp) - 1000;
      if (k >= 0 && k < 72) slot_of[k] = s;
    }
    return slot_of;
  }
  workloadlog::VantrelTables tables_{};
};

TEST_F(AggregationV1Test, EntryKLandsInSlotKMinusNModuloTheRing) {
  for (int n : {0, 10, 71, 72, 200, 255}) {
    SetLog(0, NumberedLog(static_cast<std::uint8_t>(n)));
    const std::vector<int> slot_of = SlotsOfEntries(0, tables_);
    for (int k = 0; k < 72; ++k) {
      EXPECT_EQ(slot_of[k], ((k - n) % 72 + 72) % 72) << "n " << n << ", entry " << k;
    }
    EXPECT_EQ(tables_.newest_index, n - 1);
  }
}

TEST_F(AggregationV1Test, ZeroStampedEntriesAfterTheNewestOnItsPageAreSkipped) {
  // n = 10: entry 9 (page 2, entry 1) is the newest; entries 10 and 11 end
  // page 2, entry 12 starts page 3, where the flag starts clear again.
  const struct {
    int n;
    std::vector<int> zero_stamped, skipped;
  } cases[] = {
      {10, {9, 10, 11, 12}, {10, 11}},  // the newest itself is taken
      {10, {11}, {11}},
      {5, {5, 6, 7, 8}, {5, 6, 7}},  // newest entry 4 starts page 1
      {0, {0, 1, 70, 71}, {}},       // the newest is entry 71, read last
      {200, {9, 10, 11, 12}, {}},    // n past the ring: the flag is never set
  };
  for (const auto& c : cases) {
    VantrelLogBuilder log(1, static_cast<std::uint8_t>(c.n));
    for (int k = 0; k < 72; ++k) {
      log.entry(k).stamp = 1;
      log.entry(k).pairA[0] = 1;
      log.entry(k).octetA[7] = 1000 + k;  // names the entry in its slot
    }
    for (int k : c.zero_stamped) log.entry(k).stamp = 0;
    SetLog(0, log);
    VantrelWorkloadRecord record{};
    ASSERT_TRUE(workloadlog::CalculateVantrelWorkload(sim_, 0, &record, tables_));
    std::vector<int> missing;
    for (int k = 0; k < 72; ++k) {
      bool found = false;
      for (const auto& slot : tables_.slots1) found = found || slot.sums[8 + 7] == 1000 + k;
      if (!found) missing.push_back(k);
    }
    EXPECT_EQ(missing, c.skipped) << "n " << c.n;
    EXPECT_EQ(record.pairA[0], 72.0 - static_cast<double>(c.skipped.size())) << "n " << c.n;
  }
}

TEST_F(AggregationV1Test, InvalidPageZeroKeepsTheRotationAndTheLastNewestIndex) {
  // A version-2 aggregation of another drive leaves the newest index 5
  // (n = 6); the version-1 log of drive 0 then has page 0 marked invalid.
  VantrelLogBuilder other(2, 6);
  SetLog(1, other);
  VantrelWorkloadRecord2 record2{};
  ASSERT_TRUE(workloadlog::CalculateVantrelWorkload2(sim_, 1, 0, 168, &record2, tables_));
  ASSERT_EQ(tables_.newest_index, 5);

  VantrelLogBuilder log = NumberedLog(30);  // n on the invalid page is not read
  log.Invalid(0x80, 0);
  for (int k : {6, 7}) log.entry(k).stamp = 0;  // after entry 5 on page 1
  log.entry(6).pairA[0] = 100;
  log.entry(7).pairA[0] = 100;
  SetLog(0, log);
  VantrelWorkloadRecord record{};
  ASSERT_TRUE(workloadlog::CalculateVantrelWorkload(sim_, 0, &record, tables_));
  EXPECT_EQ(tables_.newest_index, 5);
  // Entry k in slot k + 1, entry 71 in slot 0; page 0's entries nowhere.
  for (int k = 4; k < 72; ++k) {
    if (k == 6 || k == 7) continue;
    EXPECT_EQ(tables_.slots1[(k + 1) % 72].stamp, 1000 + k) << "entry " << k;
  }
  EXPECT_EQ(record.pairA[0], 72 - 4 - 2);
}

TEST_F(AggregationV1Test, AllPagesInvalidGiveTheVersionAndZeroSums) {
  VantrelLogBuilder log(1, 3);
  log.VersionByte(7);
  for (int k = 0; k < 72; ++k) log.entry(k) = SectorsEntry(5, 6);
  for (int p = 0; p < 16; ++p) log.Invalid(0x80, p);
  log.Invalid(0x81, 0).Invalid(0x81, 1);
  SetLog(0, log);
  VantrelWorkloadRecord record{};
  EXPECT_EQ(Calculate(0, &record), 1);
  VantrelWorkloadRecord expected{};
  expected.version = 7;
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

TEST_F(AggregationV1Test, OneValidPageSumsItsFourEntries) {
  VantrelLogBuilder log(1, 0);
  for (int k = 0; k < 72; ++k) log.entry(k) = SectorsEntry(1000, 1000);
  for (int p = 0; p < 16; ++p) {
    if (p != 3) log.Invalid(0x80, p);
  }
  log.Invalid(0x81, 0).Invalid(0x81, 1);
  for (int k = 12; k < 16; ++k) log.entry(k) = SectorsEntry(1, 2);
  SetLog(0, log);
  VantrelWorkloadRecord record{};
  EXPECT_EQ(Calculate(0, &record), 1);
  EXPECT_EQ(record.version, 1);
  EXPECT_EQ(record.sectors[0], 2048);
  EXPECT_EQ(record.sectors[1], 4096);
}

TEST_F(AggregationV1Test, EveryFieldIsSummedSignedInTheRecordsOrder) {
  // A version byte of 2 is summed as version-1 pages all the same.
  VantrelLogBuilder v1(1, 0);
  VantrelEntryValues e;
  e.stamp = 1;
  e.pairA[0] = -1;  // FF FF FF FF
  e.pairA[1] = 2;
  e.sectors[0] = -3;
  e.sectors[1] = 4;
  for (int i = 0; i < 4; ++i) e.quadA[i] = 10 + i, e.quadB[i] = -(20 + i);
  for (int i = 0; i < 8; ++i) e.octetA[i] = 30 + i, e.octetB[i] = 0x7FFFFFFF - i;
  for (int k = 0; k < 72; ++k) v1.entry(k) = e;
  v1.VersionByte(2);
  SetLog(0, v1);
  VantrelWorkloadRecord record{};
  ASSERT_EQ(Calculate(0, &record), 1);
  EXPECT_EQ(record.version, 2);
  EXPECT_EQ(record.pairA[0], -72);
  EXPECT_EQ(record.pairA[1], 144);
  EXPECT_EQ(record.sectors[0], -3.0 * 72 * 512);
  EXPECT_EQ(record.sectors[1], 4.0 * 72 * 512);
  const int order[4] = {0, 2, 1, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(record.quadA[i], 72.0 * (10 + order[i])) << i;
    EXPECT_EQ(record.quadB[i], -72.0 * (20 + order[i])) << i;
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(record.octetA[i], 72.0 * (30 + i)) << i;
    EXPECT_EQ(record.octetB[i], 72.0 * (0x7FFFFFFF - i)) << i;
  }
  EXPECT_EQ(record.padding, 0);
}

TEST_F(AggregationV1Test, ReadsEighteenPagesInOrder) {
  SetLog(0, NumberedLog(0));
  VantrelWorkloadRecord record{};
  ASSERT_EQ(Calculate(0, &record), 1);
  ASSERT_EQ(sim_.commands().size(), 18u);
  for (int i = 0; i < 18; ++i) {
    const auto& tf = sim_.commands()[i].current.bytes;
    EXPECT_EQ(tf[1], 1);
    EXPECT_EQ(tf[2], i < 16 ? 0x80 : 0x81);
    EXPECT_EQ(tf[3], i % 16);
  }
}

TEST_F(AggregationV1Test, FailedReadStopsAndLeavesOnlyTheVersion) {
  VantrelLogBuilder log = NumberedLog(4);
  SetLog(0, log);
  SetFaults(0, "log 80 07 error 0x04\n");
  VantrelWorkloadRecord record;
  std::memset(&record, 0, sizeof record);
  for (double& d : record.sectors) d = -7;
  for (double& d : record.octetB) d = -7;
  EXPECT_EQ(Calculate(0, &record), 0);
  EXPECT_EQ(record.version, 1);
  EXPECT_EQ(record.sectors[0], -7);
  EXPECT_EQ(record.octetB[7], -7);
  EXPECT_EQ(TakeLogReads(), 8);  // pages 0 to 7

  // Page 0 unreadable: not even the version.
  SetFaults(0, "log 80 00 request-fail 31\n");
  record.version = 42;
  EXPECT_EQ(Calculate(0, &record), 0);
  EXPECT_EQ(record.version, 42);
  EXPECT_EQ(Calculate(7, &record), 0);  // no drive
  EXPECT_EQ(record.version, 42);
}

TEST_F(AggregationV1Test, NullRecordReadsNothing) {
  SetLog(0, NumberedLog(0));
  VantrelWorkloadRecord* none = nullptr;
  EXPECT_EQ(CalculateVantrelWorkload(0, nullptr), 0);
  EXPECT_EQ(CalculateVantrelWorkload(0, &none), 0);
  EXPECT_EQ(TakeLogReads(), 0);
}

}  // namespace
}  // namespace orvane
