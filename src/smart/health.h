// The three-level health verdict of a drive.
#pragma once

#include <cstdint>

#include "ata/transport.h"
#include "platform/platform.h"

namespace orvane::smart {

inline constexpr std::int32_t kVerdictGood = 0;
inline constexpr std::int32_t kVerdictWarning = 1;
inline constexpr std::int32_t kVerdictBad = 2;
inline constexpr std::int32_t kIdentifyFailed = -1;
inline constexpr std::int32_t kSmartReadFailed = -123;

// The verdict (0 good, 1 warning, 2 bad) from a SMART data page's health
// fields (bytes 408 to 415), the firmware revision and SMART version texts,
// the later bad block count, the average erase count, the protect mode and
// the P/E cycle rating. The health percentage is computed in single
// precision by the bad-block rule, or by the ratio rule for firmware
// containing "SFD" unless the version text is "2.0" or "2.1". A null page
// reads as zeros and a null text as empty.
std::int32_t HealthStatusCalculate(const std::uint8_t* smart_page, const char* firmware,
                                   const char* smart_version, std::uint64_t later_bad_blocks,
                                   std::uint64_t average_erase_count, std::uint64_t protect_mode,
                                   std::int32_t pe_cycle_rating);

// Reads IDENTIFY DEVICE and the SMART data page and returns the verdict:
// -1 when IDENTIFY DEVICE fails, -123 when SMART READ DATA fails.
std::int32_t ReadDeviceStatus(platform::Platform& platform, ata::DriveIndex drive);

}  // namespace orvane::smart
