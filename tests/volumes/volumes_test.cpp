// Drive letters and free space through the exports, over virtual volumes;
// and the virtual volumes file.
#include "platform/sim/volumes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/orvane.h"
#include "support/sim_test.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using platform::ClusterFigures;
using platform::sim::ParseVolumes;
using platform::sim::SimVolume;
using testing::IdentifyPageBuilder;

SimVolume Volume(char letter, std::optional<std::uint32_t> disk,
                 std::optional<ClusterFigures> clusters = ClusterFigures{8, 512, 100, 1000}) {
  return SimVolume{letter, disk, clusters};
}

struct Letters {
  std::string bytes;  // all 10 bytes of the list
  int32_t count = -1;
};

Letters LettersOf(OrvaneDriveIndex drive) {
  char buffer[12];
  std::memset(buffer, 0x7E, sizeof buffer);
  Letters out;
  GetDevicePartitionLetter(drive, buffer, &out.count);
  EXPECT_EQ(buffer[10], 0x7E) << "wrote past the 10 bytes";
  EXPECT_EQ(buffer[11], 0x7E) << "wrote past the 10 bytes";
  out.bytes.assign(buffer, 10);
  return out;
}

std::string Padded(const std::string& letters) {
  return letters + std::string(10 - letters.size(), '\0');
}

class VolumesTest : public testing::SimTest {};

TEST_F(VolumesTest, LettersOfADrive) {
  sim_.SetVolumes({
      Volume('A', 0),                             // never probed
      Volume('C', 0), Volume('D', 1),             // another disk
      Volume('E', 0), Volume('F', std::nullopt),  // over two disks: its extent query fails
      Volume('G', 0, std::nullopt),               // no file system: still a letter of the drive
  });
  Letters l = LettersOf(0);
  EXPECT_EQ(l.bytes, Padded("CEG"));
  EXPECT_EQ(l.count, 3);
  l = LettersOf(1);
  EXPECT_EQ(l.bytes, Padded("D"));
  EXPECT_EQ(l.count, 1);
  l = LettersOf(2);  // no volume (and no drive)
  EXPECT_EQ(l.bytes, Padded(""));
  EXPECT_EQ(l.count, 0);
  // The null disk number of the volume over two disks matches no drive.
  EXPECT_EQ(LettersOf(-1).count, 0);
}

TEST_F(VolumesTest, TenLettersAtMostWithoutTerminatingZero) {
  std::vector<SimVolume> volumes;
  for (char letter = 'Z'; letter >= 'B'; --letter) volumes.push_back(Volume(letter, 3));
  sim_.SetVolumes(volumes);  // 25 volumes, listed in the file from Z down
  const Letters l = LettersOf(3);
  EXPECT_EQ(l.bytes, "BCDEFGHIJK");
  EXPECT_EQ(l.count, 10);
}

// The first and the last letters probed, B and Z, belong to their drive
// like any other, in the list and in the sums.
TEST_F(VolumesTest, LettersBAndZAreProbed) {
  sim_.SetVolumes({
      Volume('Z', 2, ClusterFigures{8, 512, 100, 1000}),
      Volume('B', 2, ClusterFigures{1, 512, 7, 9}),
      Volume('Y', 4),
  });
  Letters l = LettersOf(2);
  EXPECT_EQ(l.bytes, Padded("BZ"));
  EXPECT_EQ(l.count, 2);
  uint64_t total = 0, free = 0;
  GetFreeUseSpace('Z', &total, &free);
  EXPECT_EQ(total, 1000u * 8 * 512);
  EXPECT_EQ(free, 100u * 8 * 512);
  GetTotalFreeUseSpace(2, &total, &free);
  EXPECT_EQ(total, 1000u * 8 * 512 + 9 * 512);
  EXPECT_EQ(free, 100u * 8 * 512 + 7 * 512);
  EXPECT_EQ(GetDeviceUsedCapacity(2), 900u * 8 * 512 + 2 * 512);
  // A volume on Z alone.
  sim_.SetVolumes({Volume('Z', 0)});
  l = LettersOf(0);
  EXPECT_EQ(l.bytes, Padded("Z"));
  EXPECT_EQ(l.count, 1);
}

TEST_F(VolumesTest, VolumeFiguresAre64BitProducts) {
  sim_.SetVolumes({
      Volume('C', 0, ClusterFigures{8, 512, 1000, 2000}),
      Volume('D', 0, ClusterFigures{128, 4096, 0xFFFFFFFFu, 0xFFFFFFFFu}),
  });
  uint64_t total = 1, free = 2;
  GetFreeUseSpace('C', &total, &free);
  EXPECT_EQ(total, 2000u * 4096u);
  EXPECT_EQ(free, 1000u * 4096u);
  GetFreeUseSpace('d', &total, &free);  // either case names the volume
  EXPECT_EQ(total, 0xFFFFFFFFull * 128 * 4096);
  EXPECT_EQ(free, 0xFFFFFFFFull * 128 * 4096);
  GetTotalFreeUseSpace(0, &total, &free);
  EXPECT_EQ(total, 2000ull * 4096 + 0xFFFFFFFFull * 128 * 4096);
  EXPECT_EQ(free, 1000ull * 4096 + 0xFFFFFFFFull * 128 * 4096);
  EXPECT_EQ(GetDeviceUsedCapacity(0), 1000u * 4096u);
}

TEST_F(VolumesTest, FailedFreeSpaceQueryLeavesOutputsAndAddsNothing) {
  sim_.SetVolumes({
      Volume('C', 0, ClusterFigures{1, 512, 10, 30}),
      Volume('D', 0, std::nullopt),
  });
  for (char letter : {'D', 'Q', 'A', '1', '\0'}) {
    SCOPED_TRACE(letter);
    uint64_t total = 111, free = 222;
    GetFreeUseSpace(letter, &total, &free);
    EXPECT_EQ(total, 111u);
    EXPECT_EQ(free, 222u);
  }
  uint64_t total = 111, free = 222;
  GetTotalFreeUseSpace(0, &total, &free);
  EXPECT_EQ(total, 30u * 512);
  EXPECT_EQ(free, 10u * 512);
  EXPECT_EQ(GetDeviceUsedCapacity(0), 20u * 512);
  // Null outputs are skipped.
  GetFreeUseSpace('C', nullptr, nullptr);
  GetTotalFreeUseSpace(0, nullptr, nullptr);
  GetDevicePartitionLetter(0, nullptr, nullptr);
}

TEST_F(VolumesTest, UsedPercentageRoundsHalvesUp) {
  // 1,000,000 sectors of capacity; volumes of 512-byte clusters.
  AddDrive(0, IdentifyPageBuilder().Sectors48(1000000).page());
  struct Case {
    const char* name;
    std::uint32_t used_sectors;
    int32_t percent;
  } cases[] = {
      {"0.5 %", 5000, 1}, {"0.49 %", 4900, 0},    {"99.5 %", 995000, 100},
      {"nothing", 0, 0},  {"49.5 %", 495000, 50}, {"all", 1000000, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The used space spread over two volumes of the drive, with free space.
    const std::uint32_t half = c.used_sectors / 2;
    sim_.SetVolumes({
        Volume('C', 0, ClusterFigures{1, 512, 7, half + 7}),
        Volume('E', 0, ClusterFigures{1, 512, 3, c.used_sectors - half + 3}),
        Volume('D', 1, ClusterFigures{1, 512, 0, 900000}),  // another drive's
    });
    EXPECT_EQ(GetDeviceUsedCapacity(0), std::uint64_t{c.used_sectors} * 512);
    EXPECT_EQ(GetDeviceUsedPercentage(0), c.percent);
  }
  // The denominator is the drive's capacity: space outside the volumes is
  // not counted as used.
  sim_.SetVolumes({Volume('C', 0, ClusterFigures{1, 512, 0, 250000})});
  EXPECT_EQ(GetDeviceUsedPercentage(0), 25);
  // A capacity of 0 gives the failure value even with nothing used.
  AddDrive(1, IdentifyPageBuilder().Sectors48(0).page());
  EXPECT_EQ(GetDeviceUsedPercentage(1), INT32_MIN);
  // A quotient past 32 bits too: 2^32 clusters of 64 KiB on a 1-sector drive.
  AddDrive(2, IdentifyPageBuilder().Sectors48(1).page());
  sim_.SetVolumes({Volume('C', 2, ClusterFigures{128, 512, 0, 0xFFFFFFFFu})});
  EXPECT_EQ(GetDeviceUsedPercentage(2), INT32_MIN);
}

TEST_F(VolumesTest, AbsentDrive) {
  sim_.SetVolumes({Volume('C', 0)});
  const Letters l = LettersOf(5);
  EXPECT_EQ(l.bytes, Padded(""));
  EXPECT_EQ(l.count, 0);
  uint64_t total = 9, free = 9;
  GetTotalFreeUseSpace(5, &total, &free);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(free, 0u);
  EXPECT_EQ(GetDeviceUsedCapacity(5), 0u);
  EXPECT_EQ(GetDeviceUsedPercentage(5), INT32_MIN);
  // A drive that answers but has no volume: 0 %.
  AddDrive(4, IdentifyPageBuilder().Sectors48(1000).page());
  EXPECT_EQ(GetDeviceUsedPercentage(4), 0);
}

TEST(VolumesGrammar, Lines) {
  std::vector<std::string> errors;
  const auto volumes = ParseVolumes(
      "# letter disk spc bps free total\n"
      "C 0 8 512 100 1000   # the system volume\n"
      "d - 8 512 100 1000\n"
      "E 1 - - - -\n"
      "\n"
      "F 0 8 512 100\n"             // five words
      "G 0 8 - 100 1000\n"          // one figure missing
      "H 0 8 512 100 4294967296\n"  // past 32 bits
      "C 2 8 512 1 1\n"             // C again
      "1 0 8 512 1 1\n"             // not a letter
      "J 0x10 8 512 1 1\n"          // decimal only
      "K 4294967295 1 4096 0 4294967295\n",
      &errors);
  ASSERT_EQ(volumes.size(), 4u);
  EXPECT_EQ(volumes[0].letter, 'C');
  EXPECT_EQ(volumes[0].disk, 0u);
  ASSERT_TRUE(volumes[0].clusters);
  EXPECT_EQ(volumes[0].clusters->sectors_per_cluster, 8u);
  EXPECT_EQ(volumes[0].clusters->bytes_per_sector, 512u);
  EXPECT_EQ(volumes[0].clusters->free_clusters, 100u);
  EXPECT_EQ(volumes[0].clusters->total_clusters, 1000u);
  EXPECT_EQ(volumes[1].letter, 'D');
  EXPECT_FALSE(volumes[1].disk);
  EXPECT_EQ(volumes[2].letter, 'E');
  EXPECT_FALSE(volumes[2].clusters);
  EXPECT_EQ(volumes[3].letter, 'K');
  EXPECT_EQ(volumes[3].disk, 4294967295u);
  EXPECT_EQ(volumes[3].clusters->total_clusters, 4294967295u);
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_EQ(errors[0].rfind("line 6:", 0), 0u) << errors[0];
}

TEST(VolumesFile, ReadAtEveryQuery) {
  const fs::path root =
      fs::temp_directory_path() /
      ("orvane-volumes-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(root);
  fs::create_directories(root);
  testing::SimPlatform sim;
  sim.UseDriveDirectory(root.string());
  platform::ScopedPlatform scope(sim);
  int32_t count = -1;
  char letters[10];
  GetDevicePartitionLetter(0, letters, &count);
  EXPECT_EQ(count, 0);  // no volumes file: no volumes
  std::ofstream(root / "volumes") << "C 0 8 512 100 1000\nD 0 - - - -\n";
  GetDevicePartitionLetter(0, letters, &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(GetDeviceUsedCapacity(0), 900u * 4096);
  std::ofstream(root / "volumes") << "C 1 8 512 100 1000\n";
  GetDevicePartitionLetter(0, letters, &count);
  EXPECT_EQ(count, 0);
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvane
