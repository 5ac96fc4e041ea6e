// UTF-16 text of a Win32 call as the UTF-8 the rest of the library speaks.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace orvane::platform::windows_backend {

// The `length` UTF-16 units at `text` in UTF-8; empty when there are none
// or they cannot be converted.
inline std::string Utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

}  // namespace orvane::platform::windows_backend
