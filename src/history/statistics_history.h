// The history of an ATA drive's Device Statistics, in the same state file
// and by the same procedures as the NVMe drives' history, under keys of its
// own in the drive's section (its serial number, named as
// SerialNumberSection names it), beside the exports' keys:
//
//   sectors read     the hourly history of the logical sectors read, keys
//                    suffixed "_AtaSectorsRead"
//   sectors written  likewise of the logical sectors written,
//                    "_AtaSectorsWritten"; its "ChangeDay_AtaSectorsWritten"
//                    paces the lifetime
//   lifetime         the persistent lifetime estimate on the percentage used
//                    (Percentage Used Endurance Indicator) against a rating
//                    of 100, its keys suffixed "_AtaPercentageUsed": the rate
//                    of wear is learnt from the percentage used since the
//                    baseline, or, while it has not moved, from the power-on
//                    hours
//
// Each history is kept only for a statistic the drive gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "history/lifetime.h"
#include "history/nvme_history.h"
#include "platform/platform.h"

namespace orvane::history {

const HistoryKeys& AtaSectorsReadKeys();
const HistoryKeys& AtaSectorsWrittenKeys();
const LifetimeKeys& AtaPercentageUsedKeys();

struct StatisticsHistory {
  // The state file was read and written; every member below is absent
  // otherwise.
  bool kept = false;
  std::optional<LifetimeEstimate> lifetime;  // with the percentage used
  // A rate is learnt (as NvmeHistory::lifetime_learnt).
  bool lifetime_learnt = false;
  std::optional<NvmeSpanHistory> sectors_read;     // with the sectors read
  std::optional<NvmeSpanHistory> sectors_written;  // with the sectors written
};

// What the drive states, each absent when it does not.
struct StatisticsNow {
  std::optional<std::uint64_t> sectors_read;
  std::optional<std::uint64_t> sectors_written;
  std::optional<std::uint32_t> percentage_used;
  std::optional<std::uint64_t> power_on_hours;
};

// Brings the drive's statistics history up to date in one unit of work on
// the state file (opened, updated, committed: inside a report's
// transaction, its one write), reading the local time once through
// `platform`.
// Nothing is kept (kept false) for an empty serial number, which would not
// tell the drive from another.
StatisticsHistory UpdateStatisticsHistory(platform::Platform& platform, const std::string& serial,
                                          const StatisticsNow& now);

}  // namespace orvane::history
