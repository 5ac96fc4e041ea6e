// What the process tests and their helper program agree on.
#pragma once

#include <string>

namespace orvane::profile_process {

// The loop writes one generation number to every key of these sections: as
// many keys as a drive's section holds.
inline constexpr int kLoopSections = 6;
inline constexpr int kLoopKeys = 58;

inline std::string SectionName(int s) { return "SERIAL" + std::to_string(s); }
inline std::string KeyName(int k) { return "key" + std::to_string(k); }

}  // namespace orvane::profile_process
