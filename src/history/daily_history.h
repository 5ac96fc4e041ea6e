// Day-by-day history of a quantity that only grows, kept in the drive's
// section of the state file: the quantity of the current day, the average per
// day since the first run, a ring of the last seven days and their sum. One
// procedure serves two histories under two sets of key names: the daily
// workload (the workload total, SMART attribute 0xF1) and the power-loss
// history (the unexpected power-loss count, attribute 0xC0), whose key names
// end in "_PowerLossCount" and which also follows the current hour.
#pragma once

#include <cstdint>
#include <string>

#include "history/state_file.h"
#include "platform/platform.h"

namespace orvane::history {

// The figures an update hands back.
struct DailyFigures {
  double hour = 0;   // since the current hour was first seen (power-loss history only)
  double today = 0;  // since the current day was first seen, never below 0
  double daily = 0;  // since the first run, per day (TotalDayCnt + 1)
  double week = 0;   // sum of the seven ring slots, never below 0
  double total = 0;  // the quantity given to the update
};

inline constexpr int kRingSlots = 7;

// The key names of one history: the daily workload names with `suffix`
// appended (the ring's slot number comes after it).
struct HistoryKeys {
  explicit HistoryKeys(const std::string& suffix);
  std::string Ring(int slot) const;

  std::string cur_today_time, start_today_time, ini_total, ini_today;
  std::string ini_year, ini_month, ini_day, last_year, last_month, last_day;
  std::string total_day_count, dif_day_count;
  std::string today, daily, total, daily_comp, week, change_day;
  std::string ring_stem;
  // Hour keys, written by the first run and the hour part; empty for the
  // daily workload.
  std::string ini_hour, last_hour, ini_hour_quantity, hour_quantity;
};

const HistoryKeys& WorkloadKeys();
const HistoryKeys& PowerLossKeys();
// The keys of a history that also follows the current hour, as the
// power-loss history does: its names with `suffix` appended.
HistoryKeys HourlyKeys(const std::string& suffix);

// The daily procedure at the local time `now`, for the quantity `quantity`.
// A first run (no history, the stamp fell back, or the quantity went below
// the first run's) takes a new baseline, sets only figures->total and returns
// false. Otherwise runs the passes (a pass that processes a new day is
// followed by at most one more, so that the update ends even when the file
// cannot be written) and returns true. "ChangeDay" is 1 after an update that
// processed a new day, else 0.
bool UpdateDailyHistory(StateSection& state, const HistoryKeys& keys,
                        const platform::LocalTime& now, std::uint64_t quantity,
                        DailyFigures* figures);

// The daily workload history of the workload total; reads the local time once.
void UpdateWorkloadHistory(platform::Platform& platform, StateSection& state, DailyFigures* figures,
                           std::uint64_t workload_total);
// The same at the local time `now`; false after a first run (only a baseline).
bool UpdateWorkloadHistory(StateSection& state, const platform::LocalTime& now,
                           DailyFigures* figures, std::uint64_t workload_total);

// The power-loss history of the unexpected power-loss count; reads the local
// time once. After the daily part, the hour figure: the count since the
// current hour was first seen, renewed when the date or the hour differs from
// those of the previous update; may be negative.
void UpdatePowerLossHistory(platform::Platform& platform, StateSection& state,
                            DailyFigures* figures, std::uint64_t count);

// The power-loss history's procedure (daily part, then the hour figure) on
// the keys `keys` (which have hour keys: HourlyKeys). Returns false after a
// first run, which only took a baseline.
bool UpdateHourlyHistory(platform::Platform& platform, StateSection& state, const HistoryKeys& keys,
                         DailyFigures* figures, std::uint64_t count);
// The same at the local time `now`.
bool UpdateHourlyHistory(StateSection& state, const HistoryKeys& keys,
                         const platform::LocalTime& now, DailyFigures* figures,
                         std::uint64_t count);

}  // namespace orvane::history
