// The ATA commands the library sends, as register values.
#pragma once

#include <cstdint>

namespace orvane::wire {

inline constexpr std::uint8_t kIdentifyDevice = 0xEC;
inline constexpr std::uint8_t kSmart = 0xB0;
inline constexpr std::uint8_t kSmartReadDataFeature = 0xD0;
inline constexpr std::uint8_t kSmartReadThresholdsFeature = 0xD1;
inline constexpr std::uint8_t kSmartReturnStatusFeature = 0xDA;
inline constexpr std::uint8_t kSmartSignatureMid = 0x4F;
inline constexpr std::uint8_t kSmartSignatureHigh = 0xC2;
// What SMART RETURN STATUS returns in LBA Mid/High when a threshold is
// exceeded (the signature 4Fh/C2h when none is).
inline constexpr std::uint8_t kSmartThresholdExceededMid = 0xF4;
inline constexpr std::uint8_t kSmartThresholdExceededHigh = 0x2C;
inline constexpr std::uint8_t kReadLogExt = 0x2F;
// Log addresses of READ LOG EXT: the General Purpose Log Directory and the
// Device Statistics log.
inline constexpr std::uint8_t kLogDirectory = 0x00;
inline constexpr std::uint8_t kLogDeviceStatistics = 0x04;
inline constexpr std::uint8_t kTrustedReceive = 0x5C;

}  // namespace orvane::wire
