// orvane-mkdrive: the page files it writes from a description, and the
// descriptions it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/drive_folder.h"

namespace orvane::cli_test {
namespace {

// The fixture these tests had among the CLI tests, under its name there.
using CliTest = DriveFolderTest;

// A workload log described line by line becomes its page files.
TEST_F(CliTest, MkdriveWritesAWorkloadLog) {
  MakeDrive(
      "drive 0\nvantrel-log 2 20\nvantrel-version 3\n"
      "vantrel-entry 19 stamp -2 sectors 0x200000 7 seriesD 0xFFFFFFFF tag 0xAB\n"
      "vantrel-entries 20 21 quadA 1 2 3 4\nvantrel-invalid 81 0f\n");
  const fs::path drive = dir_ / "drives" / "0";
  int pages = 0;
  for (const auto& file : fs::directory_iterator(drive))
    pages += file.path().filename().string().rfind("log-", 0) == 0 ? 1 : 0;
  EXPECT_EQ(pages, 96);
  const std::string first = ReadFile(drive / "log-80-00.bin");
  ASSERT_EQ(first.size(), 512u);
  EXPECT_EQ(first[0], 3);
  EXPECT_EQ(first[1], 20);
  EXPECT_EQ(first[511], 1);
  EXPECT_EQ(ReadFile(drive / "log-81-0f.bin")[511], 0);
  // Entry 19 is entry 1 of log 0x80 page 9, at byte 256.
  const std::string page = ReadFile(drive / "log-80-09.bin");
  const auto byte = [&](int offset) { return static_cast<std::uint8_t>(page[256 + offset]); };
  EXPECT_EQ(byte(0), 0xFE);  // stamp -2
  EXPECT_EQ(byte(3), 0xFF);
  EXPECT_EQ(byte(16 + 2), 0x20);  // sectors read 0x200000
  EXPECT_EQ(byte(20), 7);
  EXPECT_EQ(byte(126), 0xFF);  // seriesD
  EXPECT_EQ(byte(129), 0xFF);
  EXPECT_EQ(byte(148), 0xAB);  // tag
  EXPECT_EQ(static_cast<std::uint8_t>(ReadFile(drive / "log-80-0a.bin")[2 + 24 + 4]), 2);
}

TEST_F(CliTest, MkdriveRejectsWhatItCannotRead) {
  for (const char* description :
       {"drive 0\nsectors48 lots\n", "model X\n", "drive 0\nattribute 0x1FF 1\n",
        "drive 0\nwhatever 1\n", "drive 0\nvantrel-entry 1 stamp 1\n",  // before vantrel-log
        "drive 0\nvantrel-log 3\n", "drive 0\nvantrel-log 1\nvantrel-entry 72 stamp 1\n",
        "drive 0\nvantrel-log 2\nvantrel-entry 1 sectors 5\n",
        "drive 0\nvantrel-log 2\nvantrel-entry 1 colour 5\n",
        "drive 0\nvantrel-log 2\nvantrel-entries 9 3 stamp 1\n",
        "drive 0\nvantrel-log 2\nvantrel-invalid 80 x\n"}) {
    const fs::path file = dir_ / "bad.txt";
    WriteFile(file, description);
    const std::string command = Quote(ORVANE_MKDRIVE) + " " + Quote((dir_ / "drives").string()) +
                                " " + Quote(file.string()) + " 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0) << description;
  }
}

}  // namespace
}  // namespace orvane::cli_test
