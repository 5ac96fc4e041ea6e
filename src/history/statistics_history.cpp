#include "history/statistics_history.h"

#include "history/section_name.h"
#include "history/state_file.h"

namespace orvane::history {
namespace {

// Percentage used is the share of the rated life consumed: 100 is the rating.
constexpr std::int32_t kPercentageUsedRating = 100;

}  // namespace

const HistoryKeys& AtaSectorsReadKeys() {
  static const HistoryKeys keys = HourlyKeys("_AtaSectorsRead");
  return keys;
}

const HistoryKeys& AtaSectorsWrittenKeys() {
  static const HistoryKeys keys = HourlyKeys("_AtaSectorsWritten");
  return keys;
}

const LifetimeKeys& AtaPercentageUsedKeys() {
  static const LifetimeKeys keys = [] {
    LifetimeKeys k = EraseCountLifetimeKeys();
    for (std::string* key :
         {&k.start_time, &k.current_time, &k.current_wear, &k.initial_wear, &k.wear_increase,
          &k.duration, &k.lifetime, &k.percentage, &k.overlifetime}) {
      *key += "_AtaPercentageUsed";
    }
    k.change_day = AtaSectorsWrittenKeys().change_day;
    return k;
  }();
  return keys;
}

StatisticsHistory UpdateStatisticsHistory(platform::Platform& platform, const std::string& serial,
                                          const StatisticsNow& now) {
  if (serial.empty()) return {};
  auto profile = platform.OpenProfile(kStateFilePath);
  const std::string section = SerialNumberSection(serial);
  StateSection state(*profile, section);
  StatisticsHistory history;
  auto span = [&](const HistoryKeys& keys, std::uint64_t count) {
    NvmeSpanHistory s;
    s.first_run = !UpdateHourlyHistory(platform, state, keys, &s.figures, count);
    return s;
  };
  if (now.sectors_read) history.sectors_read = span(AtaSectorsReadKeys(), *now.sectors_read);
  // Before the lifetime: its update sets the day change the estimate follows.
  if (now.sectors_written) {
    history.sectors_written = span(AtaSectorsWrittenKeys(), *now.sectors_written);
  }
  if (now.percentage_used) {
    // The learnt-rate procedure of the NVMe drives, on keys of its own.
    const LearntEstimate lifetime = UpdatePersistentLifetime(
        state, AtaPercentageUsedKeys(), platform.GetLocalTime(), *now.percentage_used,
        kPercentageUsedRating, now.power_on_hours.value_or(0));
    history.lifetime = lifetime.estimate;
    history.lifetime_learnt = lifetime.learnt;
  }
  profile->Commit();
  if (profile->Failed()) return {};  // the history could not be read: no figure
  history.kept = true;
  return history;
}

}  // namespace orvane::history
