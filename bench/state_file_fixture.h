// A state file of many drives for the history benchmarks: `sections`
// sections of the full lifetime, daily workload and power-loss key sets,
// CRLF-ended, the measured drive's section last. Its history was last
// processed on 31 December 2026, so that an update on any later day is the
// first of a new day.
#pragma once

#include <string>

namespace orvane::bench {

inline constexpr const char* kTargetSection = "BENCH-TARGET";

inline std::string SectionText(const std::string& name) {
  std::string text = "[" + name + "]\r\n";
  auto key = [&](const std::string& k, const std::string& v) { text += k + "=" + v + "\r\n"; };
  key("currTime", "63052041600");
  key("curAvgErs", "100");
  key("startTime", "63021974400");
  key("iniAvgErs", "90");
  key("lifetime", "10440000");
  key("percentage", "11");
  key("overlifetime", "0");
  key("duration", "30067200.000000");
  key("incAvgErs", "10");
  for (const std::string suffix : {"", "_PowerLossCount"}) {
    key("curTodayTime" + suffix, "63052041600");
    key("ChangeDay" + suffix, "0");
    key("startTodayTime" + suffix, "63021974400");
    key("iniTodayWorkLoad" + suffix, "1900");
    key("iniTotalWorkLoad" + suffix, "1000");
    key("iniYear" + suffix, "2026");
    key("iniMonth" + suffix, "2");
    key("iniDay" + suffix, "1");
    if (!suffix.empty()) key("iniHour" + suffix, "8");
    key("lastYear" + suffix, "2026");
    key("lastMonth" + suffix, "12");
    key("lastDay" + suffix, "31");
    if (!suffix.empty()) key("lastHour" + suffix, "8");
    key("TodayWorkLoad" + suffix, "100");
    key("DailyWorkLoad" + suffix, "3");
    key("TotalWorkLoad" + suffix, "2000");
    key("DailyWorkLoadComp" + suffix, "2");
    key("WeekWorkLoad" + suffix, "700");
    for (int j = 0; j < 7; ++j) key("WorkLoadOfDay" + suffix + std::to_string(j), "100");
    key("TotalDayCnt" + suffix, "333");
    key("DifDayCnt" + suffix, "1");
    if (!suffix.empty()) {
      key("iniHourWorkLoad" + suffix, "1990");
      key("HourWorkLoad" + suffix, "10");
    }
  }
  return text;
}

inline std::string StateFileText(int sections) {
  std::string text;
  for (int i = 1; i < sections; ++i) text += SectionText("BENCH-" + std::to_string(100000 + i));
  return text + SectionText(kTargetSection);
}

}  // namespace orvane::bench
