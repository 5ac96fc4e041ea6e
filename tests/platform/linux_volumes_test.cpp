// Drive letters of the Linux backend, on fixture trees: a mountinfo text and
// a small /sys tree in a temporary directory, and a fake statvfs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvane/orvane.h"
#include "platform/linux/disk_bus.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/volumes.h"

namespace orvane::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// FakeStatvfs is a free function with no state of its own, so it reads the running test's figures
// through this pointer. SetUp points it at the fixture's map and TearDown sets it back to null; a
// call outside that span would dereference null.
std::map<std::string, struct statvfs>* filesystems = nullptr;

int FakeStatvfs(const char* path, struct statvfs* out) {
  const auto found = filesystems->find(path);
  // A mount point without an entry fails as statvfs would, so a test gets the failure path simply
  // by leaving a path out of statvfs_.
  if (found == filesystems->end()) return -1;
  *out = found->second;
  return 0;
}

// f_bsize and f_frsize get the same value, so these tests cannot tell which of the two the code
// multiplies by. f_bfree is 10 above f_bavail, so code that reported f_bfree would fail the
// free-space checks.
struct statvfs Statvfs(unsigned long frsize, std::uint64_t blocks, std::uint64_t available) {
  struct statvfs st {};
  st.f_bsize = frsize;
  st.f_frsize = frsize;
  st.f_blocks = blocks;
  st.f_bavail = available;
  st.f_bfree = available + 10;  // not what is reported
  return st;
}

class LinuxVolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("orvane-linux-volumes-" +
             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run under the same name may have left when it ended before TearDown.
    fs::remove_all(root_);
    fs::create_directories(root_ / "proc/self");
    fs::create_directories(root_ / "sys/dev/block");
    fs::create_directories(root_ / "sys/class/block");
    filesystems = &statvfs_;
    // The platform gets the same root and fake as Letters(), so direct calls and calls through the
    // platform see one system.
    platform_.SetVolumeSystem(VolumeSystem{root_.string(), FakeStatvfs});
  }
  void TearDown() override {
    fs::remove_all(root_);
    filesystems = nullptr;
  }

  // A block device: /sys/dev/block/<number> links to it, and its slaves.
  void Device(const std::string& name, const std::string& number,
              const std::vector<std::string>& slaves = {}) {
    // Nothing here creates the target, so the link dangles: the device name has to come from the
    // link's text, not from opening what it points to.
    fs::create_symlink("../../devices/virtual/block/" + name, root_ / "sys/dev/block" / number);
    fs::create_directories(root_ / "sys/class/block" / name / "slaves");
    for (const auto& s : slaves)
      fs::create_directories(root_ / "sys/class/block" / name / "slaves" / s);
  }
  // One mountinfo line.
  void Mount(const std::string& number, const std::string& point, const std::string& type,
             const std::string& source) {
    // The first call with "8:17" and "/data" gives "20 1 8:17 / /data rw,relatime shared:0 - ext4
    // /dev/sdb1 rw". The point is written as given, so a test must write spaces in it as the
    // kernel does, as \040.
    mountinfo_ += std::to_string(20 + lines_) + " 1 " + number + " / " + point +
                  " rw,relatime shared:" + std::to_string(lines_) + " - " + type + " " + source +
                  " rw\n";
    ++lines_;
    // Each call rewrites the whole file from mountinfo_, so it replaces whatever a test wrote
    // there by hand. The temporary stream closes at the end of the statement, which puts the text
    // on disk before the next read.
    std::ofstream(root_ / "proc/self/mountinfo") << mountinfo_;
  }
  std::vector<LetteredVolume> Letters() { return AssignLetters({root_.string(), FakeStatvfs}); }

  fs::path root_;
  std::string mountinfo_;
  int lines_ = 0;
  std::map<std::string, struct statvfs> statvfs_;
  LinuxPlatform platform_;
};

TEST_F(LinuxVolumesTest, LettersInDiskAndPartitionOrder) {
  Device("sda", "8:0");
  Device("sda1", "8:1");
  Device("sda2", "8:2");
  Device("sda3", "8:3");
  Device("sda4", "8:4");
  Device("sdb1", "8:17");
  Device("sdb2", "8:18");
  Device("sdc", "8:32");
  Device("dm-0", "253:0", {"sda3"});       // an LVM volume on one disk
  Device("md0", "9:0", {"sda4", "sdb2"});  // a mirror over two disks
  Device("dm-1", "253:1", {"md0"});        // LVM on the mirror
  Device("loop0", "7:0");                  // a file, no disk
  Mount("8:17", "/data", "ext4", "/dev/sdb1");
  Mount("8:2", "/home", "ext4", "/dev/sda2");
  // The source /dev/root names no device in the tree; the expected "sda1" can only come from the
  // number 8:1.
  Mount("8:1", "/", "ext4", "/dev/root");
  Mount("0:25", "/tmp", "tmpfs", "tmpfs");
  Mount("0:50", "/net/home", "nfs4", "server:/home");
  Mount("8:2", "/srv/home\\040bind", "ext4", "/dev/sda2");  // a bind mount: no second letter
  Mount("253:0", "/var", "xfs", "/dev/mapper/vg-var");
  Mount("9:0", "/mirror", "ext4", "/dev/md0");
  Mount("253:1", "/mirror-lv", "ext4", "/dev/mapper/vg2-lv");
  Mount("7:0", "/snap/core", "squashfs", "/dev/loop0");
  Mount("8:32", "/raw", "ext2", "/dev/sdc");
  Mount("8:99", "/gone", "ext4", "/dev/sdz9");  // no such device in /sys

  const auto volumes = Letters();
  std::vector<std::string> got;
  for (const auto& v : volumes) {
    got.push_back(std::string(1, v.letter) + " " + v.device + " " + v.mount_point + " " +
                  (v.disk ? std::to_string(*v.disk) : "-"));
  }
  // Volumes sort by their lowest disk, whatever the mount order. md0 lies on sda4 and sdb2, so it
  // and dm-1 above it take letters among those of disk 0, ahead of sdb1, yet report no disk number
  // because they span two.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "C sda1 / 0",
                     "D sda2 /home 0",
                     "E dm-0 /var 0",
                     "F dm-1 /mirror-lv -",
                     "G md0 /mirror -",
                     "H sdb1 /data 1",
                     "I sdc /raw 2",
                 }));

  // Through the exports.
  ScopedPlatform scope(platform_);
  char letters[10];
  int32_t count = -1;
  GetDevicePartitionLetter(0, letters, &count);
  // The unused part of the buffer is zeroed. F and G are missing although they have letters, since
  // a volume over two disks belongs to neither disk's list.
  EXPECT_EQ(std::string(letters, 10), std::string("CDE") + std::string(7, '\0'));
  EXPECT_EQ(count, 3);
  GetDevicePartitionLetter(1, letters, &count);
  EXPECT_EQ(std::string(letters, count), "H");
  GetDevicePartitionLetter(2, letters, &count);
  EXPECT_EQ(std::string(letters, count), "I");

  statvfs_["/"] = Statvfs(4096, 1000, 250);
  statvfs_["/home"] = Statvfs(1024, 3000, 3000);
  statvfs_["/mirror"] = Statvfs(4096, 10, 0);
  std::uint64_t total = 0, free = 0;
  // Disk 0 sums C and D: 4096000 + 3072000 = 7168000 bytes in total, and 1024000 + 3072000 =
  // 4096000 free.
  GetTotalFreeUseSpace(0, &total, &free);  // /var has no statvfs: adds nothing
  EXPECT_EQ(total, 1000u * 4096 + 3000u * 1024);
  EXPECT_EQ(free, 250u * 4096 + 3000u * 1024);
  // The 7 tells an output that was left alone from one that was set to 0, as the mirror's free
  // space is.
  total = free = 7;
  GetFreeUseSpace('g', &total, &free);  // the mirror has a letter and figures
  EXPECT_EQ(total, 10u * 4096);
  EXPECT_EQ(free, 0u);
  total = free = 7;
  GetFreeUseSpace('E', &total, &free);  // statvfs fails: untouched
  EXPECT_EQ(total, 7u);
  GetFreeUseSpace('B', &total, &free);
  EXPECT_EQ(total, 7u);
}

TEST_F(LinuxVolumesTest, MountPointsAreUnescaped) {
  Device("sdd1", "8:49");
  // The escapes stand for a space, a tab and a backslash. The x right after \134 must survive as
  // an ordinary character.
  Mount("8:49", "/media/my\\040disk\\011\\134x", "vfat", "/dev/sdd1");
  const auto volumes = Letters();
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].mount_point, "/media/my disk\t\\x");
  // No sdd is created, only sdd1: the disk number follows from the letter d, the fourth, counted
  // from 0.
  EXPECT_EQ(volumes[0].disk, 3u);
}

// Letters run from C to Z, which makes 24, so sda25 to sda30 stay without one.
TEST_F(LinuxVolumesTest, TwentyFourLettersAtMost) {
  Device("sda", "8:0");
  // 30 partitions, mounted in reverse; sda10 comes after sda9.
  for (int p = 30; p >= 1; --p) {
    Device("sda" + std::to_string(p), "259:" + std::to_string(p));
    Mount("259:" + std::to_string(p), "/p" + std::to_string(p), "ext4",
          "/dev/sda" + std::to_string(p));
  }
  const auto volumes = Letters();
  ASSERT_EQ(volumes.size(), 24u);
  EXPECT_EQ(volumes.front().letter, 'C');
  EXPECT_EQ(volumes.front().device, "sda1");
  EXPECT_EQ(volumes[7].device, "sda8");
  EXPECT_EQ(volumes[8].device, "sda9");
  // Partition numbers compare as numbers; as text, sda10 would come right after sda1.
  EXPECT_EQ(volumes[9].device, "sda10");
  EXPECT_EQ(volumes.back().letter, 'Z');
  EXPECT_EQ(volumes.back().device, "sda24");

  ScopedPlatform scope(platform_);
  char letters[10];
  int32_t count = -1;
  GetDevicePartitionLetter(0, letters, &count);
  // Disk 0 has 24 letters but the buffer holds ten, so the list stops at L. All ten places are
  // used and no terminator follows, which is why the string is built with a length.
  EXPECT_EQ(std::string(letters, 10), "CDEFGHIJKL");
  EXPECT_EQ(count, 10);
}

TEST_F(LinuxVolumesTest, HostileTreesGiveNoLetters) {
  // No mountinfo at all.
  EXPECT_TRUE(Letters().empty());
  // Lines cut short, device numbers that are not numbers, a circle of slaves.
  Device("dm-5", "253:5", {"dm-6"});
  Device("dm-6", "253:6", {"dm-5"});
  Device("dm-7", "253:7");  // no slaves, not a disk
  std::ofstream(root_ / "proc/self/mountinfo") << "1 2 8:1\n"
                                               << "3 4 ../8:1 / /x rw - ext4 /dev/sda1 rw\n"
                                               << "5 6 253:5 / /circle rw - ext4 /dev/dm-5 rw\n"
                                               << "7 8 253:7 / /lonely rw - ext4 /dev/dm-7 rw\n"
                                               << std::string(5000, 'x') << "\n";
  EXPECT_TRUE(Letters().empty());
}

TEST(LinuxVolumeRules, DiskIndexOfSdNames) {
  // The letters count as base 26 digits from a = 1 to z = 26, less 1 at the end: "aa" is 1*26 + 1
  // - 1 = 26 and "ba" is 2*26 + 1 - 1 = 52.
  EXPECT_EQ(SdDiskIndex("sda"), 0u);
  EXPECT_EQ(SdDiskIndex("sdz"), 25u);
  EXPECT_EQ(SdDiskIndex("sdaa"), 26u);
  EXPECT_EQ(SdDiskIndex("sdba"), 52u);
  // Seven letters are refused even though "aaaaaaa" would come to 321272406, which still fits 32
  // bits.
  for (const char* name : {"sd", "sda1", "sdA", "nvme0n1", "hda", "", "sdaaaaaaa"}) {
    EXPECT_FALSE(SdDiskIndex(name)) << name;
  }
  // The values sit where names grow: 25 is sdz and 26 sdaa, 701 is sdzz and 702 sdaaa, and 18277
  // is sdzzz.
  for (int i : {0, 25, 26, 701, 702, 18277}) EXPECT_EQ(SdDiskIndex(DiskName(i)), std::uint32_t(i));
}

TEST(LinuxVolumeRules, ClusterFiguresFitThirtyTwoBits) {
  struct Case {
    const char* name;
    struct statvfs st;
    // The order is sectors per cluster, bytes per sector, free, total, whereas Statvfs takes the
    // total before the available count. In the 32-bit case 2^33 + 6 blocks must be halved twice:
    // once leaves 2^32 + 3, still too many, and twice gives 2^31 + 1, rounded down. The cluster
    // grows from 8 to 32 sectors to match.
    ClusterFigures expected;
  } cases[] = {
      {"4 KiB clusters", Statvfs(4096, 1000, 250), {8, 512, 250, 1000}},
      {"1 KiB clusters", Statvfs(1024, 7, 7), {2, 512, 7, 7}},
      {"counts past 32 bits double the cluster",
       Statvfs(4096, (1ull << 33) + 6, 1ull << 32),
       {32, 512, 1u << 30, (1u << 31) + 1}},
      {"a cluster not made of 512-byte sectors", Statvfs(256, 10, 5), {1, 256, 5, 10}},
      {"above 512 bytes but not a multiple of 512", Statvfs(1000, 10, 5), {1, 1000, 5, 10}},
      {"a multiple of 512 that is no power of 2", Statvfs(1536, 10, 5), {3, 512, 5, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterFigures f;
    ASSERT_TRUE(ClustersFromStatvfs(c.st, &f));
    EXPECT_EQ(f.sectors_per_cluster, c.expected.sectors_per_cluster);
    EXPECT_EQ(f.bytes_per_sector, c.expected.bytes_per_sector);
    EXPECT_EQ(f.free_clusters, c.expected.free_clusters);
    EXPECT_EQ(f.total_clusters, c.expected.total_clusters);
  }
}

// The bus of a disk, from where sysfs puts its device: the links are
// relative, as the kernel's.
TEST_F(LinuxVolumesTest, TheBusOfADisk) {
  const struct {
    const char* disk;
    const char* device;  // below sys/devices
  } disks[] = {
      {"sda", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0"},
      {"sdb", "platform/dummy_hcd.0/usb1/1-1/1-1:1.0/host2/target2:0:0/2:0:0:0"},
      {"sdc", "pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host6/target6:0:0/6:0:0:0"},
      {"sdd", "pci0000:00/0000:00:03.0/virtio0/host1/target1:0:0/1:0:0:0"},
      // Names that only look like a bus.
      {"sde", "platform/usbx/ata/host3/target3:0:0/3:0:0:0"},
  };
  for (const auto& d : disks) {
    fs::create_directories(root_ / "sys/devices" / d.device / "block" / d.disk);
    fs::create_directories(root_ / "sys/block");
    // Resolved from sys/block, the target leads into sys/devices of the same temporary tree. The
    // device link below then climbs two levels, from block/sda to the directory of the SCSI
    // device, whose path holds the bus.
    fs::create_symlink(fs::path("../devices") / d.device / "block" / d.disk,
                       root_ / "sys/block" / d.disk);
    fs::create_symlink("../..", root_ / "sys/devices" / d.device / "block" / d.disk / "device");
  }
  EXPECT_EQ(DiskBus(root_.string(), "sda"), "ata");
  EXPECT_EQ(DiskBus(root_.string(), "sdb"), "usb");
  EXPECT_EQ(DiskBus(root_.string(), "sdc"), "usb");
  EXPECT_EQ(DiskBus(root_.string(), "sdd"), "scsi");
  EXPECT_EQ(DiskBus(root_.string(), "sde"), "scsi");
  EXPECT_EQ(DiskBus(root_.string(), "sdf"), "") << "no such disk";
  // Joined to sys/block this path would reach the real sda, so the empty answer comes from
  // refusing the name, not from a missing file.
  EXPECT_EQ(DiskBus(root_.string(), "../block/sda"), "") << "not a disk name";
  EXPECT_EQ(DiskBus(root_.string(), ""), "");
  // A link that leaves the tree says nothing.
  fs::create_directories(root_ / "sys/block/sdg");
  fs::create_symlink("/", root_ / "sys/block/sdg/device");
  EXPECT_EQ(DiskBus(root_.string(), "sdg"), "");
}

// A snapshot reads mountinfo and sysfs once: every query of a report is
// answered from that reading (the mounts changed since do not show), with
// each letter's mount point; the platform's own queries read afresh.
TEST_F(LinuxVolumesTest, ASnapshotAnswersFromOneReading) {
  Device("sda1", "8:1");
  Device("sdb1", "8:17");
  Mount("8:1", "/", "ext4", "/dev/sda1");
  statvfs_["/"] = Statvfs(4096, 1000, 400);
  statvfs_["/data"] = Statvfs(4096, 2000, 100);
  const std::unique_ptr<VolumeSnapshot> snapshot = platform_.SnapshotVolumes();
  Mount("8:17", "/data", "ext4", "/dev/sdb1");
  // Without this link 8:1 no longer resolves to a device, so a fresh reading drops sda1 and gives
  // C to sdb1.
  fs::remove(root_ / "sys/dev/block/8:1");

  std::uint32_t disk = 99;
  ClusterFigures figures;
  EXPECT_TRUE(snapshot->GetVolumeDiskNumber('c', &disk));
  EXPECT_EQ(disk, 0u);
  // /data does have statvfs figures by now, so the failure comes from the letters held in the
  // snapshot.
  EXPECT_FALSE(snapshot->GetVolumeDiskNumber('D', &disk)) << "mounted after the snapshot";
  // The map does not change after the snapshot, so this check leaves open when statvfs is called.
  ASSERT_TRUE(snapshot->GetVolumeClusters('C', &figures));
  EXPECT_EQ(figures.total_clusters, 1000u);
  EXPECT_EQ(snapshot->MountPoint('C'), "/");
  EXPECT_EQ(snapshot->MountPoint('D'), "");

  // The platform's queries see the system as it is now.
  EXPECT_TRUE(platform_.GetVolumeDiskNumber('C', &disk));
  EXPECT_EQ(disk, 1u) << "sda1's number is gone: sdb1 is C now";
  EXPECT_EQ(platform_.SnapshotVolumes()->MountPoint('C'), "/data");
}

// The drives are the sd disks of /sys/block in index order, named /dev/sdX,
// and a user's /dev/sdX or sdX names the same index.
TEST_F(LinuxVolumesTest, DrivesAreTheSdDisksInIndexOrder) {
  struct Case {
    std::int32_t index;
    const char* path;
  };
  for (const Case& c :
       {Case{0, "/dev/sda"}, Case{1, "/dev/sdb"}, Case{25, "/dev/sdz"}, Case{26, "/dev/sdaa"},
        Case{27, "/dev/sdab"}, Case{701, "/dev/sdzz"}, Case{702, "/dev/sdaaa"}}) {
    EXPECT_EQ(platform_.DriveName(c.index), c.path);
    EXPECT_EQ(platform_.DriveOfName(c.path), c.index) << c.path;
    // Dropping the five characters of "/dev/" leaves the bare name.
    EXPECT_EQ(platform_.DriveOfName(std::string(c.path).substr(5)), c.index) << c.path;
  }
  for (const char* bad : {"/dev/sd", "/dev/sda1", "/dev/vda", "/dev/sdA", "sd", "", "/dev/sg0",
                          "/dev/sdaaaaaaaaaaaa", "\\\\.\\PhysicalDrive1"}) {
    EXPECT_EQ(platform_.DriveOfName(bad), std::nullopt) << bad;
  }
  platform_.SetSysRoot(root_.string());
  for (const char* name : {"sdb", "loop0", "sdaa", "vda", "sda", "zram0", "sdz", "nvme0n1"}) {
    fs::create_directories(root_ / "sys/block" / name);
  }
  // Index order puts sdz (25) before sdaa (26), which sorting by name would reverse. The loop,
  // vda, zram and nvme entries are left out.
  EXPECT_EQ(platform_.ListDrives(), (std::vector<std::int32_t>{0, 1, 25, 26}));
  fs::remove_all(root_ / "sys/block");
  // A missing sys/block gives no list at all, which callers can tell from an empty list of drives.
  EXPECT_EQ(platform_.ListDrives(), std::nullopt);
  EXPECT_EQ(platform_.WhyDriveFails(0), "no such drive");
}

}  // namespace
}  // namespace orvane::platform::linux_backend
