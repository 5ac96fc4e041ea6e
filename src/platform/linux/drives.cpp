// The drives of the Linux backend as the system knows them: the sd disks of
// /sys/block, their bus, the serial number sysfs has of them, and why one
// cannot be read.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>

#include "platform/drive_path.h"
#include "platform/linux/disk_bus.h"
#include "platform/linux/linux_platform.h"

namespace orvane::platform::linux_backend {
namespace {

std::string WithFix(const std::string& node, int error) {
  std::string text = node + ": " + std::strerror(error);
  if (error == EACCES || error == EPERM) {
    text += "; run as root or add your user to the `disk` group";
  }
  return text;
}

}  // namespace

std::optional<std::vector<std::int32_t>> LinuxPlatform::ListDrives() {
  const std::string directory = sys_root_ + "/sys/block";
  // Read straight into a buffer of our own: opendir would also fstat the
  // folder and allocate its own.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::int32_t> drives;
  alignas(dirent64) char buffer[8192];
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      if (entry->d_reclen <= offsetof(dirent64, d_name) || entry->d_reclen > got - at) break;
      if (const auto index = platform::SdDiskIndex(entry->d_name)) drives.push_back(*index);
      at += entry->d_reclen;
    }
  }
  ::close(fd);
  std::sort(drives.begin(), drives.end());
  return drives;
}

std::string LinuxPlatform::DriveName(std::int32_t drive) {
  return drive < 0 ? std::to_string(drive) : "/dev/" + DiskName(drive);
}

std::optional<std::int32_t> LinuxPlatform::DriveOfName(std::string_view name) {
  return ParseUserSdName(name);
}

std::string LinuxPlatform::DriveBus(std::int32_t drive) {
  return drive < 0 ? std::string() : DiskBus(sys_root_, DiskName(drive));
}

std::string LinuxPlatform::SystemSerial(std::int32_t drive) {
  const std::string disk = DiskName(drive);
  if (disk.empty()) return {};
  // The page as the disk sent it: a 4-byte header (length in bytes 2 and 3),
  // then the serial number, padded with spaces.
  std::ifstream in(sys_root_ + "/sys/block/" + disk + "/device/vpd_pg80", std::ios::binary);
  char page[256] = {};
  in.read(page, sizeof page);
  const std::streamsize got = in.gcount();
  if (got < 4 || static_cast<unsigned char>(page[1]) != 0x80) return {};
  const std::size_t length = std::min<std::size_t>(
      (static_cast<unsigned char>(page[2]) << 8 | static_cast<unsigned char>(page[3])),
      static_cast<std::size_t>(got) - 4);
  std::string serial(page + 4, length);
  const std::size_t first = serial.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return serial.substr(first, serial.find_last_not_of(' ') - first + 1);
}

DriveHandle LinuxPlatform::OpenDriveWithReason(std::string_view path, std::string* why) {
  OpenFailure failure;
  const DriveHandle drive = OpenIndex(ParsePhysicalDrivePath(path), &failure);
  if (drive == kInvalidDrive && failure.error != 0) *why = WithFix(failure.node, failure.error);
  return drive;
}

// The backend's own open, by its own rule: the node it chooses, opened as
// it opens it, named as it failed.
std::string LinuxPlatform::WhyDriveFails(std::int32_t drive) {
  const std::string disk = DiskName(drive);
  if (disk.empty()) return "no such drive";
  const std::string folder = sys_root_ + "/sys/block/" + disk;
  if (sys_.access(folder.c_str(), F_OK) != 0) return "no such drive";
  OpenFailure failure;
  const DriveHandle fd = OpenIndex(drive, &failure);
  if (fd == kInvalidDrive) {
    if (failure.error == 0) return {};
    return WithFix(failure.node, failure.error);
  }
  // The node it opened: the generic one, unless the disk has none.
  const std::optional<KnownNode> node = RememberedNode(disk);
  sys_.close(static_cast<int>(fd));
  if (!node) {
    const std::string path = "/dev/" + disk;
    if (geteuid() != 0) {
      return path + ": no SCSI generic node (kernel module sg), and the kernel allows SG_IO on " +
             path + " to root only";
    }
    return path + " opens, so the command itself failed; ORVANE_DEBUG=1 shows the kernel's answer";
  }
  return "/dev/" + node->sg +
         " opens, so the command itself failed; ORVANE_DEBUG=1 shows the kernel's answer";
}

}  // namespace orvane::platform::linux_backend
