// The Linux backend's NVMe service against a fake kernel: the controllers
// and namespaces of a sysfs fixture tree, the admin commands as the ioctl
// receives them, and each way a command fails leaving the page untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "support/temp_dir.h"

namespace orvane::platform::linux_backend {
namespace {

// The defaults describe a healthy character device whose commands succeed, so a test changes only
// the fields that make its case. The fakes also record here what they were asked, for the
// assertions to read.
struct FakeNvmeKernel {
  std::string opened;  // the last path opened
  int open_errno = 0;  // an open that fails
  mode_t mode = S_IFCHR | 0600;
  // Equals the 240:0 that the fixture writes to nvme0/dev. A node with another number is refused
  // as kNoController.
  dev_t rdev = makedev(240, 0);
  // Zero is success and a positive value is the status the controller completed the command with,
  // as the NVMe ioctl returns them.
  int ioctl_result = 0;  // < 0: fails with ioctl_errno
  int ioctl_errno = 0;
  std::vector<nvme_admin_cmd> commands;
  std::uint8_t fill = 0x5A;  // the data the controller sends
  int closes = 0;
};
// The fakes take no context argument, so they reach the running test's state through this pointer,
// which is valid only between SetUp and TearDown.
FakeNvmeKernel* kernel = nullptr;

// The path is noted before the failure is decided, so a refused open leaves opened filled too.
int FakeOpen(const char* path, int flags) {
  kernel->opened = path;
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_NE(flags & O_NONBLOCK, 0);
  if (kernel->open_errno != 0) {
    errno = kernel->open_errno;
    return -1;
  }
  return 42;
}
int FakeClose(int) {
  ++kernel->closes;
  return 0;
}
// The command is recorded even when it then fails. With a positive status the data is still
// written, so a backend that handed its buffer on without checking the status would change the
// caller's page.
int FakeIoctl(int fd, unsigned long request, void* argument) {
  EXPECT_EQ(fd, 42);
  EXPECT_EQ(request, static_cast<unsigned long>(NVME_IOCTL_ADMIN_CMD));
  auto* command = static_cast<nvme_admin_cmd*>(argument);
  kernel->commands.push_back(*command);
  if (kernel->ioctl_result < 0) {
    errno = kernel->ioctl_errno;
    return -1;
  }
  // The kernel's struct carries the buffer address as a 64-bit integer, hence the two casts back
  // to a pointer.
  auto* data = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(command->addr));
  std::memset(data, kernel->fill, command->data_len);
  // A status comes with errno cleared, so a failure code wrongly taken from errno would show up as
  // 0.
  errno = 0;
  return kernel->ioctl_result;
}
bool NoScsiGeneric(const char*, char*, std::size_t) { return false; }
int FakeFstat(int, struct stat* st) {
  *st = {};
  st->st_mode = kernel->mode;
  st->st_rdev = kernel->rdev;
  return 0;
}

// The entries are positional. The last three are the real calls, because the fixture consists of
// real files.
const LinuxSyscalls kFake{FakeOpen,
                          FakeClose,
                          FakeIoctl,
                          NoScsiGeneric,
                          FakeFstat,
                          RealSyscalls().readlink,
                          RealSyscalls().access,
                          RealSyscalls().read_text};

class LinuxNvmeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel = &fake_;
    // Controller 0 with two namespaces (one a multipath path), controller
    // 10, and entries that are neither.
    Sys("nvme0/dev", "240:0\n");
    Sys("nvme0/nvme0n1/nsid", "1\n");
    Sys("nvme0/nvme0n1/size", "1000215216\n");
    // This belongs to controller 0 despite starting with nvme1, since the number after c is the
    // controller's. The name nvme3n1 below has no such part and is left out.
    Sys("nvme0/nvme1c0n2/nsid", "2\n");
    Sys("nvme0/nvme1c0n2/size", "2048\n");
    Sys("nvme0/nvme0n3/size", "8\n");  // no nsid: left out
    Sys("nvme0/nvme0nx/nsid", "4\n");  // not a namespace name
    Sys("nvme0/nvme3n1/nsid", "5\n");  // of another controller
    Sys("nvme10/dev", "240:10\n");
    Sys("nvme-fabrics/dev", "10:123\n");
    Sys("nvme01/dev", "240:1\n");
    platform_.SetNvmeSystem({dir_.path().string(), RealNvmeSystem().list_names});
  }
  void TearDown() override { kernel = nullptr; }
  void Sys(const std::string& path, const std::string& text) {
    const auto file = dir_.path() / "sys/class/nvme" / path;
    std::filesystem::create_directories(file.parent_path());
    testing::WriteFile(file.string(), text);
  }

  testing::TempDir dir_;
  FakeNvmeKernel fake_;
  // Built before SetUp sets kernel and destroyed after TearDown clears it, so neither its
  // constructor nor its destructor may reach a fake that uses kernel.
  LinuxPlatform platform_{kFake};
};

// Of the five entries under nvme0 two survive, and a controller without namespaces is still
// listed.
TEST_F(LinuxNvmeTest, ListsControllersAndNamespacesFromSysfs) {
  const auto list = platform_.ListNvmeControllers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].number, 0u);
  EXPECT_EQ(list[0].node, "/dev/nvme0");
  ASSERT_EQ(list[0].namespaces.size(), 2u);
  EXPECT_EQ(list[0].namespaces[0].id, 1u);
  // sysfs gives sizes in 512-byte sectors: 1000215216 * 512 = 512110190592, which needs the 64-bit
  // suffix.
  EXPECT_EQ(list[0].namespaces[0].size_bytes, 1000215216ull * 512);
  EXPECT_EQ(list[0].namespaces[1].id, 2u);
  EXPECT_EQ(list[0].namespaces[1].size_bytes, 2048u * 512);
  EXPECT_EQ(list[1].number, 10u);
  EXPECT_TRUE(list[1].namespaces.empty());
  EXPECT_TRUE(fake_.commands.empty()) << "listing sends no command";
}

TEST_F(LinuxNvmeTest, NoSysfsNoControllers) {
  platform_.SetNvmeSystem({(dir_.path() / "none").string(), RealNvmeSystem().list_names});
  EXPECT_TRUE(platform_.ListNvmeControllers().empty());
  NvmeIdentifyPage page;
  NvmeFailure failure;
  EXPECT_FALSE(platform_.ReadNvmeIdentifyController(0, &page, &failure));
  EXPECT_EQ(failure.kind, NvmeFailureKind::kNoController);
  // The controller is looked up in sysfs first, so no device node is tried.
  EXPECT_TRUE(fake_.opened.empty());
}

TEST_F(LinuxNvmeTest, AdminCommandsAsTheKernelReceivesThem) {
  NvmeIdentifyPage identify;
  NvmeHealthPage health;
  NvmeFailure failure;
  ASSERT_TRUE(platform_.ReadNvmeIdentifyController(0, &identify, &failure));
  EXPECT_EQ(fake_.opened, "/dev/nvme0");
  ASSERT_TRUE(platform_.ReadNvmeHealthLog(0, &health, &failure));
  ASSERT_EQ(fake_.commands.size(), 2u);
  EXPECT_EQ(fake_.commands[0].opcode, 0x06);
  EXPECT_EQ(fake_.commands[0].nsid, 0u);
  EXPECT_EQ(fake_.commands[0].cdw10, 0x01u);
  EXPECT_EQ(fake_.commands[0].data_len, 4096u);
  EXPECT_EQ(fake_.commands[1].opcode, 0x02);
  EXPECT_EQ(fake_.commands[1].nsid, 0xFFFFFFFFu);
  // The low byte is the log page, 0x02, and the upper half the dword count less one: 0x7F + 1 =
  // 128 dwords, or 512 bytes, matching data_len.
  EXPECT_EQ(fake_.commands[1].cdw10, 0x007F0002u);
  EXPECT_EQ(fake_.commands[1].data_len, 512u);
  // The last byte of each page shows that the whole length was copied.
  EXPECT_EQ(identify[4095], 0x5A);
  EXPECT_EQ(health[511], 0x5A);
  EXPECT_EQ(fake_.closes, 2);
}

TEST_F(LinuxNvmeTest, FailuresLeaveThePageUntouched) {
  struct Case {
    const char* what;
    void (*setup)(FakeNvmeKernel&);
    std::uint32_t controller;
    NvmeFailureKind kind;
    // An errno when the open or the ioctl failed, else the controller's status without the DNR
    // bit: 0x4002 gives 0x002, while 0x0281 stays as it is.
    std::uint32_t code;
  } cases[] = {
      {"no such controller", [](FakeNvmeKernel&) {}, 3, NvmeFailureKind::kNoController, 0},
      {"open refused", [](FakeNvmeKernel& k) { k.open_errno = EACCES; }, 0,
       NvmeFailureKind::kOpenFailed, EACCES},
      {"node replaced by a block device", [](FakeNvmeKernel& k) { k.mode = S_IFBLK | 0600; }, 0,
       NvmeFailureKind::kNoController, 0},
      {"node of another device", [](FakeNvmeKernel& k) { k.rdev = makedev(240, 1); }, 0,
       NvmeFailureKind::kNoController, 0},
      {"no CAP_SYS_ADMIN",
       [](FakeNvmeKernel& k) {
         k.ioctl_result = -1;
         k.ioctl_errno = EACCES;
       },
       0, NvmeFailureKind::kNotDelivered, EACCES},
      {"Invalid Field, DNR set", [](FakeNvmeKernel& k) { k.ioctl_result = 0x4002; }, 0,
       NvmeFailureKind::kStatus, 0x002},
      {"media error status", [](FakeNvmeKernel& k) { k.ioctl_result = 0x0281; }, 0,
       NvmeFailureKind::kStatus, 0x281},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigned in place, so kernel stays valid, and the counts start from zero for each case.
    fake_ = FakeNvmeKernel{};
    c.setup(fake_);
    NvmeHealthPage health;
    // Differs from the fake's fill of 0x5A, so any byte copied from the controller is noticed.
    health.fill(0xA5);
    NvmeFailure failure;
    EXPECT_FALSE(platform_.ReadNvmeHealthLog(c.controller, &health, &failure));
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.code, c.code);
    for (std::uint8_t b : health) ASSERT_EQ(b, 0xA5);
    // One close is due even when the node opened but was refused for its type or number; none when
    // the open failed or was not tried.
    EXPECT_EQ(fake_.closes, fake_.opened.empty() || fake_.open_errno != 0 ? 0 : 1)
        << "every descriptor opened is closed";
  }
}

TEST(LinuxNvmeName, ControllerNumbers) {
  EXPECT_EQ(NvmeControllerNumber("nvme0"), 0);
  EXPECT_EQ(NvmeControllerNumber("nvme17"), 17);
  EXPECT_EQ(NvmeControllerNumber("nvme"), -1);
  // A leading zero is refused, so each controller number has just one name.
  EXPECT_EQ(NvmeControllerNumber("nvme01"), -1);
  EXPECT_EQ(NvmeControllerNumber("nvme-fabrics"), -1);
  EXPECT_EQ(NvmeControllerNumber("nvme0n1"), -1);
  // Twenty digits exceed even 64 bits; the result must be -1, not a wrapped number that could
  // match a real controller.
  EXPECT_EQ(NvmeControllerNumber("nvme99999999999999999999"), -1);
  EXPECT_EQ(NvmeControllerNumber("ng0n1"), -1);
}

}  // namespace
}  // namespace orvane::platform::linux_backend
