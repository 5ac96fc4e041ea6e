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
  std::snprintf(directory, sizeof directory,
                "/sys/block/%s/device/scsi_generic", disk);
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "sg", 2) == 0 &&
        std::strlen(entry->d_name) < size) {
      std::snprintf(name, size, "%s", entry->d_name);
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

const LinuxSyscalls& RealSyscalls() {
  static const LinuxSyscalls table{RealOpen, RealClose, RealIoctl,
                                   RealScsiGenericName};
  return table;
}

}  // namespace orvane::platform::linux_backend
