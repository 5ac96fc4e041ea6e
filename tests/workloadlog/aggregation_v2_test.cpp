// The version-2 aggregation: the ring of 168 slots, the windows, the series,
// invalid pages, the entries past the ring and failed reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "orvane/orvane.h"
#include "workloadlog/aggregation.h"
#include "workloadlog/vantrel_test.h"

namespace orvane {
namespace {

using testing::SectorsEntry;
using testing::VantrelEntryValues;
using testing::VantrelLogBuilder;

// A version-2 log whose entry k has stamp 1000 + k and reads k + 1 sectors;
// the pages past the ring (log 0x85 pages 4 to 15) are marked invalid unless
// asked for.
VantrelLogBuilder NumberedLog(std::uint8_t n, bool past_ring_valid = false) {
  VantrelLogBuilder log(2, n);
  for (int k = 0; k < 168; ++k) log.entry(k) = SectorsEntry(k + 1, 2, 1000 + k);
  if (!past_ring_valid) {
    for (int p = 4; p < 16; ++p) log.Invalid(0x85, p);
  }
  return log;
}

class AggregationV2Test : public testing::VantrelTest {
 protected:
  // The record of the export over window first..end, on the heap (9,896 bytes).
  std::unique_ptr<VantrelWorkloadRecord2> Calculate(int drive, std::int32_t first, std::int32_t end,
                                                    OrvaneBool expect = 1) {
    auto record = std::make_unique<VantrelWorkloadRecord2>();
    EXPECT_EQ(CalculateVantrelWorkload2(drive, first, end, record.get()), expect);
    return record;
  }
  // Which entry each slot holds (stamp - 1000), -1 for an empty slot.
  static std::vector<int> EntriesBySlot(const VantrelWorkloadRecord2& record) {
    std::vector<int> entries(168);
    for (int s = 0; s < 168; ++s)
      entries[s] = record.stamps[s] == 0 ? -1 : static_cast<int>(record.stamps[s]) - 1000;
    return entries;
  }
};

TEST_F(AggregationV2Test, EntryKLandsInSlotKMinusNModuloTheRing) {
  for (int n : {0, 20, 21, 167, 168, 200}) {
    SetLog(0, NumberedLog(static_cast<std::uint8_t>(n)));
    const auto entries = EntriesBySlot(*Calculate(0, 0, 168));
    for (int s = 0; s < 168; ++s) {
      const int k = (s + n) % 168;
      // n = 21: entry 20 (page 10, entry 0) is the newest; entry 21 after it
      // on its page has a nonzero stamp here, so it is taken.
      EXPECT_EQ(entries[s], k) << "n " << n << ", slot " << s;
    }
  }
}

TEST_F(AggregationV2Test, WindowsSumTheirSlots) {
  SetLog(0, NumberedLog(20));  // entry 19 newest in slot 167, entry 20 in slot 0
  // Slot s holds entry (s + 20) mod 168, which reads (s + 20) mod 168 + 1 sectors.
  auto expected = [](int first, int end) {
    double sectors = 0;
    for (int s = first; s < end; ++s) sectors += (s + 20) % 168 + 1;
    return sectors * 512;
  };
  const struct {
    std::int32_t first, end, clamped_first, clamped_end;
  } cases[] = {
      {167, 168, 167, 168}, {144, 168, 144, 168}, {0, 168, 0, 168},  // hour, day, week
      {168, 168, 0, 0},     {100, 50, 0, 0},                         // nothing summed
      {-5, 500, 0, 168},    {-10, -1, 0, 0},      {200, 300, 0, 0}, {160, 1000, 160, 168},
  };
  for (const auto& c : cases) {
    const auto record = Calculate(0, c.first, c.end);
    EXPECT_EQ(record->sectors[0], expected(c.clamped_first, c.clamped_end))
        << c.first << ".." << c.end;
    EXPECT_EQ(record->sectors[1], 2.0 * 512 * (c.clamped_end - c.clamped_first))
        << c.first << ".." << c.end;
    // The per-slot fields cover the whole ring whatever the window.
    EXPECT_EQ(record->stamps[0], 1020);
    EXPECT_EQ(record->stamps[167], 1019);
  }
  EXPECT_EQ(Calculate(0, 167, 168)->sectors[0], 20.0 * 512);  // entry 19 alone
}

TEST_F(AggregationV2Test, ZeroStampedEntryAfterTheNewestOnItsPageIsSkipped) {
  // n = 21: entry 20 (page 10, entry 0) is the newest, entry 21 follows it.
  for (auto [n, skipped] : {std::pair{21, 21}, std::pair{20, -1}, std::pair{200, -1}}) {
    VantrelLogBuilder log = NumberedLog(static_cast<std::uint8_t>(n));
    log.entry(21).stamp = 0;
    log.entry(20).stamp = 0;  // the newest itself is taken even so
    SetLog(0, log);
    const auto record = Calculate(0, 0, 168);
    double expected = 0;
    for (int k = 0; k < 168; ++k) expected += k == skipped ? 0 : k + 1;
    EXPECT_EQ(record->sectors[0], expected * 512) << "n " << n;
  }
}

TEST_F(AggregationV2Test, SeriesStampsTagsAndSextetsAreReadUnsigned) {
  VantrelLogBuilder log(2, 0);
  VantrelEntryValues e = SectorsEntry(1, 1, -5);
  e.pairA[0] = -1;
  e.pairA[1] = 3;
  e.seriesA = 0xFFFF;
  e.seriesB = 2;
  e.seriesC = 3;
  e.seriesD = 0xFFFFFFFF;  // at entry byte 126, not 4-aligned
  e.seriesE = 0x80000001;
  e.seriesF = 6;
  for (int i = 0; i < 6; ++i) e.sextetA[i] = static_cast<std::uint16_t>(0xFFFF - i);
  for (int i = 0; i < 6; ++i) e.sextetB[i] = 0xFFFFFFFF - i;
  e.tag[0] = 0xAB;
  e.tag[1] = 0xCD;
  for (int i = 0; i < 4; ++i) e.quadA[i] = 10 + i, e.quadB[i] = 20 + i;
  for (int i = 0; i < 8; ++i) e.octetA[i] = -(30 + i), e.octetB[i] = 40 + i;
  log.entry(7) = e;  // slot 7
  SetLog(0, log);
  const auto r = Calculate(0, 0, 168);
  EXPECT_EQ(r->pairA[0], -1);
  EXPECT_EQ(r->pairA[1], 3);
  EXPECT_EQ(r->seriesA[7], 65535);
  EXPECT_EQ(r->seriesB[7], 2);
  EXPECT_EQ(r->seriesC[7], 3);
  EXPECT_EQ(r->seriesD[7], 4294967295.0);
  EXPECT_EQ(r->seriesE[7], 2147483649.0);
  EXPECT_EQ(r->seriesF[7], 6);
  EXPECT_EQ(r->stamps[7], -5);
  EXPECT_EQ(r->tags[7], 0xAB);
  EXPECT_EQ(r->tags[8], 0);
  EXPECT_EQ(r->seriesD[8], 0);
  const int order[4] = {0, 2, 1, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r->quadA[i], 10 + order[i]);
    EXPECT_EQ(r->quadB[i], 20 + order[i]);
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(r->octetA[i], -(30 + i));
    EXPECT_EQ(r->octetB[i], 40 + i);
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(r->sextetA[i], 0xFFFF - i);
    EXPECT_EQ(r->sextetB[i], 4294967295.0 - i);
  }
  // Outside the window, the sums stay 0 and the series are kept.
  const auto outside = Calculate(0, 8, 168);
  EXPECT_EQ(outside->sextetB[0], 0);
  EXPECT_EQ(outside->pairA[0], 0);
  EXPECT_EQ(outside->seriesD[7], 4294967295.0);
}

TEST_F(AggregationV2Test, InvalidPagesLeaveTheirSlotsEmpty) {
  VantrelLogBuilder log = NumberedLog(20);
  log.Invalid(0x82, 5);  // entries 74 and 75, slots 54 and 55
  SetLog(0, log);
  const auto entries = EntriesBySlot(*Calculate(0, 0, 168));
  EXPECT_EQ(entries[54], -1);
  EXPECT_EQ(entries[55], -1);
  EXPECT_EQ(entries[53], 73);
  EXPECT_EQ(entries[56], 76);
}

TEST_F(AggregationV2Test, InvalidPageZeroKeepsTheRotationAndTheLastNewestIndex) {
  // A version-1 log of drive 1 with n = 41 leaves the newest index 40.
  VantrelLogBuilder v1(1, 41);
  SetLog(1, v1);
  VantrelWorkloadRecord record1{};
  VantrelWorkloadRecord* pointer = &record1;
  ASSERT_EQ(CalculateVantrelWorkload(1, &pointer), 1);

  VantrelLogBuilder log = NumberedLog(90);
  log.Invalid(0x80, 0);
  // Entry 40 (page 20 of the reading order: log 0x81 page 4, entry 0) lands
  // in slot 41 and sets the flag; entry 41 after it has a zero stamp.
  log.entry(41).stamp = 0;
  SetLog(0, log);
  const auto record = Calculate(0, 0, 168);
  const auto entries = EntriesBySlot(*record);
  EXPECT_EQ(entries[0], 167);  // entry 167 in slot 0
  EXPECT_EQ(entries[1], -1);   // entries 0 and 1 on the invalid page
  EXPECT_EQ(entries[2], -1);
  EXPECT_EQ(entries[3], 2);
  EXPECT_EQ(entries[41], 40);
  EXPECT_EQ(entries[42], -1);  // skipped
  EXPECT_EQ(record->sectors[0], 512.0 * (168 * 169 / 2 - 1 - 2 - 42));
}

TEST_F(AggregationV2Test, EntriesPastTheRingNeverLeaveIt) {
  // Pages 4 to 15 of log 0x85 (entries 168 to 191) marked valid, with n = 20:
  // entry 168 + m takes the slot of entry m for m below 20 and is dropped
  // from m = 20 on; with page 0 invalid (no rotation) it takes the slot of
  // entry m for every m.
  for (bool page_zero_valid : {true, false}) {
    VantrelLogBuilder log = NumberedLog(20, true);
    if (!page_zero_valid) log.Invalid(0x80, 0);
    for (int k = 168; k < 192; ++k) log.entry(k) = SectorsEntry(1000000, 0, 5000 + k);
    SetLog(0, log);
    workloadlog::VantrelTables& tables = workloadlog::ModuleVantrelTables();
    const auto record = Calculate(0, 0, 168);
    const std::int32_t newest = tables.newest_index;
    const auto entries = EntriesBySlot(*record);
    int replaced = 0;
    for (int s = 0; s < 168; ++s) replaced += entries[s] >= 4000 ? 1 : 0;
    if (page_zero_valid) {
      EXPECT_EQ(newest, 19);
      EXPECT_EQ(replaced, 20);
      for (int m = 0; m < 20; ++m) EXPECT_EQ(entries[148 + m], 4000 + 168 + m) << m;
    } else {
      EXPECT_EQ(replaced, 24);
      for (int m = 0; m < 24; ++m) EXPECT_EQ(entries[m + 1], 4000 + 168 + m) << m;
    }
    // The week sums one entry per slot.
    double expected = 0;
    for (int s = 0; s < 168; ++s) {
      if (entries[s] >= 4000)
        expected += 1000000;
      else if (entries[s] >= 0)
        expected += entries[s] + 1;
    }
    EXPECT_EQ(record->sectors[0], expected * 512);
  }
}

TEST_F(AggregationV2Test, ReadsNinetySixPagesInOrderAndRepeatsItself) {
  SetLog(0, NumberedLog(33));
  const auto first = Calculate(0, 144, 168);
  ASSERT_EQ(sim_.commands().size(), 96u);
  for (int i = 0; i < 96; ++i) {
    const auto& tf = sim_.commands()[i].current.bytes;
    EXPECT_EQ(tf[2], 0x80 + i / 16);
    EXPECT_EQ(tf[3], i % 16);
  }
  const auto second = Calculate(0, 144, 168);
  EXPECT_EQ(std::memcmp(first.get(), second.get(), sizeof *first), 0);
}

TEST_F(AggregationV2Test, FailedReadLeavesTheRecordUntouched) {
  SetLog(0, NumberedLog(0));
  for (const char* faults : {"log 85 0f error 0x04\n", "log 80 00 short\n", "open fail\n"}) {
    SetFaults(0, faults);
    auto record = std::make_unique<VantrelWorkloadRecord2>();
    std::memset(record.get(), 0x5A, sizeof *record);
    const auto before = *record;
    EXPECT_EQ(CalculateVantrelWorkload2(0, 0, 168, record.get()), 0) << faults;
    EXPECT_EQ(std::memcmp(record.get(), &before, sizeof before), 0) << faults;
  }
  EXPECT_EQ(CalculateVantrelWorkload2(0, 0, 168, nullptr), 0);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Pages of random bytes, every header and valid byte included: both
// aggregations read them whole and stay inside their tables.
TEST_F(AggregationV2Test, RandomPagesStayInsideTheRing) {
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (int round = 0; round < 20; ++round) {
    AddDrive(0, testing::IdentifyPageBuilder().page());
    std::vector<std::uint8_t> first;
    for (int log = 0x80; log <= 0x85; ++log) {
      for (int p = 0; p < 16; ++p) {
        std::vector<std::uint8_t> page(512);
        for (auto& b : page) b = next();
        if (log == 0x80 && p == 0) first = page;
        SetPage(0, vdrive::LogPageName(log, p), page);
      }
    }
    workloadlog::VantrelTables& tables = workloadlog::ModuleVantrelTables();
    VantrelWorkloadRecord record{};
    VantrelWorkloadRecord* pointer = &record;
    ASSERT_EQ(CalculateVantrelWorkload(0, &pointer), 1);
    EXPECT_EQ(record.version, first[0]);
    if (first[511] != 0) {
      EXPECT_EQ(tables.newest_index, first[1] - 1);
    }
    const std::int32_t first_slot = static_cast<std::int8_t>(next()) * 3;
    const std::int32_t end = static_cast<std::int8_t>(next()) * 3;
    const auto r = Calculate(0, first_slot, end);
    if (first[511] != 0) {
      EXPECT_EQ(tables.newest_index, first[1] - 1);
    }
    for (double d : r->sectors) EXPECT_TRUE(d == d);  // not NaN
  }
}

}  // namespace
}  // namespace orvane
