/*
 * Converts between drive numbers and the names that stand for them, by plain text work that keeps
 * no state and touches no device. The readers check the form, then gather digits or letters in a
 * 64-bit integer and narrow it last, returning nothing for a name they reject. The UTF-16 reader
 * and the user's sd name reader only prepare the text and hand it to a stricter one.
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
  // Ten digits, leading zeros included, cannot overflow the 64-bit sum; a lone "-" ends here as
  // empty.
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
    // Checked before the cast, which could otherwise turn U+0131 into the digit '1'.
    if (c > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  return ParsePhysicalDrivePath(std::string_view(narrow));
}

std::optional<std::int32_t> ParseUserDrivePath(std::string_view name) {
  for (const std::string_view prefix : {"\\\\.\\", "//./"}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  constexpr std::string_view kWord = "physicaldrive";
  // Ensures at least one digit and keeps the indexing below in bounds.
  if (name.size() <= kWord.size() || name.size() > kWord.size() + 10) return std::nullopt;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    // Setting bit 0x20 lowers ASCII capitals: 'P' (0x50) becomes 'p' (0x70).
    if ((name[i] | 0x20) != kWord[i]) return std::nullopt;
  }
  std::int64_t index = 0;
  for (std::size_t i = kWord.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    index = index * 10 + (name[i] - '0');
  }
  if (index > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(index);
}

std::string SdDiskName(std::int32_t index) {
  if (index < 0) return {};
  std::string letters;
  std::int64_t i = index;
  do {
    letters.insert(letters.begin(), static_cast<char>('a' + i % 26));
    // No letter stands for zero, hence the minus one: 26 gives 'a', then 26 / 26 - 1 = 0 gives
    // another, "sdaa".
    i = i / 26 - 1;
  } while (i >= 0);
  return "sd" + letters;
}

std::optional<std::int32_t> SdDiskIndex(std::string_view name) {
  if (name.size() < 3 || name.size() > 8 || name.substr(0, 2) != "sd") return std::nullopt;
  std::uint64_t n = 0;
  for (std::size_t i = 2; i < name.size(); ++i) {
    if (name[i] < 'a' || name[i] > 'z') return std::nullopt;
    // Letters count from 1, so "aa" is 1 * 26 + 1 = 27, index 26.
    n = n * 26 + static_cast<std::uint64_t>(name[i] - 'a' + 1);
  }
  if (n - 1 > 0x7FFFFFFFull) return std::nullopt;
  return static_cast<std::int32_t>(n - 1);
}

std::optional<std::int32_t> ParseUserSdName(std::string_view name) {
  constexpr std::string_view kDev = "/dev/";
  if (name.substr(0, kDev.size()) == kDev) name.remove_prefix(kDev.size());
  // A partition such as "sdb1" is refused here for its digit.
  return SdDiskIndex(name);
}

}  // namespace orvane::platform
