// Remaining-lifetime estimates from the average erase count against the
// drive's rated P/E cycle count: a stateless one, plain arithmetic on the
// share of rated cycles left, and a persistent one, which keeps a baseline in
// the drive's section of the state file, learns the wear rate from it and
// recomputes once a day (when the daily workload update has set
// "ChangeDay"), returning the stored estimate in between.
#pragma once

#include <cstdint>
#include <string>

#include "history/state_file.h"
#include "platform/platform.h"

namespace orvane::history {

struct LifetimeEstimate {
  std::int32_t lifetime = 0;  // days
  std::int32_t percentage = 0;
  std::int32_t overlifetime = 0;  // 0 or 1
};

// The horizon: three 360-day years of clock-stamp seconds.
inline constexpr std::int32_t kHorizonSeconds = 93'312'000;

// The key names of one persistent lifetime estimate in a drive's section.
struct LifetimeKeys {
  std::string start_time, current_time;  // clock stamps of the baseline and of this update
  std::string current_wear, initial_wear, wear_increase;
  std::string duration;  // seconds since the baseline, at the last recomputation
  std::string lifetime, percentage, overlifetime;  // the stored estimate
  // Written by the daily history this estimate follows: 1 on the update
  // that processed a new day, when the estimate is recomputed.
  std::string change_day;
};

// The keys of the ATA drives' estimate, on the average erase count and the
// workload history's "ChangeDay".
const LifetimeKeys& EraseCountLifetimeKeys();

// The keys of an estimate on a drive's percentage used: those of the erase
// count's estimate with `suffix` appended, following the day change
// `change_day` of the history it rests on.
LifetimeKeys PercentageUsedLifetimeKeys(const std::string& suffix, const std::string& change_day);

// The percentage used (the Device Statistics, the NVMe health log) is the
// share of the rated endurance consumed: 100 is the rating.
inline constexpr std::int32_t kPercentageUsedRating = 100;

// One hundredth of the rating, formed in single precision, rounded.
std::int32_t WearThreshold(std::int32_t pe_cycle_rating);

// Stateless mode. Fills lifetime and percentage; overlifetime keeps what
// `estimate` held.
void StatelessLifetime(LifetimeEstimate* estimate, std::uint64_t average_erase_count,
                       std::int32_t pe_cycle_rating);

// A persistent estimate, and whether it rests on a learnt rate: the
// baseline was there before this update and stayed, and a recomputation
// since the baseline stored the wear gained (the stored baseline and gain
// are those of one period: their sum is no more than the current figure).
// Until then (the first run, a new baseline) the estimate is the
// baseline's, which says nothing of the drive.
struct LearntEstimate {
  LifetimeEstimate estimate;  // lifetime in days
  bool learnt = false;
};

// The persistent procedure on the keys `keys` of `section` at the local
// time `now`, for any wear figure that only grows towards `rating` (the
// erase count against the P/E cycle rating, or an NVMe drive's percentage
// used against 100). Uses the low 32 bits of the wear and of the power-on
// hours as signed numbers (power-on hours of 0 count as 1).
LearntEstimate UpdatePersistentLifetime(StateSection& section, const LifetimeKeys& keys,
                                        const platform::LocalTime& now, std::uint64_t wear,
                                        std::int32_t rating, std::uint64_t power_on_hours);

// Persistent mode on the lifetime keys of `section`: reads the local time
// once through `platform`. Uses the low 32 bits of the erase count and of the
// power-on hours as signed numbers (power-on hours of 0 count as 1).
LifetimeEstimate PersistentLifetime(platform::Platform& platform, StateSection& section,
                                    std::uint64_t average_erase_count, std::int32_t pe_cycle_rating,
                                    std::uint64_t power_on_hours);

// The same procedure on the keys `keys`, for any wear figure that only grows
// towards `rating` (the erase count against the P/E cycle rating, or an NVMe
// drive's percentage used against 100).
LifetimeEstimate PersistentLifetime(platform::Platform& platform, StateSection& section,
                                    const LifetimeKeys& keys, std::uint64_t wear,
                                    std::int32_t rating, std::uint64_t power_on_hours);

// The export's whole call: mode 0 is the stateless mode on records[index]
// (the state file untouched); any other mode opens the state file for this
// call, runs the persistent mode on the section named `section` (control
// bytes mapped as for a serial number; a null section reads as missing and
// writes nothing) and commits. A null records array is left alone.
void LifeTimeCalculate(platform::Platform& platform, LifetimeEstimate* records, const char* section,
                       std::int32_t index, std::uint64_t average_erase_count,
                       std::int32_t pe_cycle_rating, std::uint64_t power_on_hours,
                       std::int32_t mode);

}  // namespace orvane::history
