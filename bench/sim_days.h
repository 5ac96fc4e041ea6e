// What the benchmarks over the sim backend share: a built page as the bytes
// of a virtual drive, and the days of the sim's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "vdrive/page_builder.h"

namespace orvane::bench {

inline std::vector<std::uint8_t> Bytes(const vdrive::Page& page) {
  return std::vector<std::uint8_t>(page.begin(), page.end());
}

// The local time of the day `days` after 1 January 2027, at noon.
inline platform::LocalTime DayAfterNewYear(int days) {
  using namespace std::chrono;
  const year_month_day date{sys_days{2027y / January / 1} + std::chrono::days{days}};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          12,
          0,
          0};
}

}  // namespace orvane::bench
