// The profile sequence through the Windows backend (the Win32 API), for the
// differential test against the POSIX layer (profile_differential.sh).
#include "platform/profile_sequence.h"
#include "platform/windows/windows_platform.h"

int main(int argc, char** argv) {
  orvane::platform::windows_backend::WindowsPlatform windows;
  return orvane::profile_sequence::Main(
      argc, argv, [&](const char* path) { return windows.OpenProfile(path); });
}
