// Little-endian and big-endian reads and writes of byte buffers. Pages and
// records are read through these, never by casting a pointer into a page.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::wire {

inline std::uint16_t ReadLe16(const std::uint8_t* p) {
  // Both bytes promote to int before the shift, so nothing is lost: 34h, 12h reads as 1234h.
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t ReadLe32(const std::uint8_t* p) {
  // Widened to unsigned first, since a top byte of 80h or more shifted by 24 would not fit a
  // signed int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t ReadLe64(const std::uint8_t* p) {
  // The upper half becomes 64 bits wide before the shift; shifting a 32-bit value by 32 is
  // undefined.
  return static_cast<std::uint64_t>(ReadLe32(p)) |
         (static_cast<std::uint64_t>(ReadLe32(p + 4)) << 32);
}

inline void WriteLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void WriteLe32(std::uint8_t* p, std::uint32_t v) {
  // Lowest byte first, whatever the host's byte order: 12345678h is stored as 78h, 56h, 34h, 12h.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void WriteLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint16_t ReadBe16(const std::uint8_t* p) {
  // The first byte is the high one: 02h, 03h reads as 0203h.
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t ReadBe32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

}  // namespace orvane::wire
