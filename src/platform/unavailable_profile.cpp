// The profile of a platform that keeps no state file.
#include "platform/platform.h"

namespace orvane::platform {
namespace {

class NoProfile final : public Profile {
 public:
  std::int32_t ReadInt(const char*, const char*, std::int32_t default_value) override {
    return default_value;
  }
  std::uint32_t ReadText(const char*, const char*, const char* default_text, char* buffer,
                         std::uint32_t size) override {
    // Stops one short of size to leave room for the terminator, which the result does not count:
    // "abc" with size 3 stores "ab" and returns 2.
    std::uint32_t n = 0;
    while (n + 1 < size && default_text[n] != '\0') {
      buffer[n] = default_text[n];
      ++n;
    }
    buffer[n] = '\0';
    return n;
  }
  // Refusing, here and in Commit, lets the caller see that nothing was kept.
  bool WriteText(const char*, const char*, const char*) override { return false; }
  bool Commit() override { return false; }
};
}  // namespace

std::unique_ptr<Profile> UnavailableProfile() { return std::make_unique<NoProfile>(); }

}  // namespace orvane::platform
