// The helper program of the process tests of the private-profile layer
// (profile_process_test.cpp), linking the core library and the POSIX layer:
//
//   profile_updater increment FILE SECTION N
//       N units of work, each reading the key "count" of SECTION and writing
//       it back one higher.
//   profile_updater loop FILE
//       units of work without end, each writing one generation number (the
//       last one plus one) to every key of kLoopSections sections, as a
//       history update writes its keys; killed by the test.
//   profile_updater readonly FILE
//       one unit of work reading [S] k and writing it; prints
//       "read=R write=W commit=C".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/profile.h"
#include "platform/profile_process.h"

using orvane::platform::posix::OpenFileProfile;
namespace process = orvane::profile_process;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const char* path = argv[2];
  if (mode == "increment" && argc == 5) {
    const int n = std::atoi(argv[4]);
    for (int i = 0; i < n; ++i) {
      auto profile = OpenFileProfile(path);
      const int count = profile->ReadInt(argv[3], "count", 0);
      profile->WriteText(argv[3], "count", std::to_string(count + 1).c_str());
      if (!profile->Commit()) return 1;
    }
    return 0;
  }
  if (mode == "loop") {
    for (;;) {
      auto profile = OpenFileProfile(path);
      const std::string generation = std::to_string(
          profile->ReadInt(process::SectionName(0).c_str(), process::KeyName(0).c_str(), 0) + 1);
      for (int s = 0; s < process::kLoopSections; ++s) {
        for (int k = 0; k < process::kLoopKeys; ++k) {
          profile->WriteText(process::SectionName(s).c_str(), process::KeyName(k).c_str(),
                             generation.c_str());
        }
      }
      if (!profile->Commit()) return 1;
    }
  }
  if (mode == "readonly") {
    auto profile = OpenFileProfile(path);
    const int read = profile->ReadInt("S", "k", -1);
    const bool write = profile->WriteText("S", "k", "2");
    const bool commit = profile->Commit();
    std::printf("read=%d write=%d commit=%d\n", read, write ? 1 : 0, commit ? 1 : 0);
    return 0;
  }
  return 2;
}
