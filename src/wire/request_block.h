// The pass-through request block: the platform's 40-byte ATA_PASS_THROUGH_EX
// header of a 32-bit process followed directly by the data area. The block is
// both the input and the output of one request. The layout is given as byte
// offsets so that every backend reads and writes it the same way; the Windows
// backend checks it against the platform's own structure.
#pragma once

#include <cstddef>
#include <cstdint>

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

// A read-only view of a request header, for the backends.
struct RequestHeaderView {
  const std::uint8_t* block;

  std::uint16_t ata_flags() const { return ReadLe16(block + kHeaderAtaFlags); }
  std::uint32_t data_transfer_length() const { return ReadLe32(block + kHeaderDataTransferLength); }
  std::uint32_t timeout_seconds() const { return ReadLe32(block + kHeaderTimeOutValue); }
  std::uint32_t data_buffer_offset() const { return ReadLe32(block + kHeaderDataBufferOffset); }
  const std::uint8_t* previous() const { return block + kHeaderPreviousTaskFile; }
  const std::uint8_t* current() const { return block + kHeaderCurrentTaskFile; }
};

}  // namespace orvane::wire
