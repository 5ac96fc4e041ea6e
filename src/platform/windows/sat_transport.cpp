// The SAT path of the Windows backend. Some storage drivers (USB bridges,
// some AHCI drivers) refuse IOCTL_ATA_PASS_THROUGH but translate SCSI
// commands for the drive: the request block then goes as SAT ATA
// PASS-THROUGH (16), built and read back exactly as the Linux backend does
// (platform/sat), through IOCTL_SCSI_PASS_THROUGH_DIRECT. The native
// SCSI_PASS_THROUGH_DIRECT is 44 bytes in a 32-bit process (WOW64 takes that
// layout from it) and 56 in a 64-bit one; the data moves through a buffer of
// its own, aligned for any adapter.
#include <windows.h>
// After windows.h, whose types it uses.
#include <ntddscsi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/sat/sat.h"
#include "platform/windows/windows_platform.h"
#include "wire/opcodes.h"
#include "wire/request_block.h"

namespace orvane::platform::windows_backend {
namespace {

static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == 0x4D014);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == 2);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength) == 6);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == 16);
#ifdef _WIN64
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 32);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 36);
#else
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 28);
#endif
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT::Cdb) == sat::kCdbSize);
static_assert(sat::kSenseBufferSize <= 0xFF, "SenseInfoLength is one byte");

// The request and room for the sense data after it.
struct ScsiRequest {
  SCSI_PASS_THROUGH_DIRECT header;
  std::uint8_t sense[sat::kSenseBufferSize];
};

// The errors of a SAT request that did not complete, in Windows' codes.
std::uint32_t WindowsError(std::uint32_t sat_error) {
  return sat_error == sat::kErrorTimedOut ? ERROR_SEM_TIMEOUT : ERROR_IO_DEVICE;
}

// Page-aligned memory for the data, which the adapter reaches directly.
class DataBuffer {
 public:
  explicit DataBuffer(std::uint32_t size)
      : data_(size == 0 ? nullptr
                        : static_cast<std::uint8_t*>(VirtualAlloc(
                              nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
  ~DataBuffer() {
    if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
  }
  DataBuffer(const DataBuffer&) = delete;
  DataBuffer& operator=(const DataBuffer&) = delete;
  std::uint8_t* get() const { return data_; }

 private:
  std::uint8_t* data_;
};

}  // namespace

bool WindowsPlatform::DeliverSatRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                                        std::uint32_t* bytes_returned, std::uint32_t* error,
                                        std::uint32_t ata_error, std::uint32_t* scsi_error_out) {
  sat::SatCommand command;
  if (!sat::BuildSatCommand(block, size, &command)) {
    *error = ata_error;
    return false;
  }
  const DataBuffer data(command.data_length);
  if (command.data_length != 0 && data.get() == nullptr) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  // The data area as it stands, so that bytes the drive does not send keep
  // what they held, as they do in the block itself.
  if (command.data_length != 0) std::memcpy(data.get(), command.data, command.data_length);

  ScsiRequest request{};
  SCSI_PASS_THROUGH_DIRECT& header = request.header;
  header.Length = sizeof header;
  const wire::RequestHeaderView request_header{block};
  // (The block's registers become the returned ones below.)
  const bool identify = request_header.command() == wire::kIdentifyDevice;
  header.PathId = request_header.path_id();
  header.TargetId = request_header.target_id();
  header.Lun = request_header.lun();
  header.CdbLength = sat::kCdbSize;
  header.SenseInfoLength = sizeof request.sense;
  switch (command.direction) {
    case sat::Direction::kNone:
      header.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
      break;
    case sat::Direction::kFromDevice:
      header.DataIn = SCSI_IOCTL_DATA_IN;
      break;
    case sat::Direction::kToDevice:
      header.DataIn = SCSI_IOCTL_DATA_OUT;
      break;
  }
  header.DataTransferLength = command.data_length;
  header.TimeOutValue = request_header.timeout_seconds();
  header.DataBuffer = data.get();
  header.SenseInfoOffset = offsetof(ScsiRequest, sense);
  std::memcpy(header.Cdb, command.cdb, sat::kCdbSize);

  std::uint32_t returned = 0;
  std::uint32_t scsi_error = 0;
  const bool delivered = Control(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request,
                                 &returned, &scsi_error);
  if (scsi_error_out != nullptr) *scsi_error_out = delivered ? 0 : scsi_error;
  if (!delivered) {
    // A path that takes neither IOCTL fails as the ATA one did: a driver
    // that hides its disks' ATA side (a RAID driver, say) is a failure the
    // user can mend, not a disk that speaks no ATA.
    *error = IsRefusedPassThrough(scsi_error) ? ata_error : scsi_error;
    *bytes_returned = 0;
    return false;
  }

  sat::SgResult result;
  result.scsi_status = header.ScsiStatus;
  // What the adapter did not move; a count above the request's is none.
  const std::uint32_t missing = header.DataTransferLength < command.data_length
                                    ? command.data_length - header.DataTransferLength
                                    : 0;
  result.resid = missing > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(missing);
  result.sense = request.sense;
  result.sense_length =
      header.SenseInfoLength < sizeof request.sense ? header.SenseInfoLength : sizeof request.sense;
  if (command.direction == sat::Direction::kFromDevice) {
    std::memcpy(command.data, data.get(), command.data_length);
  }
  std::uint32_t sat_error = 0;
  if (!sat::ApplySatResult(result, command, block, bytes_returned, &sat_error)) {
    *error = WindowsError(sat_error);
    return false;
  }
  // The SCSI side answers that it knows no ATA PASS-THROUGH for IDENTIFY
  // DEVICE (an NVMe disk's SCSI translation, a virtual disk): the disk is
  // not an ATA device.
  if (identify && sat::RejectedAsInvalidCdb(result)) {
    *error = kErrorNotAtaDevice;
    return false;
  }
  return true;
}

}  // namespace orvane::platform::windows_backend
