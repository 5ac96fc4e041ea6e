// NVMe controllers on Linux: controller N is the character device
// /dev/nvmeN, listed from /sys/class/nvme, and reached with
// NVME_IOCTL_ADMIN_CMD (Identify Controller, Get Log Page 02h).
//
// Access: the node is root's (mode 0600 as udev makes it), and the kernel
// lets a process without CAP_SYS_ADMIN send no admin command at all before
// Linux 6.2; from 6.2 on it allows such a process Identify (CNS 00h, 01h and
// a few more) on a node it can open, but never Get Log Page. The health log
// therefore needs root, or CAP_SYS_ADMIN with access to the node.
//
// The node is opened read-only and non-blocking, and must be the character
// device that sysfs names for nvmeN (a node replaced by anything else is not
// used). Every byte of the pages is the drive's: the backend hands them on
// as they came, for the portable decoder to judge.
#pragma once

#include <string>
#include <vector>

namespace orvane::platform::linux_backend {

// Where the NVMe service looks: root is put before /sys/class/nvme ("" for
// the system's own); list_names gives the entry names of a directory
// (false when it cannot be read).
struct NvmeSystem {
  std::string root;
  bool (*list_names)(const char* directory, std::vector<std::string>* names) = nullptr;
};

NvmeSystem RealNvmeSystem();

// N of "nvmeN" (digits only, no leading zero but for "nvme0"), or -1.
long NvmeControllerNumber(const std::string& name);

}  // namespace orvane::platform::linux_backend
