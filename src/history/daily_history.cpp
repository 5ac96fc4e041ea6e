/*
 * Turns a growing counter, the total so far, into figures for today, the week, the daily average
 * and, for hourly keys, the current hour. The state section carries everything from one update to
 * the next: baselines, the last date seen, day counts and a ring of daily amounts. An update first
 * takes or renews its baselines, then runs one pass over the state, or two when the date has
 * changed. The hourly update wraps the daily one and keeps a further baseline for the hour. The
 * key set passed in decides which history is touched, so several can share this code.
 */
#include "history/daily_history.h"

#include <algorithm>

#include "history/clock.h"

namespace orvane::history {
namespace {

// |a - b| of two day numbers (each -1 or more), within the 32-bit range.
std::int32_t DayDistance(std::int32_t a, std::int32_t b) {
  // The subtraction is done in 64 bits because INT32_MAX minus -1 does not fit 32; the result is
  // then capped. A stored date that does not exist counts as -1, so its distance from a real date
  // of our time is several hundred thousand days.
  std::int64_t d = static_cast<std::int64_t>(a) - b;
  if (d < 0) d = -d;
  return static_cast<std::int32_t>(std::min<std::int64_t>(d, INT32_MAX));
}

// One pass; returns whether it processed a new day.
bool RunPass(StateSection& state, const HistoryKeys& keys, const platform::LocalTime& now,
             double total, DailyFigures* figures) {
  const std::int32_t ini_year = state.ReadInt(keys.ini_year);
  const std::int32_t ini_month = state.ReadInt(keys.ini_month);
  const std::int32_t ini_day = state.ReadInt(keys.ini_day);
  const std::int32_t last_year = state.ReadInt(keys.last_year);
  const std::int32_t last_month = state.ReadInt(keys.last_month);
  const std::int32_t last_day = state.ReadInt(keys.last_day);
  double ring[kRingSlots];
  for (int j = 0; j < kRingSlots; ++j) ring[j] = state.ReadQuantity(keys.Ring(j));
  const double ini_today = state.ReadQuantity(keys.ini_today);
  const double ini_total = state.ReadQuantity(keys.ini_total);
  std::int32_t day_count = state.ReadInt(keys.total_day_count);
  std::int32_t dif_count = state.ReadInt(keys.dif_day_count);

  // The caller starts over when the total is below ini_total, but ini_today may still be above it:
  // with baselines 100 and 150 and a total of 120, today is 0 and since is 20.
  double today = total - ini_today;
  if (today < 0) today = 0;
  double since = total - ini_total;
  if (since < 0) since = 0;
  figures->today = today;
  // Uses the day count as stored, before a new day changes it below; the first day divides by 1.
  figures->daily = since / (static_cast<double>(day_count) + 1.0);
  figures->total = total;

  // A count edited below 0 selects the first slot, one above 6 the last.
  ring[std::clamp(day_count, 0, kRingSlots - 1)] = today;
  // Summed before the ring is shifted, so on a change of day the closing day is still in it.
  double week = 0;
  for (double slot : ring) week += slot;
  if (week < 0) week = 0;
  figures->week = week;

  // Any difference counts as a new day, also a date earlier than the stored one.
  const bool new_day = now.year != last_year || now.month != last_month || now.day != last_day;
  if (new_day) {
    // The second pass sees no new day and leaves this 1 in place, so it stays in the state until
    // the next update clears it.
    state.WriteInt(keys.change_day, 1);
    // The new day counts from here: what was added since the last update goes to the day being
    // closed.
    state.WriteQuantity(keys.ini_today, total);
    const std::int32_t today_number = CalendarDayNumber(now.year, now.month, now.day);
    day_count = DayDistance(today_number, CalendarDayNumber(ini_year, ini_month, ini_day));
    dif_count = DayDistance(today_number, CalendarDayNumber(last_year, last_month, last_day));
    state.WriteInt(keys.last_year, now.year);
    state.WriteInt(keys.last_month, now.month);
    state.WriteInt(keys.last_day, now.day);
    state.WriteInt(keys.total_day_count, day_count);
    state.WriteInt(keys.dif_day_count, dif_count);
  }

  state.WriteQuantity(keys.today, figures->today);
  state.WriteQuantity(keys.daily, figures->daily);
  state.WriteQuantity(keys.total, figures->total);
  // Unlike the daily figure, this takes the day count just renewed above, and is 0 on the first
  // day.
  state.WriteQuantity(keys.daily_comp,
                      day_count > 0 ? week / (static_cast<double>(day_count) + 1.0) : 0.0);
  state.WriteQuantity(keys.week, week);

  // Below seven days a slot's index is the day count itself and nothing moves. From then on today
  // is the last slot, and older days move towards slot 0: when the count goes from 6 to 7 after
  // one day, slots 1 to 6 move to 0 to 5 and slot 6 is cleared.
  if (new_day && day_count >= kRingSlots) {
    // Seven places or more leave every slot 0.
    const int places = std::min(dif_count, kRingSlots);
    for (int n = 0; n < places; ++n) {
      for (int j = 1; j < kRingSlots; ++j) {
        ring[j - 1] = ring[j];
        ring[j] = 0;
      }
    }
    ring[kRingSlots - 1] = 0;
  }
  for (int j = 0; j < kRingSlots; ++j) state.WriteQuantity(keys.Ring(j), ring[j]);
  return new_day;
}

}  // namespace

// The hour names are not set here; HourlyKeys fills them in, and the daily update skips those it
// finds empty.
HistoryKeys::HistoryKeys(const std::string& suffix)
    : cur_today_time("curTodayTime" + suffix),
      start_today_time("startTodayTime" + suffix),
      ini_total("iniTotalWorkLoad" + suffix),
      ini_today("iniTodayWorkLoad" + suffix),
      ini_year("iniYear" + suffix),
      ini_month("iniMonth" + suffix),
      ini_day("iniDay" + suffix),
      last_year("lastYear" + suffix),
      last_month("lastMonth" + suffix),
      last_day("lastDay" + suffix),
      total_day_count("TotalDayCnt" + suffix),
      dif_day_count("DifDayCnt" + suffix),
      today("TodayWorkLoad" + suffix),
      daily("DailyWorkLoad" + suffix),
      total("TotalWorkLoad" + suffix),
      daily_comp("DailyWorkLoadComp" + suffix),
      week("WeekWorkLoad" + suffix),
      change_day("ChangeDay" + suffix),
      ring_stem("WorkLoadOfDay" + suffix) {}

// The slot number follows the suffix, as in "WorkLoadOfDay_PowerLossCount0".
std::string HistoryKeys::Ring(int slot) const { return ring_stem + std::to_string(slot); }

const HistoryKeys& WorkloadKeys() {
  static const HistoryKeys keys("");
  return keys;
}

const HistoryKeys& PowerLossKeys() {
  static const HistoryKeys keys = HourlyKeys("_PowerLossCount");
  return keys;
}

// Returns false when it has just taken new baselines; of the figures, total alone is then set and
// the others keep what the caller had in them.
bool UpdateDailyHistory(StateSection& state, const HistoryKeys& keys,
                        const platform::LocalTime& now, std::uint64_t quantity,
                        DailyFigures* figures) {
  const std::int64_t stamp = ClockStamp(now);
  state.WriteStamp(keys.cur_today_time, stamp);
  const double total = static_cast<double>(quantity);
  figures->total = total;
  const std::int64_t start_today = state.ReadStamp(keys.start_today_time);
  const double ini_total = state.ReadQuantity(keys.ini_total);
  state.WriteInt(keys.change_day, 0);

  // Baselines are taken anew when none is stored, when the clock reads earlier than the stored
  // start, or when the counter has dropped below its first value.
  if (start_today == 0 || start_today > stamp || ini_total > total) {
    state.WriteStamp(keys.start_today_time, stamp);
    state.WriteQuantity(keys.ini_today, total);
    state.WriteQuantity(keys.ini_total, total);
    state.WriteInt(keys.ini_year, now.year);
    state.WriteInt(keys.ini_month, now.month);
    state.WriteInt(keys.ini_day, now.day);
    if (!keys.ini_hour.empty()) state.WriteInt(keys.ini_hour, now.hour);
    state.WriteInt(keys.last_year, now.year);
    state.WriteInt(keys.last_month, now.month);
    state.WriteInt(keys.last_day, now.day);
    if (!keys.last_hour.empty()) state.WriteInt(keys.last_hour, now.hour);
    // The hour baseline too, so that the rest of the first hour counts from
    // here rather than from 0.
    if (!keys.ini_hour_quantity.empty()) state.WriteQuantity(keys.ini_hour_quantity, total);
    return false;
  }

  // On a new day the first pass closes the old day and moves the baseline and dates, and the
  // second works out the figures of the new one. With ini_total 100, ini_today 150, day count 2
  // and a total of 180 on the next day, the first pass puts 30 in slot 2; the second finds today
  // 0, day count 3 and a daily average of 80 / 4 = 20.
  if (RunPass(state, keys, now, total, figures)) RunPass(state, keys, now, total, figures);
  return true;
}

void UpdateWorkloadHistory(platform::Platform& platform, StateSection& state, DailyFigures* figures,
                           std::uint64_t workload_total) {
  UpdateWorkloadHistory(state, platform.GetLocalTime(), figures, workload_total);
}

bool UpdateWorkloadHistory(StateSection& state, const platform::LocalTime& now,
                           DailyFigures* figures, std::uint64_t workload_total) {
  return UpdateDailyHistory(state, WorkloadKeys(), now, workload_total, figures);
}

void UpdatePowerLossHistory(platform::Platform& platform, StateSection& state,
                            DailyFigures* figures, std::uint64_t count) {
  UpdateHourlyHistory(platform, state, PowerLossKeys(), figures, count);
}

bool UpdateHourlyHistory(platform::Platform& platform, StateSection& state, const HistoryKeys& keys,
                         DailyFigures* figures, std::uint64_t count) {
  return UpdateHourlyHistory(state, keys, platform.GetLocalTime(), figures, count);
}

bool UpdateHourlyHistory(StateSection& state, const HistoryKeys& keys,
                         const platform::LocalTime& now, DailyFigures* figures,
                         std::uint64_t count) {
  // The date and hour of the previous update, before the daily part moves
  // the shared date keys to today.
  const std::int32_t last_hour = state.ReadInt(keys.last_hour);
  // Read after the daily update, these would already equal today's date, and the same hour on
  // another day would pass for the same hour.
  const std::int32_t last_year = state.ReadInt(keys.last_year);
  const std::int32_t last_month = state.ReadInt(keys.last_month);
  const std::int32_t last_day = state.ReadInt(keys.last_day);

  if (!UpdateDailyHistory(state, keys, now, count, figures)) return false;

  const double quantity = static_cast<double>(count);
  double hour_baseline = state.ReadQuantity(keys.ini_hour_quantity);
  // The hour counts from the first update made within it: 40 at 10:05 and 43 at 10:40 give 3, then
  // 45 at 11:02 gives 0 and becomes the new baseline.
  if (now.year != last_year || now.month != last_month || now.day != last_day ||
      now.hour != last_hour) {
    hour_baseline = quantity;
    state.WriteQuantity(keys.ini_hour_quantity, quantity);
    state.WriteInt(keys.last_year, now.year);
    state.WriteInt(keys.last_month, now.month);
    state.WriteInt(keys.last_day, now.day);
    state.WriteInt(keys.last_hour, now.hour);
  }
  figures->hour = quantity - hour_baseline;
  state.WriteQuantity(keys.hour_quantity, figures->hour);
  return true;
}

// Setting these four names is what makes the daily update store the hour and its baseline too;
// UpdateHourlyHistory needs a key set built here.
HistoryKeys HourlyKeys(const std::string& suffix) {
  HistoryKeys k(suffix);
  k.ini_hour = "iniHour" + suffix;
  k.last_hour = "lastHour" + suffix;
  k.ini_hour_quantity = "iniHourWorkLoad" + suffix;
  k.hour_quantity = "HourWorkLoad" + suffix;
  return k;
}

}  // namespace orvane::history
