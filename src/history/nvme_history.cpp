#include "history/nvme_history.h"

#include <cstdlib>
#include <string>

#include "history/section_name.h"
#include "history/state_file.h"

namespace orvane::history {
namespace {

// Percentage used is the share of the rated life consumed: 100 is the rating.
constexpr std::int32_t kPercentageUsedRating = 100;

}  // namespace

const HistoryKeys& NvmeDataReadKeys() {
  static const HistoryKeys keys = HourlyKeys("_NvmeDataUnitsRead");
  return keys;
}

const HistoryKeys& NvmeDataWrittenKeys() {
  static const HistoryKeys keys = HourlyKeys("_NvmeDataUnitsWritten");
  return keys;
}

const HistoryKeys& NvmeUnsafeShutdownKeys() {
  static const HistoryKeys keys = HourlyKeys("_NvmeUnsafeShutdowns");
  return keys;
}

const LifetimeKeys& NvmePercentageUsedKeys() {
  static const LifetimeKeys keys = [] {
    LifetimeKeys k = EraseCountLifetimeKeys();
    for (std::string* key :
         {&k.start_time, &k.current_time, &k.current_wear, &k.initial_wear, &k.wear_increase,
          &k.duration, &k.lifetime, &k.percentage, &k.overlifetime}) {
      *key += "_NvmePercentageUsed";
    }
    k.change_day = NvmeDataWrittenKeys().change_day;
    return k;
  }();
  return keys;
}

NvmeHistory UpdateNvmeHistory(platform::Platform& platform,
                              const nvme::ControllerIdentity& identity,
                              const nvme::HealthLog& log) {
  if (identity.serial.empty()) return {};
  auto profile = platform.OpenProfile(kStateFilePath);
  const std::string section = SerialNumberSection(identity.serial);
  StateSection state(*profile, section);
  // A key as text; "\n" (which no stored value holds) when it is missing.
  auto text = [&](const std::string& key) {
    char buffer[64] = {};
    profile->ReadText(section.c_str(), key.c_str(), "\n", buffer, sizeof buffer);
    return std::string(buffer);
  };
  const LifetimeKeys& keys = NvmePercentageUsedKeys();
  const std::string start_before = text(keys.start_time);

  NvmeSpanHistory read, written, shutdowns;
  read.first_run = !UpdateHourlyHistory(platform, state, NvmeDataReadKeys(), &read.figures,
                                        log.data_units_read.Saturated());
  // Before the lifetime: its update sets the day change the estimate follows.
  written.first_run = !UpdateHourlyHistory(platform, state, NvmeDataWrittenKeys(), &written.figures,
                                           log.data_units_written.Saturated());
  shutdowns.first_run = !UpdateHourlyHistory(platform, state, NvmeUnsafeShutdownKeys(),
                                             &shutdowns.figures, log.unsafe_shutdowns.Saturated());
  LifetimeEstimate lifetime =
      PersistentLifetime(platform, state, keys, static_cast<std::uint64_t>(log.percentage_used),
                         kPercentageUsedRating, log.power_on_hours.Saturated());
  // A rate is learnt when the baseline was there before this update and
  // stayed, and a recomputation since the baseline stored the wear gained
  // (the stored baseline and gain are those of one period: their sum is no
  // more than the current figure), as for the ATA drives' estimate.
  const std::string initial = text(keys.initial_wear);
  const std::string gained = text(keys.wear_increase);
  const std::string current = text(keys.current_wear);
  const bool learnt =
      start_before != "\n" && text(keys.start_time) == start_before && initial != "\n" &&
      gained != "\n" && current != "\n" && std::atoll(gained.c_str()) >= 0 &&
      std::atoll(initial.c_str()) + std::atoll(gained.c_str()) <= std::atoll(current.c_str());
  profile->Commit();
  if (profile->Failed()) return {};  // the history could not be read: no figure

  NvmeHistory history;
  history.kept = true;
  history.lifetime = lifetime;
  history.lifetime_learnt = learnt;
  history.data_units_read = read;
  history.data_units_written = written;
  history.unsafe_shutdowns = shutdowns;
  return history;
}

}  // namespace orvane::history
