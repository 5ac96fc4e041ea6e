/*
 * Estimates the time a drive has left from its wear against a rating. The persistent path runs
 * through UpdatePersistentLifetime, which narrows the counts, lets PersistentSeconds take a
 * baseline, return the stored estimate or recompute it, and then judges whether the result rests
 * on a learnt rate. What one update knows of earlier ones is in the section's keys, so the order
 * of reads and writes there matters. The stored lifetime is in seconds; callers get days.
 */
#include "history/lifetime.h"

#include <cstdlib>

#include "history/clock.h"
#include "history/section_name.h"
#include "text/number_text.h"

namespace orvane::history {
namespace {

constexpr double kHorizon = kHorizonSeconds;
constexpr double kSecondsPerPowerOnHour = 3600.0;

// The low 32 bits of a 64-bit count, as a signed number.
std::int32_t Low32(std::uint64_t value) {
  // Drops the high half: 2^32 + 5 gives 5, and 0xFFFFFFFF gives -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Step S: caps the estimate at the horizon, in seconds.
LifetimeEstimate ClampEstimate(double estimate) {
  // Only an estimate above the horizon sets overlifetime here; one equal to it gives 100 percent
  // and 0. Half the horizon, 46,656,000 seconds, gives 50 percent. A drive worn past its rating
  // also carries overlifetime 1, but with lifetime 0.
  if (estimate > kHorizon) return {kHorizonSeconds, 100, 1};
  return {text::TruncateToInt32(estimate), text::TruncateToInt32(estimate / kHorizon * 100.0), 0};
}

// Step W: the three result keys, lifetime in seconds.
void StoreEstimate(StateSection& state, const LifetimeKeys& keys,
                   const LifetimeEstimate& estimate) {
  state.WriteInt(keys.lifetime, estimate.lifetime);
  state.WriteInt(keys.percentage, estimate.percentage);
  state.WriteInt(keys.overlifetime, estimate.overlifetime);
}

// Takes a new baseline at `now` and returns the first-run estimate, in
// seconds.
LifetimeEstimate TakeBaseline(StateSection& state, const LifetimeKeys& keys, std::int64_t now,
                              std::int32_t a, std::int32_t c) {
  state.WriteStamp(keys.start_time, now);
  state.WriteInt(keys.initial_wear, a);
  LifetimeEstimate estimate;
  if (a > c) {
    // Worn past its rating (or no rating at all): reported and stored as the
    // recomputation reports such a drive.
    estimate = {0, 0, 1};
  } else if (a > 0 && a > WearThreshold(c)) {
    // The added 0.005 rounds the truncated percentage to the nearest whole one: wear 300 of 3000
    // gives 0.905 of the horizon, stored as 90 percent.
    estimate = ClampEstimate((1.0 - static_cast<double>(a) / c + 0.005) * kHorizon);
  } else {
    estimate = ClampEstimate(kHorizon);
  }
  StoreEstimate(state, keys, estimate);
  return estimate;
}

LifetimeEstimate PersistentSeconds(const platform::LocalTime& local, StateSection& state,
                                   const LifetimeKeys& keys, std::int32_t a, std::int32_t c,
                                   std::int32_t p) {
  const std::int64_t now = ClockStamp(local);
  // Written before any return below, so these two keys describe the latest update even when the
  // estimate is not recomputed.
  state.WriteStamp(keys.current_time, now);
  state.WriteInt(keys.current_wear, a);

  const std::int64_t start = state.ReadStamp(keys.start_time);
  // A stamp of 0 counts as no baseline; one later than `now` means the clock went back, and the
  // time since it would be negative.
  if (start == 0 || start > now) return TakeBaseline(state, keys, now, a, c);

  // No new day: the answer is what the last baseline or recomputation stored, already in seconds.
  if (state.ReadInt(keys.change_day) == 0) {
    return {state.ReadInt(keys.lifetime), state.ReadInt(keys.percentage),
            state.ReadInt(keys.overlifetime)};
  }
  if (a > c) return {0, 0, 1};  // the file's estimate stays as it was

  // start <= now; the difference wraps only for a stamp edited far below 0.
  const double duration = static_cast<double>(static_cast<std::int64_t>(
      static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(start)));
  state.WriteSixDecimals(keys.duration, duration);

  // Subtracted as unsigned so that a wrap is defined, then read as signed: wear 110 over a
  // baseline of 100 gives 10, and 95 gives -5, which starts a new baseline.
  const std::int32_t inc = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(state.ReadInt(keys.initial_wear)));
  if (inc < 0) return TakeBaseline(state, keys, now, a, c);  // the wear figure went back
  state.WriteInt(keys.wear_increase, inc);

  const double cycles_left = static_cast<double>(c) - static_cast<double>(a);
  double estimate;
  if (inc > 0) {
    // With a rating of 3000, wear gone from 2890 to 2900 in 864,000 seconds costs 86,400 seconds a
    // cycle; the 100 cycles left make 8,640,000 seconds, or 100 days and 9 percent.
    estimate = cycles_left * (duration / inc);  // seconds per cycle since the baseline
  } else if (a > 0 && a > WearThreshold(c)) {
    // No gain since the baseline, so the rate is taken over all power-on hours: 2000 hours for
    // wear 20 of 100 is 360,000 seconds a unit, and 80 units left make 28,800,000 seconds.
    estimate = static_cast<double>(p) * kSecondsPerPowerOnHour / a * cycles_left;
  } else {
    estimate = kHorizon;
  }
  const LifetimeEstimate result = ClampEstimate(estimate);
  StoreEstimate(state, keys, result);
  return result;
}

}  // namespace

const LifetimeKeys& EraseCountLifetimeKeys() {
  // Filled by position, so the names must stay in the order of the fields of LifetimeKeys.
  static const LifetimeKeys keys{"startTime",    "currTime", "curAvgErs", "iniAvgErs",
                                 "incAvgErs",    "duration", "lifetime",  "percentage",
                                 "overlifetime", "ChangeDay"};
  return keys;
}

LifetimeKeys PercentageUsedLifetimeKeys(const std::string& suffix, const std::string& change_day) {
  LifetimeKeys k = EraseCountLifetimeKeys();
  for (std::string* key :
       {&k.start_time, &k.current_time, &k.current_wear, &k.initial_wear, &k.wear_increase,
        &k.duration, &k.lifetime, &k.percentage, &k.overlifetime}) {
    *key += suffix;
  }
  // Replaced rather than suffixed, because this key belongs to the history that writes it.
  k.change_day = change_day;
  return k;
}

std::int32_t WearThreshold(std::int32_t pe_cycle_rating) {
  // The volatile float forces rounding to single precision, which can decide the result: a rating
  // of 150 gives exactly 1.5 here and so 2, whereas the unrounded product falls just short of 1.5
  // and would give 1.
  volatile float hundredth = static_cast<float>(pe_cycle_rating) * 0.01f;
  return text::TruncateToInt32(static_cast<double>(hundredth) + 0.5);
}

void StatelessLifetime(LifetimeEstimate* estimate, std::uint64_t average_erase_count,
                       std::int32_t pe_cycle_rating) {
  const auto rating = static_cast<std::uint64_t>(static_cast<std::int64_t>(pe_cycle_rating));
  std::int32_t seconds = 0;
  std::int32_t percentage = 0;
  // A rating of 0 never passes this unsigned comparison, so the division below cannot be by zero;
  // wear at or past the rating leaves both figures 0.
  if (average_erase_count < rating) {
    // Wear 750 of 3000 leaves 0.75: 69,984,000 seconds, which is 810 days, and 75 percent.
    const double left = 1.0 - static_cast<double>(average_erase_count) / pe_cycle_rating;
    seconds = text::TruncateToInt32(left * kHorizon + 0.5);
    percentage = text::TruncateToInt32(left * 100.0 + 0.5);
  }
  estimate->lifetime = seconds / static_cast<std::int32_t>(kSecondsPerDay);
  estimate->percentage = percentage;
}

LifetimeEstimate PersistentLifetime(platform::Platform& platform, StateSection& section,
                                    std::uint64_t average_erase_count, std::int32_t pe_cycle_rating,
                                    std::uint64_t power_on_hours) {
  return PersistentLifetime(platform, section, EraseCountLifetimeKeys(), average_erase_count,
                            pe_cycle_rating, power_on_hours);
}

LifetimeEstimate PersistentLifetime(platform::Platform& platform, StateSection& section,
                                    const LifetimeKeys& keys, std::uint64_t wear,
                                    std::int32_t rating, std::uint64_t power_on_hours) {
  return UpdatePersistentLifetime(section, keys, platform.GetLocalTime(), wear, rating,
                                  power_on_hours)
      .estimate;
}

LearntEstimate UpdatePersistentLifetime(StateSection& section, const LifetimeKeys& keys,
                                        const platform::LocalTime& now, std::uint64_t wear,
                                        std::int32_t rating, std::uint64_t power_on_hours) {
  // Read before the procedure runs, since that may replace the baseline; the comparison below
  // needs the old stamp.
  const std::optional<std::string> start_before = section.ReadStored(keys.start_time);
  // Zero hours would make the power-on rate, and with it the estimate, zero.
  const std::int32_t p = power_on_hours == 0 ? 1 : Low32(power_on_hours);
  LearntEstimate result;
  result.estimate = PersistentSeconds(now, section, keys, Low32(wear), rating, p);
  result.estimate.lifetime /= static_cast<std::int32_t>(kSecondsPerDay);
  // Keeps a missing key apart from a stored 0, so that an absent gain does not pass for a measured
  // one.
  const auto number = [&](const std::string& key) -> std::optional<long long> {
    const std::optional<std::string> text = section.ReadStored(key);
    if (!text) return std::nullopt;
    return std::atoll(text->c_str());
  };
  const auto initial = number(keys.initial_wear);
  const auto gained = number(keys.wear_increase);
  const auto current = number(keys.current_wear);
  // A new baseline leaves the old gain in the file, and the sum exposes it: after a gain of 10,
  // wear falling back to 95 stores a baseline of 95, and 95 + 10 exceeds the current 95.
  result.learnt = start_before && section.ReadStored(keys.start_time) == start_before && initial &&
                  gained && current && *gained >= 0 && *initial + *gained <= *current;
  return result;
}

void LifeTimeCalculate(platform::Platform& platform, LifetimeEstimate* records, const char* section,
                       std::int32_t index, std::uint64_t average_erase_count,
                       std::int32_t pe_cycle_rating, std::uint64_t power_on_hours,
                       std::int32_t mode) {
  if (records == nullptr) return;
  LifetimeEstimate& record = records[index];
  // Returns before the profile is opened, so this mode leaves no trace in the state file.
  if (mode == 0) {
    StatelessLifetime(&record, average_erase_count, pe_cycle_rating);
    return;
  }
  auto profile =
      section == nullptr ? platform::UnavailableProfile() : platform.OpenProfile(kStateFilePath);
  StateSection state(*profile, SerialNumberSection(section == nullptr ? "" : section));
  // Held in a local until the commit is done, because the caller's record may change only if the
  // profile did not fail.
  const LifetimeEstimate estimate =
      PersistentLifetime(platform, state, average_erase_count, pe_cycle_rating, power_on_hours);
  profile->Commit();
  if (!profile->Failed()) record = estimate;  // else the record keeps what it held
}

}  // namespace orvane::history
