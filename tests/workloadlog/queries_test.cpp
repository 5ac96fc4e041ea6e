// The workload queries and the array functions, through the exports.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "orvane/orvane.h"
#include "workloadlog/vantrel_test.h"

namespace orvane {
namespace {

using testing::SectorsEntry;
using testing::VantrelEntryValues;
using testing::VantrelLogBuilder;

using Query = double(ORVANE_CALL*)(OrvaneDriveIndex);
using ArrayFn = const float*(ORVANE_CALL*)(OrvaneDriveIndex);

// Checks the hour, day and week queries, which return GiB, and the array functions, which return
// the quad or octet sums of the same spans as floats. A call first runs the version-1 aggregation
// (18 page reads) and, unless that found version 1, the version-2 one (96 reads), so the tests
// count reads to see which path ran. The tests index both tables by position: reads come before
// writes, and hour, day, week repeat in that order.
const struct {
  const char* name;
  Query query;
} kQueries[] = {
    {"GetReadWorkloadByHour", GetReadWorkloadByHour},
    {"GetReadWorkloadByDay", GetReadWorkloadByDay},
    {"GetReadWorkloadByWeek", GetReadWorkloadByWeek},
    {"GetWriteWorkloadByHour", GetWriteWorkloadByHour},
    {"GetWriteWorkloadByDay", GetWriteWorkloadByDay},
    {"GetWriteWorkloadByWeek", GetWriteWorkloadByWeek},
};

// The two names of each array function, and its size in floats.
const struct {
  const char* name;
  // The array test takes the span from the row number modulo 3, so a new row must keep the hour,
  // day, week cycle.
  ArrayFn first, second;
  int floats;
} kArrays[] = {
    {"ArrayByHour (32)", GetAlignment4KArrayByHour, GetSeqRandReadWriteArrayByHour, 8},
    {"ArrayByDay (32)", GetAlignment4KArrayByDay, GetSeqRandReadWriteArrayByDay, 8},
    {"ArrayByWeek (32)", GetAlignment4KArrayByWeek, GetSeqRandReadWriteArrayByWeek, 8},
    {"LenthArrayByHour (64)", GetReadLenthArrayByHour, GetWriteLenthArrayByHour, 16},
    {"LenthArrayByDay (64)", GetReadLenthArrayByDay, GetWriteLenthArrayByDay, 16},
    {"LenthArrayByWeek (64)", GetReadLenthArrayByWeek, GetWriteLenthArrayByWeek, 16},
};

std::vector<float> Floats(const float* array, int n) { return {array, array + n}; }

class QueriesTest : public testing::VantrelTest {
 protected:
  // A version-2 log with n = 0 (slot s holds entry s), the pages past the ring
  // invalid.
  VantrelLogBuilder V2Log() {
    VantrelLogBuilder log(2, 0);
    // At two entries a page, log 0x85 page 4 is page 5 * 16 + 4 = 84 and starts with entry 168,
    // one past the last slot.
    for (int p = 4; p < 16; ++p) log.Invalid(0x85, p);
    return log;
  }
};

TEST_F(QueriesTest, HourDayAndWeekOfAVersion2Log) {
  VantrelLogBuilder log = V2Log();
  for (int k = 0; k < 144; ++k) log.entry(k) = SectorsEntry(1024, 2048);
  for (int k = 144; k < 167; ++k) log.entry(k) = SectorsEntry(4096, 0);
  log.entry(167) = SectorsEntry(2097152, -2097152);  // 2^30 bytes read
  SetLog(0, log);
  // This is 2^-21, a power of two, so the expected sums are exact in double and can be compared
  // with EXPECT_EQ.
  const double gib = 1.0 / 2048 / 1024;  // one sector in GiB
  const double expected[6] = {
      1.0,  1.0 + 23 * 4096 * gib,   1.0 + (23 * 4096 + 144 * 1024) * gib, -1.0,
      -1.0, -1.0 + 144 * 2048 * gib,
  };
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(kQueries[i].query(0), expected[i]) << kQueries[i].name;
    // TakeLogReads also clears the recorded commands, so each pass counts its own query only.
    EXPECT_EQ(TakeLogReads(), 114) << kQueries[i].name;  // 18 + 96
  }
}

TEST_F(QueriesTest, OnlyOldSlotsGiveZeroForTheDayAndTheHour) {
  VantrelLogBuilder log = V2Log();
  // These entries fill slots 0 to 143, just short of the day, which starts at slot 144. At 1 MiB
  // each they give the week 144/1024 GiB.
  for (int k = 0; k < 144; ++k) log.entry(k) = SectorsEntry(2048, 0);
  SetLog(0, log);
  EXPECT_EQ(GetReadWorkloadByHour(0), 0.0);
  EXPECT_EQ(GetReadWorkloadByDay(0), 0.0);
  EXPECT_EQ(GetReadWorkloadByWeek(0), 144.0 / 1024);
}

TEST_F(QueriesTest, AVersion1LogGivesTheWholeLogForEverySpan) {
  VantrelLogBuilder log(1, 17);
  for (int k = 0; k < 72; ++k) log.entry(k) = SectorsEntry(k, 2 * k);
  SetLog(0, log);
  // Entries 0 to 71 read 0 + 1 + ... + 71 = 2556 sectors, and ring position 17 plays no part
  // because the whole log is summed.
  const double read = 71.0 * 72 / 2 * 512 / (1 << 30);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(kQueries[i].query(0), i < 3 ? read : 2 * read) << kQueries[i].name;
    EXPECT_EQ(TakeLogReads(), 18) << kQueries[i].name;
  }
}

TEST_F(QueriesTest, VersionsOtherThanOneRunTheVersion2Aggregation) {
  // Versions 0, 3 and 0xFF fail the support check, yet the queries still sum them: only version 1
  // stops after the first aggregation.
  for (std::uint8_t version : {0, 2, 3, 0xFF}) {
    VantrelLogBuilder log = V2Log();
    log.VersionByte(version);
    log.entry(167) = SectorsEntry(2097152, 0);
    SetLog(0, log);
    EXPECT_EQ(GetReadWorkloadByHour(0), 1.0) << int{version};
    EXPECT_EQ(TakeLogReads(), 114);
  }
}

TEST_F(QueriesTest, ADriveWithoutTheLogGivesZero) {
  AddDrive(0, testing::IdentifyPageBuilder().Firmware("SF01").page());
  // The query on drive 4 must send no log read, or the next pass would count more than 2.
  for (const auto& q : kQueries) {
    EXPECT_EQ(q.query(0), 0.0) << q.name;
    EXPECT_EQ(TakeLogReads(), 2) << q.name;  // the first read of each aggregation
    EXPECT_EQ(q.query(4), 0.0) << q.name;    // no drive
  }
  for (const auto& a : kArrays) {
    EXPECT_EQ(Floats(a.first(0), a.floats), std::vector<float>(a.floats, 0.0f)) << a.name;
  }
}

TEST_F(QueriesTest, AFailureHalfWayGivesZero) {
  VantrelLogBuilder v2 = V2Log();
  v2.entry(167) = SectorsEntry(2097152, 0);
  SetLog(0, v2);
  // Log 0x83 page 2 is the 51st page in reading order (3 * 16 + 3), so the sums gathered before it
  // must be dropped.
  SetFaults(0, "log 83 02 error 0x04\n");
  EXPECT_EQ(GetReadWorkloadByWeek(0), 0.0);
  VantrelLogBuilder v1(1, 0);
  for (int k = 0; k < 72; ++k) v1.entry(k) = SectorsEntry(100, 100);
  SetLog(1, v1);
  // This is the last of the 18 pages. Page 0 has already given version 1, so no version-2 run
  // follows and the count below adds just 18 for this drive.
  SetFaults(1, "log 81 01 error 0x04\n");
  EXPECT_EQ(GetReadWorkloadByWeek(1), 0.0);
  EXPECT_EQ(TakeLogReads(), 18 + 51 + 18);  // the second read stops at log 0x83 page 2
}

TEST_F(QueriesTest, ArraysHoldTheQuadsAndOctetsOfTheSpanAsFloats) {
  VantrelLogBuilder log = V2Log();
  VantrelEntryValues e = SectorsEntry(1, 1);
  for (int i = 0; i < 4; ++i) e.quadA[i] = 1 + i, e.quadB[i] = -(10 + i);
  for (int i = 0; i < 8; ++i) e.octetA[i] = 100 + i, e.octetB[i] = 1000 + i;
  for (int k = 0; k < 168; ++k) log.entry(k) = e;
  // Slot 167 lies in all three spans. The day's exact sum, 16777217 + 23 * 2 = 16777263, rounds
  // once to 16777264; rounding each entry to float before adding would give 16777262.
  log.entry(167).quadA[1] = 16777217;  // 2^24 + 1: rounded to 2^24 in single precision
  SetLog(0, log);
  const int spans[3] = {1, 24, 168};
  for (int i = 0; i < 6; ++i) {
    const auto& a = kArrays[i];
    const float n = static_cast<float>(spans[i % 3]);
    std::vector<float> expected;
    if (a.floats == 8) {
      // quadA in the order 0, 2, 1, 3, then quadB; the exact sum rounded once.
      const float quad_a1 = static_cast<float>(16777217.0 + 2 * (spans[i % 3] - 1));
      expected = {n * 1, n * 3, quad_a1, n * 4, -n * 10, -n * 12, -n * 11, -n * 13};
    } else {
      // The largest product, 168 * 1007 = 169176, is far below 2^24, so these float values are
      // exact.
      for (int j = 0; j < 8; ++j) expected.push_back(n * static_cast<float>(100 + j));
      for (int j = 0; j < 8; ++j) expected.push_back(n * static_cast<float>(1000 + j));
    }
    const float* first = a.first(0);
    EXPECT_EQ(TakeLogReads(), 114) << a.name;
    EXPECT_EQ(Floats(first, a.floats), expected) << a.name;
    // The second name is the same function: same buffer, same contents.
    const float* second = a.second(0);
    EXPECT_EQ(second, first) << a.name;
    EXPECT_EQ(Floats(second, a.floats), expected) << a.name;
    // Discards the reads of the second call, so that the next row again counts 114.
    TakeLogReads();
  }
  // Each function has its own buffer.
  EXPECT_NE(GetAlignment4KArrayByDay(0), GetAlignment4KArrayByHour(0));
  EXPECT_NE(static_cast<const void*>(GetAlignment4KArrayByDay(0)),
            static_cast<const void*>(GetReadLenthArrayByDay(0)));
}

TEST_F(QueriesTest, ArraysOfAVersion1LogCoverTheWholeLogAndAFailureClearsThem) {
  VantrelLogBuilder log(1, 3);
  VantrelEntryValues e = SectorsEntry(1, 1);
  for (int i = 0; i < 4; ++i) e.quadA[i] = 1 + i, e.quadB[i] = 5 + i;
  for (int k = 0; k < 72; ++k) log.entry(k) = e;
  SetLog(0, log);
  // These are 72 times 1, 3, 2, 4 and 5, 7, 6, 8: the middle two of each quad change places.
  const std::vector<float> whole = {72, 216, 144, 288, 360, 504, 432, 576};
  EXPECT_EQ(Floats(GetSeqRandReadWriteArrayByHour(0), 8), whole);
  EXPECT_EQ(Floats(GetSeqRandReadWriteArrayByWeek(0), 8), whole);
  // The hour and week buffers hold the sums from the calls above, so the zeros below show that a
  // failure overwrites old results.
  SetFaults(0, "log 80 09 error 0x04\n");
  EXPECT_EQ(Floats(GetAlignment4KArrayByHour(0), 8), std::vector<float>(8, 0.0f));
  EXPECT_EQ(Floats(GetAlignment4KArrayByWeek(0), 8), std::vector<float>(8, 0.0f));
}

}  // namespace
}  // namespace orvane
