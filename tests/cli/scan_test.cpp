// orvane --scan: every drive, one a line, and as JSON.
#include <gtest/gtest.h>

#include <string>

#include "cli_fixture.h"

namespace orvane::cli_test {
namespace {

// --scan lists every drive, one a line; --scan --json the same as data.
TEST_F(CliTest, ScanListsEveryDrive) {
  const Outcome run = Orvane("--simulate --scan");
  EXPECT_EQ(run.status, kGood) << run.err;
  const std::string d = ORVANE_EXAMPLE_DRIVES;
  const std::string pad(d.size() + 2 - 4, ' ');
  // Virtual drives hang on no bus; the NVMe example drive is on the NVMe
  // bus, its support "-" (the library's rules are the ATA drives').
  EXPECT_EQ(run.out, "#INDEX  PATH" + pad +
                         "  BUS   SUPPORTED  SERIAL       MODEL\n"
                         "0       " +
                         d +
                         "/0  -     yes        OVD00000001  Orvane Demo SSD 256GB\n"
                         "1       " +
                         d +
                         "/1  -     yes        OVD00000002  Orvane Demo SSD 512GB\n"
                         "2       " +
                         d +
                         "/2  -     no         GEN0042      Generic SATA SSD 128GB\n"
                         "3       " +
                         d +
                         "/3  -     yes        OVD00000003  Orvane Demo SSD 1TB\n"
                         "4       " +
                         d + "/4  -     yes        OVD00000004  Orvane Demo SSD 512GB\n" +
                         "5       " + d +
                         "/5  -     no         CD2Z0050     Corvid CD2000 2TB HDD\n" +
                         "9       sim:9" + std::string(d.size() + 2 - 5, ' ') +
                         "  nvme  -          OVN00000009  Orvane Demo NVMe 1TB\n");
  const json doc = ParseJson(Orvane("--simulate --scan --json").out);
  // One list: the ATA drives, then the NVMe drive, each with its protocol
  // and its disk name.
  ASSERT_EQ(doc["drives"].size(), 7u);
  EXPECT_EQ(doc["drives"][6], json::parse(R"({"protocol": "NVMe", "device": "nvme9n1",
      "controller": 9, "path": "sim:9", "bus": "nvme", "model": "Orvane Demo NVMe 1TB",
      "serial": "OVN00000009"})"));
  EXPECT_EQ(doc["drives"][2], json({{"protocol", "ATA"},
                                    {"device", d + "/2"},
                                    {"index", 2},
                                    {"path", d + "/2"},
                                    {"supported", false},
                                    {"ata_device", true},
                                    {"model", "Generic SATA SSD 128GB"},
                                    {"serial", "GEN0042"}}));
}

}  // namespace
}  // namespace orvane::cli_test
