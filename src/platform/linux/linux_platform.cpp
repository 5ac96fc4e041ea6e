#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <scsi/sg.h>

#include <cerrno>
#include <cstring>

#include "platform/drive_path.h"
#include "platform/linux/sat.h"
#include "platform/posix/profile.h"
#include "platform/posix/services.h"

namespace orvane::platform::linux_backend {

std::string DiskName(std::int32_t index) {
  if (index < 0) return {};
  std::string letters;
  std::int64_t i = index;
  do {
    letters.insert(letters.begin(), static_cast<char>('a' + i % 26));
    i = i / 26 - 1;
  } while (i >= 0);
  return "sd" + letters;
}

DriveHandle LinuxPlatform::OpenIndex(std::optional<std::int32_t> index) {
  if (!index) return kInvalidDrive;
  const std::string disk = DiskName(*index);
  if (disk.empty()) return kInvalidDrive;

  char sg[32];
  if (sys_.scsi_generic_name(disk.c_str(), sg, sizeof sg)) {
    const std::string path = std::string("/dev/") + sg;
    const int fd = sys_.open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  const std::string path = "/dev/" + disk;
  const int fd = sys_.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return fd >= 0 ? fd : kInvalidDrive;
}

DriveHandle LinuxPlatform::OpenDrive(std::string_view path) {
  return OpenIndex(ParsePhysicalDrivePath(path));
}

DriveHandle LinuxPlatform::OpenDriveWide(std::u16string_view path) {
  return OpenIndex(ParsePhysicalDrivePath(path));
}

bool LinuxPlatform::DeliverAtaRequest(DriveHandle drive, std::uint8_t* block,
                                      std::uint32_t size,
                                      std::uint32_t* bytes_returned,
                                      std::uint32_t* error) {
  linux_sat::SatCommand command;
  if (!linux_sat::BuildSatCommand(block, size, &command)) {
    *error = EINVAL;
    return false;
  }
  std::uint8_t sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmdp = command.cdb;
  io.cmd_len = sizeof command.cdb;
  io.dxferp = command.data;
  io.dxfer_len = command.data_length;
  switch (command.direction) {
    case linux_sat::Direction::kNone: io.dxfer_direction = SG_DXFER_NONE; break;
    case linux_sat::Direction::kFromDevice: io.dxfer_direction = SG_DXFER_FROM_DEV; break;
    case linux_sat::Direction::kToDevice: io.dxfer_direction = SG_DXFER_TO_DEV; break;
  }
  io.sbp = sense;
  io.mx_sb_len = sizeof sense;
  io.timeout = command.timeout_ms;

  if (sys_.ioctl(static_cast<int>(drive), SG_IO, &io) != 0) {
    *error = errno != 0 ? static_cast<std::uint32_t>(errno) : linux_sat::kErrorIo;
    return false;
  }
  linux_sat::SgResult result;
  result.scsi_status = io.status;
  result.host_status = io.host_status;
  result.driver_status = io.driver_status;
  result.resid = io.resid;
  result.sense = sense;
  result.sense_length = io.sb_len_wr;
  return linux_sat::ApplySatResult(result, command, block, bytes_returned, error);
}

void LinuxPlatform::CloseDrive(DriveHandle drive) {
  sys_.close(static_cast<int>(drive));
}

void LinuxPlatform::DebugOutput(std::u16string_view message) {
  posix::WriteDebugMessage(message);
}

LocalTime LinuxPlatform::GetLocalTime() { return posix::CurrentLocalTime(); }

std::unique_ptr<Profile> LinuxPlatform::OpenProfile(const char* path) {
  return posix::OpenFileProfile(path);
}

}  // namespace orvane::platform::linux_backend
