// The pass-through request block: the platform's 40-byte ATA_PASS_THROUGH_EX
// header of a 32-bit process followed directly by the data area. The block is
// both the input and the output of one request. The layout is given as byte
// offsets so that every backend reads and writes it the same way; the Windows
// backend checks it against the platform's own structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "wire/bytes.h"
#include "wire/task_file.h"

namespace orvane::wire {

inline constexpr std::uint32_t kRequestHeaderSize = 40;

// Header field offsets.
inline constexpr std::size_t kHeaderLength = 0;              // u16
inline constexpr std::size_t kHeaderAtaFlags = 2;            // u16
inline constexpr std::size_t kHeaderPathId = 4;              // u8
inline constexpr std::size_t kHeaderTargetId = 5;            // u8
inline constexpr std::size_t kHeaderLun = 6;                 // u8
inline constexpr std::size_t kHeaderDataTransferLength = 8;  // u32
inline constexpr std::size_t kHeaderTimeOutValue = 12;       // u32, seconds
inline constexpr std::size_t kHeaderDataBufferOffset = 20;   // u32 on Win32
inline constexpr std::size_t kHeaderPreviousTaskFile = 24;   // 8 bytes
inline constexpr std::size_t kHeaderCurrentTaskFile = 32;    // 8 bytes

// Pass-through flags (the Windows values).
inline constexpr std::uint16_t kAtaFlagsDrdyRequired = 0x01;
inline constexpr std::uint16_t kAtaFlagsDataIn = 0x02;
inline constexpr std::uint16_t kAtaFlagsDataOut = 0x04;
inline constexpr std::uint16_t kAtaFlags48BitCommand = 0x08;
inline constexpr std::uint16_t kAtaFlagsUseDma = 0x10;

// Placed in the first data byte of a data-in request: if it is still there,
// with zeros after it, the drive sent nothing.
inline constexpr std::uint8_t kMissingDataSentinel = 0xCF;

// Writes the header of a request into block: its own length, the flags, the
// transfer length, the time-out, the data area directly after the header,
// and registers 0 to 6 of both task files. The path fields and the reserved
// register bytes are left as they are (zeros in a new block).
inline void WriteRequestHeader(std::uint8_t* block, std::uint16_t ata_flags,
                               std::uint32_t data_transfer_length, std::uint32_t timeout_seconds,
                               const AtaTaskFile& current, const AtaTaskFile& previous) {
  WriteLe16(block + kHeaderLength, static_cast<std::uint16_t>(kRequestHeaderSize));
  WriteLe16(block + kHeaderAtaFlags, ata_flags);
  WriteLe32(block + kHeaderDataTransferLength, data_transfer_length);
  WriteLe32(block + kHeaderTimeOutValue, timeout_seconds);
  WriteLe32(block + kHeaderDataBufferOffset, kRequestHeaderSize);
  std::memcpy(block + kHeaderPreviousTaskFile, previous.bytes, kTaskFileRegisters);
  std::memcpy(block + kHeaderCurrentTaskFile, current.bytes, kTaskFileRegisters);
}

// Reads registers 0 to 6 of both task files of a block back.
inline void ReadTaskFiles(const std::uint8_t* block, AtaTaskFile* current, AtaTaskFile* previous) {
  std::memcpy(current->bytes, block + kHeaderCurrentTaskFile, kTaskFileRegisters);
  std::memcpy(previous->bytes, block + kHeaderPreviousTaskFile, kTaskFileRegisters);
}

// Writes the Status and Error registers a backend returns for a command.
inline void WriteReturnedStatus(std::uint8_t* block, std::uint8_t status, std::uint8_t error) {
  block[kHeaderCurrentTaskFile + kStatus] = status;
  block[kHeaderCurrentTaskFile + kError] = error;
}

// Writes the Status and Error a backend returns for a command whose other
// registers did not come back, and clears those (Count, LBA, Device of both
// task files): what the request carried there is not the drive's answer.
inline void WriteStatusWithoutRegisters(std::uint8_t* block, std::uint8_t status,
                                        std::uint8_t error) {
  for (const std::size_t file : {kHeaderCurrentTaskFile, kHeaderPreviousTaskFile}) {
    for (const int r : {kCount, kLbaLow, kLbaMid, kLbaHigh, kDevice}) block[file + r] = 0;
  }
  WriteReturnedStatus(block, status, error);
}

// Sets the data area of a data-in request to what it holds until the drive
// answers: the sentinel, then zeros.
inline void MarkDataAreaUnanswered(std::uint8_t* area, std::uint32_t length) {
  if (length == 0) return;
  std::memset(area, 0, length);
  area[0] = kMissingDataSentinel;
}

// Whether a data area of length >= 1 still holds only that: the drive sent
// nothing.
inline bool DataAreaUnanswered(const std::uint8_t* area, std::uint32_t length) {
  if (area[0] != kMissingDataSentinel) return false;
  for (std::uint32_t i = 1; i < length; ++i) {
    if (area[i] != 0) return false;
  }
  return true;
}

// A read-only view of a request header, for the backends.
struct RequestHeaderView {
  const std::uint8_t* block;

  std::uint16_t length() const { return ReadLe16(block + kHeaderLength); }
  std::uint16_t ata_flags() const { return ReadLe16(block + kHeaderAtaFlags); }
  std::uint8_t path_id() const { return block[kHeaderPathId]; }
  std::uint8_t target_id() const { return block[kHeaderTargetId]; }
  std::uint8_t lun() const { return block[kHeaderLun]; }
  std::uint32_t data_transfer_length() const { return ReadLe32(block + kHeaderDataTransferLength); }
  std::uint32_t timeout_seconds() const { return ReadLe32(block + kHeaderTimeOutValue); }
  std::uint32_t data_buffer_offset() const { return ReadLe32(block + kHeaderDataBufferOffset); }
  const std::uint8_t* previous() const { return block + kHeaderPreviousTaskFile; }
  const std::uint8_t* current() const { return block + kHeaderCurrentTaskFile; }
  // The opcode before the request is delivered, Status and Error after it.
  std::uint8_t command() const { return current()[kCommand]; }
  std::uint8_t status() const { return current()[kStatus]; }
  std::uint8_t error() const { return current()[kError]; }
};

}  // namespace orvane::wire
