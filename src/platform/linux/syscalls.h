// The system calls of the Linux backend, behind a table of function
// pointers so that a test can replace them and inject faults. Each entry is
// one system call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace orvane::platform::linux_backend {

struct LinuxSyscalls {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  // Writes the name of the SCSI generic node of block device `disk` ("sg0"
  // for "sda") into name (size bytes), from the link the sg driver keeps
  // beside the disk's SCSI device (/sys/block/sda/device/generic, one
  // readlink). Returns false when it has none.
  bool (*scsi_generic_name)(const char* disk, char* name, std::size_t size);
  int (*fstat)(int fd, struct stat* st);
  // readlink(2): the target of a (sysfs) link, not NUL-terminated, at most
  // size bytes. Returns its length, or -1.
  ssize_t (*readlink)(const char* path, char* target, std::size_t size);
  // access(2): 0 when path can be reached (mode F_OK: exists), else -1.
  int (*access)(const char* path, int mode);
};

// The real system calls.
const LinuxSyscalls& RealSyscalls();

// The node name in the target of a disk's "generic" link: "sg0" for
// "scsi_generic/sg0" (length bytes, not NUL-terminated), written into name
// (size bytes). Anything else, or a name that does not fit, is false.
bool GenericNodeOfLink(const char* target, std::size_t length, char* name, std::size_t size);

}  // namespace orvane::platform::linux_backend
