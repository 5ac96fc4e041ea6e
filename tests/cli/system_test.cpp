// The CLI's own view of the machine's drives: /sys/block names to drive
// indexes, as the Linux backend maps indexes to disks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cli/system.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane::cli;

// The letters after "sd" count in base 26 with no zero digit: "z" is 25, "aa" follows as 26, and
// "zz" is 26 * 26 + 26 - 1 = 701, so "aaa" is 702.
TEST(CliSystem, DiskNamesAndIndexes) {
  struct Case {
    std::int32_t index;
    const char* path;
  };
  for (const Case& c :
       {Case{0, "/dev/sda"}, Case{1, "/dev/sdb"}, Case{25, "/dev/sdz"}, Case{26, "/dev/sdaa"},
        Case{27, "/dev/sdab"}, Case{701, "/dev/sdzz"}, Case{702, "/dev/sdaaa"}}) {
    EXPECT_EQ(DrivePath(c.index), c.path);
    EXPECT_EQ(DriveIndexOfPath(c.path), c.index) << c.path;
    // Without its five characters "/dev/", the bare name must give the same index.
    EXPECT_EQ(DriveIndexOfPath(std::string(c.path).substr(5)), c.index) << c.path;
  }
  // The last name's index would overflow 32 bits; it must give no index, not a wrapped one.
  for (const char* bad : {"/dev/sd", "/dev/sda1", "/dev/vda", "/dev/sdA", "sd", "", "/dev/sg0",
                          "/dev/sdaaaaaaaaaaaa"}) {
    EXPECT_EQ(DriveIndexOfPath(bad), std::nullopt) << bad;
  }
}

TEST(CliSystem, PresentDrivesAreTheSdDisksInIndexOrder) {
  const fs::path dir = fs::temp_directory_path() / ("orvane-sysblock-" + std::to_string(getpid()));
  fs::remove_all(dir);
  for (const char* name : {"sdb", "loop0", "sdaa", "vda", "sda", "zram0", "sdz", "nvme0n1"}) {
    fs::create_directories(dir / name);
  }
  // Ordered by index, not by name: "sdaa" (26) sorts before "sdb" as text but comes last here.
  EXPECT_EQ(PresentDrivesIn(dir.string()), (std::vector<std::int32_t>{0, 1, 25, 26}));
  fs::remove_all(dir);
  // A folder that can't be listed gives nullopt, distinct from an empty list.
  EXPECT_EQ(PresentDrivesIn(dir.string()), std::nullopt);
}

}  // namespace
