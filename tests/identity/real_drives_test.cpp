// Virtual drives made of real drives' sectors report the identity smartctl
// reports for them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orvane/orvane.h"
#include "support/real_drives.h"
#include "support/sim_test.h"

namespace orvane {
namespace {

using testing::RealDriveFixture;

class RealDrivesTest : public testing::SimTest {};

TEST_F(RealDrivesTest, IdentityAsSmartctlReportsIt) {
  struct Drive {
    const char* file;
    const char* model;
    const char* serial;
    const char* firmware;
    uint64_t bytes;
    const char* capacity;
  };
  // Expected values: smartctl 7.3's model_name, serial_number,
  // firmware_version and user_capacity bytes.
  const std::vector<Drive> drives = {
      {"INTEL_SSDSA2CW120G3--4PC10302", "INTEL SSDSA2CW120G3", "CVPR109301UZ120LGN", "4PC10302",
       120034123776ull, "111.79 GB"},
      {"INTEL_SSDSA2MH080G1GC--045C8820", "INTEL SSDSA2MH080G1GC", "CVEM842101HD080DGN", "045C8820",
       80026361856ull, "74.53 GB"},
      {"MCCOE64GEMPP--2.9.09", "MCCOE64GEMPP", "SE808N0608", "2.9.09", 60022480896ull, "55.90 GB"},
      {"SAMSUNG_MMCQE28G8MUP--0VA_VAM08L1Q", "SAMSUNG MMCQE28G8MUP-0VA", "SE837A6888", "VAM08L1Q",
       128035676160ull, "119.24 GB"},
      {"FUJITSU_MHY2250BH--0085000B", "FUJITSU MHY2250BH", "K432T81269H2", "0085000B",
       250059350016ull, "232.89 GB"},
      {"WDC_WD2500JS-75NCB3--10.02E04", "WDC WD2500JS-75NCB3", "WD-WCANKH572006", "10.02E04",
       250000000000ull, "232.83 GB"},
      {"TOSHIBA_MK1651GSY--38IGT0G5T", "TOSHIBA MK1651GSY", "38IGT0G5T", "LD001D", 160041885696ull,
       "149.05 GB"},
      {"SSDSC2KB019T7R", "SSDSC2KB019T7R", "PHYS741401K01P9DGN", "SCV1DL57", 1920383410176ull,
       "1.75 TB"},
  };
  for (const Drive& d : drives) {
    SCOPED_TRACE(d.file);
    SetPage(0, "identify", RealDriveFixture(std::string(d.file) + ".identify.bin"));
    SetPage(0, "smart", RealDriveFixture(std::string(d.file) + ".smartdata.bin"));
    EXPECT_STREQ(GetDeviceModelName(0), d.model);
    const char* serial = GetDeviceSerialNumber(0);
    EXPECT_STREQ(serial, d.serial);
    for (std::size_t i = std::strlen(serial); i < 21; ++i) EXPECT_EQ(serial[i], '\0') << i;
    EXPECT_STREQ(GetDeviceFirmwareRevision(0), d.firmware);
    EXPECT_EQ(GetDeviceCapacity_Byte(0), d.bytes);
    EXPECT_STREQ(GetDeviceCapacity(0), d.capacity);
    // None of them is a supported drive. Each answers the verdict query:
    // good, as none gives a bad-block limit (SMART bytes 408 and 409), an
    // erase count or a protect mode (attributes 0xA4 and 0xA7): health 100.
    int32_t list[10];
    EXPECT_EQ(GetTotalDevice(list), 0);
    EXPECT_EQ(GetDeviceStatus(0), 0);
  }
}

TEST_F(RealDrivesTest, SmartCountersOfARealSsd) {
  // The Intel 320 reports 192 (unsafe shutdowns) and no temperature.
  SetPage(0, "identify", RealDriveFixture("INTEL_SSDSA2CW120G3--4PC10302.identify.bin"));
  SetPage(0, "smart", RealDriveFixture("INTEL_SSDSA2CW120G3--4PC10302.smartdata.bin"));
  std::uint8_t page[512];
  ASSERT_EQ(GetDeviceSMART(0, page), 1);
  EXPECT_EQ(GetCurrentTemp(0), 0u);
  EXPECT_EQ(GetAverageEraseCount(0), 0u);
}

}  // namespace
}  // namespace orvane
