// TCG Level 0 Discovery: the walk by fixed steps, and the Opal check through
// the export with virtual drives.
#include "tcg/discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvane/orvane.h"
#include "support/sim_test.h"
#include "wire/bytes.h"

namespace orvane {
namespace {

using tcg::DiscoveryFeatures;
using tcg::ParseDiscoveryPage;
using vdrive::DiscoveryPageBuilder;

struct Walk {
  DiscoveryFeatures features{};
  std::vector<int> decoded_at;
  bool opal() const { return features.ssc.feature_code == tcg::kOpalV2Feature; }
};

// The page is copied into a buffer of exactly 512 bytes, so that a read past
// it is a read past an allocation.
Walk WalkPage(const vdrive::Page& page) {
  const std::vector<std::uint8_t> bytes(page.begin(), page.end());
  Walk walk;
  int offsets[tcg::kMaxDiscoverySteps];
  int count = 0;
  ParseDiscoveryPage(&walk.features, bytes.data(), offsets, &count);
  walk.decoded_at.assign(offsets, offsets + count);
  return walk;
}

bool IsZero(const DiscoveryFeatures& f) {
  const DiscoveryFeatures zero{};
  return std::memcmp(&f, &zero, sizeof f) == 0;
}

// The real responses: the walk by fixed steps gives the verdict of a walk
// by the descriptors' own lengths, as the TCG storage core standard defines it.
std::vector<std::uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(ORVANE_FIXTURES_DIR) + "/tcg-level0/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The SSC codes, in order, of a walk from byte 48 by each descriptor's
// length, to the end that the header's length gives.
std::vector<std::uint16_t> SscCodesByLength(const vdrive::Page& page) {
  std::vector<std::uint16_t> codes;
  const std::uint64_t end =
      std::min<std::uint64_t>(page.size(), std::uint64_t{wire::ReadBe32(page.data())} + 4);
  for (std::uint64_t at = 48; at + 4 <= end; at += 4 + page[at + 3]) {
    const std::uint16_t code = wire::ReadBe16(page.data() + at);
    if (code == 0x0203 || code == 0x0303 || code == 0x0302 || code == 0x0200) codes.push_back(code);
  }
  return codes;
}

TEST(DiscoveryWalk, PageOfZerosDecodesNothing) {
  const Walk walk = WalkPage(vdrive::Page{});
  EXPECT_FALSE(walk.opal());
  EXPECT_TRUE(IsZero(walk.features));
  EXPECT_TRUE(walk.decoded_at.empty());
}

TEST(DiscoveryWalk, StandardSequenceDecodedAtItsOffsets) {
  DiscoveryPageBuilder b;
  b.TPer(0x5B)        // sync, async, buffer mgmt, streaming, ComID mgmt; no ACK/NAK
      .Locking(0x2B)  // supported, enabled, media encryption, MBR done
      .Geometry(512, 0x1'0000'0008ull, 0x2'0000'0003ull)
      .DataStore(9, 0x00A00000, 1)
      .OpalV2(0x1000, 1)
      .Set(8,
           {0x01, 0x00, 0x04, 0x00, 0x09, 0x00, 0x01})  // range crossing, 4 admins, 9 users, pins
      .BlockSid(0x03, 0x01);
  const Walk walk = WalkPage(b.page());
  EXPECT_EQ(walk.decoded_at, (std::vector<int>{48, 64, 80, 112, 128, 148}));
  EXPECT_TRUE(walk.opal());
  const DiscoveryFeatures& f = walk.features;
  EXPECT_EQ(f.tper.feature_code, 1u);
  EXPECT_EQ((std::vector<std::uint32_t>{f.tper.comid_mgmt, f.tper.streaming, f.tper.buffer_mgmt,
                                        f.tper.ack_nak, f.tper.async, f.tper.sync}),
            (std::vector<std::uint32_t>{1, 1, 1, 0, 1, 1}));
  EXPECT_EQ(
      (std::vector<std::uint32_t>{f.locking.feature_code, f.locking.mbr_done, f.locking.mbr_enabled,
                                  f.locking.media_encryption, f.locking.locked,
                                  f.locking.locking_enabled, f.locking.locking_supported}),
      (std::vector<std::uint32_t>{2, 1, 0, 1, 0, 1, 1}));
  // The 64-bit geometry fields keep their low 32 bits.
  EXPECT_EQ(f.geometry.feature_code, 3u);
  EXPECT_EQ(f.geometry.logical_block_size, 512u);
  EXPECT_EQ(f.geometry.alignment_granularity, 8u);
  EXPECT_EQ(f.geometry.lowest_aligned_lba, 3u);
  EXPECT_EQ(f.datastore.feature_code, 0x0202u);
  EXPECT_EQ(f.datastore.max_tables, 9u);
  EXPECT_EQ(f.datastore.max_total_size, 0x00A00000u);
  EXPECT_EQ(f.datastore.size_alignment, 1u);
  EXPECT_EQ((std::vector<std::uint32_t>{f.ssc.feature_code, f.ssc.base_comid,
                                        f.ssc.number_of_comids, f.ssc.range_crossing,
                                        f.ssc.admin_authorities, f.ssc.user_authorities,
                                        f.ssc.initial_cpin_sid, f.ssc.cpin_sid_on_revert}),
            (std::vector<std::uint32_t>{0x0203, 0x1000, 1, 1, 4, 9, 0, 1}));
  EXPECT_EQ((std::vector<std::uint32_t>{f.block_sid.feature_code, f.block_sid.sid_value_state,
                                        f.block_sid.sid_blocked_state, f.block_sid.hardware_reset}),
            (std::vector<std::uint32_t>{0x0402, 1, 1, 1}));
}

TEST(DiscoveryWalk, LastSecuritySubsystemClassDecides) {
  struct Case {
    const char* name;
    DiscoveryPageBuilder page;
    bool opal;
    std::uint32_t ssc_code;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"Opal SSC V1.00 only", DiscoveryPageBuilder().TPer(1).Descriptor(0x0200, 16), false, 0});
  cases.push_back(
      {"Pyrite SSC V2.00 only", DiscoveryPageBuilder().TPer(1).PyriteV2(0x0800, 1), false, 0x0303});
  cases.push_back({"Opal then Pyrite", DiscoveryPageBuilder().OpalV2(0x1000, 1).PyriteV2(0x0800, 2),
                   false, 0x0303});
  cases.push_back({"Pyrite then Opal", DiscoveryPageBuilder().PyriteV2(0x0800, 2).OpalV2(0x1000, 1),
                   true, 0x0203});
  cases.push_back({"Opal V1 then V2",
                   DiscoveryPageBuilder().Descriptor(0x0200, 16).OpalV2(0x1000, 1), true, 0x0203});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk walk = WalkPage(c.page.page());
    EXPECT_EQ(walk.opal(), c.opal);
    EXPECT_EQ(walk.features.ssc.feature_code, c.ssc_code);
  }
}

TEST(DiscoveryWalk, PyriteKeepsTheOpalOnlyFieldsOfAnEarlierOpal) {
  DiscoveryPageBuilder b;
  b.OpalV2(0x1000, 1).Set(8, {0x01, 0x00, 0x04, 0x00, 0x09, 0x01, 0x01});
  b.PyriteV2(0x0800, 2).Set(13, {0x00, 0x00});
  const DiscoveryFeatures f = WalkPage(b.page()).features;
  EXPECT_EQ((std::vector<std::uint32_t>{f.ssc.feature_code, f.ssc.base_comid,
                                        f.ssc.number_of_comids, f.ssc.range_crossing,
                                        f.ssc.admin_authorities, f.ssc.user_authorities,
                                        f.ssc.initial_cpin_sid, f.ssc.cpin_sid_on_revert}),
            (std::vector<std::uint32_t>{0x0303, 0x0800, 2, 1, 4, 9, 0, 0}));
}

TEST(DiscoveryWalk, FixedStepsIgnoreTheLengthBytes) {
  // An unknown descriptor of 36 bytes: the walk reads its next code 16 bytes
  // on, inside it, where the bytes happen to read as a Locking descriptor.
  DiscoveryPageBuilder misaligned;
  misaligned.Descriptor(0x1234, 32).Set(16, {0x00, 0x02, 0x10, 0x0C, 0x01}).TPer(1);
  Walk walk = WalkPage(misaligned.page());
  EXPECT_EQ(walk.decoded_at, (std::vector<int>{64}));
  EXPECT_EQ(walk.features.locking.feature_code, 2u);
  EXPECT_EQ(walk.features.tper.feature_code, 0u);  // at 84: never a cursor position

  // Vendor-specific header bytes that read as a code are decoded: 00 01 at
  // 16 is a TPer descriptor; 02 03 at 32 an Opal one, whose 20-byte step then
  // misaligns the walk past the real descriptors.
  DiscoveryPageBuilder vendor;
  vendor.Byte(16, 0x00).Byte(17, 0x01).Byte(20, 0x01).Locking(1);
  walk = WalkPage(vendor.page());
  EXPECT_EQ(walk.decoded_at, (std::vector<int>{16, 48}));
  EXPECT_EQ(walk.features.tper.sync, 1u);

  DiscoveryPageBuilder opal_in_header;
  opal_in_header.Byte(32, 0x02).Byte(33, 0x03).Byte(36, 0x07).Byte(37, 0xFE).PyriteV2(0x0800, 1);
  walk = WalkPage(opal_in_header.page());
  EXPECT_EQ(walk.decoded_at, (std::vector<int>{32}));
  EXPECT_TRUE(walk.opal());
  EXPECT_EQ(walk.features.ssc.base_comid, 0x07FEu);

  // A length byte that points far past the page changes nothing.
  DiscoveryPageBuilder long_length;
  long_length.TPer(1).Set(3, {0xFF}).OpalV2(0x1000, 1);
  walk = WalkPage(long_length.page());
  EXPECT_EQ(walk.decoded_at, (std::vector<int>{48, 64}));
  EXPECT_TRUE(walk.opal());

  // Lengths past the end of the page, in the header and in the last
  // descriptor (a TPer at 496 announcing 255 bytes): nothing is read past
  // byte 511 (the page is a 512-byte allocation).
  vdrive::Page past_end{};
  for (int i = 0; i < 4; ++i) past_end[i] = 0xFF;
  past_end[497] = 0x01;
  past_end[499] = 0xFF;
  past_end[500] = 0x01;
  walk = WalkPage(past_end);
  EXPECT_EQ(walk.decoded_at, (std::vector<int>{496}));
  EXPECT_EQ(walk.features.tper.sync, 1u);
  EXPECT_TRUE(SscCodesByLength(past_end).empty());
}

TEST(DiscoveryWalk, BoundedByStepsAndByThePage) {
  // 16-byte descriptors from byte 0: 32 steps cover the page exactly.
  vdrive::Page tpers{};
  for (int at = 0; at < 512; at += 16) tpers[at + 1] = 0x01;
  Walk walk = WalkPage(tpers);
  ASSERT_EQ(walk.decoded_at.size(), 32u);
  EXPECT_EQ(walk.decoded_at.back(), 496);

  // 32-byte Geometry descriptors: the cursor reaches the end after 16 steps.
  vdrive::Page geometries{};
  for (int at = 0; at < 512; at += 32) geometries[at + 1] = 0x03;
  walk = WalkPage(geometries);
  ASSERT_EQ(walk.decoded_at.size(), 16u);
  EXPECT_EQ(walk.decoded_at.back(), 480);

  // A Geometry descriptor at 496 would reach past byte 511: not decoded.
  vdrive::Page last_geometry{};
  last_geometry[497] = 0x03;
  last_geometry[511] = 0x07;
  walk = WalkPage(last_geometry);
  EXPECT_TRUE(walk.decoded_at.empty());
  EXPECT_EQ(walk.features.geometry.feature_code, 0u);

  // An Opal descriptor at 496 ends at byte 510 and is decoded; one at 500
  // (after a 20-byte step of code 0x0404 at 0) would end at 514 and is not.
  vdrive::Page opal_at_496{};
  opal_at_496[496] = 0x02;
  opal_at_496[497] = 0x03;
  EXPECT_TRUE(WalkPage(opal_at_496).opal());
  vdrive::Page opal_at_500{};
  opal_at_500[0] = 0x04;
  opal_at_500[1] = 0x04;
  opal_at_500[500] = 0x02;
  opal_at_500[501] = 0x03;
  walk = WalkPage(opal_at_500);
  EXPECT_FALSE(walk.opal());
  EXPECT_TRUE(walk.decoded_at.empty());
}

TEST(DiscoveryWalk, RealResponsesAgreeWithTheWalkByLength) {
  const struct {
    const char* file;
    bool opal;
    std::uint32_t base_comid;
  } cases[] = {
      {"sedutil-issue300_Crucial_M550_SATA.d0.bin", true, 0x1000},
      {"sedutil-issue340_Crucial_MX500_SATA.d0.bin", true, 0x0888},
      {"sedutil-issue222_Intel_7600p_NVMe.d0.bin", true, 0x0800},
      {"nvmetool-win-issue2_OpalSSD_NVMe.d0.bin", true, 0x07FE},
      {"sedutil-issue240_DellOEM_Intel_7600p_NVMe_PyriteNotOpal.d0.bin", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::uint8_t> bytes = ReadFixture(c.file);
    ASSERT_GT(bytes.size(), 48u);
    ASSERT_LE(bytes.size(), 512u);
    vdrive::Page page{};
    std::memcpy(page.data(), bytes.data(), bytes.size());
    const std::vector<std::uint16_t> by_length = SscCodesByLength(page);
    const bool opal_by_length = !by_length.empty() && by_length.back() == 0x0203;
    const Walk walk = WalkPage(page);
    EXPECT_EQ(opal_by_length, c.opal);
    EXPECT_EQ(walk.opal(), c.opal);
    EXPECT_EQ(walk.features.ssc.base_comid, c.base_comid);
    EXPECT_EQ(walk.features.tper.feature_code, 1u);
    EXPECT_EQ(walk.features.locking.feature_code, 2u);
  }
}

// Through the export.
class OpalExportTest : public testing::SimTest {};

TEST_F(OpalExportTest, ReadsLevelZeroDiscoveryWithOneTrustedReceive) {
  AddDrive(0, testing::IdentifyPageBuilder().page());
  SetPage(0, "trusted-01-0100", DiscoveryPageBuilder().TPer(1).Locking(1).OpalV2(0x1000, 1).page());
  EXPECT_EQ(IsDeviceSupportOPAL(0), 1);
  ASSERT_EQ(sim_.commands().size(), 1u);
  const auto& command = sim_.commands()[0];
  const std::vector<std::uint8_t> sent(command.current.bytes, command.current.bytes + 7);
  // Protocol 01, Count 1, LBA Low 0, ComID 0x0001 in LBA Mid / High, TRUSTED RECEIVE.
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x5C}));
  EXPECT_EQ(std::memcmp(command.previous.bytes, command.current.bytes, 7), 0);
  EXPECT_TRUE(command.wide_path);
  EXPECT_EQ(command.timeout_seconds, 30u);
  EXPECT_EQ(command.transfer_length, 512u);
  EXPECT_EQ(sim_.open_drives(), 0);
}

// The export itself answers by the last security subsystem class of the
// page: Opal SSC V2.00 yes, Pyrite no, whatever came before.
TEST_F(OpalExportTest, TheLastSecuritySubsystemClassDecides) {
  struct Case {
    const char* name;
    DiscoveryPageBuilder page;
    std::uint8_t opal;
  };
  std::vector<Case> cases;
  cases.push_back({"Opal only", DiscoveryPageBuilder().TPer(1).Locking(1).OpalV2(0x1000, 1), 1});
  cases.push_back(
      {"Pyrite only", DiscoveryPageBuilder().TPer(1).Locking(1).PyriteV2(0x0800, 1), 0});
  cases.push_back({"Opal then Pyrite",
                   DiscoveryPageBuilder().TPer(1).OpalV2(0x1000, 1).PyriteV2(0x0800, 2), 0});
  cases.push_back({"Pyrite then Opal",
                   DiscoveryPageBuilder().TPer(1).PyriteV2(0x0800, 2).OpalV2(0x1000, 1), 1});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddDrive(0, testing::IdentifyPageBuilder().page());
    SetPage(0, "trusted-01-0100", c.page.page());
    EXPECT_EQ(IsDeviceSupportOPAL(0), c.opal);
  }
}

TEST_F(OpalExportTest, FailuresAnswerNo) {
  const auto opal = DiscoveryPageBuilder().OpalV2(0x1000, 1).page();
  struct Case {
    const char* name;
    const char* faults;
  } cases[] = {
      {"aborted", "trusted error 0x04\n"},
      {"not delivered", "trusted request-fail 50\n"},
      {"short", "trusted short\n"},
      {"open fails", "open fail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddDrive(0, testing::IdentifyPageBuilder().page());
    SetPage(0, "trusted-01-0100", opal);
    SetFaults(0, c.faults);
    EXPECT_EQ(IsDeviceSupportOPAL(0), 0);
  }
  AddDrive(1, testing::IdentifyPageBuilder().page());  // no discovery page: aborted
  EXPECT_EQ(IsDeviceSupportOPAL(1), 0);
  EXPECT_EQ(IsDeviceSupportOPAL(7), 0);  // no drive
  EXPECT_EQ(IsDeviceSupportOPAL(-1), 0);
}

}  // namespace
}  // namespace orvane
