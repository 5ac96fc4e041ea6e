// The Linux backend at its lower seam: open, ioctl and close replaced by a
// fake kernel, so that device naming, node choice and the SG_IO round trip
// are checked without a disk.
#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ata/commands.h"
#include "ata/transport.h"
#include "wire/opcodes.h"
#include "wire/request_block.h"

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
  // links to the folder of sgN in the folder of SCSI device N:0:0:0, which
  // holds block/<disk> of the disk that names sgN (an empty target: no such
  // link).
  std::map<std::string, std::string> sysfs;
  // Hot-unplug while the node opens: the disk's generic node becomes this.
  std::map<std::string, std::string> scsi_generic_after_open;
  std::vector<unsigned> mx_sb_lens;
  // Paths that exist besides those of the disks' SCSI devices.
  std::set<std::string> exists;
  // Nodes that are other character devices than their name says.
  std::map<std::string, dev_t> node_numbers;
  // Every system call in order ("open /dev/sg0", "fstat 3", ...), and the
  // one of them (counted from 0) that fails with EIO.
  std::vector<std::string> calls;
  int failing_call = -1;
  // A kernel that hands the data area back as it got it when nothing came.
  bool leaves_data_area = false;
  std::vector<std::vector<std::uint8_t>> data_areas_sent;  // as each SG_IO saw it
  // A bridge that refuses ATA PASS-THROUGH (16) as an invalid opcode, and
  // one (like libata refusing a command) that refuses (12) the same way.
  bool refuses_16 = false;
  bool refuses_12 = false;
  // A refusal of (16) as INVALID FIELD IN CDB whose field pointer names
  // this byte of the CDB, as libata refuses TRUSTED RECEIVE (byte 14).
  int refused_byte = -1;
  std::vector<std::vector<std::uint8_t>> cdbs;  // every CDB, in order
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
    const auto renumbered = kernel->node_numbers.find(path);
    st->st_rdev = renumbered != kernel->node_numbers.end()
                      ? renumbered->second
                      : makedev(21, std::stoul(path.substr(7)));
  } else {
    st->st_mode = S_IFBLK | 0660;
    st->st_rdev = makedev(8, 0);
  }
  return 0;
}

// The folder of SCSI device N:0:0:0, and the same as the target of a link
// in /sys/dev/char.
std::string SysFolder(const std::string& n) {
  return "/sys/devices/pci0000:00/0000:00:1f.2/host" + n + "/target" + n + ":0:0/" + n + ":0:0:0";
}
std::string DeviceFolder(const std::string& n) { return "../.." + SysFolder(n).substr(4); }

ssize_t FakeReadlink(const char* path, char* target, std::size_t size) {
  if (Fails(std::string("readlink ") + path)) return -1;
  std::string content;
  const std::string p = path;
  const auto found = kernel->sysfs.find(p);
  const std::string prefix = "/sys/dev/char/21:";
  if (found != kernel->sysfs.end()) {
    content = found->second;
  } else if (p.rfind(prefix, 0) == 0) {
    const std::string n = p.substr(prefix.size());
    content = DeviceFolder(n) + "/scsi_generic/sg" + n;
  }
  if (content.empty()) {
    errno = ENOENT;
    return -1;
  }
  const std::size_t n = std::min(size, content.size());
  std::memcpy(target, content.data(), n);  // readlink writes no NUL
  return static_cast<ssize_t>(n);
}

// What exists: the way from the folder of a disk's generic node, up to its
// SCSI device, to block/<disk>.
int FakeAccess(const char* path, int mode) {
  if (Fails(std::string("access ") + path)) return -1;
  EXPECT_EQ(mode, F_OK);
  if (kernel->exists.count(path) != 0) return 0;
  for (const auto& [disk, sg] : kernel->scsi_generic) {
    if (path == SysFolder(sg.substr(2)) + "/scsi_generic/" + sg + "/../../block/" + disk) {
      return 0;
    }
  }
  errno = ENOENT;
  return -1;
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
  kernel->cdbs.push_back(kernel->last_cdb);
  if ((io->cmdp[0] == 0x85 && kernel->refuses_16) || (io->cmdp[0] == 0xA1 && kernel->refuses_12)) {
    // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE (16) or INVALID FIELD
    // IN CDB (12), fixed format; the data phase does not take place.
    static const std::uint8_t kRefused[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x20};
    std::uint8_t refused[18];
    std::memcpy(refused, kRefused, sizeof refused);
    if (io->cmdp[0] == 0xA1) refused[12] = 0x24;
    if (io->cmdp[0] == 0x85 && kernel->refused_byte >= 0) {
      refused[12] = 0x24;
      refused[15] = 0xC0;  // SKSV, C/D: a byte of the CDB
      refused[17] = static_cast<std::uint8_t>(kernel->refused_byte);
    }
    io->status = 0x02;
    io->host_status = 0;
    io->driver_status = 0x08;
    io->resid = static_cast<int>(io->dxfer_len);
    io->sb_len_wr = static_cast<unsigned char>(std::min<std::size_t>(18, io->mx_sb_len));
    std::memcpy(io->sbp, refused, io->sb_len_wr);
    return 0;
  }
  auto* area = static_cast<std::uint8_t*>(io->dxferp);
  kernel->data_areas_sent.emplace_back(area, area + io->dxfer_len);
  if (!kernel->leaves_data_area) {
    std::memset(io->dxferp, 0, io->dxfer_len);  // an aborted command leaves zeros too
  }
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

// The disk commands read no sysfs text file.
bool NoText(const char*, char*, std::size_t) { return false; }

const LinuxSyscalls kFakeSyscalls{FakeOpen,  FakeClose,    FakeIoctl,  FakeScsiGenericName,
                                  FakeFstat, FakeReadlink, FakeAccess, NoText};

class LinuxPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { kernel = &fake_; }
  void TearDown() override { kernel = nullptr; }

  std::int32_t Identify(std::int32_t drive, std::uint8_t* page) {
    return ata::AtaIdentifyDevice(*platform_, drive, page);
  }

  FakeKernel fake_;
  // A new kernel and a new backend, which remembers no node.
  void Reset() {
    fake_ = FakeKernel{};
    platform_ = std::make_unique<LinuxPlatform>(kFakeSyscalls);
  }

  std::unique_ptr<LinuxPlatform> platform_ = std::make_unique<LinuxPlatform>(kFakeSyscalls);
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
    std::set<std::string> exists;
  };
  const std::string cut = "../" + std::string(4096 - 3 - 17, 'a');
  const std::vector<Case> cases = {
      {"the device number of the node is sysfs's sg1",
       {{"/sys/dev/char/21:0", DeviceFolder("1") + "/scsi_generic/sg1"}},
       {},
       {}},
      {"the device number is sg10's, whose name ends like sg0's",
       {{"/sys/dev/char/21:0", DeviceFolder("9") + "/scsi_generic/sg10"}},
       {},
       {SysFolder("9") + "/scsi_generic/sg10/../../block/sda"}},
      {"the device number is no sg node's",
       {{"/sys/dev/char/21:0", "../../devices/virtual/misc/sg0"}},
       {},
       {}},
      {"the link is only the node's name", {{"/sys/dev/char/21:0", "sg0"}}, {}, {}},
      {"sysfs has no device of that number any more", {{"/sys/dev/char/21:0", ""}}, {}, {}},
      {"the node is sg0, in the folder of a SCSI device that is not sda's",
       {{"/sys/dev/char/21:0", DeviceFolder("5") + "/scsi_generic/sg0"}},
       {},
       {SysFolder("5") + "/scsi_generic/sg0/../../block/sdb"}},
      {"a link too long for the buffer, cut short just after a matching name",
       {{"/sys/dev/char/21:0", cut + "/scsi_generic/sg0/../../sg9"}},
       {},
       {"/sys/dev/char/" + cut + "/scsi_generic/sg0/../../block/sda"}},
      {"sda went away while its node opened, and sg0 is another disk's", {}, {{"sda", "sg2"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    fake_.scsi_generic["sda"] = "sg0";
    fake_.openable["/dev/sg0"] = 0;
    fake_.openable["/dev/sda"] = 0;
    fake_.data.assign(512, 0x42);
    fake_.sysfs = c.sysfs;
    fake_.scsi_generic_after_open = c.after_open;
    fake_.exists = c.exists;
    std::uint8_t page[512] = {};
    EXPECT_EQ(Identify(0, page), -1);
    ASSERT_EQ(fake_.opens.size(), 1u);
    EXPECT_EQ(fake_.closes, (std::vector<int>{3})) << "the node is closed again";
    EXPECT_TRUE(fake_.last_cdb.empty()) << "no command went to the other disk";
    EXPECT_EQ(page[0], 0);
  }
}

// The system calls of commands on the generic node sg0 of sda. The first
// command looks the node up in the disk's link, opens it and checks it: the
// link of its device number names sg0, and the SCSI device whose folder
// holds sg0's also holds the disk's. A later command opens the remembered
// node and checks its number and that way to the disk again.
using Calls = std::vector<std::string>;

Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The first n calls of calls.
Calls First(Calls calls, std::size_t n) {
  calls.resize(n);
  return calls;
}

const Calls kLookUp = {"scsi_generic_name sda"};

std::string WayToDisk(const std::string& n) {
  return "access " + SysFolder(n) + "/scsi_generic/sg" + n + "/../../block/sda";
}

// The open of /dev/sg0 as descriptor fd, and the check of it.
Calls OpenAndCheck(int fd) {
  return {"open /dev/sg0", "fstat " + std::to_string(fd), "readlink /sys/dev/char/21:0",
          WayToDisk("0")};
}
Calls ReopenAndCheck(int fd) {
  return {"open /dev/sg0", "fstat " + std::to_string(fd), WayToDisk("0")};
}

Calls SgIoAndClose(int fd) {
  return {"ioctl " + std::to_string(fd), "close " + std::to_string(fd)};
}

class LinuxCommandsTest : public LinuxPlatformTest {
 protected:
  void SetUp() override {
    LinuxPlatformTest::SetUp();
    Prepare();
  }
  void Prepare() {
    fake_.scsi_generic["sda"] = "sg0";
    fake_.openable["/dev/sg0"] = 0;
    fake_.openable["/dev/sda"] = 0;
    fake_.data.assign(512, 0x42);
  }
};

TEST_F(LinuxCommandsTest, TheSystemCallsOfACommand) {
  std::uint8_t page[512] = {};
  ASSERT_EQ(Identify(0, page), 0);
  EXPECT_EQ(fake_.calls, Join({kLookUp, OpenAndCheck(3), SgIoAndClose(3)}));
  // The node found is remembered, and proven again by the check.
  for (int fd = 4; fd <= 5; ++fd) {
    fake_.calls.clear();
    ASSERT_EQ(Identify(0, page), 0);
    EXPECT_EQ(fake_.calls, Join({ReopenAndCheck(fd), SgIoAndClose(fd)}));
  }
  EXPECT_EQ(page[0], 0x42);
}

// Each system call of a first and of a later command fails in turn: the
// command takes the fallback, or looks the node up afresh, or fails with no
// command sent, or reports the error; every descriptor that opened is closed
// once.
TEST_F(LinuxCommandsTest, EachSystemCallOfACommandFails) {
  struct Case {
    bool later;        // the second command fails, the first went through
    int failing_call;  // of that command, from 0
    std::int32_t status;
    Calls calls;  // of that command
  };
  const Calls afresh = Join({kLookUp, OpenAndCheck(5), SgIoAndClose(5)});
  const std::vector<Case> cases = {
      // No generic node known: the block device, read-only.
      {false, 0, 0, Join({kLookUp, {"open /dev/sda"}, SgIoAndClose(3)})},
      // The node does not open (not busy): the block device too.
      {false, 1, 0, Join({kLookUp, {"open /dev/sg0", "open /dev/sda"}, SgIoAndClose(3)})},
      {false, 2, -1, Join({kLookUp, First(OpenAndCheck(3), 2), {"close 3"}})},
      {false, 3, -1, Join({kLookUp, First(OpenAndCheck(3), 3), {"close 3"}})},
      {false, 4, -1, Join({kLookUp, OpenAndCheck(3), {"close 3"}})},
      {false, 5, EIO, Join({kLookUp, OpenAndCheck(3), SgIoAndClose(3)})},
      // The command went through; a failed close changes nothing.
      {false, 6, 0, Join({kLookUp, OpenAndCheck(3), SgIoAndClose(3)})},
      // The remembered node fails to open or to prove itself: looked up
      // afresh, and used when the check passes then.
      {true, 0, 0, Join({{"open /dev/sg0"}, kLookUp, OpenAndCheck(4), SgIoAndClose(4)})},
      {true, 1, 0, Join({First(ReopenAndCheck(4), 2), {"close 4"}, afresh})},
      {true, 2, 0, Join({ReopenAndCheck(4), {"close 4"}, afresh})},
      {true, 3, EIO, Join({ReopenAndCheck(4), SgIoAndClose(4)})},
      {true, 4, 0, Join({ReopenAndCheck(4), SgIoAndClose(4)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.later ? "later" : "first") + " command, failing call " +
                 std::to_string(c.failing_call));
    Reset();
    Prepare();
    std::uint8_t page[512];
    if (c.later) {
      ASSERT_EQ(Identify(0, page), 0);
      fake_.calls.clear();
      fake_.opens.clear();
      fake_.closes.clear();
    }
    fake_.failing_call = c.failing_call;
    std::memset(page, 0x77, sizeof page);
    EXPECT_EQ(Identify(0, page), c.status);
    EXPECT_EQ(fake_.calls, c.calls);
    EXPECT_EQ(page[0], c.status == 0 ? 0x42 : 0x77);
    // Every descriptor that opened is closed, once.
    std::vector<int> opened;
    for (const auto& [fd, path] : fake_.fds) {
      if (c.later && fd == 3) continue;
      opened.push_back(fd);
    }
    std::vector<int> closed = fake_.closes;
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, opened);
    if (!c.later && c.failing_call <= 1) {
      ASSERT_EQ(fake_.opens.size(), 1u);
      EXPECT_EQ(fake_.opens[0].second & O_ACCMODE, O_RDONLY) << "the fallback opens read-only";
    }
  }
}

// What changed since the disk's last command: the remembered node is given
// up and the disk's link read afresh.
TEST_F(LinuxCommandsTest, ARememberedNodeThatIsNoLongerTheDisksIsLookedUpAgain) {
  struct Case {
    const char* name;
    std::string node_now;  // sda's generic node now ("": none)
    int sg0_errno;         // what an open of /dev/sg0 gives now
    dev_t sg0_number;      // the device /dev/sg0 is now
    std::int32_t status;
    Calls calls;
  };
  const dev_t sg0 = makedev(21, 0);
  const std::vector<Case> cases = {
      {"sda is sg2 now, and sg0 another disk's", "sg2", 0, sg0, 0,
       Join({ReopenAndCheck(4),
             {"close 4"},
             kLookUp,
             {"open /dev/sg2", "fstat 5", "readlink /sys/dev/char/21:2", WayToDisk("2")},
             SgIoAndClose(5)})},
      {"sda is sg2 now, and sg0 another disk's, held by its holder", "sg2", EBUSY, sg0, 0,
       Join({{"open /dev/sg0"},
             kLookUp,
             {"open /dev/sg2", "fstat 4", "readlink /sys/dev/char/21:2", WayToDisk("2")},
             SgIoAndClose(4)})},
      {"sda's own sg0 is held: busy at once, not reached through /dev/sda", "sg0", EBUSY, sg0, -1,
       Join({{"open /dev/sg0"}, kLookUp, {"open /dev/sg0"}})},
      {"sda has no generic node any more: the block device", "", ENOENT, sg0, 0,
       Join({{"open /dev/sg0"}, kLookUp, {"open /dev/sda"}, SgIoAndClose(4)})},
      {"/dev/sg0 is another character device now: never used", "sg0", 0, makedev(21, 7), -1,
       Join({{"open /dev/sg0", "fstat 4", "close 4"},
             kLookUp,
             {"open /dev/sg0", "fstat 5", "readlink /sys/dev/char/21:7", "close 5"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Prepare();
    std::uint8_t page[512];
    ASSERT_EQ(Identify(0, page), 0);
    fake_.calls.clear();
    fake_.scsi_generic.erase("sda");
    if (!c.node_now.empty()) fake_.scsi_generic["sda"] = c.node_now;
    fake_.scsi_generic["sdb"] = "sg0";
    fake_.openable["/dev/sg0"] = c.sg0_errno;
    fake_.openable["/dev/sg2"] = 0;
    fake_.node_numbers["/dev/sg0"] = c.sg0_number;
    fake_.blocks_while_busy = true;
    std::memset(page, 0x77, sizeof page);
    EXPECT_EQ(Identify(0, page), c.status);
    EXPECT_EQ(fake_.calls, c.calls);
    EXPECT_EQ(page[0], c.status == 0 ? 0x42 : 0x77);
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
  ASSERT_EQ(ata::IssueAtaCommand(*platform_, 0, &current, &previous, page, 512, &bytes_returned),
            0);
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

// A drive that does not open says why at its open, naming the node whose
// open failed first (the generic node, which a member of the disk group is
// given), with the fix where there is one; one that opens says nothing.
TEST_F(LinuxPlatformTest, AnOpenThatFailsSaysWhy) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> generic;
    std::map<std::string, int> openable;
    const char* why;
  };
  const char* kFix = "; run as root or add your user to the `disk` group";
  const std::vector<Case> cases = {
      {"the generic node refused",
       {{"sda", "sg0"}},
       {{"/dev/sg0", EACCES}, {"/dev/sda", EACCES}},
       "/dev/sg0: Permission denied"},
      {"no generic node", {}, {{"/dev/sda", EACCES}}, "/dev/sda: Permission denied"},
      {"held exclusively",
       {{"sda", "sg0"}},
       {{"/dev/sg0", EBUSY}},
       "/dev/sg0: Device or resource busy"},
      {"no node at all", {}, {}, "/dev/sda: No such file or directory"},
      {"opens", {{"sda", "sg0"}}, {{"/dev/sg0", 0}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fake_.scsi_generic = c.generic;
    fake_.openable = c.openable;
    std::string why;
    const DriveHandle drive = platform_->OpenDriveWithReason("\\\\.\\PhysicalDrive0", &why);
    const std::string wanted = c.why;
    EXPECT_EQ(why, wanted.find("Permission") != std::string::npos ? wanted + kFix : wanted);
    EXPECT_EQ(drive == kInvalidDrive, !wanted.empty());
    if (drive != kInvalidDrive) platform_->CloseDrive(drive);
  }
}

TEST_F(LinuxPlatformTest, IoctlFailureReportsErrno) {
  fake_.openable["/dev/sda"] = 0;
  fake_.ioctl_errno = EPERM;
  std::uint8_t page[512] = {};
  EXPECT_EQ(Identify(0, page), EPERM);
  EXPECT_EQ(fake_.closes.size(), 1u);
}

// A disk without a SAT layer before it (a virtio-scsi disk, a USB bridge
// that speaks no SAT) refuses ATA PASS-THROUGH itself: IDENTIFY DEVICE then
// comes back undelivered with kErrorNotAtaDevice. Sense as SPC lays it out
// (QEMU's SCSI disk sends INVALID COMMAND OPERATION CODE); a node that takes
// no SG_IO at all (ENOTTY) likewise. Any other command refused so (libata
// refuses TRUSTED RECEIVE with 24/00) stays a failed command, and a refusal
// with the drive's registers is the drive's own answer.
TEST_F(LinuxPlatformTest, ADiskThatRefusesThePassThroughIsNotAnAtaDevice) {
  fake_.openable["/dev/sda"] = 0;
  fake_.scsi_status = 0x02;
  std::uint8_t page[512] = {};
  const std::vector<std::uint8_t> fixed_20 = {0x70, 0, 0x05, 0,    0, 0, 0, 10, 0,
                                              0,    0, 0,    0x20, 0, 0, 0, 0,  0};
  const std::vector<std::uint8_t> fixed_24 = {0x70, 0, 0x05, 0,    0, 0, 0, 10, 0,
                                              0,    0, 0,    0x24, 0, 0, 0, 0,  0};
  const std::vector<std::uint8_t> descriptor_20 = {0x72, 0x05, 0x20, 0, 0, 0, 0, 0};
  for (const auto& sense : {fixed_20, fixed_24, descriptor_20}) {
    fake_.sense = sense;
    EXPECT_EQ(Identify(0, page), static_cast<std::int32_t>(platform::kErrorNotAtaDevice));
    const std::int32_t smart = ata::AtaSmartReadData(*platform_, 0, page);
    EXPECT_NE(smart, 0);
    EXPECT_NE(smart, static_cast<std::int32_t>(platform::kErrorNotAtaDevice));
  }
  // ILLEGAL REQUEST 21/04 with the ATA return descriptor (a real SATL
  // answer): the drive aborted the command; no verdict on the disk.
  fake_.sense = {0x72, 0x05, 0x21, 0x04, 0, 0, 0, 0x0e, 0x09, 0x0c, 0,
                 0x04, 0,    0,    0,    0, 0, 0, 0,    0,    0,    0x51};
  EXPECT_NE(Identify(0, page), static_cast<std::int32_t>(platform::kErrorNotAtaDevice));
  // Another ILLEGAL REQUEST (LBA out of range, 21/00): a failed command.
  fake_.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x21, 0, 0, 0, 0, 0};
  EXPECT_NE(Identify(0, page), static_cast<std::int32_t>(platform::kErrorNotAtaDevice));
  fake_.ioctl_errno = ENOTTY;
  EXPECT_EQ(Identify(0, page), static_cast<std::int32_t>(platform::kErrorNotAtaDevice));
  EXPECT_EQ(ata::AtaSmartReadData(*platform_, 0, page), ENOTTY);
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
  // IDENTIFY DEVICE refused by the SCSI layer without the drive's
  // registers (INVALID FIELD IN CDB): not an ATA device, no data either.
  fake_.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0};
  EXPECT_EQ(Identify(0, page), static_cast<std::int32_t>(platform::kErrorNotAtaDevice));
  EXPECT_EQ(page[0], 0x77);
}

// What each answer of the drive gives IDENTIFY DEVICE through the backend:
// the page only when the command succeeded, else -1 and the caller's buffer
// as it was. The data phase always carries a whole page, as a bridge that
// sends its buffer whatever the command did.
TEST_F(LinuxPlatformTest, SenseTableOverTheKernel) {
  struct Case {
    const char* name;
    std::uint8_t scsi_status;
    std::vector<std::uint8_t> sense;
    bool succeeds;
    // IDENTIFY DEVICE refused as an unsupported CDB: the disk speaks no ATA.
    bool not_ata = false;
  };
  const std::vector<Case> cases = {
      {"GOOD", 0x00, {}, true},
      {"descriptor ATA return, Status 0x50",
       0x02,
       {0x72, 0x01, 0x00, 0x1d, 0, 0, 0, 0x0e, 0x09, 0x0c, 0,
        0,    0,    0,    0,    0, 0, 0, 0,    0,    0x40, 0x50},
       true},
      {"descriptor ATA return, Status ERR",
       0x02,
       {0x72, 0x0b, 0x00, 0x00, 0, 0, 0, 0x0e, 0x09, 0x0c, 0,
        0x04, 0,    0,    0,    0, 0, 0, 0,    0,    0x40, 0x51},
       false},
      {"descriptor ATA return, Status DF",
       0x02,
       {0x72, 0x01, 0x00, 0x1d, 0, 0, 0, 0x0e, 0x09, 0x0c, 0,
        0,    0,    0,    0,    0, 0, 0, 0,    0,    0x40, 0x70},
       false},
      {"fixed-format ATA information 00/1D, Status 0x50",
       0x02,
       {0xf0, 0, 0x01, 0, 0x50, 0x40, 0, 0x0a, 0, 0, 0, 0, 0x00, 0x1d, 0, 0, 0, 0},
       true},
      {"fixed-format ATA information 00/1D, Status ERR",
       0x02,
       {0xf0, 0, 0x01, 0x04, 0x51, 0x40, 0, 0x0a, 0, 0, 0, 0, 0x00, 0x1d, 0, 0, 0, 0},
       false},
      {"CHECK CONDITION, empty sense", 0x02, {}, false},
      {"CHECK CONDITION, NO SENSE, no registers",
       0x02,
       {0x70, 0, 0x00, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       false},
      {"CHECK CONDITION, RECOVERED ERROR, no registers",
       0x02,
       {0x72, 0x01, 0x00, 0x1d, 0, 0, 0, 0},
       false},
      {"CHECK CONDITION, ILLEGAL REQUEST 24/00",
       0x02,
       {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0},
       false,
       true},
      {"kernel 6.1 ABORTED COMMAND, registers at bytes 8 to 11",
       0x02,
       {0x70, 0, 0x0b, 0, 0, 0, 0, 0x0a, 0x04, 0x41, 0, 0x01, 0, 0, 0, 0, 0x80, 0x80},
       false},
  };
  fake_.openable["/dev/sda"] = 0;
  fake_.data.assign(512, 0x42);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.scsi_status = c.scsi_status;
    fake_.sense = c.sense;
    std::uint8_t page[512];
    std::memset(page, 0x77, sizeof page);
    if (c.succeeds) {
      EXPECT_EQ(Identify(0, page), 0);
      EXPECT_EQ(page[0], 0x42);
    } else {
      EXPECT_EQ(Identify(0, page),
                c.not_ata ? static_cast<std::int32_t>(platform::kErrorNotAtaDevice) : -1);
      EXPECT_EQ(page[0], 0x77);
      EXPECT_EQ(page[511], 0x77);
    }
  }
}

// Each SG_IO gets a data area without an earlier command's bytes, and a
// GOOD answer that moved nothing is missing data, not a page.
TEST_F(LinuxPlatformTest, TheDataAreaIsClearedBeforeTheCommand) {
  fake_.openable["/dev/sda"] = 0;
  fake_.leaves_data_area = true;
  std::vector<std::uint8_t> block(wire::kRequestHeaderSize + 512, 0);
  wire::AtaTaskFile identify;
  identify.bytes[wire::kCommand] = wire::kIdentifyDevice;
  wire::WriteRequestHeader(block.data(), wire::kAtaFlagsDataIn | wire::kAtaFlagsDrdyRequired, 512,
                           30, identify, wire::AtaTaskFile{});
  std::fill(block.begin() + wire::kRequestHeaderSize, block.end(), 0x5A);
  const DriveHandle drive = platform_->OpenDrive("\\\\.\\PhysicalDrive0");
  ASSERT_NE(drive, kInvalidDrive);
  std::uint32_t bytes_returned = 0, error = 0;
  ASSERT_TRUE(platform_->DeliverAtaRequest(
      drive, block.data(), static_cast<std::uint32_t>(block.size()), &bytes_returned, &error));
  platform_->CloseDrive(drive);
  ASSERT_EQ(fake_.data_areas_sent.size(), 1u);
  EXPECT_EQ(fake_.data_areas_sent[0][0], wire::kMissingDataSentinel);
  EXPECT_TRUE(std::all_of(fake_.data_areas_sent[0].begin() + 1, fake_.data_areas_sent[0].end(),
                          [](std::uint8_t b) { return b == 0; }));
  // Through the transport: the untouched area reads as missing data.
  std::uint8_t page[512];
  std::memset(page, 0x77, sizeof page);
  EXPECT_EQ(Identify(0, page), -1);
  EXPECT_EQ(page[0], 0x77);
}

using Cdbs = std::vector<std::vector<std::uint8_t>>;

// A bridge that takes only ATA PASS-THROUGH (12): the first 28-bit command is
// sent again as (12), and from then on the node gets (12) at once; a 48-bit
// command is not sent and fails. Another node still gets (16).
TEST_F(LinuxPlatformTest, ABridgeThatTakesOnlyPassThrough12) {
  fake_.scsi_generic["sda"] = "sg0";
  fake_.scsi_generic["sdb"] = "sg1";
  fake_.openable["/dev/sg0"] = 0;
  fake_.openable["/dev/sg1"] = 0;
  fake_.refuses_16 = true;
  fake_.data.assign(512, 0x42);
  std::uint8_t page[512] = {};
  ASSERT_EQ(Identify(0, page), 0);
  EXPECT_EQ(page[0], 0x42);
  EXPECT_EQ(fake_.cdbs, (Cdbs{{0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0},
                              {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}}));

  fake_.cdbs.clear();
  std::memset(page, 0, sizeof page);
  ASSERT_EQ(ata::AtaSmartReadData(*platform_, 0, page), 0);
  EXPECT_EQ(page[0], 0x42);
  EXPECT_EQ(fake_.cdbs, (Cdbs{{0xA1, 0x08, 0x0E, 0xD0, 1, 0, 0x4F, 0xC2, 0, 0xB0, 0, 0}}));

  fake_.cdbs.clear();
  std::memset(page, 0x77, sizeof page);
  EXPECT_EQ(ata::AtaReadLogExt(*platform_, 0, 0x80, 0, 1, page), -1);
  EXPECT_TRUE(fake_.cdbs.empty()) << "a 48-bit command has no 12-byte form";
  EXPECT_EQ(page[0], 0x77);

  // The other disk is asked with (16) first.
  fake_.cdbs.clear();
  ASSERT_EQ(Identify(1, page), 0);
  ASSERT_EQ(fake_.cdbs.size(), 2u);
  EXPECT_EQ(fake_.cdbs[0][0], 0x85);
}

// A SATL that refuses the command in both forms (libata refusing TRUSTED
// RECEIVE with INVALID FIELD IN CDB): one retry, the command fails, and the
// drive keeps getting (16). (IDENTIFY DEVICE refused so is a disk that
// speaks no ATA.)
TEST_F(LinuxPlatformTest, ACommandRefusedInBothFormsIsNotRemembered) {
  fake_.openable["/dev/sda"] = 0;
  fake_.refuses_16 = true;
  fake_.refuses_12 = true;
  fake_.data.assign(512, 0x42);
  std::uint8_t page[512];
  std::memset(page, 0x77, sizeof page);
  EXPECT_EQ(Identify(0, page), static_cast<std::int32_t>(platform::kErrorNotAtaDevice));
  EXPECT_EQ(page[0], 0x77);
  ASSERT_EQ(fake_.cdbs.size(), 2u);
  EXPECT_EQ(fake_.cdbs[1][0], 0xA1);
  fake_.refuses_16 = false;
  fake_.refuses_12 = false;
  fake_.cdbs.clear();
  ASSERT_EQ(Identify(0, page), 0);
  ASSERT_EQ(fake_.cdbs.size(), 1u);
  EXPECT_EQ(fake_.cdbs[0][0], 0x85);
  // Refused for another reason (an aborted command): no second try.
  fake_.cdbs.clear();
  fake_.scsi_status = 0x02;
  fake_.sense = {0x70, 0, 0x0b, 0, 0, 0, 0, 0x0a, 0x04, 0x41, 0, 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Identify(0, page), -1);
  EXPECT_EQ(fake_.cdbs.size(), 1u);
}

// A refusal whose field pointer names the ATA command or a feature byte is
// about the command, which ATA PASS-THROUGH (12) carries alike: no second
// try. One that names another byte may be the CDB's length: (12) is tried.
TEST_F(LinuxPlatformTest, ARefusalThatNamesTheCommandIsNotTriedAgain) {
  fake_.openable["/dev/sda"] = 0;
  fake_.refuses_16 = true;
  fake_.refuses_12 = true;
  fake_.data.assign(512, 0x42);
  std::uint8_t page[512];
  for (const auto& [byte, tries] : {std::pair{14, 1u}, {4, 1u}, {3, 1u}, {2, 2u}}) {
    SCOPED_TRACE(byte);
    fake_.refused_byte = byte;
    fake_.cdbs.clear();
    EXPECT_NE(ata::AtaTrustedReceive(*platform_, 0, 1, 0x0100, 30, page, 512), 0);
    EXPECT_EQ(fake_.cdbs.size(), tries);
  }
  fake_.refused_byte = 14;
  fake_.cdbs.clear();
  EXPECT_EQ(Identify(0, page), static_cast<std::int32_t>(platform::kErrorNotAtaDevice));
  EXPECT_EQ(fake_.cdbs.size(), 1u);
}

}  // namespace
}  // namespace orvane::platform::linux_backend
