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

constexpr std::uint8_t kSenseIllegalRequest = 0x5;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;
constexpr std::uint8_t kAscInvalidField = 0x24;

constexpr std::uint16_t kHostTimedOut = 0x03;    // DID_TIME_OUT
constexpr std::uint16_t kDriverTimedOut = 0x06;  // DRIVER_TIMEOUT

constexpr std::uint8_t kAtaStatusReturnDescriptor = 0x09;
constexpr std::size_t kAtaStatusReturnLength = 14;  // with its 2-byte header

struct Sense {
  bool present = false;
  bool deferred = false;  // about an earlier command, not this one
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  // The drive's registers, in the layout of the type 0x09 descriptor (from
  // the descriptor itself, or from fixed-format sense).
  bool has_ata_return = false;
  std::uint8_t ata_return[kAtaStatusReturnLength] = {};
  // The sense-key specific field pointer, when it is valid (SKSV) and names
  // a byte of the CDB (C/D).
  bool has_cdb_pointer = false;
  std::uint16_t cdb_pointer = 0;
};

// The three sense-key specific bytes of ILLEGAL REQUEST: SKSV (bit 7) and
// C/D (bit 6) in the first, the field pointer in the next two.
void ReadFieldPointer(const std::uint8_t* specific, Sense* parsed) {
  if ((specific[0] & 0xC0) != 0xC0) return;
  parsed->has_cdb_pointer = true;
  parsed->cdb_pointer = static_cast<std::uint16_t>(specific[1] << 8 | specific[2]);
}
constexpr std::uint8_t kSenseKeySpecificDescriptor = 0x02;
constexpr std::size_t kFixedSenseKeySpecific = 15;

// Fixed format carries the registers only with ASC/ASCQ 00/1D (ATA
// PASS-THROUGH INFORMATION AVAILABLE) and the VALID bit: Error, Status,
// Device and Count in the INFORMATION field (bytes 3 to 6), LBA bits 0 to
// 23 in bytes 9 to 11 of the COMMAND-SPECIFIC INFORMATION. Other layouts
// are not read (kernels up to 6.1 write the registers at bytes 8 to 11,
// without VALID, where they overlap the command-specific bytes): such a
// command counts as failed.
constexpr std::uint8_t kFixedValid = 0x80;
constexpr std::size_t kFixedAsc = 12;
constexpr std::size_t kFixedAscq = 13;
constexpr std::uint8_t kAscAtaInformation = 0x00;
constexpr std::uint8_t kAscqAtaInformation = 0x1D;

void ReadFixedAtaInformation(const std::uint8_t* sense, std::size_t length, Sense* parsed) {
  if (length <= kFixedAscq || (sense[0] & kFixedValid) == 0 ||
      sense[kFixedAsc] != kAscAtaInformation || sense[kFixedAscq] != kAscqAtaInformation) {
    return;
  }
  std::uint8_t* d = parsed->ata_return;
  d[0] = kAtaStatusReturnDescriptor;
  d[1] = kAtaStatusReturnLength - 2;
  d[2] = 0;  // only "nonzero" flags for the high-order bytes: they are not returned
  d[3] = sense[3];
  d[13] = sense[4];
  d[12] = sense[5];
  d[5] = sense[6];
  d[7] = sense[9];
  d[9] = sense[10];
  d[11] = sense[11];
  parsed->has_ata_return = true;
}

Sense ParseSense(const std::uint8_t* sense, std::size_t length) {
  Sense parsed;
  if (sense == nullptr || length < 2) return parsed;
  const std::uint8_t response = sense[0] & 0x7F;
  parsed.deferred = response == 0x71 || response == 0x73;
  if (response == 0x72 || response == 0x73) {
    parsed.present = true;
    parsed.key = sense[1] & 0x0F;
    if (length >= 3) parsed.asc = sense[2];
    // The registers of a deferred error are an earlier command's.
    if (length < 8 || parsed.deferred) return parsed;
    std::size_t end = 8 + static_cast<std::size_t>(sense[7]);
    if (end > length) end = length;
    std::size_t at = 8;
    while (at + 2 <= end) {
      const std::size_t next = at + 2 + sense[at + 1];
      if (sense[at] == kSenseKeySpecificDescriptor && sense[at + 1] >= 6 && at + 8 <= end &&
          !parsed.has_cdb_pointer) {
        ReadFieldPointer(sense + at + 4, &parsed);
      }
      if (sense[at] == kAtaStatusReturnDescriptor && sense[at + 1] >= kAtaStatusReturnLength - 2 &&
          at + kAtaStatusReturnLength <= end) {
        std::memcpy(parsed.ata_return, sense + at, kAtaStatusReturnLength);
        parsed.has_ata_return = true;
        break;
      }
      at = next;
    }
  } else if ((response == 0x70 || response == 0x71) && length >= 3) {
    parsed.present = true;
    parsed.key = sense[2] & 0x0F;
    if (length > kFixedAsc) parsed.asc = sense[kFixedAsc];
    if (!parsed.deferred) ReadFixedAtaInformation(sense, length, &parsed);
    if (length >= kFixedSenseKeySpecific + 3) {
      ReadFieldPointer(sense + kFixedSenseKeySpecific, &parsed);
    }
  }
  return parsed;
}

constexpr std::uint32_t kBlockSize = 512;

// The commands whose count register carries nothing.
bool CountRegisterUnused(const std::uint8_t* current) {
  const std::uint8_t command = current[wire::kCommand];
  const std::uint8_t feature = current[wire::kFeatures];
  return command == wire::kIdentifyDevice ||
         (command == wire::kSmart &&
          (feature == wire::kSmartReadDataFeature || feature == wire::kSmartReadThresholdsFeature));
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

}  // namespace

int SenseKey(const std::uint8_t* sense, std::size_t length) {
  const Sense parsed = ParseSense(sense, length);
  return parsed.present ? parsed.key : -1;
}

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

bool ToPassThrough12(SatCommand* command) {
  std::uint8_t* cdb = command->cdb;
  if (cdb[0] != kAtaPassThrough16 || (cdb[1] & 0x01) != 0) return false;  // EXTEND
  const std::uint8_t sixteen[kCdbSize] = {cdb[0],  cdb[1],  cdb[2],  cdb[3], cdb[4],  cdb[5],
                                          cdb[6],  cdb[7],  cdb[8],  cdb[9], cdb[10], cdb[11],
                                          cdb[12], cdb[13], cdb[14], cdb[15]};
  std::memset(cdb, 0, kCdbSize);
  cdb[0] = kAtaPassThrough12;
  cdb[1] = sixteen[1];
  cdb[2] = sixteen[2];
  cdb[3] = sixteen[4];    // FEATURES
  cdb[4] = sixteen[6];    // COUNT
  cdb[5] = sixteen[8];    // LBA 0-7
  cdb[6] = sixteen[10];   // LBA 8-15
  cdb[7] = sixteen[12];   // LBA 16-23
  cdb[8] = sixteen[13];   // DEVICE
  cdb[9] = sixteen[14];   // COMMAND
  cdb[11] = sixteen[15];  // CONTROL
  command->cdb_length = kCdb12Size;
  return true;
}

bool RejectedAsInvalidCdb(const SgResult& result) {
  if (result.scsi_status != kScsiCheckCondition) return false;
  const Sense sense = ParseSense(result.sense, result.sense_length);
  return sense.present && !sense.deferred && !sense.has_ata_return &&
         sense.key == kSenseIllegalRequest &&
         (sense.asc == kAscInvalidOpcode || sense.asc == kAscInvalidField);
}

bool RefusalMayBeTheLength(const SgResult& result) {
  if (!RejectedAsInvalidCdb(result)) return false;
  const Sense sense = ParseSense(result.sense, result.sense_length);
  if (sense.asc != kAscInvalidField || !sense.has_cdb_pointer) return true;
  // The bytes of ATA PASS-THROUGH (16) that name the command: FEATURES
  // (15:8 and 7:0) and COMMAND.
  return sense.cdb_pointer != 3 && sense.cdb_pointer != 4 && sense.cdb_pointer != 14;
}

void RefuseCommand(std::uint8_t* block, std::uint32_t* bytes_returned) {
  wire::WriteStatusWithoutRegisters(block, wire::kStatusFailed, wire::kErrorAbrt);
  *bytes_returned = wire::kRequestHeaderSize;
}

void ClearDataArea(const SatCommand& command) {
  if (command.direction != Direction::kFromDevice) return;
  wire::MarkDataAreaUnanswered(command.data, command.data_length);
}

bool ApplySatResult(const SgResult& result, const SatCommand& command, std::uint8_t* block,
                    std::uint32_t* bytes_returned, std::uint32_t* error) {
  const Sense sense = ParseSense(result.sense, result.sense_length);

  // A request that did not complete, unless the drive's registers came back
  // all the same (some HBAs report DID_ERROR beside a valid ATA return).
  // The low bits of the driver status carry DRIVER_* errors; 0x08 only says
  // that sense data is present.
  const std::uint16_t driver_error = result.driver_status & 0x07;
  if (!sense.has_ata_return && (result.host_status != 0 || driver_error != 0)) {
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

  // Without the drive's registers, none of them but the Status and Error
  // written below come back: the ones the request carried there are not the
  // drive's answer (SMART RETURN STATUS answers in LBA Mid/High, and a
  // bridge that ignores CK_COND answers GOOD without them).
  if (sense.deferred) {  // NOLINT(bugprone-branch-clone): as the last case, but decided first
    // The sense reports an error of an earlier command; this one was not
    // carried out, and what its data area holds is not its data.
    wire::WriteStatusWithoutRegisters(block, wire::kStatusFailed, wire::kErrorAbrt);
  } else if (sense.has_ata_return &&
             (result.scsi_status == kScsiGood || result.scsi_status == kScsiCheckCondition)) {
    // The drive's own registers decide: ERR, and a device fault, fail.
    WriteReturnedRegisters(sense.ata_return, block);
    const wire::RequestHeaderView returned{block};
    if ((returned.status() & wire::kStatusDf) != 0) {
      wire::WriteReturnedStatus(
          block, static_cast<std::uint8_t>(returned.status() | wire::kStatusErr), returned.error());
    }
  } else if (result.scsi_status == kScsiGood) {
    wire::WriteStatusWithoutRegisters(block, wire::kStatusSucceeded, 0);
  } else {
    // CHECK CONDITION without the drive's registers, whatever its sense key
    // (a bridge may answer a failed command with NO SENSE and leave the data
    // of an earlier command in the data phase), or another SCSI status: the
    // command failed.
    wire::WriteStatusWithoutRegisters(block, wire::kStatusFailed, wire::kErrorAbrt);
  }
  return true;
}

}  // namespace orvane::platform::sat
