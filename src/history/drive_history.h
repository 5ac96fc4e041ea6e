// The history of an ATA drive: cores that take the drive's pages, its
// section of the state file and the local time and return the figures
// (the stateless lifetime, the lifetime by workload with whether its rate
// is learnt, the daily workload, the power losses), and the history
// queries the exports call, which read the drive, then bring its section
// of the state file up to date through a core in one unit of work (the
// file is opened after the drive has answered and committed at the end of
// the call).
#pragma once

#include <cstdint>
#include <string>

#include "ata/transport.h"
#include "history/daily_history.h"
#include "history/lifetime.h"
#include "history/state_file.h"
#include "platform/platform.h"

namespace orvane::history {

// The drive's section of the state file: the serial number of its IDENTIFY
// DEVICE page (SerialNumberSection).
std::string SectionOfIdentifyPage(const std::uint8_t* identify_page);

// The stateless estimate of a SMART page: the share of rated erase cycles
// left, in percent, and as many days of the three-year horizon.
LifetimeEstimate StatelessLifetimeOf(const std::uint8_t* smart_page);

// What GetEstimatedLifetimeByWorkload's update leaves: the daily workload
// history of the workload total (attribute 241), then the persistent
// estimate on the average erase count against the P/E cycle rating.
struct WorkloadLifetime {
  DailyFigures workload;
  bool workload_first_run = false;  // the workload update only took a baseline
  LearntEstimate lifetime;
};
WorkloadLifetime UpdateWorkloadLifetime(StateSection& section, const platform::LocalTime& now,
                                        const std::uint8_t* smart_page);

enum class PowerLossSpan { kHour, kDay, kWeek };

// One power-loss history update on the drive's unexpected power-loss count
// at `now`: the power losses of the span, negative when the count went
// below the one the span began with (two drives of one serial number).
std::int64_t UpdatePowerLossSpan(StateSection& section, const platform::LocalTime& now,
                                 std::uint64_t count, PowerLossSpan span);

// The power losses of the hour, the day and the week as the three span
// exports, called in turn, leave them and the history: one update each.
struct PowerLosses {
  std::int64_t hour = 0, today = 0, week = 0;
};
PowerLosses UpdatePowerLosses(StateSection& section, const platform::LocalTime& now,
                              std::uint64_t count);

// The drive's stateless lifetime estimate, in percent; -1 when IDENTIFY
// DEVICE fails, -123 when SMART READ DATA fails. Touches no file.
std::int32_t EstimatedLifetime(platform::Platform& platform, ata::DriveIndex drive);

// The daily workload update on the workload total, then the persistent
// lifetime estimate; returns its percentage. -1 when IDENTIFY DEVICE fails,
// -123 when SMART READ DATA fails, before the state file is touched.
std::int32_t EstimatedLifetimeByWorkload(platform::Platform& platform, ata::DriveIndex drive);

// The power-loss history update on the drive's unexpected power-loss count;
// returns the power losses of the span, a negative figure as the 64-bit two's
// complement of its truncated value. All bits set when IDENTIFY DEVICE fails,
// before the state file is touched.
std::uint64_t PowerLossDifference(platform::Platform& platform, ata::DriveIndex drive,
                                  PowerLossSpan span);

}  // namespace orvane::history
