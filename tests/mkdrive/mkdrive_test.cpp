// orvane-mkdrive: the page files it writes from a description, and the
// descriptions it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/drive_folder.h"

namespace orvane::cli_test {
namespace {

// The fixture these tests had among the CLI tests, under its name there.
using CliTest = DriveFolderTest;

// A workload log described line by line becomes its page files.
TEST_F(CliTest, MkdriveWritesAWorkloadLog) {
  // The log line sets version 2 and 20 as the second header byte, and the version line after it
  // overrides the first, so the pages below start with 3. The entry and invalid lines act on pages
  // of the log already declared, which is why vantrel-log comes first.
  MakeDrive(
      "drive 0\nvantrel-log 2 20\nvantrel-version 3\n"
      "vantrel-entry 19 stamp -2 sectors 0x200000 7 seriesD 0xFFFFFFFF tag 0xAB\n"
      "vantrel-entries 20 21 quadA 1 2 3 4\nvantrel-invalid 81 0f\n");
  const fs::path drive = dir_ / "drives" / "0";
  int pages = 0;
  for (const auto& file : fs::directory_iterator(drive))
    pages += file.path().filename().string().rfind("log-8", 0) == 0 ? 1 : 0;
  EXPECT_EQ(pages, 96);
  // The log directory lists the workload log's six addresses, 16 pages each.
  const std::string directory = ReadFile(drive / "log-00-00.bin");
  ASSERT_EQ(directory.size(), 512u);
  EXPECT_EQ(directory[0], 1);
  // The directory holds one 16-bit word per log address, low byte first, so address 0x80 is read
  // at byte 256. A count of 16 fits in the low byte.
  for (int address = 0x80; address <= 0x85; ++address) EXPECT_EQ(directory[2 * address], 16);
  EXPECT_EQ(directory[2 * 0x86], 0);
  const std::string first = ReadFile(drive / "log-80-00.bin");
  ASSERT_EQ(first.size(), 512u);
  EXPECT_EQ(first[0], 3);
  EXPECT_EQ(first[1], 20);
  // The last byte marks a page as valid: 1 normally, 0 in page 0f of log 0x81, which the
  // vantrel-invalid line names in hex.
  EXPECT_EQ(first[511], 1);
  EXPECT_EQ(ReadFile(drive / "log-81-0f.bin")[511], 0);
  // Entry 19 is entry 1 of log 0x80 page 9, at byte 256.
  const std::string page = ReadFile(drive / "log-80-09.bin");
  // The cast matters where char is signed: 0xFE would otherwise compare as -2.
  const auto byte = [&](int offset) { return static_cast<std::uint8_t>(page[256 + offset]); };
  EXPECT_EQ(byte(0), 0xFE);  // stamp -2
  EXPECT_EQ(byte(3), 0xFF);
  // Numbers are stored low byte first, so 0x200000 is 00 00 20 00 and its only set byte is the
  // third. The second number of the pair, 7, follows four bytes later.
  EXPECT_EQ(byte(16 + 2), 0x20);  // sectors read 0x200000
  EXPECT_EQ(byte(20), 7);
  EXPECT_EQ(byte(126), 0xFF);  // seriesD
  EXPECT_EQ(byte(129), 0xFF);
  EXPECT_EQ(byte(148), 0xAB);  // tag
  // Entry 20 is the first of page 10 (0x0a) and starts at byte 2, behind the two header bytes.
  // quadA lies 24 bytes into the entry, and its second value another 4 bytes on.
  EXPECT_EQ(static_cast<std::uint8_t>(ReadFile(drive / "log-80-0a.bin")[2 + 24 + 4]), 2);
}

// The drive's own word: the thresholds page at the attributes' positions,
// the self-assessment's word, the Device Statistics pages with page 00h and
// the log directory, and IDENTIFY saying the drive keeps logs.
TEST_F(CliTest, MkdriveWritesThresholdsSelfAssessmentAndDeviceStatistics) {
  // An attribute line gives the raw value, current, worst and flags in that order. The statistics
  // are given with page 7 before page 1, so the ascending page list checked below does not just
  // follow the input.
  MakeDrive(
      "drive 0\nattribute 0x01 0 100\nattribute 0x05 3 8 7 0x33\nthreshold 0x05 36\n"
      "threshold 0x0A 20\nsmart-status failing\ndevice-statistic 7 0x08 23\n"
      "device-statistic 1 0x10 99 0x80\nidentify-word 87 0x4000\n");
  const fs::path drive = dir_ / "drives" / "0";
  const auto bytes = [](const std::string& page) {
    return std::vector<std::uint8_t>(page.begin(), page.end());
  };
  const auto smart = bytes(ReadFile(drive / "smart.bin"));
  // Entries are 12 bytes long after a 2-byte header, so attribute 0x05 starts at byte 14: flags at
  // 15, current value at 17, worst at 18.
  EXPECT_EQ(smart[2 + 12 + 1], 0x33);  // flags of the second entry
  EXPECT_EQ(smart[2 + 12 + 3], 8);
  EXPECT_EQ(smart[2 + 12 + 4], 7);
  const auto thresholds = bytes(ReadFile(drive / "thresholds.bin"));
  ASSERT_EQ(thresholds.size(), 512u);
  EXPECT_EQ(thresholds[2], 0x01);
  // Attribute 0x01 was given no threshold, yet it keeps its slot with a limit of 0, so the slots
  // of both pages stay aligned.
  EXPECT_EQ(thresholds[3], 0);
  EXPECT_EQ(thresholds[2 + 12], 0x05);
  EXPECT_EQ(thresholds[2 + 12 + 1], 36);
  EXPECT_EQ(thresholds[2 + 24], 0x0A) << "a threshold without its attribute: the next free slot";
  unsigned sum = 0;
  for (std::uint8_t b : thresholds) sum += b;
  EXPECT_EQ(sum % 256, 0u) << "the checksum";
  EXPECT_EQ(ReadFile(drive / "smart-status"), "failing\n");

  const auto list = bytes(ReadFile(drive / "log-04-00.bin"));
  // Byte 8 is the number of pages listed, here 3, and the page numbers follow: the list page
  // itself, then 1 and 7.
  EXPECT_EQ(std::vector<std::uint8_t>(list.begin(), list.begin() + 12),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 3, 0x00, 0x01, 0x07}));
  const auto solid_state = bytes(ReadFile(drive / "log-04-07.bin"));
  EXPECT_EQ(solid_state[2], 7) << "the page number in its header";
  EXPECT_EQ(solid_state[8], 23);
  // A statistic takes 8 bytes with its flags in the top one: offset 8 puts them at byte 15, offset
  // 0x10 at 0x17. Without a flags argument they are 0xC0; the 0x80 given for page 1 replaces that.
  EXPECT_EQ(solid_state[15], 0xC0) << "Supported and Valid";
  EXPECT_EQ(bytes(ReadFile(drive / "log-04-01.bin"))[0x17], 0x80) << "Supported alone";
  const auto directory = bytes(ReadFile(drive / "log-00-00.bin"));
  EXPECT_EQ(directory[0], 1);
  // The directory counts up to the highest page, so it says 8 although the list page names only
  // three.
  EXPECT_EQ(directory[2 * 4], 8) << "pages 00h to 07h";
  const auto identify = bytes(ReadFile(drive / "identify.bin"));
  EXPECT_EQ(identify[2 * 84] & 0x20, 0x20) << "General Purpose Logging";
  EXPECT_EQ(identify[2 * 87], 0x00) << "identify-word applies last";
  EXPECT_EQ(identify[2 * 82] & 0x01, 0x01) << "SMART supported";
  EXPECT_EQ(identify[2 * 85] & 0x01, 0x01) << "SMART enabled";

  // The same drive folder is described again, so these checks also fail if a page of the first
  // description is left behind.
  MakeDrive("drive 0\nattribute 0x05 0\nno-thresholds\n");
  EXPECT_TRUE(fs::exists(drive / "smart.bin"));
  EXPECT_FALSE(fs::exists(drive / "thresholds.bin"));
  EXPECT_FALSE(fs::exists(drive / "smart-status"));
  EXPECT_FALSE(fs::exists(drive / "log-00-00.bin"));
}

TEST_F(CliTest, MkdriveRejectsWhatItCannotRead) {
  // Each description is run separately and must fail by itself. Some lack a value or a needed
  // earlier line; others go just past a range, such as identify-word 256 when the last word is
  // 255, or name a statistic offset like 0x0C that is no multiple of 8.
  for (const char* description : {"drive 0\nsectors48 lots\n",
                                  "model X\n",
                                  "drive 0\nattribute 0x1FF 1\n",
                                  "drive 0\nwhatever 1\n",
                                  "drive 0\nvantrel-entry 1 stamp 1\n",  // before vantrel-log
                                  "drive 0\nvantrel-log 3\n",
                                  "drive 0\nvantrel-log 1\nvantrel-entry 72 stamp 1\n",
                                  "drive 0\nvantrel-log 2\nvantrel-entry 1 sectors 5\n",
                                  "drive 0\nvantrel-log 2\nvantrel-entry 1 colour 5\n",
                                  "drive 0\nvantrel-log 2\nvantrel-entries 9 3 stamp 1\n",
                                  "drive 0\nvantrel-log 2\nvantrel-invalid 80 x\n",
                                  "drive 0\nsmart-status fine\n",
                                  "drive 0\nsmart-status\n",
                                  "drive 0\nthreshold 0x105 1\n",
                                  "drive 0\nthreshold 5\n",
                                  "drive 0\nattribute 5 1 100 300\n",
                                  "drive 0\nattribute 5 1 100 100 1 2\n",
                                  "drive 0\ndevice-statistic 7 0x0C 1\n",
                                  "drive 0\ndevice-statistic 0 0x08 1\n",
                                  "drive 0\ndevice-statistic 7 512 1\n",
                                  "drive 0\ndevice-statistic 7 8 1 0x100\n",
                                  "drive 0\nidentify-word 256 1\n"}) {
    const fs::path file = dir_ / "bad.txt";
    WriteFile(file, description);
    // The command passes through a shell, so the paths are quoted; the error text is dropped
    // because a refusal is expected.
    const std::string command = Quote(ORVANE_MKDRIVE) + " " + Quote((dir_ / "drives").string()) +
                                " " + Quote(file.string()) + " 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0) << description;
  }
}

}  // namespace
}  // namespace orvane::cli_test
