// The Linux backend at its lower seam: open, ioctl and close replaced by a
// fake kernel, so that device naming, node choice and the SG_IO round trip
// are checked without a disk.
#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ata/commands.h"
#include "ata/transport.h"

namespace orvane::platform::linux_backend {
namespace {

// What the fake kernel has and what it saw.
struct FakeKernel {
  std::map<std::string, std::string> scsi_generic;  // "sda" -> "sg0"
  std::map<std::string, int> openable;              // path -> errno (0: opens)
  // An open of a node that fails with EBUSY would wait without O_NONBLOCK.
  bool blocks_while_busy = false;
  std::vector<std::pair<std::string, int>> opens;  // path, flags
  std::vector<int> closes;
  int ioctl_errno = 0;
  // The reply of the drive: data, SCSI status, sense.
  std::vector<std::uint8_t> data;
  std::uint8_t scsi_status = 0;
  std::vector<std::uint8_t> sense;
  std::vector<std::uint8_t> last_cdb;
  std::map<int, std::string> fds;
  int next_fd = 3;
  int resid = 0;  // what SG_IO reports as not transferred
  std::vector<int> ioctl_fds;
  // sysfs links that differ from what the nodes are: /sys/dev/char/21:N
  // links to the folder of sgN (an empty target: no such link).
  std::map<std::string, std::string> sysfs;
  // Hot-unplug while the node opens: the disk's generic node becomes this.
  std::map<std::string, std::string> scsi_generic_after_open;
  std::vector<unsigned> mx_sb_lens;
  // Every system call in order ("open /dev/sg0", "fstat 3", ...), and the
  // one of them (counted from 0) that fails with EIO.
  std::vector<std::string> calls;
  int failing_call = -1;
};

FakeKernel* kernel = nullptr;

// Notes the call; true when it is the one that fails.
bool Fails(const std::string& call) {
  kernel->calls.push_back(call);
  if (static_cast<int>(kernel->calls.size()) - 1 != kernel->failing_call) return false;
  errno = EIO;
  return true;
}

int FakeOpen(const char* path, int flags) {
  if (Fails(std::string("open ") + path)) return -1;
  kernel->opens.emplace_back(path, flags);
  const auto found = kernel->openable.find(path);
  if (kernel->blocks_while_busy && found != kernel->openable.end() && found->second == EBUSY &&
      (flags & O_NONBLOCK) == 0) {
    ADD_FAILURE() << path << " opened without O_NONBLOCK would wait for its holder";
  }
  if (found == kernel->openable.end() || found->second != 0) {
    errno = found == kernel->openable.end() ? ENOENT : found->second;
    return -1;
  }
  const int fd = kernel->next_fd++;
  kernel->fds[fd] = path;
  for (const auto& [disk, sg] : kernel->scsi_generic_after_open) kernel->scsi_generic[disk] = sg;
  return fd;
}

// /dev/sgN is the character device 21:N, /dev/sdX a block device.
int FakeFstat(int fd, struct stat* st) {
  if (Fails("fstat " + std::to_string(fd))) return -1;
  const auto found = kernel->fds.find(fd);
  EXPECT_NE(found, kernel->fds.end()) << "fstat of fd " << fd;
  if (found == kernel->fds.end()) return -1;
  *st = {};
  const std::string& path = found->second;
  if (path.rfind("/dev/sg", 0) == 0) {
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev = makedev(21, std::stoul(path.substr(7)));
  } else {
    st->st_mode = S_IFBLK | 0660;
    st->st_rdev = makedev(8, 0);
  }
  return 0;
}

ssize_t FakeReadlink(const char* path, char* target, std::size_t size) {
  if (Fails(std::string("readlink ") + path)) return -1;
  std::string content;
  const std::string p = path;
  const auto found = kernel->sysfs.find(p);
  const std::string prefix = "/sys/dev/char/21:";
  if (found != kernel->sysfs.end()) {
    content = found->second;
  } else if (p.rfind(prefix, 0) == 0) {
    content =
        "../../devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/scsi_generic/sg" +
        p.substr(prefix.size());
  }
  if (content.empty()) {
    errno = ENOENT;
    return -1;
  }
  const std::size_t n = std::min(size, content.size());
  std::memcpy(target, content.data(), n);  // readlink writes no NUL
  return static_cast<ssize_t>(n);
}

int FakeClose(int fd) {
  const bool fails = Fails("close " + std::to_string(fd));
  kernel->closes.push_back(fd);
  return fails ? -1 : 0;
}

int FakeIoctl(int fd, unsigned long request, void* argument) {
  if (Fails("ioctl " + std::to_string(fd))) return -1;
  EXPECT_EQ(request, static_cast<unsigned long>(SG_IO));
  EXPECT_TRUE(kernel->fds.count(fd));
  kernel->ioctl_fds.push_back(fd);
  if (kernel->ioctl_errno != 0) {
    errno = kernel->ioctl_errno;
    return -1;
  }
  auto* io = static_cast<sg_io_hdr_t*>(argument);
  kernel->mx_sb_lens.push_back(io->mx_sb_len);
  kernel->last_cdb.assign(io->cmdp, io->cmdp + io->cmd_len);
  std::memset(io->dxferp, 0, io->dxfer_len);  // an aborted command leaves zeros too
  // memcpy from an empty vector's null data() is undefined, even for 0 bytes.
  if (!kernel->data.empty()) {
    std::memcpy(io->dxferp, kernel->data.data(),
                std::min<std::size_t>(kernel->data.size(), io->dxfer_len));
  }
  io->status = kernel->scsi_status;
  io->masked_status = kernel->scsi_status >> 1;
  io->host_status = 0;
  io->driver_status = kernel->sense.empty() ? 0 : 0x08;
  io->resid = kernel->resid;
  io->sb_len_wr =
      static_cast<unsigned char>(std::min<std::size_t>(kernel->sense.size(), io->mx_sb_len));
  if (io->sb_len_wr != 0) std::memcpy(io->sbp, kernel->sense.data(), io->sb_len_wr);
  return 0;
}

bool FakeScsiGenericName(const char* disk, char* name, std::size_t size) {
  if (Fails(std::string("scsi_generic_name ") + disk)) return false;
  const auto found = kernel->scsi_generic.find(disk);
  if (found == kernel->scsi_generic.end()) return false;
  std::snprintf(name, size, "%s", found->second.c_str());
  return true;
}

const LinuxSyscalls kFakeSyscalls{FakeOpen,  FakeClose,   FakeIoctl, FakeScsiGenericName,
                                  FakeFstat, FakeReadlink};

class LinuxPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { kernel = &fake_; }
  void TearDown() override { kernel = nullptr; }

  std::int32_t Identify(std::int32_t drive, std::uint8_t* page) {
    return ata::AtaIdentifyDevice(platform_, drive, page);
  }

  FakeKernel fake_;
  LinuxPlatform platform_{kFakeSyscalls};
};

TEST(DiskName, LettersAsTheKernelNamesDisks) {
  EXPECT_EQ(DiskName(0), "sda");
  EXPECT_EQ(DiskName(25), "sdz");
  EXPECT_EQ(DiskName(26), "sdaa");
  EXPECT_EQ(DiskName(27), "sdab");
  EXPECT_EQ(DiskName(701), "sdzz");
  EXPECT_EQ(DiskName(702), "sdaaa");
  EXPECT_EQ(DiskName(-1), "");
}

TEST_F(LinuxPlatformTest, PrefersTheScsiGenericNode) {
  fake_.scsi_generic["sda"] = "sg0";
  fake_.openable["/dev/sg0"] = 0;
  fake_.openable["/dev/sda"] = 0;
  fake_.data.assign(512, 0x42);
  std::uint8_t page[512] = {};
  ASSERT_EQ(Identify(0, page), 0);
  ASSERT_EQ(fake_.opens.size(), 1u);
  EXPECT_EQ(fake_.opens[0].first, "/dev/sg0");
  EXPECT_EQ(fake_.opens[0].second & O_ACCMODE, O_RDWR);
  EXPECT_NE(fake_.opens[0].second & O_NONBLOCK, 0) << "an open must not wait for a holder";
  EXPECT_NE(fake_.opens[0].second & O_CLOEXEC, 0);
  EXPECT_EQ(page[0], 0x42);
  EXPECT_EQ(fake_.closes, (std::vector<int>{3}));
  EXPECT_EQ(fake_.last_cdb[0], 0x85);
  EXPECT_EQ(fake_.last_cdb[14], 0xEC);
  EXPECT_EQ(fake_.last_cdb[6], 1) << "the transfer length, in blocks, in COUNT";
}

TEST_F(LinuxPlatformTest, FallsBackToTheBlockDevice) {
  // No generic node for sdb; sg1 of sdc cannot be opened by this user.
  fake_.openable["/dev/sdb"] = 0;
  fake_.scsi_generic["sdc"] = "sg1";
  fake_.openable["/dev/sg1"] = EACCES;
  fake_.openable["/dev/sdc"] = 0;
  fake_.data.assign(512, 0x42);
  std::uint8_t page[512] = {};
  EXPECT_EQ(Identify(1, page), 0);
  EXPECT_EQ(Identify(2, page), 0);
  ASSERT_EQ(fake_.opens.size(), 3u);
  EXPECT_EQ(fake_.opens[0].first, "/dev/sdb");
  EXPECT_NE(fake_.opens[0].second & O_NONBLOCK, 0);
  // Read-only: a close after writing makes udev re-read the partition table.
  EXPECT_EQ(fake_.opens[0].second & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(fake_.opens[2].second & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(fake_.opens[1].first, "/dev/sg1");
  EXPECT_EQ(fake_.opens[2].first, "/dev/sdc");
}

TEST_F(LinuxPlatformTest, ANodeHeldExclusivelyFailsAtOnce) {
  // Another process holds sg0 with O_EXCL: a blocking open would wait for it
  // to let go, a non-blocking one fails with EBUSY.
  fake_.scsi_generic["sda"] = "sg0";
  fake_.openable["/dev/sg0"] = EBUSY;
  fake_.openable["/dev/sda"] = 0;
  fake_.blocks_while_busy = true;
  std::uint8_t page[512];
  std::memset(page, 0x77, sizeof page);
  EXPECT_EQ(Identify(0, page), -1);
  ASSERT_EQ(fake_.opens.size(), 1u) << "the busy drive is not reached through /dev/sda";
  EXPECT_EQ(page[0], 0x77);
  EXPECT_TRUE(fake_.closes.empty());
}

TEST_F(LinuxPlatformTest, AnSgNodeOfAnotherDiskIsNotUsed) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> sysfs;
    std::map<std::string, std::string> after_open;
  };
  const std::vector<Case> cases = {
      {"the device number of the node is sysfs's sg1",
       {{"/sys/dev/char/21:0",
         "../../devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/"
         "1:0:0:0/scsi_generic/sg1"}},
       {}},
      {"the device number is sg10's, whose name begins like sg1's",
       {{"/sys/dev/char/21:0", "../../devices/virtual/host9/9:0:0:0/scsi_generic/sg10"}},
       {}},
      {"the device number is no sg node's",
       {{"/sys/dev/char/21:0", "../../devices/virtual/misc/sg0"}},
       {}},
      {"the link is only the node's name", {{"/sys/dev/char/21:0", "sg0"}}, {}},
      {"sysfs has no device of that number any more", {{"/sys/dev/char/21:0", ""}}, {}},
      {"a link too long for the buffer, cut short just after a matching name",
       {{"/sys/dev/char/21:0",
         "../" + std::string(4096 - 3 - 17, 'a') + "/scsi_generic/sg0/../../sg9"}},
       {}},
      {"sda went away while its node opened, and sg0 is another disk's", {}, {{"sda", "sg2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = FakeKernel{};
    fake_.scsi_generic["sda"] = "sg0";
    fake_.openable["/dev/sg0"] = 0;
    fake_.openable["/dev/sda"] = 0;
    fake_.data.assign(512, 0x42);
    fake_.sysfs = c.sysfs;
    fake_.scsi_generic_after_open = c.after_open;
    std::uint8_t page[512] = {};
    EXPECT_EQ(Identify(0, page), -1);
    ASSERT_EQ(fake_.opens.size(), 1u);
    EXPECT_EQ(fake_.closes, (std::vector<int>{3})) << "the node is closed again";
    EXPECT_TRUE(fake_.last_cdb.empty()) << "no command went to the other disk";
    EXPECT_EQ(page[0], 0);
  }
}

// One command on the generic node, system call by system call: the node's
// name from the disk's link, the open, the check that the node is still the
// disk's (its device number's link, the disk's link again), SG_IO, close.
const std::vector<std::string> kOneCommand = {
    "scsi_generic_name sda", "open /dev/sg0", "fstat 3", "readlink /sys/dev/char/21:0",
    "scsi_generic_name sda", "ioctl 3",       "close 3",
};

TEST_F(LinuxPlatformTest, OneCommandMakesTheseSystemCalls) {
  fake_.scsi_generic["sda"] = "sg0";
  fake_.openable["/dev/sg0"] = 0;
  fake_.openable["/dev/sda"] = 0;
  fake_.data.assign(512, 0x42);
  std::uint8_t page[512] = {};
  ASSERT_EQ(Identify(0, page), 0);
  EXPECT_EQ(fake_.calls, kOneCommand);
}

// Each system call of a command fails in turn: the command takes the
// fallback, or fails with no command sent, or reports the error; every
// descriptor that opened is closed once.
TEST_F(LinuxPlatformTest, EachSystemCallOfACommandFails) {
  struct Case {
    int failing_call;
    std::int32_t status;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      // No generic node known: the block device, read-only.
      {0, 0, {"scsi_generic_name sda", "open /dev/sda", "ioctl 3", "close 3"}},
      // The node does not open (not busy): the block device too.
      {1, 0, {"scsi_generic_name sda", "open /dev/sg0", "open /dev/sda", "ioctl 3", "close 3"}},
      {2, -1, {"scsi_generic_name sda", "open /dev/sg0", "fstat 3", "close 3"}},
      {3,
       -1,
       {"scsi_generic_name sda", "open /dev/sg0", "fstat 3", "readlink /sys/dev/char/21:0",
        "close 3"}},
      {4,
       -1,
       {"scsi_generic_name sda", "open /dev/sg0", "fstat 3", "readlink /sys/dev/char/21:0",
        "scsi_generic_name sda", "close 3"}},
      {5, EIO, kOneCommand},
      // The command went through; a failed close changes nothing.
      {6, 0, kOneCommand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("failing call " + std::to_string(c.failing_call));
    fake_ = FakeKernel{};
    fake_.scsi_generic["sda"] = "sg0";
    fake_.openable["/dev/sg0"] = 0;
    fake_.openable["/dev/sda"] = 0;
    fake_.data.assign(512, 0x42);
    fake_.failing_call = c.failing_call;
    std::uint8_t page[512];
    std::memset(page, 0x77, sizeof page);
    EXPECT_EQ(Identify(0, page), c.status);
    EXPECT_EQ(fake_.calls, c.calls);
    EXPECT_EQ(page[0], c.status == 0 ? 0x42 : 0x77);
    if (c.failing_call <= 1) {
      ASSERT_EQ(fake_.opens.size(), 1u);
      EXPECT_EQ(fake_.opens[0].second & O_ACCMODE, O_RDONLY) << "the fallback opens read-only";
    }
  }
}

TEST(GenericNodeOfLink, OnlyTheLinkOfTheSgDriver) {
  struct Case {
    std::string target;
    const char* name;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"scsi_generic/sg0", "sg0"},
      {"scsi_generic/sg123", "sg123"},
      {"scsi_generic/sg", nullptr},
      {"scsi_generic/sg0/../../sda", nullptr},
      {"scsi_generic/sgx", nullptr},
      {"scsi_generic/../sg0", nullptr},
      {"../scsi_generic/sg0", nullptr},
      {"scsi_generic/sd0", nullptr},
      {std::string("scsi_generic/sg0\0", 17), nullptr},
      {"scsi_generic/", nullptr},
      {"", nullptr},
      // Longer than the caller's name buffer of 8 bytes.
      {"scsi_generic/sg123456", nullptr},
      {"scsi_generic/sg12345", "sg12345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    char name[8];
    std::memset(name, 0x7E, sizeof name);
    const bool found = GenericNodeOfLink(c.target.data(), c.target.size(), name, sizeof name);
    ASSERT_EQ(found, c.name != nullptr);
    if (found) {
      EXPECT_STREQ(name, c.name);
    } else {
      EXPECT_EQ(name[0], 0x7E) << "nothing written";
    }
  }
}

// In a process whose standard input is closed, the node opens as fd 0.
TEST_F(LinuxPlatformTest, ANodeOpenedAsDescriptorZeroIsUsed) {
  fake_.scsi_generic["sda"] = "sg0";
  fake_.openable["/dev/sg0"] = 0;
  fake_.openable["/dev/sda"] = 0;
  fake_.next_fd = 0;
  fake_.data.assign(512, 0x42);
  std::uint8_t page[512] = {};
  ASSERT_EQ(Identify(0, page), 0);
  ASSERT_EQ(fake_.opens.size(), 1u);
  EXPECT_EQ(fake_.opens[0].first, "/dev/sg0");
  EXPECT_EQ(fake_.ioctl_fds, (std::vector<int>{0}));
  EXPECT_EQ(fake_.closes, (std::vector<int>{0}));
  EXPECT_EQ(page[0], 0x42);
}

TEST_F(LinuxPlatformTest, AShortTransferIsMissingData) {
  fake_.openable["/dev/sda"] = 0;
  fake_.data.assign(512, 0x42);
  fake_.resid = 12;  // the last 12 bytes did not arrive
  std::uint8_t page[512];
  std::memset(page, 0x77, sizeof page);
  EXPECT_EQ(Identify(0, page), -1);
  EXPECT_EQ(page[0], 0x77);
  fake_.resid = 0;
  EXPECT_EQ(Identify(0, page), 0);
  EXPECT_EQ(page[0], 0x42);
}

// A 48-bit command: the drive's high-order registers, in an extended ATA
// Status Return descriptor, reach the caller's previous task file.
TEST_F(LinuxPlatformTest, TheHighOrderRegistersReachTheCaller) {
  fake_.openable["/dev/sda"] = 0;
  fake_.data.assign(512, 0x42);
  fake_.scsi_status = 0x02;
  fake_.sense = {0x72, 0x01, 0x00, 0x1d, 0,    0,    0,    0x0e, 0x09, 0x0c, 0x01,
                 0x00, 0x11, 0x01, 0x22, 0x80, 0x33, 0x03, 0x44, 0x00, 0x40, 0x50};
  wire::AtaTaskFile current;
  current.bytes[wire::kCount] = 1;
  current.bytes[wire::kLbaLow] = 0x80;
  current.bytes[wire::kLbaMid] = 0x03;
  current.bytes[wire::kCommand] = 0x2F;
  wire::AtaTaskFile previous;
  previous.bytes[wire::kReserved] = 0x66;
  std::uint8_t page[512] = {};
  std::uint32_t bytes_returned = 0;
  ASSERT_EQ(ata::IssueAtaCommand(platform_, 0, &current, &previous, page, 512, &bytes_returned), 0);
  EXPECT_EQ(previous.bytes[wire::kCount], 0x11);
  EXPECT_EQ(previous.bytes[wire::kLbaLow], 0x22);
  EXPECT_EQ(previous.bytes[wire::kLbaMid], 0x33);
  EXPECT_EQ(previous.bytes[wire::kLbaHigh], 0x44);
  EXPECT_EQ(previous.bytes[wire::kReserved], 0x66);
  EXPECT_EQ(current.bytes[wire::kStatus], 0x50);
  EXPECT_EQ(current.bytes[wire::kDevice], 0x40);
  EXPECT_EQ(page[0], 0x42);
}

TEST_F(LinuxPlatformTest, DrivesThatCannotBeOpened) {
  std::uint8_t page[512] = {};
  EXPECT_EQ(Identify(-1, page), -1);
  EXPECT_TRUE(fake_.opens.empty()) << "a negative index names no device";
  EXPECT_EQ(Identify(27, page), -1);
  ASSERT_EQ(fake_.opens.size(), 1u);
  EXPECT_EQ(fake_.opens[0].first, "/dev/sdab");
  EXPECT_TRUE(fake_.closes.empty());
}

TEST_F(LinuxPlatformTest, IoctlFailureReportsErrno) {
  fake_.openable["/dev/sda"] = 0;
  fake_.ioctl_errno = EPERM;
  std::uint8_t page[512] = {};
  EXPECT_EQ(Identify(0, page), EPERM);
  EXPECT_EQ(fake_.closes.size(), 1u);
}

TEST_F(LinuxPlatformTest, TheAtaReturnAfterAnotherDescriptorIsRead) {
  // An information descriptor (type 0x00, 12 bytes) before the ATA Status
  // Return: 8 + 12 + 14 = 34 bytes of sense, the drive's Status says ERR.
  fake_.openable["/dev/sda"] = 0;
  fake_.scsi_status = 0x02;
  fake_.data.assign(512, 0x42);
  fake_.sense = {0x72, 0x01, 0x00, 0x1d, 0, 0,    0, 26, 0x00, 0x0a, 0x80, 0, 0, 0, 0,    0,   0, 0,
                 0,    0,    0x09, 0x0c, 0, 0x04, 0, 0,  0,    0,    0,    0, 0, 0, 0x40, 0x51};
  std::uint8_t page[512];
  std::memset(page, 0x77, sizeof page);
  EXPECT_EQ(Identify(0, page), -1);
  EXPECT_EQ(page[0], 0x77);
  ASSERT_FALSE(fake_.mx_sb_lens.empty());
  EXPECT_GE(fake_.mx_sb_lens.back(), 64u);
}

TEST_F(LinuxPlatformTest, AbortedCommandWithZeroFilledDataFails) {
  fake_.openable["/dev/sda"] = 0;
  fake_.scsi_status = 0x02;
  fake_.sense = {0x72, 0x05, 0x21, 0x04, 0, 0, 0, 0x0e, 0x09, 0x0c, 0,
                 0x04, 0,    0,    0,    0, 0, 0, 0,    0,    0,    0x51};
  std::uint8_t page[512];
  std::memset(page, 0x77, sizeof page);
  EXPECT_EQ(Identify(0, page), -1);
  EXPECT_EQ(page[0], 0x77);
  // Refused by the SATL without the drive's registers: failed too.
  fake_.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0};
  EXPECT_EQ(Identify(0, page), -1);
  EXPECT_EQ(page[0], 0x77);
}

}  // namespace
}  // namespace orvane::platform::linux_backend
