// The device path of a physical drive, "\\.\PhysicalDriveN", as the
// transport formats it, and its reading by the backends that do not open
// such paths themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::platform {

inline constexpr std::string_view kPhysicalDrivePrefix = "\\\\.\\PhysicalDrive";

// The drive number of a path "\\.\PhysicalDriveN" (N in signed decimal, as the
// transport writes it), or nothing when the path is not of that form or N does
// not fit 32 bits.
std::optional<std::int32_t> ParsePhysicalDrivePath(std::string_view path);
std::optional<std::int32_t> ParsePhysicalDrivePath(std::u16string_view path);

}  // namespace orvane::platform
