// No exception crosses an extern "C" export: the host may be C, Python or a
// Windows program, and an exception there terminates it. Every shim in
// src/api/ runs its body through one of these, which give the export's
// failure value when the body throws (memory ran out, a backend failed).
#pragma once

#include <cstddef>
#include <cstring>

namespace orvane::api {

// Returns body(), or failure when it throws.
template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// For an export without a result: what the body did before it threw stays.
template <typename Body>
void GuardedCall(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// For a text export: clears the library-owned buffer, lets body(buffer) fill
// it and returns it; when the body throws, the buffer holds the empty text.
template <std::size_t N, typename Body>
const char* GuardedText(char (&buffer)[N], Body&& body) noexcept {
  std::memset(buffer, 0, N);
  try {
    body(buffer);
  } catch (...) {
    std::memset(buffer, 0, N);
  }
  return buffer;
}

}  // namespace orvane::api
