#include "platform/sat/sat.h"

#include <cstring>

#include "wire/opcodes.h"
#include "wire/request_block.h"

namespace orvane::platform::sat {
namespace {

using namespace orvane::wire;

// ATA PASS-THROUGH protocols.
constexpr std::uint8_t kProtocolNonData = 3;
constexpr std::uint8_t kProtocolPioDataIn = 4;
constexpr std::uint8_t kProtocolPioDataOut = 5;
constexpr std::uint8_t kProtocolDma = 6;

// Byte 2 of the CDB.
constexpr std::uint8_t kCheckCondition = 0x20;      // CK_COND
constexpr std::uint8_t kTransferFromDevice = 0x08;  // T_DIR
constexpr std::uint8_t kLengthInBlocks = 0x04;      // BYT_BLOK
constexpr std::uint8_t kLengthInCountField = 0x02;  // T_LENGTH

constexpr std::uint8_t kScsiGood = 0x00;
constexpr std::uint8_t kScsiCheckCondition = 0x02;

constexpr std::uint8_t kSenseNoSense = 0x0;
constexpr std::uint8_t kSenseRecoveredError = 0x1;

constexpr std::uint16_t kHostTimedOut = 0x03;    // DID_TIME_OUT
constexpr std::uint16_t kDriverTimedOut = 0x06;  // DRIVER_TIMEOUT

constexpr std::uint8_t kAtaStatusReturnDescriptor = 0x09;
constexpr std::size_t kAtaStatusReturnLength = 14;  // with its 2-byte header

// Status and Error registers of a command that succeeded without returned
// registers, and of one the SATL refused without them.
constexpr std::uint8_t kSuccessStatus = wire::kStatusDrdy | 0x10;                     // 0x50
constexpr std::uint8_t kRefusedStatus = wire::kStatusDrdy | 0x10 | wire::kStatusErr;  // 0x51

struct Sense {
  bool present = false;
  bool deferred = false;  // about an earlier command, not this one
  std::uint8_t key = 0;
  const std::uint8_t* ata_return = nullptr;  // the type 0x09 descriptor
};

Sense ParseSense(const std::uint8_t* sense, std::size_t length) {
  Sense parsed;
  if (sense == nullptr || length < 2) return parsed;
  const std::uint8_t response = sense[0] & 0x7F;
  parsed.deferred = response == 0x71 || response == 0x73;
  if (response == 0x72 || response == 0x73) {
    parsed.present = true;
    parsed.key = sense[1] & 0x0F;
    // The registers of a deferred error are an earlier command's.
    if (length < 8 || parsed.deferred) return parsed;
    std::size_t end = 8 + static_cast<std::size_t>(sense[7]);
    if (end > length) end = length;
    std::size_t at = 8;
    while (at + 2 <= end) {
      const std::size_t next = at + 2 + sense[at + 1];
      if (sense[at] == kAtaStatusReturnDescriptor && sense[at + 1] >= kAtaStatusReturnLength - 2 &&
          at + kAtaStatusReturnLength <= end) {
        parsed.ata_return = sense + at;
        break;
      }
      at = next;
    }
  } else if ((response == 0x70 || response == 0x71) && length >= 3) {
    // Fixed format: where the ATA registers sit differs between kernel
    // versions, so only the sense key is read.
    parsed.present = true;
    parsed.key = sense[2] & 0x0F;
  }
  return parsed;
}

constexpr std::uint32_t kBlockSize = 512;

// The commands whose count register carries nothing.
bool CountRegisterUnused(const std::uint8_t* current) {
  const std::uint8_t command = current[wire::kCommand];
  return command == wire::kIdentifyDevice ||
         (command == wire::kSmart && current[wire::kFeatures] == wire::kSmartReadDataFeature);
}

void WriteReturnedRegisters(const std::uint8_t* d, std::uint8_t* block) {
  std::uint8_t* current = block + wire::kHeaderCurrentTaskFile;
  std::uint8_t* previous = block + wire::kHeaderPreviousTaskFile;
  current[wire::kError] = d[3];
  current[wire::kCount] = d[5];
  current[wire::kLbaLow] = d[7];
  current[wire::kLbaMid] = d[9];
  current[wire::kLbaHigh] = d[11];
  current[wire::kDevice] = d[12];
  current[wire::kStatus] = d[13];
  if ((d[2] & 0x01) != 0) {  // EXTEND: the high-order bytes are valid
    previous[wire::kCount] = d[4];
    previous[wire::kLbaLow] = d[6];
    previous[wire::kLbaMid] = d[8];
    previous[wire::kLbaHigh] = d[10];
  }
}

void WriteStatus(std::uint8_t* block, std::uint8_t status, std::uint8_t error) {
  std::uint8_t* current = block + wire::kHeaderCurrentTaskFile;
  current[wire::kStatus] = status;
  current[wire::kError] = error;
}

}  // namespace

bool BuildSatCommand(std::uint8_t* block, std::uint32_t size, SatCommand* out) {
  if (size < wire::kRequestHeaderSize) return false;
  const wire::RequestHeaderView header{block};
  const std::uint16_t flags = header.ata_flags();
  const std::uint32_t offset = header.data_buffer_offset();
  const std::uint32_t length = header.data_transfer_length();
  const bool data_in = (flags & wire::kAtaFlagsDataIn) != 0;
  const bool data_out = (flags & wire::kAtaFlagsDataOut) != 0;
  if (data_in && data_out) return false;
  if ((data_in || data_out) &&
      (offset < wire::kRequestHeaderSize || offset > size || length > size - offset)) {
    return false;
  }

  *out = SatCommand{};
  std::uint8_t* cdb = out->cdb;
  const bool extend = (flags & wire::kAtaFlags48BitCommand) != 0;
  const bool dma = (flags & wire::kAtaFlagsUseDma) != 0;
  std::uint8_t protocol = kProtocolNonData;
  if (data_in || data_out) {
    protocol = dma ? kProtocolDma : data_in ? kProtocolPioDataIn : kProtocolPioDataOut;
  }
  cdb[0] = kAtaPassThrough16;
  cdb[1] = static_cast<std::uint8_t>((protocol << 1) | (extend ? 1 : 0));
  if (data_in) {
    // No CK_COND on data commands: some controllers report a success with it
    // as ABORTED COMMAND.
    cdb[2] = kTransferFromDevice | kLengthInBlocks | kLengthInCountField;
  } else if (data_out) {
    cdb[2] = kLengthInBlocks | kLengthInCountField;
  } else {
    cdb[2] = kCheckCondition;  // returns the registers of a non-data command
  }
  const std::uint8_t* current = header.current();
  const std::uint8_t* previous = header.previous();
  if (extend) {
    cdb[3] = previous[wire::kFeatures];
    cdb[5] = previous[wire::kCount];
    cdb[7] = previous[wire::kLbaLow];
    cdb[9] = previous[wire::kLbaMid];
    cdb[11] = previous[wire::kLbaHigh];
  }
  cdb[4] = current[wire::kFeatures];
  cdb[6] = current[wire::kCount];
  // T_LENGTH says the transfer length is in the COUNT field, in blocks.
  // IDENTIFY DEVICE and SMART READ DATA do not use their count register and
  // send it as 0: libata takes the length from the request, but other SAT
  // layers honour the field and would then move nothing.
  if ((data_in || data_out) && CountRegisterUnused(current) && cdb[6] == 0 && cdb[5] == 0) {
    const std::uint32_t blocks = (length + kBlockSize - 1) / kBlockSize;
    if (blocks <= 0xFF) cdb[6] = static_cast<std::uint8_t>(blocks);
  }
  cdb[8] = current[wire::kLbaLow];
  cdb[10] = current[wire::kLbaMid];
  cdb[12] = current[wire::kLbaHigh];
  cdb[13] = current[wire::kDevice];
  cdb[14] = current[wire::kCommand];

  if (data_in || data_out) {
    out->direction = data_in ? Direction::kFromDevice : Direction::kToDevice;
    out->data = block + offset;
    out->data_length = length;
  }
  const std::uint64_t timeout_ms = static_cast<std::uint64_t>(header.timeout_seconds()) * 1000;
  out->timeout_ms = timeout_ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(timeout_ms);
  return true;
}

bool ApplySatResult(const SgResult& result, const SatCommand& command, std::uint8_t* block,
                    std::uint32_t* bytes_returned, std::uint32_t* error) {
  const Sense sense = ParseSense(result.sense, result.sense_length);

  // A request that did not complete, unless the drive's registers came back
  // all the same (some HBAs report DID_ERROR beside a valid ATA return).
  // The low bits of the driver status carry DRIVER_* errors; 0x08 only says
  // that sense data is present.
  const std::uint16_t driver_error = result.driver_status & 0x07;
  if (sense.ata_return == nullptr && (result.host_status != 0 || driver_error != 0)) {
    *error =
        (result.host_status == kHostTimedOut || (result.driver_status & 0x0F) == kDriverTimedOut)
            ? kErrorTimedOut
            : kErrorIo;
    return false;
  }

  std::int64_t resid = result.resid;
  if (resid < 0) resid = 0;
  if (resid > command.data_length) resid = command.data_length;
  *bytes_returned = static_cast<std::uint32_t>(wire::kRequestHeaderSize + command.data_length -
                                               static_cast<std::uint32_t>(resid));

  if (sense.deferred) {  // NOLINT(bugprone-branch-clone): as the last case, but decided first
    // The sense reports an error of an earlier command; this one was not
    // carried out, and what its data area holds is not its data.
    WriteStatus(block, kRefusedStatus, wire::kErrorAbrt);
  } else if (sense.ata_return != nullptr) {
    // The drive's own registers decide, ERR bit included.
    WriteReturnedRegisters(sense.ata_return, block);
  } else if (result.scsi_status == kScsiGood ||
             (result.scsi_status == kScsiCheckCondition && sense.present &&
              (sense.key == kSenseNoSense || sense.key == kSenseRecoveredError))) {
    WriteStatus(block, kSuccessStatus, 0);
  } else {
    // ABORTED COMMAND, ILLEGAL REQUEST (the kernel refusing the command),
    // any other sense without the drive's registers, or another SCSI status:
    // the command failed.
    WriteStatus(block, kRefusedStatus, wire::kErrorAbrt);
  }
  return true;
}

bool RejectsPassThrough(const SgResult& result) {
  constexpr std::uint8_t kIllegalRequest = 0x5;
  constexpr std::uint8_t kInvalidOpcode = 0x20;
  constexpr std::uint8_t kInvalidField = 0x24;
  if (result.scsi_status != kScsiCheckCondition) return false;
  const Sense sense = ParseSense(result.sense, result.sense_length);
  if (!sense.present || sense.deferred || sense.ata_return != nullptr) return false;
  if (sense.key != kIllegalRequest) return false;
  // The additional sense code: byte 2 of descriptor sense, 12 of fixed.
  const std::uint8_t response = result.sense[0] & 0x7F;
  const std::size_t at = response == 0x72 ? 2 : 12;
  if (result.sense_length <= at) return false;
  const std::uint8_t asc = result.sense[at];
  return asc == kInvalidOpcode || asc == kInvalidField;
}

}  // namespace orvane::platform::sat
