// The ATA commands the library sends, as register values.
#pragma once

#include <cstdint>

namespace orvane::wire {

inline constexpr std::uint8_t kIdentifyDevice = 0xEC;
inline constexpr std::uint8_t kSmart = 0xB0;
inline constexpr std::uint8_t kSmartReadDataFeature = 0xD0;
inline constexpr std::uint8_t kSmartSignatureMid = 0x4F;
inline constexpr std::uint8_t kSmartSignatureHigh = 0xC2;
inline constexpr std::uint8_t kReadLogExt = 0x2F;
inline constexpr std::uint8_t kTrustedReceive = 0x5C;

}  // namespace orvane::wire
