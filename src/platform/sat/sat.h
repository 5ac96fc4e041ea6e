// Translation of the pass-through request block into the SAT command ATA
// PASS-THROUGH (16) and of the SCSI result back into the block. Pure: no
// system call here, so every sense case is tested with real sense buffers.
// Shared by the backends that send SAT: Linux through SG_IO, and any other
// that reaches a drive only through a SCSI pass-through.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::platform::sat {

inline constexpr std::uint8_t kAtaPassThrough16 = 0x85;
inline constexpr std::uint8_t kAtaPassThrough12 = 0xA1;
inline constexpr std::size_t kCdbSize = 16;
inline constexpr std::size_t kCdb12Size = 12;
// Room for the ATA Status Return descriptor after other descriptors.
inline constexpr std::size_t kSenseBufferSize = 64;

enum class Direction { kNone, kFromDevice, kToDevice };

struct SatCommand {
  std::uint8_t cdb[kCdbSize] = {};
  std::uint8_t cdb_length = kCdbSize;
  Direction direction = Direction::kNone;
  std::uint8_t* data = nullptr;  // inside the request block
  std::uint32_t data_length = 0;
  std::uint32_t timeout_ms = 0;
};

// Builds the SAT command of a request block of `size` bytes. Returns false
// when the header does not describe a data area inside the block.
bool BuildSatCommand(std::uint8_t* block, std::uint32_t size, SatCommand* out);

// Rewrites the command as ATA PASS-THROUGH (12), for bridges that take no
// other. Returns false, leaving it as it was, for a 48-bit command, which
// that CDB cannot carry.
bool ToPassThrough12(SatCommand* command);

// Sets the data area of a data-in command to what it holds before any
// transfer (zeros after the missing-data mark of the request block), so
// that nothing a command leaves there is taken for the next one's data.
void ClearDataArea(const SatCommand& command);

// What the SG_IO request reported.
struct SgResult {
  std::uint8_t scsi_status = 0;     // the SCSI status byte (GOOD 0x00, CHECK CONDITION 0x02)
  std::uint16_t host_status = 0;    // DID_*
  std::uint16_t driver_status = 0;  // DRIVER_*
  std::int32_t resid = 0;
  const std::uint8_t* sense = nullptr;
  std::size_t sense_length = 0;
};

// Linux error codes reported when the request did not complete.
inline constexpr std::uint32_t kErrorTimedOut = 110;  // ETIMEDOUT
inline constexpr std::uint32_t kErrorIo = 5;          // EIO

// Whether the SCSI side refused the CDB itself (ILLEGAL REQUEST, INVALID
// COMMAND OPERATION CODE 20h or INVALID FIELD IN CDB 24h) without the
// drive's registers: the drive was not reached. A bridge that takes only
// ATA PASS-THROUGH (12) refuses the 16-byte CDB so; a disk that refuses
// IDENTIFY DEVICE so in every form is not an ATA device (no SAT layer
// before it). Other commands are refused so by SAT layers that do speak ATA
// (libata refuses TRUSTED RECEIVE without libata.allow_tpm with 24/00), so
// only IDENTIFY DEVICE decides that.
bool RejectedAsInvalidCdb(const SgResult& result);

// Whether such a refusal of the 16-byte CDB can be its length, so that the
// same command may be taken as ATA PASS-THROUGH (12): INVALID COMMAND
// OPERATION CODE, or INVALID FIELD IN CDB without a field pointer into the
// CDB or with one that names no byte the (12) form sends alike. A pointer
// at the ATA command (byte 14) or a feature byte (3, 4) names the command
// itself, which the (12) form carries unchanged (libata refuses TRUSTED
// RECEIVE without libata.allow_tpm so): no second try can succeed.
bool RefusalMayBeTheLength(const SgResult& result);

// The sense key of fixed (70h, 71h) or descriptor (72h, 73h) sense data,
// or -1 for none.
int SenseKey(const std::uint8_t* sense, std::size_t length);

// Fails a command that is not sent: Status ERR, Error ABRT, no data.
void RefuseCommand(std::uint8_t* block, std::uint32_t* bytes_returned);

// Writes the returned registers into the header of the block and the byte
// count into *bytes_returned. Returns false, with the error code in *error,
// when the request did not complete; true when the drive answered (its
// Status then says whether the command succeeded). The command succeeded
// only with SCSI status GOOD, or with CHECK CONDITION whose sense carries
// the drive's registers (the ATA Status Return descriptor, or fixed-format
// ATA information) without ERR or DF; CHECK CONDITION without them is a
// failed command (Status ERR, Error ABRT).
bool ApplySatResult(const SgResult& result, const SatCommand& command, std::uint8_t* block,
                    std::uint32_t* bytes_returned, std::uint32_t* error);

}  // namespace orvane::platform::sat
