#include "history/statistics_history.h"

#include <cstdlib>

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
  // A key as text; "\n" (which no stored value holds) when it is missing.
  auto text = [&](const std::string& key) {
    char buffer[64] = {};
    profile->ReadText(section.c_str(), key.c_str(), "\n", buffer, sizeof buffer);
    return std::string(buffer);
  };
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
    const LifetimeKeys& keys = AtaPercentageUsedKeys();
    const std::string start_before = text(keys.start_time);
    history.lifetime = PersistentLifetime(platform, state, keys, *now.percentage_used,
                                          kPercentageUsedRating, now.power_on_hours.value_or(0));
    // A rate is learnt when the baseline was there before this update and
    // stayed, and a recomputation since the baseline stored the wear gained
    // (their sum no more than the current figure), as for the NVMe drives.
    const std::string initial = text(keys.initial_wear);
    const std::string gained = text(keys.wear_increase);
    const std::string current = text(keys.current_wear);
    history.lifetime_learnt =
        start_before != "\n" && text(keys.start_time) == start_before && initial != "\n" &&
        gained != "\n" && current != "\n" && std::atoll(gained.c_str()) >= 0 &&
        std::atoll(initial.c_str()) + std::atoll(gained.c_str()) <= std::atoll(current.c_str());
  }
  profile->Commit();
  if (profile->Failed()) return {};  // the history could not be read: no figure
  history.kept = true;
  return history;
}

}  // namespace orvane::history
