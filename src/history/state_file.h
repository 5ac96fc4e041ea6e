// One section of the workload state file "./Workload.ini", read and written
// one key at a time through the call's profile, in the value formats of the
// file: "%d" for 32-bit integers, "%llu" for clock stamps, "%.0f" for
// quantities and "%f" for the lifetime duration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace orvane::history {

// The file's name, and the path the history exports open: resolved against
// the current directory at each open.
inline constexpr const char* kStateFileName = "Workload.ini";
inline constexpr const char* kStateFilePath = "./Workload.ini";

// Text reads take at most 49 characters, and read "0" for a missing key.
inline constexpr std::uint32_t kTextReadSize = 50;

class StateSection {
 public:
  StateSection(platform::Profile& profile, std::string section)
      : profile_(profile), section_(std::move(section)) {}

  // Integer read: the leading integer of the value, 0 when missing.
  std::int32_t ReadInt(const std::string& key);
  // Text reads of a clock stamp (_atoi64) and of a quantity (atof).
  std::int64_t ReadStamp(const std::string& key);
  double ReadQuantity(const std::string& key);

  // Writes; a failed write is not reported and leaves the old value.
  void WriteInt(const std::string& key, std::int32_t value);
  void WriteStamp(const std::string& key, std::int64_t value);
  void WriteQuantity(const std::string& key, double value);
  void WriteSixDecimals(const std::string& key, double value);

  // The value of a key as it is stored; nullopt when the key is missing.
  std::optional<std::string> ReadStored(const std::string& key);

  const std::string& name() const { return section_; }

 private:
  std::string ReadText(const std::string& key);
  void Write(const std::string& key, const std::string& text);

  platform::Profile& profile_;
  std::string section_;
};

}  // namespace orvane::history
