/*
 * Lists the NVMe controllers that sysfs shows and reads their Identify Controller page and health
 * log through the kernel's admin ioctl. Listing takes everything from sysfs and opens no device
 * node. Both page reads go through NvmeAdmin, which opens the node afresh, checks it against the
 * device number in sysfs, sends one command and closes it, so no descriptor outlives a call. Sysfs
 * paths start at nvme_.root, but nodes are opened under /dev itself. A failed read returns an
 * NvmeFailure whose kind decides whether its code is an errno or an NVMe status.
 */
#include "platform/linux/nvme.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug_switch.h"
#include "platform/linux/linux_platform.h"
#include "platform/posix/services.h"

namespace orvane::platform::linux_backend {
namespace {

constexpr std::uint8_t kAdminGetLogPage = 0x02;
constexpr std::uint8_t kAdminIdentify = 0x06;
constexpr std::uint32_t kCnsController = 0x01;
constexpr std::uint32_t kLogHealth = 0x02;
constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFFu;
// The status field of a completion: SCT and SC; the kernel hands back the
// completion's status without its phase bit.
constexpr std::uint32_t kStatusFieldMask = 0x7FF;
// Exclusive bound: names parsed from sysfs and numbers given to NvmeAdmin are held to the same
// range, so a listed controller can also be addressed.
constexpr long kMaxControllerNumber = 1L << 20;

// With ORVANE_DEBUG, why an NVMe read failed, on the POSIX debug output.
void DebugFailure(const std::string& node, std::uint8_t opcode, const NvmeFailure& failure) {
  if (!DebugSwitchOn()) return;
  std::string text = node + ": NVMe admin command 0x" + "0123456789ABCDEF"[opcode >> 4] +
                     "0123456789ABCDEF"[opcode & 15] + " failed: ";
  switch (failure.kind) {
    case NvmeFailureKind::kOpenFailed:
      text += std::string("open: ") + std::strerror(static_cast<int>(failure.code));
      break;
    case NvmeFailureKind::kNotDelivered:
      text += std::strerror(static_cast<int>(failure.code));
      if (failure.code == EACCES || failure.code == EPERM) {
        text += " (admin commands need CAP_SYS_ADMIN)";
      }
      break;
    case NvmeFailureKind::kStatus: {
      char status[48];
      (void)std::snprintf(status, sizeof status, "status 0x%03X (SCT << 8 | SC)",
                          static_cast<unsigned>(failure.code));
      text += status;
      break;
    }
    // Reached with kNoController, which is logged only when a node did open but failed the check;
    // a controller absent from sysfs gets no line.
    default:
      text += "not the node sysfs names";
      break;
  }
  posix::WriteDebugMessage(std::u16string(text.begin(), text.end()));
}

// Names are appended as readdir gives them, unordered and with "." and ".." among them, so callers
// filter and sort.
bool RealListNames(const char* directory, std::vector<std::string>* names) {
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return false;
  while (dirent* entry = ::readdir(dir)) names->emplace_back(entry->d_name);
  ::closedir(dir);
  return true;
}

// Decimal digits only, without a sign or leading zero, below `limit`; or -1.
long WholeNumber(std::string_view digits, long limit) {
  // A leading zero is refused so that one number has one spelling: "0" passes, "01" does not.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return -1;
  long value = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || p != digits.data() + digits.size() || value < 0 || value >= limit) {
    return -1;
  }
  return value;
}

// "259:0" as sysfs writes a device number.
bool ParseDevice(const char* text, unsigned* major_number, unsigned* minor_number) {
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, *major_number);
  if (ec != std::errc() || p == end || *p != ':') return false;
  auto [q, ec2] = std::from_chars(p + 1, end, *minor_number);
  if (ec2 != std::errc()) return false;
  // The newline that sysfs puts after the number is accepted: "259:0\n" gives 259 and 0.
  return q == end || *q == '\n';
}

// A small decimal figure of a sysfs file ("2048\n"), or -1.
long long ReadFigure(const LinuxSyscalls& sys, const std::string& path) {
  char text[32];
  if (!sys.read_text(path.c_str(), text, sizeof text)) return -1;
  std::size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') --length;
  long long value = 0;
  const auto [p, ec] = std::from_chars(text, text + length, value);
  if (length == 0 || ec != std::errc() || p != text + length || value < 0) return -1;
  return value;
}

}  // namespace

NvmeSystem RealNvmeSystem() { return {"", RealListNames}; }

long NvmeControllerNumber(const std::string& name) {
  // The prefix alone is not enough: "nvme0n1" leaves "0n1", where the parse stops at the 'n' and
  // the result is -1.
  if (name.rfind("nvme", 0) != 0) return -1;
  return WholeNumber(std::string_view(name).substr(4), kMaxControllerNumber);
}

std::vector<NvmeController> LinuxPlatform::ListNvmeControllers() {
  std::vector<NvmeController> list;
  const std::string classes = nvme_.root + "/sys/class/nvme";
  std::vector<std::string> names;
  if (nvme_.list_names == nullptr || !nvme_.list_names(classes.c_str(), &names)) return list;
  for (const std::string& name : names) {
    const long number = NvmeControllerNumber(name);
    if (number < 0) continue;
    NvmeController controller;
    controller.number = static_cast<std::uint32_t>(number);
    controller.node = "/dev/" + name;
    // Its namespaces: nvme<N>n<M>, or nvme<S>c<N>n<M> for a path of a
    // multipath subsystem; each with the nsid and size (512-byte sectors)
    // the kernel gives.
    std::string directory = classes;
    directory += '/';
    directory += name;
    std::vector<std::string> entries;
    // A controller whose folder cannot be listed stays in the result, with no namespaces.
    if (nvme_.list_names(directory.c_str(), &entries)) {
      for (const std::string& entry : entries) {
        if (entry.rfind("nvme", 0) != 0) continue;
        // The last 'n' splits off the namespace number. "nvme0n1" has it at 5, leaving the head
        // "0"; "nvme0c1n2" has it at 7, leaving "0c1", whose controller is the 1 after the 'c'. A
        // position below 5 is the 'n' of "nvme" itself or leaves no head.
        const std::size_t n = entry.rfind('n');
        if (n == std::string::npos || n < 5 || WholeNumber(entry.substr(n + 1), 1L << 30) < 0) {
          continue;
        }
        const std::string head = entry.substr(4, n - 4);
        const std::size_t c = head.find('c');
        // This view points into head, which must therefore stay alive and unchanged until the
        // checks below are done.
        const std::string_view own =
            c == std::string::npos ? std::string_view(head) : std::string_view(head).substr(c + 1);
        if (WholeNumber(own, kMaxControllerNumber) != number ||
            (c != std::string::npos && WholeNumber(head.substr(0, c), kMaxControllerNumber) < 0)) {
          continue;
        }
        std::string path = directory;
        path += '/';
        path += entry;
        const long long nsid = ReadFigure(sys_, path + "/nsid");
        // Zero and 0xFFFFFFFF do not name a single namespace; the -1 of an unreadable file is
        // dropped here too.
        if (nsid <= 0 || nsid >= static_cast<long long>(kAllNamespaces)) continue;
        const long long sectors = ReadFigure(sys_, path + "/size");
        NvmeNamespace ns;
        ns.id = static_cast<std::uint32_t>(nsid);
        // Above 2^55 - 1 sectors the shift would lose high bits. Such a size, like a missing or
        // zero one, leaves size_bytes as constructed, and the namespace is still listed. 2048
        // sectors give 1048576 bytes.
        if (sectors > 0 && static_cast<unsigned long long>(sectors) <= (~0ULL >> 9)) {
          ns.size_bytes = static_cast<std::uint64_t>(sectors) << 9;
        }
        controller.namespaces.push_back(ns);
      }
    }
    std::sort(controller.namespaces.begin(), controller.namespaces.end(),
              [](const NvmeNamespace& a, const NvmeNamespace& b) { return a.id < b.id; });
    list.push_back(std::move(controller));
  }
  std::sort(list.begin(), list.end(),
            [](const NvmeController& a, const NvmeController& b) { return a.number < b.number; });
  return list;
}

bool LinuxPlatform::NvmeAdmin(std::uint32_t controller, std::uint8_t opcode, std::uint32_t nsid,
                              std::uint32_t cdw10, std::uint8_t* data, std::uint32_t length,
                              NvmeFailure* failure) {
  if (controller >= kMaxControllerNumber) {
    *failure = {NvmeFailureKind::kNoController, 0};
    return false;
  }
  const std::string name = "nvme" + std::to_string(controller);
  char text[32];
  unsigned major_number = 0, minor_number = 0;
  const std::string dev = nvme_.root + "/sys/class/nvme/" + name + "/dev";
  // The expected device number is read before the open, to be compared with what the open really
  // yields.
  if (!sys_.read_text(dev.c_str(), text, sizeof text) ||
      !ParseDevice(text, &major_number, &minor_number)) {
    *failure = {NvmeFailureKind::kNoController, 0};
    return false;
  }
  const std::string node = "/dev/" + name;
  const int fd = sys_.open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *failure = {NvmeFailureKind::kOpenFailed, static_cast<std::uint32_t>(errno)};
    DebugFailure(node, opcode, *failure);
    return false;
  }
  struct stat st {};
  // The check is made on the descriptor, not the path, so it holds for the very node that gets the
  // command even if /dev changes meanwhile.
  if (sys_.fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != major_number ||
      minor(st.st_rdev) != minor_number) {
    sys_.close(fd);
    *failure = {NvmeFailureKind::kNoController, 0};
    DebugFailure(node, opcode, *failure);
    return false;
  }
  nvme_admin_cmd command{};
  command.opcode = opcode;
  command.nsid = nsid;
  // The kernel takes the buffer's address as an integer and fills it during the ioctl, so data
  // must hold at least length writable bytes until that returns.
  command.addr = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
  command.data_len = length;
  command.cdw10 = cdw10;
  std::memset(data, 0, length);
  const int result = sys_.ioctl(fd, NVME_IOCTL_ADMIN_CMD, &command);
  // Saved before the close, which may overwrite errno; it has meaning only when result is
  // negative.
  const int ioctl_error = errno;
  sys_.close(fd);
  if (result < 0) {
    *failure = {NvmeFailureKind::kNotDelivered,
                static_cast<std::uint32_t>(ioctl_error != 0 ? ioctl_error : EIO)};
    DebugFailure(node, opcode, *failure);
    return false;
  }
  // A positive result is the controller's own completion status, so the command did arrive. The
  // mask drops the flag bits above SC and SCT: 0x4109 becomes 0x109. If nothing is left, the raw
  // result is kept so that the code is never zero.
  if (result > 0) {
    const std::uint32_t status = static_cast<std::uint32_t>(result) & kStatusFieldMask;
    *failure = {NvmeFailureKind::kStatus,
                status != 0 ? status : static_cast<std::uint32_t>(result)};
    DebugFailure(node, opcode, *failure);
    return false;
  }
  return true;
}

bool LinuxPlatform::ReadNvmeIdentifyController(std::uint32_t controller, NvmeIdentifyPage* page,
                                               NvmeFailure* failure) {
  // Read into a local first, so the caller's page stays untouched on failure.
  NvmeIdentifyPage read;
  if (!NvmeAdmin(controller, kAdminIdentify, 0, kCnsController, read.data(),
                 static_cast<std::uint32_t>(read.size()), failure)) {
    return false;
  }
  *page = read;
  return true;
}

bool LinuxPlatform::ReadNvmeHealthLog(std::uint32_t controller, NvmeHealthPage* page,
                                      NvmeFailure* failure) {
  NvmeHealthPage read;
  const std::uint32_t dwords = static_cast<std::uint32_t>(read.size() / 4);
  // The upper half of cdw10 carries the length in dwords, counted from zero, and the low bits the
  // log's number: 512 bytes are 128 dwords, giving 0x007F0002. The namespace value asks for the
  // figures of the whole controller.
  if (!NvmeAdmin(controller, kAdminGetLogPage, kAllNamespaces, ((dwords - 1) << 16) | kLogHealth,
                 read.data(), static_cast<std::uint32_t>(read.size()), failure)) {
    return false;
  }
  *page = read;
  return true;
}

}  // namespace orvane::platform::linux_backend
