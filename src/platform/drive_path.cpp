/*
 * Reads the signed 32-bit drive number out of a device path; the UTF-16 overload refuses anything
 * beyond ASCII, narrows the rest and leaves the parsing to the other one.
 */
#include "platform/drive_path.h"

#include <string>

namespace orvane::platform {

std::optional<std::int32_t> ParsePhysicalDrivePath(std::string_view path) {
  if (path.substr(0, kPhysicalDrivePrefix.size()) != kPhysicalDrivePrefix) {
    return std::nullopt;
  }
  std::string_view number = path.substr(kPhysicalDrivePrefix.size());
  bool negative = !number.empty() && number.front() == '-';
  if (negative) number.remove_prefix(1);
  // Ten digits are enough for 2147483648, the largest magnitude needed, and cannot overflow the
  // 64-bit sum; longer numbers fail even if zero-padded.
  if (number.empty() || number.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ParsePhysicalDrivePath(std::u16string_view path) {
  std::string narrow;
  narrow.reserve(path.size());
  for (char16_t c : path) {
    if (c > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  return ParsePhysicalDrivePath(std::string_view(narrow));
}

}  // namespace orvane::platform
