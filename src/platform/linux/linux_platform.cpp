#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/drive_path.h"
#include "platform/posix/profile.h"
#include "platform/posix/services.h"
#include "platform/sat/sat.h"
#include "wire/request_block.h"

namespace orvane::platform::linux_backend {
namespace {

// The backend's own debug lines, with ORVANE_DEBUG only: why an open or a
// command failed. They go straight to the POSIX debug output.
bool Debugging() {
  const char* enabled = std::getenv("ORVANE_DEBUG");
  return enabled != nullptr && *enabled != '\0';
}

void Debug(const std::string& text) {
  posix::WriteDebugMessage(std::u16string(text.begin(), text.end()));
}

// The node an open descriptor stands for, for the debug lines.
std::string NodeOf(int fd) {
  char path[64] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "fd " + std::to_string(fd);
}

// The sense key of fixed (0x70, 0x71) or descriptor (0x72, 0x73) sense
// data, or -1.
int SenseKey(const std::uint8_t* sense, std::size_t length) {
  if (length < 2) return -1;
  const std::uint8_t code = sense[0] & 0x7F;
  if (code == 0x72 || code == 0x73) return sense[1] & 0x0F;
  if ((code == 0x70 || code == 0x71) && length >= 3) return sense[2] & 0x0F;
  return -1;
}

// Whether the target of /sys/dev/char/M:m (length bytes) is the class
// device scsi_generic/<sg>: "../../devices/.../0:0:0:0/scsi_generic/sg0".
bool IsLinkToNode(const char* target, std::size_t length, const char* sg) {
  const std::string tail = std::string("/scsi_generic/") + sg;
  return length > tail.size() &&
         std::memcmp(target + length - tail.size(), tail.data(), tail.size()) == 0;
}

}  // namespace

// sg numbers are reused lowest-first when a disk goes away, so the node that
// opened may belong to another disk by now: it must be the character device
// that sysfs has as sgN, and the disk must still name sgN. The kernel links
// /sys/dev/char/M:m to the device whose "dev" is M:m, so one readlink of the
// opened node's number says which device it is, and one more which node the
// disk names.
bool LinuxPlatform::IsNodeOfDisk(int fd, const char* disk, const char* sg) {
  struct stat st {};
  if (sys_.fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  char path[64];
  (void)std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u", major(st.st_rdev),
                      minor(st.st_rdev));
  char target[PATH_MAX];
  const ssize_t n = sys_.readlink(path, target, sizeof target);
  // A target that fills the buffer may have been cut short.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target ||
      !IsLinkToNode(target, static_cast<std::size_t>(n), sg)) {
    return false;
  }
  char again[32];
  return sys_.scsi_generic_name(disk, again, sizeof again) && std::strcmp(again, sg) == 0;
}

DriveHandle LinuxPlatform::OpenIndex(std::optional<std::int32_t> index) {
  if (!index) return kInvalidDrive;
  const std::string disk = DiskName(*index);
  if (disk.empty()) return kInvalidDrive;

  // Both nodes are opened non-blocking, so that an open never waits for
  // another process that holds the node exclusively (SG_IO itself stays
  // synchronous).
  char sg[32];
  if (sys_.scsi_generic_name(disk.c_str(), sg, sizeof sg)) {
    const std::string path = std::string("/dev/") + sg;
    const int fd = sys_.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      if (IsNodeOfDisk(fd, disk.c_str(), sg)) return fd;
      if (Debugging()) Debug(path + " is no longer the node of " + disk);
      sys_.close(fd);
      return kInvalidDrive;
    }
    const int open_error = errno;
    if (Debugging()) Debug("open " + path + ": " + std::strerror(open_error));
    // Held exclusively (a firmware updater, a burn-in tool): the drive is
    // busy, and is not reached behind its holder's back through /dev/sdX.
    if (open_error == EBUSY) return kInvalidDrive;
  }
  // SG_IO on the block device needs CAP_SYS_RAWIO, not write access; and a
  // block device opened for writing makes udev re-read the partition table at
  // every close.
  const std::string path = "/dev/" + disk;
  const int fd = sys_.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && Debugging()) Debug("open " + path + ": " + std::strerror(errno));
  return fd >= 0 ? fd : kInvalidDrive;
}

DriveHandle LinuxPlatform::OpenDrive(std::string_view path) {
  return OpenIndex(ParsePhysicalDrivePath(path));
}

DriveHandle LinuxPlatform::OpenDriveWide(std::u16string_view path) {
  return OpenIndex(ParsePhysicalDrivePath(path));
}

bool LinuxPlatform::DeliverAtaRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                                      std::uint32_t* bytes_returned, std::uint32_t* error) {
  sat::SatCommand command;
  if (!sat::BuildSatCommand(block, size, &command)) {
    *error = EINVAL;
    return false;
  }
  std::uint8_t sense[sat::kSenseBufferSize] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmdp = command.cdb;
  io.cmd_len = sizeof command.cdb;
  io.dxferp = command.data;
  io.dxfer_len = command.data_length;
  switch (command.direction) {
    case sat::Direction::kNone:
      io.dxfer_direction = SG_DXFER_NONE;
      break;
    case sat::Direction::kFromDevice:
      io.dxfer_direction = SG_DXFER_FROM_DEV;
      break;
    case sat::Direction::kToDevice:
      io.dxfer_direction = SG_DXFER_TO_DEV;
      break;
  }
  io.sbp = sense;
  io.mx_sb_len = sizeof sense;
  io.timeout = command.timeout_ms;

  const std::uint8_t opcode = block[wire::kHeaderCurrentTaskFile + 6];
  if (sys_.ioctl(static_cast<int>(drive), SG_IO, &io) != 0) {
    *error = errno != 0 ? static_cast<std::uint32_t>(errno) : sat::kErrorIo;
    if (Debugging()) {
      Debug(NodeOf(static_cast<int>(drive)) + ": SG_IO of command 0x" +
            std::string(1, "0123456789ABCDEF"[opcode >> 4]) + "0123456789ABCDEF"[opcode & 15] +
            " failed: " + std::strerror(static_cast<int>(*error)));
    }
    return false;
  }
  sat::SgResult result;
  result.scsi_status = io.status;
  result.host_status = io.host_status;
  result.driver_status = io.driver_status;
  result.resid = io.resid;
  result.sense = sense;
  result.sense_length = io.sb_len_wr;
  const bool delivered = sat::ApplySatResult(result, command, block, bytes_returned, error);
  const std::uint8_t status = block[wire::kHeaderCurrentTaskFile + 6];
  if ((!delivered || (status & 0x01) != 0) && Debugging()) {
    char line[200];
    const int key = SenseKey(sense, io.sb_len_wr);
    (void)std::snprintf(
        line, sizeof line,
        ": command 0x%02X failed: SCSI status 0x%02X, host 0x%X, driver 0x%X, "
        "sense key %s",
        opcode, io.status, io.host_status, io.driver_status,
        key < 0 ? "none"
                : (std::string("0x") + "0123456789abcdef"[key >> 4] + "0123456789abcdef"[key & 15])
                      .c_str());
    std::string text = NodeOf(static_cast<int>(drive)) + line;
    if (delivered) {
      (void)std::snprintf(line, sizeof line, ", ATA Status 0x%02X Error 0x%02X", status,
                          block[wire::kHeaderCurrentTaskFile]);
      text += line;
    } else {
      text += ", not delivered: " + std::string(std::strerror(static_cast<int>(*error)));
    }
    Debug(text);
  }
  return delivered;
}

void LinuxPlatform::CloseDrive(DriveHandle drive) { sys_.close(static_cast<int>(drive)); }

void LinuxPlatform::DebugOutput(std::u16string_view message) { posix::WriteDebugMessage(message); }

LocalTime LinuxPlatform::GetLocalTime() { return posix::CurrentLocalTime(); }

std::unique_ptr<Profile> LinuxPlatform::OpenProfile(const char* path) {
  return posix::OpenFileProfile(path);
}

}  // namespace orvane::platform::linux_backend
