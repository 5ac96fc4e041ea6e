// The sim's virtual NVMe drives: how a drive folder is told NVMe, their
// numbering beside the ATA drives, and the fault rules of their two
// commands (the drives orvane-mkdrive builds: tests/mkdrive/).
#include <gtest/gtest.h>

#include <string>

#include "nvme/pages.h"
#include "orvane/orvane.h"
#include "platform/sim/sim_platform.h"
#include "support/sim_test.h"
#include "vdrive/page_builder.h"

namespace orvane {
namespace {

using platform::NvmeFailure;
using platform::NvmeFailureKind;
using platform::NvmeHealthPage;
using platform::NvmeIdentifyPage;
using vdrive::NvmeHealthBuilder;
using vdrive::NvmeIdentifyBuilder;

// Stores NVMe pages in the simulated platform, reads them back with the identify and health-log
// calls, and checks the decoded values, the logged commands or the failure kind and code. Builders
// make the pages, Bytes copies them into vectors, and the fixture files them under the names
// nvme-identify and nvme-smart. FaultRules makes a new platform for each case, so opens counted in
// one case cannot shift the next; the other tests use the fixture's sim_.
std::vector<std::uint8_t> Bytes(const NvmeIdentifyBuilder& b) {
  return {b.page().begin(), b.page().end()};
}
std::vector<std::uint8_t> Bytes(const NvmeHealthBuilder& b) {
  return {b.page().begin(), b.page().end()};
}

class SimNvmeTest : public testing::SimTest {
 protected:
  // Sets both pages, so both reads can succeed. The written count is in NVMe data units, not
  // bytes, and 310 K is about 37 degrees Celsius.
  void AddNvme(int index, const std::string& serial, std::uint64_t written) {
    SetPage(index, "nvme-identify", Bytes(NvmeIdentifyBuilder().Serial(serial).Model("Sim NVMe")));
    SetPage(index, "nvme-smart",
            Bytes(NvmeHealthBuilder().DataUnitsWritten(written).TemperatureKelvin(310)));
  }
};

TEST_F(SimNvmeTest, NvmeAndAtaDrivesShareOneNumbering) {
  AddDrive(0, testing::IdentifyPageBuilder().Serial("ATA0").page());
  AddNvme(1, "NV1", 5);
  // Number 2 stays free: the list must skip it and still report 3, not close the gap by
  // renumbering.
  AddNvme(3, "NV3", 7);
  const auto list = sim_.ListNvmeControllers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].number, 1u);
  EXPECT_EQ(list[0].node, "sim:1");
  ASSERT_EQ(list[0].namespaces.size(), 1u);
  EXPECT_EQ(list[0].namespaces[0].id, 1u);
  EXPECT_EQ(list[1].number, 3u);
  // The ATA exports see drive 0 only: an NVMe drive is no ATA drive.
  EXPECT_NE(sim_.OpenDrive("\\\\.\\PhysicalDrive0"), platform::kInvalidDrive);
  EXPECT_EQ(sim_.OpenDrive("\\\\.\\PhysicalDrive1"), platform::kInvalidDrive);
  // ...and the NVMe reads see no ATA drive.
  NvmeIdentifyPage page;
  NvmeFailure failure;
  // Drive 0 exists but is ATA, 2 is the gap, and 4,000,000,000 is above the largest signed 32-bit
  // int: narrowed to int it would become -294,967,296 on the usual platforms.
  EXPECT_FALSE(sim_.ReadNvmeIdentifyController(0, &page, &failure));
  EXPECT_EQ(failure.kind, NvmeFailureKind::kNoController);
  EXPECT_FALSE(sim_.ReadNvmeIdentifyController(2, &page, &failure));
  EXPECT_EQ(failure.kind, NvmeFailureKind::kNoController);
  EXPECT_FALSE(sim_.ReadNvmeIdentifyController(4'000'000'000u, &page, &failure));
  EXPECT_EQ(failure.kind, NvmeFailureKind::kNoController);
}

TEST_F(SimNvmeTest, ReadsBothPagesAndLogsTheCommands) {
  AddNvme(2, "NV2", 1234);
  NvmeIdentifyPage identify;
  NvmeHealthPage health;
  NvmeFailure failure;
  ASSERT_TRUE(sim_.ReadNvmeIdentifyController(2, &identify, &failure));
  ASSERT_TRUE(sim_.ReadNvmeHealthLog(2, &health, &failure));
  EXPECT_EQ(nvme::DecodeIdentifyController(identify).serial, "NV2");
  EXPECT_EQ(nvme::DecodeHealthLog(health).data_units_written.Saturated(), 1234u);
  ASSERT_EQ(sim_.nvme_commands().size(), 2u);
  EXPECT_EQ(sim_.nvme_commands()[0].opcode, 0x06);
  EXPECT_EQ(sim_.nvme_commands()[0].cdw10, 0x01u);
  EXPECT_EQ(sim_.nvme_commands()[1].opcode, 0x02);
  // The low byte is the log id, and the upper half holds the dword count less one: 7Fh is 127, so
  // 128 dwords of 4 bytes, 512 bytes in all.
  EXPECT_EQ(sim_.nvme_commands()[1].cdw10, 0x007F0002u) << "128 dwords of log 02h";
  EXPECT_EQ(sim_.nvme_commands()[1].nsid, 0xFFFFFFFFu);
}

TEST_F(SimNvmeTest, ShortAndLongPagesAndAMissingOne) {
  // The serial field starts at byte 4 of the Identify Controller page, so the four filler bytes
  // put AB at its start; the other 18 bytes of the field come from the padding.
  SetPage(0, "nvme-identify", std::vector<std::uint8_t>{'x', 'x', 'x', 'x', 'A', 'B'});
  SetPage(0, "nvme-smart", std::vector<std::uint8_t>(600, 0x01));
  NvmeIdentifyPage identify;
  NvmeHealthPage health;
  NvmeFailure failure;
  ASSERT_TRUE(sim_.ReadNvmeIdentifyController(0, &identify, &failure));
  EXPECT_EQ(nvme::DecodeIdentifyController(identify).serial, "AB") << "padded with zeros";
  ASSERT_TRUE(sim_.ReadNvmeHealthLog(0, &health, &failure)) << "a longer page is cut";
  EXPECT_EQ(health[511], 0x01);

  SetPage(1, "nvme-identify", Bytes(NvmeIdentifyBuilder().Serial("NV1")));
  health.fill(0xA5);
  EXPECT_FALSE(sim_.ReadNvmeHealthLog(1, &health, &failure));
  EXPECT_EQ(failure.kind, NvmeFailureKind::kStatus);
  EXPECT_EQ(failure.code, 0x02u) << "Invalid Field in Command";
  EXPECT_EQ(health[0], 0xA5) << "the page stays untouched";
}

TEST_F(SimNvmeTest, FaultRules) {
  // The number after short is how many bytes fail to arrive: short 12 leaves 512 - 12 = 500, and
  // short 9999 stops at 0 instead of wrapping. A status of 0 would mean success, so error 0 is
  // reported as 0x06. With open fail 2 identify passes and health fails, as each read opens the
  // drive once. The last case names ATA commands, which leave both NVMe reads alone.
  struct Case {
    const char* rules;
    bool identify_ok, smart_ok;
    NvmeFailureKind kind;  // of the failing read
    std::uint32_t code;
  } cases[] = {
      {"nvme-smart request-fail 50", true, false, NvmeFailureKind::kNotDelivered, 50},
      {"nvme-identify error 0x4002", false, true, NvmeFailureKind::kStatus, 0x4002},
      {"nvme-smart error 0", true, false, NvmeFailureKind::kStatus, 0x06},
      {"nvme-smart short 12", true, false, NvmeFailureKind::kShortData, 500},
      {"nvme-smart short 9999", true, false, NvmeFailureKind::kShortData, 0},
      {"any request-fail 5", false, false, NvmeFailureKind::kNotDelivered, 5},
      {"open fail", false, false, NvmeFailureKind::kOpenFailed, 5},
      {"open fail 2", true, false, NvmeFailureKind::kOpenFailed, 5},
      {"smart error 4\nidentify error 4", true, true, NvmeFailureKind::kNoController, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    platform::sim::SimPlatform sim;
    platform::sim::SimDrive drive;
    drive.pages["nvme-identify"] = Bytes(NvmeIdentifyBuilder().Serial("NV0"));
    drive.pages["nvme-smart"] = Bytes(NvmeHealthBuilder().DataUnitsWritten(9));
    drive.faults = testing::Faults(c.rules);
    sim.SetDrive(0, drive);
    NvmeIdentifyPage identify;
    identify.fill(0xA5);
    NvmeHealthPage health;
    health.fill(0xA5);
    NvmeFailure identify_failure, smart_failure;
    EXPECT_EQ(sim.ReadNvmeIdentifyController(0, &identify, &identify_failure), c.identify_ok);
    EXPECT_EQ(sim.ReadNvmeHealthLog(0, &health, &smart_failure), c.smart_ok);
    // Where both reads fail, only the health read's failure is compared; the identify failure is
    // taken when the health read passed.
    const NvmeFailure& failure = c.smart_ok ? identify_failure : smart_failure;
    if (!c.identify_ok || !c.smart_ok) {
      EXPECT_EQ(failure.kind, c.kind);
      EXPECT_EQ(failure.code, c.code);
    }
    if (!c.identify_ok) {
      EXPECT_EQ(identify[0], 0xA5);
    }
    if (!c.smart_ok) {
      EXPECT_EQ(health[0], 0xA5);
    }
  }
}

TEST_F(SimNvmeTest, UntouchedDeliversAPageOfZeros) {
  AddNvme(0, "NV0", 9);
  // The read succeeds but carries none of the stored page: neither the 9 data units nor the
  // caller's 0xA5 fill comes through.
  SetFaults(0, "nvme-smart untouched");
  NvmeHealthPage health;
  health.fill(0xA5);
  NvmeFailure failure;
  ASSERT_TRUE(sim_.ReadNvmeHealthLog(0, &health, &failure));
  const nvme::HealthLog log = nvme::DecodeHealthLog(health);
  EXPECT_FALSE(log.temperature_celsius) << "0 K: no temperature";
  EXPECT_EQ(log.data_units_written.Saturated(), 0u);
}

}  // namespace
}  // namespace orvane
