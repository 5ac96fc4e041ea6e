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
#include <string_view>

#include "platform/debug_switch.h"
#include "platform/drive_path.h"
#include "platform/posix/profile.h"
#include "platform/posix/services.h"
#include "platform/sat/sat.h"
#include "wire/opcodes.h"
#include "wire/request_block.h"

namespace orvane::platform::linux_backend {
namespace {

// The backend's own debug lines, with ORVANE_DEBUG only: why an open or a
// command failed. They go straight to the POSIX debug output.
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

sat::SgResult ResultOf(const sg_io_hdr_t& io, const std::uint8_t* sense) {
  sat::SgResult result;
  result.scsi_status = io.status;
  result.host_status = io.host_status;
  result.driver_status = io.driver_status;
  result.resid = io.resid;
  result.sense = sense;
  result.sense_length = io.sb_len_wr;
  return result;
}

}  // namespace

// sg numbers are reused lowest-first when a disk goes away, so the node that
// opened may belong to another disk by now: it must be the character device
// that sysfs has as sgN, and the disk must still name sgN.
//
// The kernel links /sys/dev/char/M:m to the folder of the device whose "dev"
// is M:m; for sgN that folder is in the one of its SCSI device:
// "../../devices/.../0:0:0:0/scsi_generic/sg0". So the opened node is sgN
// when the link of its number ends in scsi_generic/sgN. That is read once
// per node, and remembered with the node: the sg driver gives sgN the same
// number whenever it makes it, so a later open of the node only compares
// the number. The disk names sgN when the SCSI device whose folder holds
// scsi_generic/sgN also holds block/<disk>: one access after every open
// (".../0:0:0:0/scsi_generic/sg0/../../block/sda"; each step must exist),
// which also proves that sgN still is where it was.
bool LinuxPlatform::IsNodeOfDisk(int fd, const std::string& disk, KnownNode* node) {
  struct stat st {};
  if (sys_.fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  char path[PATH_MAX];
  if (node->folder.empty()) {
    (void)std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u", major(st.st_rdev),
                        minor(st.st_rdev));
    char target[PATH_MAX];
    const ssize_t n = sys_.readlink(path, target, sizeof target);
    // A target that fills the buffer may have been cut short.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
    const std::string_view link(target, static_cast<std::size_t>(n));
    const std::string tail = "/scsi_generic/" + node->sg;
    if (link.size() <= tail.size() || link.substr(link.size() - tail.size()) != tail) {
      return false;
    }
    node->number = st.st_rdev;
    // Walked from /sys itself, the way is two steps shorter.
    node->folder = link.substr(0, 6) == "../../" ? "/sys/" + std::string(link.substr(6))
                                                 : "/sys/dev/char/" + std::string(link);
  } else if (st.st_rdev != node->number) {
    return false;
  }
  const int length =
      std::snprintf(path, sizeof path, "%s/../../block/%s", node->folder.c_str(), disk.c_str());
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
  return sys_.access(path, F_OK) == 0;
}

std::optional<LinuxPlatform::KnownNode> LinuxPlatform::RememberedNode(const std::string& disk) {
  const std::lock_guard<std::mutex> lock(nodes_mutex_);
  const auto found = nodes_.find(disk);
  if (found == nodes_.end()) return std::nullopt;
  return found->second;
}

void LinuxPlatform::RememberNode(const std::string& disk, const std::optional<KnownNode>& node) {
  const std::lock_guard<std::mutex> lock(nodes_mutex_);
  if (node) {
    nodes_[disk] = *node;
  } else {
    nodes_.erase(disk);
  }
}

// Opens /dev/<sg> and returns it when it is the disk's generic node.
// Otherwise returns -1 with open_error the errno of the open, or 0 when the
// node opened (and was closed again) but is not the disk's.
int LinuxPlatform::OpenNodeOfDisk(const std::string& disk, KnownNode* node, bool report,
                                  int* open_error) {
  const std::string path = "/dev/" + node->sg;
  const int fd = sys_.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *open_error = errno;
    if (report && DebugSwitchOn()) Debug("open " + path + ": " + std::strerror(*open_error));
    return -1;
  }
  if (IsNodeOfDisk(fd, disk, node)) return fd;
  if (report && DebugSwitchOn()) Debug(path + " is no longer the node of " + disk);
  sys_.close(fd);
  *open_error = 0;
  return -1;
}

DriveHandle LinuxPlatform::OpenIndex(std::optional<std::int32_t> index, OpenFailure* failure) {
  if (!index) return kInvalidDrive;
  const std::string disk = DiskName(*index);
  if (disk.empty()) return kInvalidDrive;
  OpenFailure ignored;
  OpenFailure& why = failure != nullptr ? *failure : ignored;

  // Both nodes are opened non-blocking, so that an open never waits for
  // another process that holds the node exclusively (SG_IO itself stays
  // synchronous).
  int open_error = 0;
  // The node of the disk's last command needs no lookup: the check after
  // the open proves it. One that fails in any way is looked up afresh.
  if (std::optional<KnownNode> remembered = RememberedNode(disk)) {
    const int fd = OpenNodeOfDisk(disk, &*remembered, false, &open_error);
    if (fd >= 0) return fd;
    RememberNode(disk, std::nullopt);
  }
  char sg[32];
  if (sys_.scsi_generic_name(disk.c_str(), sg, sizeof sg)) {
    KnownNode node;
    node.sg = sg;
    const int fd = OpenNodeOfDisk(disk, &node, true, &open_error);
    if (fd >= 0) {
      RememberNode(disk, node);
      return fd;
    }
    why = {"/dev/" + node.sg, open_error};
    // Not the disk's node any more: the disk is going or gone.
    if (open_error == 0) return kInvalidDrive;
    // Held exclusively (a firmware updater, a burn-in tool): the drive is
    // busy, and is not reached behind its holder's back through /dev/sdX.
    if (open_error == EBUSY) return kInvalidDrive;
  }
  // SG_IO on the block device needs CAP_SYS_RAWIO, not write access; and a
  // block device opened for writing makes udev re-read the partition table at
  // every close.
  const std::string path = "/dev/" + disk;
  const int fd = sys_.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (why.node.empty()) why = {path, error};
    if (DebugSwitchOn()) Debug("open " + path + ": " + std::strerror(error));
  }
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
  const std::uint8_t opcode = wire::RequestHeaderView{block}.command();
  // A bridge that took only ATA PASS-THROUGH (12) gets it at once; a 48-bit
  // command, which that CDB cannot carry, fails without being sent.
  const bool twelve_only = TakesOnlyPassThrough12(static_cast<int>(drive));
  if (twelve_only && !sat::ToPassThrough12(&command)) {
    if (DebugSwitchOn()) {
      Debug(NodeOf(static_cast<int>(drive)) + ": command 0x" +
            std::string(1, "0123456789ABCDEF"[opcode >> 4]) + "0123456789ABCDEF"[opcode & 15] +
            " not sent: the drive takes only ATA PASS-THROUGH (12)");
    }
    sat::RefuseCommand(block, bytes_returned);
    return true;
  }
  std::uint8_t sense[sat::kSenseBufferSize] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmdp = command.cdb;
  io.cmd_len = command.cdb_length;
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

  sat::ClearDataArea(command);
  bool sent = sys_.ioctl(static_cast<int>(drive), SG_IO, &io) == 0;
  // A bridge that refuses the 16-byte CDB may take the 12-byte one: a
  // 28-bit command is sent once that way, unless the refusal names the
  // command itself, and when the bridge takes it, the drive is remembered.
  if (sent && !twelve_only && sat::RefusalMayBeTheLength(ResultOf(io, sense)) &&
      sat::ToPassThrough12(&command)) {
    io.cmd_len = command.cdb_length;
    std::memset(sense, 0, sizeof sense);
    sat::ClearDataArea(command);
    sent = sys_.ioctl(static_cast<int>(drive), SG_IO, &io) == 0;
    if (sent && !sat::RejectedAsInvalidCdb(ResultOf(io, sense))) {
      RememberTakesOnlyPassThrough12(static_cast<int>(drive));
      if (DebugSwitchOn()) {
        Debug(NodeOf(static_cast<int>(drive)) +
              ": ATA PASS-THROUGH (16) refused, (12) taken: the drive gets (12) from now on");
      }
    }
  }
  if (!sent) {
    *error = errno != 0 ? static_cast<std::uint32_t>(errno) : sat::kErrorIo;
    if (DebugSwitchOn()) {
      Debug(NodeOf(static_cast<int>(drive)) + ": SG_IO of command 0x" +
            std::string(1, "0123456789ABCDEF"[opcode >> 4]) + "0123456789ABCDEF"[opcode & 15] +
            " failed: " + std::strerror(static_cast<int>(*error)));
    }
    // A node that takes no SCSI command at all is no ATA device either.
    if (*error == ENOTTY && opcode == wire::kIdentifyDevice) *error = kErrorNotAtaDevice;
    return false;
  }
  const sat::SgResult result = ResultOf(io, sense);
  bool delivered = sat::ApplySatResult(result, command, block, bytes_returned, error);
  // The disk refuses the pass-through of IDENTIFY DEVICE itself: not an ATA
  // device. (Decided on the last answer, after the 12-byte CDB was tried.)
  if (delivered && opcode == wire::kIdentifyDevice && sat::RejectedAsInvalidCdb(result)) {
    *error = kErrorNotAtaDevice;
    delivered = false;
  }
  const wire::RequestHeaderView returned{block};
  const std::uint8_t status = returned.status();
  if ((!delivered || (status & wire::kStatusErr) != 0) && DebugSwitchOn()) {
    char line[200];
    const int key = sat::SenseKey(sense, io.sb_len_wr);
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
                          returned.error());
      text += line;
    } else {
      text += ", not delivered: " + std::string(*error == kErrorNotAtaDevice
                                                    ? "not an ATA device"
                                                    : std::strerror(static_cast<int>(*error)));
    }
    Debug(text);
  }
  return delivered;
}

// The node an open descriptor stands for: its file type and device number.
bool LinuxPlatform::NodeKey(int fd, std::pair<unsigned, std::uint64_t>* key) {
  struct stat st {};
  if (sys_.fstat(fd, &st) != 0) return false;
  *key = {static_cast<unsigned>(st.st_mode & S_IFMT), static_cast<std::uint64_t>(st.st_rdev)};
  return true;
}

bool LinuxPlatform::TakesOnlyPassThrough12(int fd) {
  {
    const std::lock_guard<std::mutex> lock(twelve_only_mutex_);
    if (twelve_only_.empty()) return false;  // no fstat while no bridge needs it
  }
  std::pair<unsigned, std::uint64_t> key;
  if (!NodeKey(fd, &key)) return false;
  const std::lock_guard<std::mutex> lock(twelve_only_mutex_);
  return twelve_only_.count(key) != 0;
}

void LinuxPlatform::RememberTakesOnlyPassThrough12(int fd) {
  std::pair<unsigned, std::uint64_t> key;
  if (!NodeKey(fd, &key)) return;
  const std::lock_guard<std::mutex> lock(twelve_only_mutex_);
  twelve_only_.insert(key);
}

void LinuxPlatform::CloseDrive(DriveHandle drive) { sys_.close(static_cast<int>(drive)); }

void LinuxPlatform::DebugOutput(std::u16string_view message) { posix::WriteDebugMessage(message); }

LocalTime LinuxPlatform::GetLocalTime() { return posix::CurrentLocalTime(); }

std::unique_ptr<Profile> LinuxPlatform::OpenProfile(const char* path) {
  return posix::OpenFileProfile(path);
}

}  // namespace orvane::platform::linux_backend
