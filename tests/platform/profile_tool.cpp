// The profile sequence through the POSIX layer, for the differential test
// against the Windows backend under Wine (tests/windows/profile_differential.sh).
#include "platform/posix/profile.h"
#include "platform/profile_sequence.h"

int main(int argc, char** argv) {
  return orvane::profile_sequence::Main(
      argc, argv, [](const char* path) { return orvane::platform::posix::OpenFileProfile(path); });
}
