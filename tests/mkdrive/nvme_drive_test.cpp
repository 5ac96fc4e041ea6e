// orvane-mkdrive's NVMe drives: a description with an nvme line becomes a
// drive folder the sim reads as the description says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "nvme/pages.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using platform::NvmeFailure, platform::NvmeFailureKind, platform::NvmeHealthPage,
    platform::NvmeIdentifyPage;

// A description through orvane-mkdrive, read back from the drive folder.
TEST(SimNvmeDirectory, MkdriveBuildsAnNvmeDrive) {
  // The description covers identity, health figures and one fault, so a single drive folder
  // exercises the whole way from text to page files to sim to decoder. The sim is created only
  // after the tool has run, because the folder is the tool's output.
  testing::TempDir dir;
  testing::WriteFile(dir.File("nvme.txt"),
                     "drive 4\nnvme\nmodel Orvane Sim NVMe\nserial SIMNV0004\nfirmware NV1.0\n"
                     "nvme-capacity 512110190592\nnvme-temperature-thresholds 343 358\n"
                     "critical-warning 0x02\ntemperature-kelvin 318\navailable-spare 97\n"
                     "spare-threshold 10\npercentage-used 3\ndata-units-read 1000\n"
                     "data-units-written 2000\npower-cycles 12\npower-on-hours 1234\n"
                     "unsafe-shutdowns 7\nmedia-errors 1\nsensor-kelvin 2 300\n"
                     "fault nvme-identify request-fail 31\n");
  // percentage-used is a health setting of NVMe drives, so without the nvme line the tool must end
  // with a nonzero status.
  testing::WriteFile(dir.File("bad.txt"), "drive 5\npercentage-used 3\n");
  const std::string root = dir.File("drives");
  const std::string command = std::string(ORVANE_MKDRIVE) + " " + root + " " + dir.File("nvme.txt");
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string bad =
      std::string(ORVANE_MKDRIVE) + " " + root + " " + dir.File("bad.txt") + " 2>/dev/null";
  EXPECT_NE(std::system(bad.c_str()), 0) << "NVMe settings without the nvme line";

  platform::sim::SimPlatform sim;
  sim.UseDriveDirectory(root);
  const auto list = sim.ListNvmeControllers();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].number, 4u);
  // The drive appears in the controller list under the number from its drive line, but cannot be
  // opened by the path used for ATA drives.
  EXPECT_EQ(sim.OpenDrive("\\\\.\\PhysicalDrive4"), platform::kInvalidDrive);

  NvmeIdentifyPage identify;
  NvmeFailure failure;
  // The fault names only the identify request: it is reported as not delivered with the described
  // code 31, while the health log below still reads normally.
  EXPECT_FALSE(sim.ReadNvmeIdentifyController(4, &identify, &failure)) << "its fault line";
  EXPECT_EQ(failure.kind, NvmeFailureKind::kNotDelivered);
  EXPECT_EQ(failure.code, 31u);
  NvmeHealthPage health;
  ASSERT_TRUE(sim.ReadNvmeHealthLog(4, &health, &failure));
  const nvme::HealthLog log = nvme::DecodeHealthLog(health);
  EXPECT_EQ(log.critical_warning, 0x02);
  // The page holds kelvin and the decoder subtracts 273, so 318 becomes 45. Sensors are numbered
  // from 1 in the description and from 0 in the array: sensor 2 at 300 K is sensor_celsius[1], 27.
  EXPECT_EQ(log.temperature_celsius, 45);
  EXPECT_EQ(log.sensor_celsius[1], 27);
  EXPECT_EQ(log.available_spare, 97);
  EXPECT_EQ(log.spare_threshold, 10);
  EXPECT_EQ(log.percentage_used, 3);
  EXPECT_EQ(log.data_units_read.Saturated(), 1000u);
  EXPECT_EQ(log.data_units_written.Saturated(), 2000u);
  EXPECT_EQ(log.power_cycles.Saturated(), 12u);
  EXPECT_EQ(log.power_on_hours.Saturated(), 1234u);
  EXPECT_EQ(log.unsafe_shutdowns.Saturated(), 7u);
  EXPECT_EQ(log.media_errors.Saturated(), 1u);
  // The warning comes from critical-warning bit 0x02 alone: 97 spare is above the threshold of 10,
  // and 3 percent used is below 100.
  EXPECT_EQ(nvme::HealthVerdict(log), nvme::Verdict::kWarning);

  // Without the fault line, the identity as described.
  testing::WriteFile(root + "/4/faults", "");
  // The same sim object sees the emptied faults file without being pointed at the folder again.
  ASSERT_TRUE(sim.ReadNvmeIdentifyController(4, &identify, &failure));
  const nvme::ControllerIdentity id = nvme::DecodeIdentifyController(identify);
  EXPECT_EQ(id.model, "Orvane Sim NVMe");
  EXPECT_EQ(id.serial, "SIMNV0004");
  EXPECT_EQ(id.firmware, "NV1.0");
  EXPECT_EQ(id.total_capacity_bytes->Decimal(), "512110190592");
  // 343 and 358 kelvin less 273.
  EXPECT_EQ(id.warning_temperature_celsius, 70);
  EXPECT_EQ(id.critical_temperature_celsius, 85);
}
}  // namespace
}  // namespace orvane
