// One sequence of private-profile reads and writes over several sections, in
// units of work (one profile each, committed), that both builds run: the
// Windows backend under Wine and the POSIX layer. Each prints what every
// read gave, then a dump of every key of the sequence; the outputs and the
// files left must be equal. The sequence is fixed (a seeded generator), and
// it mixes the cases where the semantics could part: names in other case or
// with blanks around them, values with blanks, ';', quotes, an '=' or more
// than 49 characters, numbers in the forms the integer read takes, keys
// rewritten with the same value.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace orvane::profile_sequence {

using OpenProfile = std::function<std::unique_ptr<platform::Profile>(const char* path)>;

inline constexpr const char* kSections[] = {"S3Z9NB0K123456", "s3z9nb0k123456 ", "WD-WCC4N1234567",
                                            "  2J4720012345", "_AB__[x]",        "SERIAL 5",
                                            "\xC9T\x81\xFF",  "\xE9t\x81\xFF"};
inline constexpr const char* kKeys[] = {
    "startTime",      "STARTTIME",      " iniAvgErs ",
    "lifetime",       "percentage",     "ChangeDay",
    "WorkLoadOfDay0", "WorkLoadOfDay6", "iniTotalWorkLoad_PowerLossCount",
    "duration",       "TotalDayCnt",    "note"};
inline constexpr const char* kValues[] = {
    "0",
    "1",
    "-5",
    "12abc",
    "0x1F",
    "010",
    " 7 ",
    "63049365674",
    "4294967296",
    "93312000.000000",
    "a;b ; c",
    "\"quoted\"",
    "'x'",
    "\"half",
    "k=v",
    "",
    "0123456789abcdefghijABCDEFGHIJ0123456789abcdefghijABCDEFGHIJ0123456789"};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : state_(seed) {}
  std::uint32_t Next(std::uint32_t bound) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 8) % bound;
  }

 private:
  std::uint32_t state_;
};

template <typename T, std::size_t N>
constexpr std::uint32_t Count(const T (&)[N]) {
  return static_cast<std::uint32_t>(N);
}

// Reads every key of the sequence in every section, text and integer.
inline void Dump(const OpenProfile& open, const char* path, std::FILE* out) {
  auto profile = open(path);
  for (const char* section : kSections) {
    for (const char* key : kKeys) {
      char text[100];
      const std::uint32_t n = profile->ReadText(section, key, "<none>", text, sizeof text);
      std::fprintf(out, "dump [%s] %s = '%s' (%u) %d\n", section, key, text,
                   static_cast<unsigned>(n), static_cast<int>(profile->ReadInt(section, key, -99)));
    }
  }
  std::fprintf(out, "dump commit %d\n", profile->Commit() ? 1 : 0);
}

// Runs the sequence on the file at path, printing every result.
inline void Run(const OpenProfile& open, const char* path, std::FILE* out) {
  Generator random(20261218);
  for (int unit = 0; unit < 40; ++unit) {
    auto profile = open(path);
    const std::uint32_t operations = 1 + random.Next(30);
    for (std::uint32_t i = 0; i < operations; ++i) {
      const char* section = kSections[random.Next(Count(kSections))];
      const char* key = kKeys[random.Next(Count(kKeys))];
      switch (random.Next(3)) {
        case 0: {
          const char* value = kValues[random.Next(Count(kValues))];
          std::fprintf(out, "%d.%u write [%s] %s = '%s': %d\n", unit, i, section, key, value,
                       profile->WriteText(section, key, value) ? 1 : 0);
          break;
        }
        case 1: {
          char text[50];
          const std::uint32_t n = profile->ReadText(section, key, "0", text, sizeof text);
          std::fprintf(out, "%d.%u text [%s] %s: '%s' (%u)\n", unit, i, section, key, text,
                       static_cast<unsigned>(n));
          break;
        }
        default:
          std::fprintf(out, "%d.%u int [%s] %s: %d\n", unit, i, section, key,
                       static_cast<int>(profile->ReadInt(section, key, 0)));
          break;
      }
    }
    std::fprintf(out, "%d commit %d\n", unit, profile->Commit() ? 1 : 0);
  }
}

// N units of work on FILE, each reading [Drive 1] count and writing it back
// one higher: run by several processes at once, they must lose no update.
inline int Increment(const OpenProfile& open, const char* path, int n) {
  for (int i = 0; i < n; ++i) {
    auto profile = open(path);
    const std::int32_t count = profile->ReadInt("Drive 1", "count", 0);
    profile->WriteText("Drive 1", "count", std::to_string(count + 1).c_str());
    if (!profile->Commit()) return 1;
  }
  return 0;
}

// The tools' command line: "run FILE" runs the sequence on FILE (which
// should not exist), then dumps it; "dump FILE" dumps FILE; "increment FILE
// N" runs Increment.
inline int Main(int argc, char** argv, const OpenProfile& open) {
  if (argc == 4 && std::string(argv[1]) == "increment") {
    return Increment(open, argv[2], std::atoi(argv[3]));
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s run|dump FILE, or increment FILE N\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "run") {
    Run(open, argv[2], stdout);
  } else if (mode != "dump") {
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  Dump(open, argv[2], stdout);
  return 0;
}

}  // namespace orvane::profile_sequence
