// The exact task files the four commands send, read back from the virtual
// drive's command log.
#include "ata/commands.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/sim_test.h"
#include "wire/request_block.h"

namespace orvane::ata {
namespace {

using Registers = std::array<std::uint8_t, 8>;

// Copies the eight registers into a std::array so one EXPECT_EQ compares them all. By index: 0
// features, 1 count, 2 to 4 LBA low, mid and high, 5 device, 6 command, 7 reserved.
Registers Of(const wire::AtaTaskFile& tf) {
  Registers r;
  std::copy(std::begin(tf.bytes), std::end(tf.bytes), r.begin());
  return r;
}

class CommandsTest : public orvane::testing::SimTest {
 protected:
  void SetUp() override {
    AddDrive(0, orvane::testing::IdentifyPageBuilder().Model("M").page());
    std::vector<std::uint8_t> page(512, 0x33);
    SetPage(0, "smart", page);
    // The key holds the log address and page number in hex, as the trusted key below holds the
    // protocol and the SP specific value.
    SetPage(0, "log-80-03", page);
    SetPage(0, "trusted-01-1234", page);
  }

  // Fails the test when the call under test sent more than one command, such as a retry, and hands
  // back the last one logged.
  const platform::sim::SimCommand& Only() {
    EXPECT_EQ(sim_.commands().size(), 1u);
    return sim_.commands().back();
  }

  std::uint8_t page_[512] = {};
};

TEST_F(CommandsTest, IdentifyDevice) {
  ASSERT_EQ(AtaIdentifyDevice(sim_, 0, page_), 0);
  const auto& c = Only();
  EXPECT_EQ(Of(c.current), (Registers{0, 0, 0, 0, 0, 0, 0xEC, 0}));
  // The previous task file repeats the current one here; the 48-bit log read below expects zeros
  // instead.
  EXPECT_EQ(Of(c.previous), (Registers{0, 0, 0, 0, 0, 0, 0xEC, 0}));
  EXPECT_EQ(c.ata_flags, wire::kAtaFlagsDataIn);
  EXPECT_EQ(c.transfer_length, 512u);
  EXPECT_EQ(c.timeout_seconds, 30u);
  EXPECT_FALSE(c.wide_path);
}

TEST_F(CommandsTest, SmartReadData) {
  ASSERT_EQ(AtaSmartReadData(sim_, 0, page_), 0);
  const auto& c = Only();
  // Feature 0xD0 selects reading the SMART data, and 0x4F and 0xC2 in LBA mid and high are the
  // signature that SMART commands require.
  EXPECT_EQ(Of(c.current), (Registers{0xD0, 0, 0, 0x4F, 0xC2, 0, 0xB0, 0}));
  EXPECT_EQ(Of(c.previous), (Registers{0xD0, 0, 0, 0x4F, 0xC2, 0, 0xB0, 0}));
  EXPECT_EQ(c.ata_flags, wire::kAtaFlagsDataIn);
  EXPECT_EQ(page_[0], 0x33);
}

TEST_F(CommandsTest, ReadLogExtIs48BitWithAZeroPreviousTaskFile) {
  ASSERT_EQ(AtaReadLogExt(sim_, 0, 0x80, 3, 1, page_), 0);
  const auto& c = Only();
  EXPECT_EQ(Of(c.current), (Registers{0, 1, 0x80, 0x03, 0, 0, 0x2F, 0}));
  EXPECT_EQ(Of(c.previous), (Registers{}));
  EXPECT_EQ(c.ata_flags, wire::kAtaFlagsDataIn | wire::kAtaFlags48BitCommand);
  EXPECT_EQ(c.transfer_length, 512u);
}

TEST_F(CommandsTest, ReadLogExtSendsTheLowBytesOnly) {
  // Each argument is cut to its low byte: 0x180 becomes 0x80, 0x103 becomes 0x03 and 0x201 becomes
  // 0x01. The drive therefore still finds page log-80-03 and the call succeeds.
  EXPECT_EQ(AtaReadLogExt(sim_, 0, 0x180, 0x103, 0x201, page_), 0);
  const auto& c = Only();
  EXPECT_EQ(Of(c.current), (Registers{0, 0x01, 0x80, 0x03, 0, 0, 0x2F, 0}));
}

TEST_F(CommandsTest, TrustedReceiveMapsProtocolAndSpSpecific) {
  ASSERT_EQ(AtaTrustedReceive(sim_, 0, 0x01, 0x1234, 17, page_, 512), 0);
  const auto& c = Only();
  // The protocol goes to features, and 512 bytes give a count of 1. The SP specific value is split
  // high byte first: 0x12 in LBA mid, 0x34 in LBA high.
  EXPECT_EQ(Of(c.current), (Registers{0x01, 1, 0, 0x12, 0x34, 0, 0x5C, 0}));
  EXPECT_EQ(Of(c.previous), Of(c.current));
  EXPECT_EQ(c.ata_flags, wire::kAtaFlagsDataIn);
  EXPECT_EQ(c.transfer_length, 512u);
  EXPECT_EQ(c.timeout_seconds, 17u);
  EXPECT_TRUE(c.wide_path);
}

TEST_F(CommandsTest, TrustedReceiveLengthOnlySetsTheCount) {
  // 1024 bytes are two blocks, but one page is transferred.
  EXPECT_NE(AtaTrustedReceive(sim_, 0, 0x00, 0x0000, 30, page_, 1024), 0);
  const auto& c = Only();
  // 1024 / 512 gives 2. The command is logged although the call failed, so its registers can still
  // be checked.
  EXPECT_EQ(c.current.bytes[wire::kCount], 2);
  EXPECT_EQ(c.transfer_length, 512u);
}

TEST_F(CommandsTest, PageIsWrittenOnlyOnSuccess) {
  // 0x77 differs from the 0x33 of the stored pages, so any copied byte would stand out.
  std::fill(std::begin(page_), std::end(page_), 0x77);
  EXPECT_NE(AtaReadLogExt(sim_, 0, 0x81, 0, 1, page_), 0);  // no such page: aborted
  EXPECT_NE(AtaIdentifyDevice(sim_, 5, page_), 0);          // no such drive
  EXPECT_TRUE(
      std::all_of(std::begin(page_), std::end(page_), [](std::uint8_t v) { return v == 0x77; }));
}

}  // namespace
}  // namespace orvane::ata
