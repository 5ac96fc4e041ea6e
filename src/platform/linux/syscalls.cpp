/*
 * Binds the backend's table of function pointers to the real system calls. Most entries are thin
 * wrappers that pass arguments and results straight through, leaving errno as the call set it. The
 * SCSI generic lookup does more: it reads a sysfs link and hands the unterminated target to a
 * strict parser, which can also be called on its own.
 */
#include "platform/linux/syscalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace orvane::platform::linux_backend {
namespace {

// No mode is passed on, so flags must not ask for a file to be created.
int RealOpen(const char* path, int flags) { return ::open(path, flags); }
int RealClose(int fd) { return ::close(fd); }
int RealIoctl(int fd, unsigned long request, void* argument) {
  return ::ioctl(fd, request, argument);
}

// The sg driver links each SCSI device it serves to its class device:
// /sys/block/sda/device/generic -> scsi_generic/sg0.
bool RealScsiGenericName(const char* disk, char* name, std::size_t size) {
  char path[128];
  (void)std::snprintf(path, sizeof path, "/sys/block/%s/device/generic", disk);
  char target[64];
  const ssize_t n = ::readlink(path, target, sizeof target);
  // A target that fills the buffer may have been cut short.
  return n > 0 && static_cast<std::size_t>(n) < sizeof target &&
         GenericNodeOfLink(target, static_cast<std::size_t>(n), name, size);
}

int RealFstat(int fd, struct stat* st) { return ::fstat(fd, st); }

ssize_t RealReadlink(const char* path, char* target, std::size_t size) {
  return ::readlink(path, target, size);
}

int RealAccess(const char* path, int mode) { return ::access(path, mode); }

}  // namespace

// Only that exact shape is taken: "scsi_generic/sg" and decimal digits.
bool GenericNodeOfLink(const char* target, std::size_t length, char* name, std::size_t size) {
  constexpr char kFolder[] = "scsi_generic/";
  constexpr std::size_t kFolderLength = sizeof kFolder - 1;
  // The prefix is 13 characters, so a length of 15 or less leaves no digit after "sg"; testing it
  // first also keeps memcmp within target.
  if (length <= kFolderLength + 2 || std::memcmp(target, kFolder, kFolderLength) != 0) return false;
  const char* node = target + kFolderLength;
  const std::size_t node_length = length - kFolderLength;
  if (node[0] != 's' || node[1] != 'g') return false;
  for (std::size_t i = 2; i < node_length; ++i) {
    if (node[i] < '0' || node[i] > '9') return false;
  }
  // Equality fails too, because the NUL needs a byte: "sg0" takes a size of 4.
  if (node_length >= size) return false;
  std::memcpy(name, node, node_length);
  name[node_length] = '\0';
  return true;
}

// The initialisers are positional and must follow the field order of LinuxSyscalls.
const LinuxSyscalls& RealSyscalls() {
  static const LinuxSyscalls table{RealOpen,  RealClose,    RealIoctl, RealScsiGenericName,
                                   RealFstat, RealReadlink, RealAccess};
  return table;
}

}  // namespace orvane::platform::linux_backend
