// A sequence of persistent-mode LifeTimeCalculate calls over several
// sections, run through Orvane.dll under Wine and through the POSIX build by
// tests/windows/lifetime_differential.sh: the figures printed and the files
// left (the keys that hold clock readings aside) must be the same, and each
// build must read the other's file to the same figures.
//
// A step may first set a key in the file, as a daily workload update or a
// hand would: "ChangeDay" 1 to ask for a recomputation, and "startTime" 1 so
// that the duration since the baseline is long whatever the clock says now.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvane::lifetime_sequence {

struct Record {
  std::int32_t lifetime, percentage, overlifetime;
};

struct Step {
  const char* section;
  const char* set_key;  // nullptr: nothing set
  const char* set_value;
  std::uint64_t erase_count;
  std::int32_t rating;
  std::uint64_t power_on_hours;
  std::int32_t mode;
};

inline constexpr Step kSteps[] = {
    {"LIFE-A", nullptr, nullptr, 1500, 3000, 100, 1},    // first run
    {"LIFE-A", nullptr, nullptr, 1600, 3000, 100, 1},    // stored figures
    {"LIFE-A", "startTime", "1", 1600, 3000, 100, 1},    // a long baseline, still stored
    {"LIFE-A", "ChangeDay", "1", 1600, 3000, 100, 1},    // recomputation: capped
    {"LIFE-A", nullptr, nullptr, 3500, 3000, 100, 1},    // worn past the rating
    {"LIFE-A", nullptr, nullptr, 1000, 3000, 100, 1},    // erase count back: baseline
    {"life-a", nullptr, nullptr, 1000, 3000, 100, 1},    // power-on path, any case
    {"LIFE-B", nullptr, nullptr, 31, 3000, 100, 1},      // first run above the threshold
    {"LIFE-B", "ChangeDay", "1", 31, 3000, 100, 1},      // power-on path
    {"LIFE-B", nullptr, nullptr, 31, 3000, 0, 1},        // power-on hours 0 count as 1
    {"LIFE-C", nullptr, nullptr, 3001, 3000, 100, 1},    // first run worn past the rating
    {"LIFE-D", nullptr, nullptr, 5, 0, 100, 7},          // no rating
    {"LIFE\r\n[E]", nullptr, nullptr, 0, 3000, 100, 1},  // control bytes in the name
    {"LIFE-A", nullptr, nullptr, 1500, 3000, 100, 0},    // stateless: no file
    {"LIFE-F", nullptr, nullptr, 2999, 3000, 100, 1},    // a new section at the end
};

// The sections the sequence leaves, as the file names them.
inline constexpr const char* kSections[] = {"LIFE-A", "LIFE-B",    "LIFE-C",
                                            "LIFE-D", "LIFE__[E]", "LIFE-F"};

// calculate(records, section, index, erase, rating, hours, mode) is
// LifeTimeCalculate; set(section, key, value) writes one key in a unit of
// work of its own.
//   run:  the steps, one line of figures each
//   read: ChangeDay 0 in every section, then the stored figures of each
template <class Calculate, class Set>
int Main(int argc, char** argv, Calculate calculate, Set set) {
  if (argc != 2 || (std::strcmp(argv[1], "run") != 0 && std::strcmp(argv[1], "read") != 0)) {
    std::printf("usage: %s run|read (in the folder of ./Workload.ini)\n", argv[0]);
    return 64;
  }
  Record records[2];
  if (std::strcmp(argv[1], "run") == 0) {
    int n = 0;
    for (const Step& s : kSteps) {
      if (s.set_key != nullptr) set(s.section, s.set_key, s.set_value);
      records[1] = {-1, -1, 9};
      calculate(records, s.section, 1, s.erase_count, s.rating, s.power_on_hours, s.mode);
      std::printf("step %d: %d %d %d\n", ++n, static_cast<int>(records[1].lifetime),
                  static_cast<int>(records[1].percentage),
                  static_cast<int>(records[1].overlifetime));
    }
    return 0;
  }
  for (const char* section : kSections) {
    set(section, "ChangeDay", "0");
    records[0] = {-1, -1, 9};
    calculate(records, section, 0, 100, 3000, 100, 1);
    std::printf("read %s: %d %d %d\n", section, static_cast<int>(records[0].lifetime),
                static_cast<int>(records[0].percentage), static_cast<int>(records[0].overlifetime));
  }
  return 0;
}

}  // namespace orvane::lifetime_sequence
