/*
 * Keeps an NVMe drive's history by running its health log through the shared hourly and lifetime
 * procedures. Three counters each get an hourly history under their own key suffix, and the
 * percentage used gets a lifetime estimate paced by the data-written history. The overload taking
 * a platform wraps this in one open, update and commit of the state file.
 */
#include "history/nvme_history.h"

#include <string>

#include "history/section_name.h"
#include "history/state_file.h"

namespace orvane::history {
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
  // Calling NvmeDataWrittenKeys() here builds its names first, so the day-change key is ready to
  // copy. The other keys take the suffix, as in "startTime_NvmePercentageUsed".
  static const LifetimeKeys keys =
      PercentageUsedLifetimeKeys("_NvmePercentageUsed", NvmeDataWrittenKeys().change_day);
  return keys;
}

NvmeHistory UpdateNvmeHistory(StateSection& section, const platform::LocalTime& now,
                              const nvme::HealthLog& log) {
  NvmeHistory history;
  history.kept = true;
  NvmeSpanHistory read, written, shutdowns;
  // The update returns false when it only took a baseline, hence the negation here and below.
  read.first_run = !UpdateHourlyHistory(section, NvmeDataReadKeys(), now, &read.figures,
                                        log.data_units_read.Saturated());
  // Before the lifetime: its update sets the day change the estimate follows.
  written.first_run = !UpdateHourlyHistory(section, NvmeDataWrittenKeys(), now, &written.figures,
                                           log.data_units_written.Saturated());
  shutdowns.first_run = !UpdateHourlyHistory(section, NvmeUnsafeShutdownKeys(), now,
                                             &shutdowns.figures, log.unsafe_shutdowns.Saturated());
  const LearntEstimate lifetime = UpdatePersistentLifetime(
      section, NvmePercentageUsedKeys(), now, static_cast<std::uint64_t>(log.percentage_used),
      kPercentageUsedRating, log.power_on_hours.Saturated());
  history.lifetime = lifetime.estimate;
  history.lifetime_learnt = lifetime.learnt;
  history.data_units_read = read;
  history.data_units_written = written;
  history.unsafe_shutdowns = shutdowns;
  return history;
}

NvmeHistory UpdateNvmeHistory(platform::Platform& platform,
                              const nvme::ControllerIdentity& identity,
                              const nvme::HealthLog& log) {
  // Returns with `kept` false before the file is opened, so drives without a serial number cannot
  // mix their counts in one section.
  if (identity.serial.empty()) return {};
  auto profile = platform.OpenProfile(kStateFilePath);
  StateSection state(*profile, SerialNumberSection(identity.serial));
  NvmeHistory history = UpdateNvmeHistory(state, platform.GetLocalTime(), log);
  profile->Commit();
  if (profile->Failed()) return {};  // the history could not be read: no figure
  return history;
}

}  // namespace orvane::history
