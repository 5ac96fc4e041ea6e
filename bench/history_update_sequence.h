// The private-profile operations of one history update, and history files of
// many drives to run them on: shared by the POSIX benchmark
// (profile_bench.cpp) and the one of the Windows backend under Wine
// (profile_wine_bench.cpp), so that their figures compare.
//
// The update is a persistent lifetime estimate after a daily workload update
// on a new day, with the hour of the power-loss history: 58 operations, 28
// reads and 30 writes, every write a changed value.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace orvane::bench {

// Every key a drive's section holds once all three histories have run.
inline constexpr const char* kSectionKeys[] = {"currTime",
                                               "curAvgErs",
                                               "startTime",
                                               "iniAvgErs",
                                               "lifetime",
                                               "percentage",
                                               "overlifetime",
                                               "duration",
                                               "incAvgErs",
                                               "ChangeDay",
                                               "curTodayTime",
                                               "startTodayTime",
                                               "iniTotalWorkLoad",
                                               "iniTodayWorkLoad",
                                               "iniYear",
                                               "iniMonth",
                                               "iniDay",
                                               "lastYear",
                                               "lastMonth",
                                               "lastDay",
                                               "WorkLoadOfDay0",
                                               "WorkLoadOfDay1",
                                               "WorkLoadOfDay2",
                                               "WorkLoadOfDay3",
                                               "WorkLoadOfDay4",
                                               "WorkLoadOfDay5",
                                               "WorkLoadOfDay6",
                                               "TotalDayCnt",
                                               "DifDayCnt",
                                               "TodayWorkLoad",
                                               "DailyWorkLoad",
                                               "TotalWorkLoad",
                                               "DailyWorkLoadComp",
                                               "WeekWorkLoad",
                                               "curTodayTime_PowerLossCount",
                                               "startTodayTime_PowerLossCount",
                                               "iniTotalWorkLoad_PowerLossCount",
                                               "iniTodayWorkLoad_PowerLossCount",
                                               "iniYear_PowerLossCount",
                                               "iniMonth_PowerLossCount",
                                               "iniDay_PowerLossCount",
                                               "iniHour_PowerLossCount",
                                               "lastYear_PowerLossCount",
                                               "lastMonth_PowerLossCount",
                                               "lastDay_PowerLossCount",
                                               "lastHour_PowerLossCount",
                                               "WorkLoadOfDay_PowerLossCount0",
                                               "WorkLoadOfDay_PowerLossCount1",
                                               "WorkLoadOfDay_PowerLossCount2",
                                               "WorkLoadOfDay_PowerLossCount3",
                                               "WorkLoadOfDay_PowerLossCount4",
                                               "WorkLoadOfDay_PowerLossCount5",
                                               "WorkLoadOfDay_PowerLossCount6",
                                               "TotalDayCnt_PowerLossCount",
                                               "DifDayCnt_PowerLossCount",
                                               "TodayWorkLoad_PowerLossCount",
                                               "DailyWorkLoad_PowerLossCount",
                                               "TotalWorkLoad_PowerLossCount",
                                               "DailyWorkLoadComp_PowerLossCount",
                                               "WeekWorkLoad_PowerLossCount",
                                               "ChangeDay_PowerLossCount",
                                               "iniHourWorkLoad_PowerLossCount",
                                               "HourWorkLoad_PowerLossCount"};

// The section of drive n: a serial number text.
inline std::string DriveSection(int n) {
  // Eight fixed characters, n padded to six digits and a closing X: n = 100 gives S3Z9NB0K000100X.
  // A wider n only lengthens the name; the longest int, 11 characters with its sign, makes 20
  // characters, so 32 bytes are enough. HistoryFile and the benchmarks both take names from here,
  // so a lookup of DriveSection(drives - 1) finds the last section written.
  char name[32];
  std::snprintf(name, sizeof name, "S3Z9NB0K%06dX", n);
  return name;
}

// A history file of `drives` full sections, as the builds write it.
inline std::string HistoryFile(int drives) {
  // The text depends on `drives` alone, so both benchmarks start from identical bytes for a given
  // size. With 0 drives it is empty and there is no section to look up.
  std::string text;
  for (int d = 0; d < drives; ++d) {
    // The line ends are spelled out as CR LF, so the text has to be written in binary mode, as the
    // callers do. A text-mode stream on Windows would expand each LF once more and change the
    // file's bytes and size.
    text += "[" + DriveSection(d) + "]\r\n";
    // Restarts for every drive, so a key has the same offset in each section and its values differ
    // between drives only by d.
    int i = 0;
    for (const char* key : kSectionKeys) {
      text += key;
      // The LL constant makes the sum 64-bit, which it needs because the values do not fit in 32
      // bits. For drive 100 the third key, startTime, has i = 2 and gets 63049365674 + 1954 + 100
      // = 63049367728. Each value has 11 digits, so all sections have the same length.
      text += "=" + std::to_string(63049365674LL + 977 * i++ + d) + "\r\n";
    }
  }
  return text;
}

// Selects the profile call for a step. The two reads differ in their result: kInt takes the number
// ReadInt parses, kText has the value's text copied into a buffer.
enum class Op { kInt, kText, kWrite };
// A step carries no value to write, because RunHistoryUpdate derives it from the step's position
// and the round. The keys are string literals, so the pointers stay valid for the whole run.
struct Step {
  Op op;
  const char* key;
};

// Order and repetition are part of the workload. iniTotalWorkLoad is read twice and ChangeDay is
// written twice, then read back by the estimate, so merging such steps would time a different
// update. Moving a step also changes the number it writes, since that comes from its index. Keys
// should also be in kSectionKeys, or a read would time the fallback to its default instead of a
// stored value.
inline constexpr Step kHistoryUpdate[] = {
    // The daily workload update: its start, then a pass that finds a new day.
    {Op::kWrite, "curTodayTime"},
    {Op::kText, "startTodayTime"},
    {Op::kText, "iniTotalWorkLoad"},
    {Op::kWrite, "ChangeDay"},
    {Op::kInt, "iniYear"},
    {Op::kInt, "iniMonth"},
    {Op::kInt, "iniDay"},
    {Op::kInt, "lastYear"},
    {Op::kInt, "lastMonth"},
    {Op::kInt, "lastDay"},
    {Op::kText, "WorkLoadOfDay0"},
    {Op::kText, "WorkLoadOfDay1"},
    {Op::kText, "WorkLoadOfDay2"},
    {Op::kText, "WorkLoadOfDay3"},
    {Op::kText, "WorkLoadOfDay4"},
    {Op::kText, "WorkLoadOfDay5"},
    {Op::kText, "WorkLoadOfDay6"},
    {Op::kText, "iniTodayWorkLoad"},
    {Op::kText, "iniTotalWorkLoad"},
    {Op::kInt, "TotalDayCnt"},
    {Op::kInt, "DifDayCnt"},
    {Op::kWrite, "ChangeDay"},
    {Op::kWrite, "iniTodayWorkLoad"},
    {Op::kWrite, "lastYear"},
    {Op::kWrite, "lastMonth"},
    {Op::kWrite, "lastDay"},
    {Op::kWrite, "TotalDayCnt"},
    {Op::kWrite, "DifDayCnt"},
    {Op::kWrite, "TodayWorkLoad"},
    {Op::kWrite, "DailyWorkLoad"},
    {Op::kWrite, "TotalWorkLoad"},
    {Op::kWrite, "DailyWorkLoadComp"},
    {Op::kWrite, "WeekWorkLoad"},
    {Op::kWrite, "WorkLoadOfDay0"},
    {Op::kWrite, "WorkLoadOfDay1"},
    {Op::kWrite, "WorkLoadOfDay2"},
    {Op::kWrite, "WorkLoadOfDay3"},
    {Op::kWrite, "WorkLoadOfDay4"},
    {Op::kWrite, "WorkLoadOfDay5"},
    {Op::kWrite, "WorkLoadOfDay6"},
    // The persistent lifetime estimate, recomputing.
    {Op::kWrite, "currTime"},
    {Op::kWrite, "curAvgErs"},
    {Op::kText, "startTime"},
    {Op::kInt, "ChangeDay"},
    {Op::kWrite, "duration"},
    {Op::kInt, "iniAvgErs"},
    {Op::kWrite, "incAvgErs"},
    {Op::kWrite, "lifetime"},
    {Op::kWrite, "percentage"},
    {Op::kWrite, "overlifetime"},
    // The hour of the power-loss history.
    {Op::kInt, "lastHour_PowerLossCount"},
    {Op::kInt, "lastYear_PowerLossCount"},
    {Op::kInt, "lastMonth_PowerLossCount"},
    {Op::kInt, "lastDay_PowerLossCount"},
    {Op::kText, "iniHourWorkLoad_PowerLossCount"},
    {Op::kWrite, "iniHourWorkLoad_PowerLossCount"},
    {Op::kWrite, "lastHour_PowerLossCount"},
    {Op::kWrite, "HourWorkLoad_PowerLossCount"},
};
// Ties the table to the count that the benchmarks' descriptions quote: adding or dropping a step
// stops the build until the number here is changed too. The count also has to stay at 100 or
// below, because RunHistoryUpdate leaves two decimal digits for the step's index.
static_assert(sizeof kHistoryUpdate / sizeof kHistoryUpdate[0] == 58);

// Runs the 58 operations on one profile; `round` makes every write change
// its value. Returns a checksum of what was read, so nothing is left out.
inline std::int64_t RunHistoryUpdate(platform::Profile& profile, const char* section,
                                     std::int64_t round) {
  // Nothing here commits the profile. The caller does that after the call, which keeps opening,
  // updating and committing visible in its timed loop.
  std::int64_t sum = 0;
  // Shared by all text reads, each overwriting the last. The 11-digit values of HistoryFile fit
  // with room to spare.
  char text[50];
  int i = 0;
  for (const Step& step : kHistoryUpdate) {
    switch (step.op) {
      case Op::kInt:
        sum += profile.ReadInt(section, step.key, 0);
        break;
      case Op::kText:
        // Adds the number ReadText returns, not the characters it puts in `text`.
        sum += profile.ReadText(section, step.key, "0", text, sizeof text);
        break;
      case Op::kWrite: {
        char value[32];
        // Round 3 writes ChangeDay as 303 at index 3 and as 321 at index 21, so even the second
        // write within a round changes the value. Indexes run from 0 to 57, so rounds never share
        // a number, provided the caller passes a new round each time. The cast matches %lld where
        // std::int64_t is a plain long.
        std::snprintf(value, sizeof value, "%lld", static_cast<long long>(round * 100 + i));
        profile.WriteText(section, step.key, value);
        break;
      }
    }
    // Counts reads as well as writes, so the number written is the step's index in the table.
    ++i;
  }
  return sum;
}

}  // namespace orvane::bench
