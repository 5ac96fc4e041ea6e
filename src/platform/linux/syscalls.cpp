#include "platform/linux/syscalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace orvane::platform::linux_backend {
namespace {

int RealOpen(const char* path, int flags) { return ::open(path, flags); }
int RealClose(int fd) { return ::close(fd); }
int RealIoctl(int fd, unsigned long request, void* argument) {
  return ::ioctl(fd, request, argument);
}

bool RealScsiGenericName(const char* disk, char* name, std::size_t size) {
  char directory[128];
  (void)std::snprintf(directory, sizeof directory, "/sys/block/%s/device/scsi_generic", disk);
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "sg", 2) == 0 && std::strlen(entry->d_name) < size) {
      (void)std::snprintf(name, size, "%s", entry->d_name);
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

int RealFstat(int fd, struct stat* st) { return ::fstat(fd, st); }

bool RealReadText(const char* path, char* text, std::size_t size) {
  if (size == 0) return false;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t length = 0;
  while (length < size - 1) {
    const ssize_t n = ::read(fd, text + length, size - 1 - length);
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text[length] = '\0';
  return length > 0;
}

}  // namespace

const LinuxSyscalls& RealSyscalls() {
  static const LinuxSyscalls table{RealOpen,  RealClose,   RealIoctl, RealScsiGenericName,
                                   RealFstat, RealReadText};
  return table;
}

}  // namespace orvane::platform::linux_backend
