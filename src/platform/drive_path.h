// The device path of a physical drive, "\\.\PhysicalDriveN", as the
// transport formats it, and its reading by the backends that do not open
// such paths themselves; the names users give drives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

inline constexpr std::string_view kPhysicalDrivePrefix = "\\\\.\\PhysicalDrive";

// The drive number of a path "\\.\PhysicalDriveN" (N in signed decimal, as the
// transport writes it), or nothing when the path is not of that form or N does
// not fit 32 bits.
std::optional<std::int32_t> ParsePhysicalDrivePath(std::string_view path);
std::optional<std::int32_t> ParsePhysicalDrivePath(std::u16string_view path);

// A user's name of a physical drive as Windows reads it: "\\.\PhysicalDrive1",
// "//./PhysicalDrive1" or "PhysicalDrive1", in any case, N of at most 10
// decimal digits that fits 32 bits; else nothing.
std::optional<std::int32_t> ParseUserDrivePath(std::string_view name);

// The sd disk names of Linux: "sda" for drive index 0, "sdz" 25, "sdaa" 26
// (empty for a negative index), and back (nothing for any other name).
std::string SdDiskName(std::int32_t index);
std::optional<std::int32_t> SdDiskIndex(std::string_view name);
// A user's name of an sd disk as Linux reads it: "/dev/sdb" or "sdb" (drive
// 1); else nothing.
std::optional<std::int32_t> ParseUserSdName(std::string_view name);

}  // namespace orvane::platform
