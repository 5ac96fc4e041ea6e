#include "history/statistics_history.h"

#include "history/section_name.h"
#include "history/state_file.h"

namespace orvane::history {
const HistoryKeys& AtaSectorsReadKeys() {
  static const HistoryKeys keys = HourlyKeys("_AtaSectorsRead");
  return keys;
}

const HistoryKeys& AtaSectorsWrittenKeys() {
  static const HistoryKeys keys = HourlyKeys("_AtaSectorsWritten");
  return keys;
}

const LifetimeKeys& AtaPercentageUsedKeys() {
  static const LifetimeKeys keys =
      PercentageUsedLifetimeKeys("_AtaPercentageUsed", AtaSectorsWrittenKeys().change_day);
  return keys;
}

StatisticsHistory UpdateStatisticsHistory(platform::Platform& platform, const std::string& serial,
                                          const StatisticsNow& now) {
  if (serial.empty()) return {};
  auto profile = platform.OpenProfile(kStateFilePath);
  const std::string section = SerialNumberSection(serial);
  StateSection state(*profile, section);
  // One clock for every update: the spans and the lifetime judge the same
  // hour and day.
  const platform::LocalTime local = platform.GetLocalTime();
  StatisticsHistory history;
  auto span = [&](const HistoryKeys& keys, std::uint64_t count) {
    NvmeSpanHistory s;
    s.first_run = !UpdateHourlyHistory(state, keys, local, &s.figures, count);
    return s;
  };
  if (now.sectors_read) history.sectors_read = span(AtaSectorsReadKeys(), *now.sectors_read);
  // Before the lifetime: its update sets the day change the estimate follows.
  if (now.sectors_written) {
    history.sectors_written = span(AtaSectorsWrittenKeys(), *now.sectors_written);
  }
  if (now.percentage_used) {
    // The learnt-rate procedure of the NVMe drives, on keys of its own.
    const LearntEstimate lifetime =
        UpdatePersistentLifetime(state, AtaPercentageUsedKeys(), local, *now.percentage_used,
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
