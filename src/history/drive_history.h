// The history queries of a drive: each reads the drive, then brings its
// section of the state file up to date in one unit of work (the file is
// opened after the drive has answered and committed at the end of the call).
#pragma once

#include <cstdint>

#include "ata/transport.h"
#include "platform/platform.h"

namespace orvane::history {

// The drive's stateless lifetime estimate, in percent; -1 when IDENTIFY
// DEVICE fails, -123 when SMART READ DATA fails. Touches no file.
std::int32_t EstimatedLifetime(platform::Platform& platform, ata::DriveIndex drive);

// The daily workload update on the workload total, then the persistent
// lifetime estimate; returns its percentage. -1 when IDENTIFY DEVICE fails,
// -123 when SMART READ DATA fails, before the state file is touched.
std::int32_t EstimatedLifetimeByWorkload(platform::Platform& platform, ata::DriveIndex drive);

enum class PowerLossSpan { kHour, kDay, kWeek };

// The power-loss history update on the drive's unexpected power-loss count;
// returns the power losses of the span, a negative figure as the 64-bit two's
// complement of its truncated value. All bits set when IDENTIFY DEVICE fails,
// before the state file is touched.
std::uint64_t PowerLossDifference(platform::Platform& platform, ata::DriveIndex drive,
                                  PowerLossSpan span);

}  // namespace orvane::history
