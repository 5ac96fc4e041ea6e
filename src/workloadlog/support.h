// The two exports that touch the workload log without aggregating it.
#pragma once

#include <cstdint>

#include "ata/transport.h"
#include "platform/platform.h"

namespace orvane::workloadlog {

using ata::DriveIndex;

// True when the drive answers page 0 of log 0x80 with a version byte of 1
// or 2 (whatever its valid byte). One READ LOG EXT.
bool IsDeviceSupportVantrel(platform::Platform& platform, DriveIndex drive);

// Reads page `page_number` of log `log_address` (the low 8 bits of each)
// and copies it into out (512 bytes) only when the read succeeded.
bool ReadVantrelPage(platform::Platform& platform, DriveIndex drive, std::int32_t log_address,
                     std::int32_t page_number, std::uint8_t* out);

}  // namespace orvane::workloadlog
