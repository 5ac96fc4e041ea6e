// The Linux backend's reading of what SG_IO hands back (SCSI, host and
// driver status, resid and the sense buffer, all from the kernel and the
// drive), and its reading of a request block into the SAT command.
//
// Input: byte 0 the SCSI status, bytes 1-2 the host status, 3-4 the driver
// status, 5-8 the resid (little-endian), byte 9 the command (bits 0-1:
// IDENTIFY DEVICE, a non-data SMART command, a 512-byte data-out command,
// READ LOG EXT); the rest is the sense buffer. With bit 2 of byte 9 set, the
// rest is instead a request block of that size for BuildSatCommand. With bit
// 3 set, the same SG_IO result comes from a fake kernel under the whole Linux
// backend, for IDENTIFY DEVICE (bit 0 clear) or READ LOG EXT through the
// transport; bit 4 then leaves the data area as the backend sent it, and
// bit 5 has the disk's SCSI generic node sg0 (character device 21:0) found,
// and the rest of the input is instead the target of its sysfs link
// /sys/dev/char/21:0.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "ata/commands.h"
#include "ata/transport.h"
#include "fuzz_check.h"
#include "platform/linux/linux_platform.h"
#include "platform/sat/sat.h"
#include "wire/request_block.h"

namespace {

namespace sat = orvane::platform::sat;
namespace wire = orvane::wire;

// A request block as the transport builds it.
std::vector<std::uint8_t> Block(std::uint8_t kind) {
  std::uint8_t command = 0xEC, features = 0, lba_low = 0, lba_mid = 0, lba_high = 0;
  std::int32_t length = 512;
  switch (kind) {
    case 1:
      command = 0xB0;
      features = 0xDA;
      lba_mid = 0x4F;
      lba_high = 0xC2;
      length = 0;
      break;
    case 2:
      command = 0xB0;
      features = 0xD6;
      lba_mid = 0x4F;
      lba_high = 0xC2;
      length = -512;
      break;
    case 3:
      command = 0x2F;
      lba_low = 0x80;
      lba_mid = 3;
      break;
    default:
      break;
  }
  const std::uint32_t transfer = static_cast<std::uint32_t>(length < 0 ? -length : length);
  std::vector<std::uint8_t> block(wire::kRequestHeaderSize + transfer, 0);
  std::uint16_t flags = orvane::ata::AtaCommandFlags(command);
  if (length > 0) flags |= wire::kAtaFlagsDataIn;
  if (length < 0) flags |= wire::kAtaFlagsDataOut;
  wire::AtaTaskFile current;
  current.bytes[wire::kFeatures] = features;
  current.bytes[wire::kCount] = 1;
  current.bytes[wire::kLbaLow] = lba_low;
  current.bytes[wire::kLbaMid] = lba_mid;
  current.bytes[wire::kLbaHigh] = lba_high;
  current.bytes[wire::kCommand] = command;
  const wire::AtaTaskFile previous = command != 0x2F ? current : wire::AtaTaskFile{};
  wire::WriteRequestHeader(block.data(), flags, transfer, 30, current, previous);
  std::uint8_t* area = &block[wire::kRequestHeaderSize];
  if (length > 0) wire::MarkDataAreaUnanswered(area, transfer);
  for (std::uint32_t i = 0; length < 0 && i < transfer; ++i) area[i] = static_cast<std::uint8_t>(i);
  return block;
}

void CheckBuild(std::vector<std::uint8_t> block) {
  const auto size = static_cast<std::uint32_t>(block.size());
  const std::vector<std::uint8_t> before = block;
  sat::SatCommand command;
  if (!sat::BuildSatCommand(block.data(), size, &command)) return;
  FUZZ_CHECK(block == before);
  FUZZ_CHECK(command.cdb[0] == sat::kAtaPassThrough16);
  if (command.direction == sat::Direction::kNone) {
    FUZZ_CHECK(command.data == nullptr && command.data_length == 0);
  } else {
    FUZZ_CHECK(command.data >= block.data() + wire::kRequestHeaderSize);
    FUZZ_CHECK(command.data <= block.data() + size);
    FUZZ_CHECK(command.data_length <= static_cast<std::size_t>(block.data() + size - command.data));
  }
  const std::uint64_t timeout = wire::RequestHeaderView{block.data()}.timeout_seconds() * 1000ull;
  FUZZ_CHECK(command.timeout_ms == std::min<std::uint64_t>(timeout, UINT32_MAX));
}

// The fake kernel's answer to SG_IO, and what it saw.
struct Kernel {
  const std::uint8_t* header = nullptr;  // input bytes 0 to 8
  std::vector<std::uint8_t> sense;
  bool fill_data = true;
  bool generic_node = false;
  std::string sysfs_link;  // the target of /sys/dev/char/21:0
  int opens = 0;
  int closes = 0;
} kernel;

int FakeOpen(const char*, int) { return 3 + kernel.opens++; }
int FakeClose(int) { return ++kernel.closes, 0; }
bool FakeScsiGenericName(const char*, char* name, std::size_t size) {
  if (!kernel.generic_node) return false;
  std::snprintf(name, size, "sg0");
  return true;
}
int FakeFstat(int, struct stat* st) {
  *st = {};
  st->st_mode = kernel.generic_node ? (S_IFCHR | 0660) : (S_IFBLK | 0660);
  st->st_rdev = kernel.generic_node ? makedev(21, 0) : makedev(8, 0);
  return 0;
}
ssize_t FakeReadlink(const char*, char* target, std::size_t size) {
  const std::size_t n = std::min(size, kernel.sysfs_link.size());
  std::copy(kernel.sysfs_link.begin(), kernel.sysfs_link.begin() + n, target);
  return static_cast<ssize_t>(n);
}
int FakeAccess(const char*, int) { return 0; }
int FakeIoctl(int, unsigned long, void* argument) {
  auto* io = static_cast<sg_io_hdr_t*>(argument);
  auto* data = static_cast<std::uint8_t*>(io->dxferp);
  for (unsigned i = 0; kernel.fill_data && i < io->dxfer_len; ++i)
    data[i] = static_cast<std::uint8_t>(i * 13 + 1);
  io->status = kernel.header[0];
  io->masked_status = static_cast<unsigned char>(kernel.header[0] >> 1);
  io->host_status = static_cast<unsigned short>(kernel.header[1] | (kernel.header[2] << 8));
  io->driver_status = static_cast<unsigned short>(kernel.header[3] | (kernel.header[4] << 8));
  io->resid = static_cast<int>(wire::ReadLe32(kernel.header + 5));
  io->sb_len_wr =
      static_cast<unsigned char>(std::min<std::size_t>(kernel.sense.size(), io->mx_sb_len));
  std::copy(kernel.sense.begin(), kernel.sense.begin() + io->sb_len_wr, io->sbp);
  return 0;
}

bool NoText(const char*, char*, std::size_t) { return false; }

const orvane::platform::linux_backend::LinuxSyscalls kFakeSyscalls{
    FakeOpen,  FakeClose,    FakeIoctl,  FakeScsiGenericName,
    FakeFstat, FakeReadlink, FakeAccess, NoText};

// The backend and the transport over the fake kernel: the page arrives whole
// or the command fails and the caller's buffer stays as it was.
void CheckBackend(const std::uint8_t* data, std::size_t size, std::uint8_t kind) {
  kernel = Kernel{};
  kernel.header = data;
  kernel.fill_data = (kind & 16) == 0;
  kernel.generic_node = (kind & 32) != 0;
  if (kernel.generic_node) {
    kernel.sysfs_link.assign(data + 10, data + size);
  } else {
    kernel.sense.assign(data + 10, data + size);
  }
  orvane::platform::linux_backend::LinuxPlatform linux_platform(kFakeSyscalls);
  std::vector<std::uint8_t> page(512, 0xA5);
  const bool identify = (kind & 1) == 0;
  const std::int32_t status =
      identify ? orvane::ata::AtaIdentifyDevice(linux_platform, 0, page.data())
               : orvane::ata::AtaReadLogExt(linux_platform, 0, 0x80, 3, 1, page.data());
  // One open, closed again, whether the node was taken or refused.
  FUZZ_CHECK(kernel.opens == 1 && kernel.closes == 1);
  // Only IDENTIFY DEVICE tells a disk that refuses the pass-through itself.
  FUZZ_CHECK(
      status == 0 || status == -1 || status == static_cast<std::int32_t>(sat::kErrorIo) ||
      status == static_cast<std::int32_t>(sat::kErrorTimedOut) ||
      (identify && status == static_cast<std::int32_t>(orvane::platform::kErrorNotAtaDevice)));
  for (unsigned i = 0; i < page.size(); ++i) {
    FUZZ_CHECK(page[i] == (status == 0 ? static_cast<std::uint8_t>(i * 13 + 1) : 0xA5));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  const std::uint8_t kind = data[9];
  if ((kind & 4) != 0) {
    CheckBuild(std::vector<std::uint8_t>(data + 10, data + size));
    return 0;
  }
  if ((kind & 8) != 0) {
    CheckBackend(data, size, kind);
    return 0;
  }

  std::vector<std::uint8_t> block = Block(kind & 3);
  sat::SatCommand command;
  FUZZ_CHECK(
      sat::BuildSatCommand(block.data(), static_cast<std::uint32_t>(block.size()), &command));
  const std::vector<std::uint8_t> before = block;

  // The sense buffer in a buffer of exactly its size.
  const std::vector<std::uint8_t> sense(data + 10, data + size);
  sat::SgResult result;
  result.scsi_status = data[0];
  result.host_status = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
  result.driver_status = static_cast<std::uint16_t>(data[3] | (data[4] << 8));
  result.resid = static_cast<std::int32_t>(wire::ReadLe32(data + 5));
  result.sense = sense.empty() ? nullptr : sense.data();
  result.sense_length = sense.size();

  std::uint32_t bytes_returned = 0xDEADBEEF;
  std::uint32_t error = 0xDEADBEEF;
  const bool delivered =
      sat::ApplySatResult(result, command, block.data(), &bytes_returned, &error);
  if (!delivered) {
    FUZZ_CHECK(error == sat::kErrorIo || error == sat::kErrorTimedOut);
    return 0;
  }
  FUZZ_CHECK(bytes_returned >= wire::kRequestHeaderSize);
  FUZZ_CHECK(bytes_returned <= wire::kRequestHeaderSize + command.data_length);
  // Only the returned registers are written: the rest of the header and the
  // data area stay as they were.
  FUZZ_CHECK(
      std::equal(block.begin(), block.begin() + wire::kHeaderPreviousTaskFile, before.begin()));
  FUZZ_CHECK(std::equal(block.begin() + wire::kRequestHeaderSize, block.end(),
                        before.begin() + wire::kRequestHeaderSize));
  FUZZ_CHECK(block[wire::kHeaderCurrentTaskFile + wire::kReserved] ==
             before[wire::kHeaderCurrentTaskFile + wire::kReserved]);
  FUZZ_CHECK(block[wire::kHeaderPreviousTaskFile + wire::kReserved] ==
             before[wire::kHeaderPreviousTaskFile + wire::kReserved]);
  return 0;
}
