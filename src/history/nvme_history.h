// The history of an NVMe drive, in the same state file and by the same
// procedures as the ATA drives' history, under keys of its own in the
// drive's section (its serial number, named as SerialNumberSection names
// it), so that an ATA drive and an NVMe drive never share a key:
//
//   data read     the hourly history (as the power-loss one) of data units
//                 read, keys suffixed "_NvmeDataUnitsRead"
//   data written  likewise of data units written, "_NvmeDataUnitsWritten";
//                 its "ChangeDay_NvmeDataUnitsWritten" paces the lifetime
//   unexpected power losses
//                 likewise of the unsafe shutdowns count, "_NvmeUnsafeShutdowns"
//   lifetime      the persistent lifetime estimate on percentage used against
//                 a rating of 100, its keys ("startTime", "iniAvgErs", ...)
//                 suffixed "_NvmePercentageUsed": the rate of wear is learned
//                 from the percentage used since the baseline, or, while it
//                 has not moved, from the power-on hours; at 100 % or more
//                 the drive is over its lifetime (0 days, overlifetime 1).
//
// The 128-bit counters enter the history saturated to 64 bits (a counter
// beyond 2^64 - 1 stays there), and as doubles, as the ATA quantities do.
#pragma once

#include <optional>

#include "history/daily_history.h"
#include "history/lifetime.h"
#include "nvme/pages.h"
#include "platform/platform.h"

namespace orvane::history {

const HistoryKeys& NvmeDataReadKeys();
const HistoryKeys& NvmeDataWrittenKeys();
const HistoryKeys& NvmeUnsafeShutdownKeys();
const LifetimeKeys& NvmePercentageUsedKeys();

// One history's figures after an update.
struct NvmeSpanHistory {
  // hour, today, daily, week and total, in the history's unit (data units,
  // or unsafe shutdowns). hour may be negative after a counter went back.
  DailyFigures figures;
  // The update only took a baseline (first run, clock fallen back, or the
  // counter went below the baseline): hour, today, daily and week are 0
  // because nothing was measured yet, not because nothing happened.
  bool first_run = false;
};

struct NvmeHistory {
  // The state file was read and written; every member below is absent
  // otherwise.
  bool kept = false;
  // Every member is absent when the drive has no serial number (its history
  // could not be told from another's) or the state file could not be read.
  // The estimate as the procedure gives it: lifetime in days, percentage
  // of the horizon.
  std::optional<LifetimeEstimate> lifetime;
  // A rate is learnt: the baseline was there before this update and stayed,
  // and a recomputation since it stored the wear gained. Until then (the
  // first run, a new baseline) the estimate is the baseline's, which says
  // nothing of the drive: the report leaves it out, as it does the ATA
  // drives' estimate by workload.
  bool lifetime_learnt = false;
  std::optional<NvmeSpanHistory> unsafe_shutdowns;
  std::optional<NvmeSpanHistory> data_units_read;
  std::optional<NvmeSpanHistory> data_units_written;
};

// The drive's NVMe history brought up to date in `section` at the local
// time `now` from its health log (kept is true: the caller opens and
// commits the file).
NvmeHistory UpdateNvmeHistory(StateSection& section, const platform::LocalTime& now,
                              const nvme::HealthLog& log);

// Brings the drive's NVMe history up to date from its decoded pages in one
// unit of work on the state file (opened, updated, committed), reading the
// local time through `platform`.
NvmeHistory UpdateNvmeHistory(platform::Platform& platform,
                              const nvme::ControllerIdentity& identity, const nvme::HealthLog& log);

}  // namespace orvane::history
