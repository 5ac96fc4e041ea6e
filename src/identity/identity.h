// Drive enumeration and identity: which drives are supported, and what
// identifies them. Every query reads the drive afresh; nothing is cached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ata/pages.h"
#include "ata/transport.h"
#include "platform/platform.h"

namespace orvane::identity {

using ata::DriveIndex;

// Drives are looked for at indices 0 to 9.
inline constexpr int kMaxDrives = 10;

// Buffer sizes of the texts, terminating zero included.
inline constexpr std::size_t kModelNameSize = 41;
inline constexpr std::size_t kSerialNumberSize = 21;
inline constexpr std::size_t kFirmwareRevisionSize = ata::kFirmwareRevisionTextSize;
inline constexpr std::size_t kSmartVersionSize = ata::kSmartVersionTextSize;
inline constexpr std::size_t kCapacityTextSize = 64;

// The library's rule of a supported drive: its firmware revision text
// contains "SF" (case-sensitive).
bool IsSupportedFirmware(const char* firmware);

// Stores, in ascending order from list[0], the index of each drive among 0
// to 9 whose firmware revision text contains "SF" (case-sensitive), and
// returns how many. list must hold 10 elements; the ones after the last
// drive found are not written.
std::int32_t ListSupportedDrives(platform::Platform& platform, std::int32_t* list);

enum class IdentityText { kModelName, kSerialNumber, kFirmwareRevision };

// Writes the text of an IDENTIFY field into out (the field's buffer size,
// zero-filled by the caller). On failure out is left as it was.
void ReadIdentityText(platform::Platform& platform, DriveIndex drive, IdentityText field,
                      char* out);

// The capacity in bytes: the 48-bit sector count when word 83 says 48-bit
// addressing is supported, else the 28-bit one, times 512. 0 on failure.
std::uint64_t ReadCapacityBytes(platform::Platform& platform, DriveIndex drive);

// "238.47 GB": whole MB below 1024 MB, GB below 1048576 MB, else TB, with
// two decimals rounded as the C library rounds (an exact tie to even).
// out holds kCapacityTextSize bytes.
void FormatCapacity(std::uint64_t bytes, char* out);

// Writes the drive's SMART version text into out; on failure out is left as
// it was.
void ReadSmartVersion(platform::Platform& platform, DriveIndex drive, char* out);

}  // namespace orvane::identity
