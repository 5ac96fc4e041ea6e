// The eight ATA register bytes of one command, in the register order of the
// pass-through request. A command carries a current task file (a 28-bit
// command, or the low-order bytes of a 48-bit one) and a previous one (the
// high-order bytes of a 48-bit command).
#pragma once

#include <cstdint>

namespace orvane::wire {

struct AtaTaskFile {
  // Byte 0 is Features when sent and Error when returned; byte 6 is Command
  // when sent and Status when returned; byte 7 is reserved.
  std::uint8_t bytes[8] = {};
};
static_assert(sizeof(AtaTaskFile) == 8);

enum AtaRegister : int {
  kFeatures = 0,
  kError = 0,
  kCount = 1,
  kLbaLow = 2,
  kLbaMid = 3,
  kLbaHigh = 4,
  kDevice = 5,
  kCommand = 6,
  kStatus = 6,
  kReserved = 7,
};

// The registers a command sends and receives: all but the reserved byte.
inline constexpr int kTaskFileRegisters = 7;

// ATA Status register bits.
inline constexpr std::uint8_t kStatusErr = 0x01;
inline constexpr std::uint8_t kStatusDrq = 0x08;
inline constexpr std::uint8_t kStatusDsc = 0x10;
inline constexpr std::uint8_t kStatusDf = 0x20;
inline constexpr std::uint8_t kStatusDrdy = 0x40;
inline constexpr std::uint8_t kStatusBsy = 0x80;
// The Status a backend writes when the drive's own registers do not come
// back: DRDY and DSC for a command that succeeded, with ERR for one that
// failed.
inline constexpr std::uint8_t kStatusSucceeded = kStatusDrdy | kStatusDsc;    // 0x50
inline constexpr std::uint8_t kStatusFailed = kStatusSucceeded | kStatusErr;  // 0x51
// ATA Error register: the command was aborted.
inline constexpr std::uint8_t kErrorAbrt = 0x04;

}  // namespace orvane::wire
