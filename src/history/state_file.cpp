/*
 * Each typed access to the section becomes one exchange with the profile. Stamps and quantities
 * are fetched as text and parsed here, while 32-bit integers use the profile's own integer read.
 * The typed writes format their value first and pass through Write. No value is held between
 * calls, so a read asks the profile again.
 */
#include "history/state_file.h"

#include "text/number_text.h"

namespace orvane::history {

std::int32_t StateSection::ReadInt(const std::string& key) {
  return profile_.ReadInt(section_.c_str(), key.c_str(), 0);
}

// The "0" default makes a missing key parse as zero, so ReadStamp and ReadQuantity cannot tell it
// from a stored 0; ReadStored can.
std::string StateSection::ReadText(const std::string& key) {
  char buffer[kTextReadSize] = {};
  profile_.ReadText(section_.c_str(), key.c_str(), "0", buffer, sizeof buffer);
  buffer[sizeof buffer - 1] = '\0';  // whatever the profile did
  return std::string(buffer);
}

std::optional<std::string> StateSection::ReadStored(const std::string& key) {
  // "\n", which no stored value holds, stands for a missing key.
  char buffer[64] = {};
  profile_.ReadText(section_.c_str(), key.c_str(), "\n", buffer, sizeof buffer);
  buffer[sizeof buffer - 1] = '\0';
  if (std::string(buffer) == "\n") return std::nullopt;
  return std::string(buffer);
}

std::int64_t StateSection::ReadStamp(const std::string& key) {
  return text::ParseInt64(ReadText(key));
}

double StateSection::ReadQuantity(const std::string& key) {
  return text::ParseDouble(ReadText(key));
}

void StateSection::Write(const std::string& key, const std::string& text) {
  profile_.WriteText(section_.c_str(), key.c_str(), text.c_str());
}

void StateSection::WriteInt(const std::string& key, std::int32_t value) {
  Write(key, text::FormatInt(value));
}
void StateSection::WriteStamp(const std::string& key, std::int64_t value) {
  Write(key, text::FormatStamp(value));
}
// Fractions do not survive the round trip: 2.75 is stored as 3.
void StateSection::WriteQuantity(const std::string& key, double value) {
  Write(key, text::FormatWhole(value));
}
void StateSection::WriteSixDecimals(const std::string& key, double value) {
  Write(key, text::FormatSixDecimals(value));
}

}  // namespace orvane::history
