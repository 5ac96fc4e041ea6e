// The system calls of the Linux backend, behind a table of function
// pointers so that a test can replace them and inject faults.
#pragma once

#include <sys/stat.h>

#include <cstddef>

namespace orvane::platform::linux_backend {

struct LinuxSyscalls {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  // Writes the name of the SCSI generic node of block device `disk` ("sg0"
  // for "sda") into name (size bytes). Returns false when it has none.
  bool (*scsi_generic_name)(const char* disk, char* name, std::size_t size);
  int (*fstat)(int fd, struct stat* st);
  // Reads a small text file (of sysfs) into text, NUL-terminated, at most
  // size - 1 bytes. Returns false when it cannot be read.
  bool (*read_text)(const char* path, char* text, std::size_t size);
};

// The real system calls.
const LinuxSyscalls& RealSyscalls();

}  // namespace orvane::platform::linux_backend
