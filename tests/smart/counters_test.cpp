// The SMART counter exports and the P/E cycle rating, through the exports
// with virtual drives.
#include <gtest/gtest.h>

#include <vector>

#include "orvane/orvane.h"
#include "support/sim_test.h"

namespace orvane {
namespace {

using testing::IdentifyPageBuilder;
using testing::SmartPageBuilder;

// Drive 0 gets its identify page before each test, and Smart then replaces its whole SMART page,
// so nothing from an earlier case carries over within a test. The exports find this drive through
// the platform scope that SimTest holds.
class CountersTest : public testing::SimTest {
 protected:
  void SetUp() override { AddDrive(0, IdentifyPageBuilder().page()); }
  void Smart(SmartPageBuilder builder) { SetPage(0, "smart", builder.page()); }
};

TEST_F(CountersTest, AttributeTotals) {
  struct Case {
    const char* name;
    SmartPageBuilder page;
    uint64_t erase, temperature, protect, bad_blocks, power_losses;
  };
  // The exports read ids 0xA4, 0xC2, 0xA7, 0xA6 and 0xC0, in the order of the expected fields.
  // Temperature keeps the low 16 bits of its raw value: 0x0A140028 gives 0x0028 = 40, and 0x0128
  // gives 296. An entry of id 0 ends the walk, so a match behind a gap adds nothing.
  const std::vector<Case> cases = {
      {"each attribute once",
       SmartPageBuilder()
           .Attribute(0xA4, 1500)
           .Attribute(0xC2, 0x0A140028)
           .Attribute(0xA7, 7)
           .Attribute(0xA6, 12)
           .Attribute(0xC0, 33),
       1500, 40, 7, 12, 33},
      {"absent attributes", SmartPageBuilder().Attribute(9, 100), 0, 0, 0, 0, 0},
      {"first entry id 0", SmartPageBuilder().AttributeAt(1, 0xA4, 5), 0, 0, 0, 0, 0},
      {"duplicates summed",
       SmartPageBuilder().Attribute(0xA4, 10).Attribute(9, 1).Attribute(0xA4, 32), 42, 0, 0, 0, 0},
      {"nothing after an entry of id 0",
       SmartPageBuilder().Attribute(0xA4, 10).AttributeAt(2, 0xA4, 99), 10, 0, 0, 0, 0},
      {"temperature from two raw bytes", SmartPageBuilder().Attribute(0xC2, 0x0128), 0, 296, 0, 0,
       0},
      {"48-bit counter exact", SmartPageBuilder().Attribute(0xC0, (1ull << 48) - 1), 0, 0, 0, 0,
       (1ull << 48) - 1},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    Smart(c.page);
    EXPECT_EQ(GetAverageEraseCount(0), c.erase);
    EXPECT_EQ(GetCurrentTemp(0), c.temperature);
    EXPECT_EQ(GetSSDProtectMode(0), c.protect);
    EXPECT_EQ(GetTotalLaterBadBlockCount(0), c.bad_blocks);
    EXPECT_EQ(GetUnexpectedPowerLossCount(0), c.power_losses);
  }
}

TEST_F(CountersTest, WalkEndsAfterThirtyEntries) {
  SmartPageBuilder full;
  // The filler needs a nonzero id, since an id of 0 would end the walk before the 30th entry.
  for (int i = 0; i < 29; ++i) full.Attribute(9, 1);
  full.Attribute(0xA4, 5);  // the 30th entry counts
  Smart(full);
  EXPECT_EQ(GetAverageEraseCount(0), 5u);
  // Bytes after the table that look like an entry of the id are not read.
  SmartPageBuilder beyond = full;
  // Thirty entries of 12 bytes from byte 2 end at byte 361. A 31st would have its id at 362 and
  // its lowest raw byte at 367, so reading it would give 5 + 0x77 = 124.
  beyond.Byte(362, 0xA4).Byte(367, 0x77);
  Smart(beyond);
  EXPECT_EQ(GetAverageEraseCount(0), 5u);
}

TEST_F(CountersTest, SumsAreFormedInDoubles) {
  const uint64_t p53 = 1ull << 53;
  struct Case {
    const char* name;
    std::vector<uint64_t> raws;  // 0xA6 entries
    uint64_t total;
  };
  // Above 2^53 doubles are 2 apart, so 2^53 + 3 lies midway between 2^53 + 2 and 2^53 + 4 and goes
  // to the latter. An integer sum would fail these rows.
  const std::vector<Case> cases = {
      {"just below 2^53 is exact", {p53 - 1}, p53 - 1},
      {"2^53 + 1 rounds to 2^53", {p53 + 1}, p53},
      {"2^53 then 3 rounds the tie to even", {p53, 3}, p53 + 4},
      {"2^53 then 2 is representable", {p53, 2}, p53 + 2},
      {"seven bytes of 0xFF round to 2^56", {(1ull << 56) - 1}, 1ull << 56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmartPageBuilder page;
    for (uint64_t raw : c.raws) page.Attribute(0xA6, raw);
    Smart(page);
    EXPECT_EQ(GetTotalLaterBadBlockCount(0), c.total);
  }
}

TEST_F(CountersTest, PeCycleRating) {
  // Fields below 1000 count hundreds of cycles (30 gives 3000), larger ones are taken as they are,
  // and those with bit 31 set give 0.
  const std::vector<std::pair<uint32_t, int32_t>> cases = {
      {30, 3000},       {999, 99900},     {1000, 1000},
      {3000, 3000},     {0, 0},           {0x7FFFFFFF, 0x7FFFFFFF},
      {0x80000000u, 0}, {0xFFFFFFFFu, 0},
  };
  for (const auto& [field, rating] : cases) {
    SCOPED_TRACE(field);
    Smart(SmartPageBuilder().PeCycleField(field));
    EXPECT_EQ(GetPECycle(0), rating);
  }
}

TEST_F(CountersTest, UnreadablePageGivesZero) {
  // Erase count, temperature and rating are nonzero here, so their zeros below come from the
  // failed read and not from an empty page.
  Smart(SmartPageBuilder().Attribute(0xA4, 5).Attribute(0xC2, 40).PeCycleField(3000));
  for (const char* faults :
       {"smart error 0x04", "smart short", "smart request-fail 31", "open fail"}) {
    SCOPED_TRACE(faults);
    // Each call replaces the drive's previous faults and leaves its pages in place.
    SetFaults(0, faults);
    EXPECT_EQ(GetAverageEraseCount(0), 0u);
    EXPECT_EQ(GetCurrentTemp(0), 0u);
    EXPECT_EQ(GetSSDProtectMode(0), 0u);
    EXPECT_EQ(GetTotalLaterBadBlockCount(0), 0u);
    EXPECT_EQ(GetUnexpectedPowerLossCount(0), 0u);
    EXPECT_EQ(GetPECycle(0), 0);
  }
  // No drive was added at index 5.
  EXPECT_EQ(GetAverageEraseCount(5), 0u);
  EXPECT_EQ(GetPECycle(5), 0);
}

}  // namespace
}  // namespace orvane
