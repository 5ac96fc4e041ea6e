// The exports the CLI uses, looked up by name in the loaded library. Each
// pointer is null when the library does not export that name, so the report
// shows what the loaded library gives and grows as the library does.
#pragma once

#include <cstdint>

#include "cli/system.h"
#include "orvane/orvane.h"

namespace orvane::cli {

using DriveText = const char*(ORVANE_CALL*)(std::int32_t drive);
using DriveU64 = std::uint64_t(ORVANE_CALL*)(std::int32_t drive);
using DriveI32 = std::int32_t(ORVANE_CALL*)(std::int32_t drive);
using DriveBool = std::uint8_t(ORVANE_CALL*)(std::int32_t drive);
using DrivePage = std::uint8_t(ORVANE_CALL*)(std::int32_t drive, std::uint8_t* page);
using DriveList = std::int32_t(ORVANE_CALL*)(std::int32_t* list);
using LogPage = std::uint8_t(ORVANE_CALL*)(std::int32_t drive, std::int32_t address,
                                           std::int32_t page, std::uint8_t* out);

// Looks up `name` in `library` as a function of type Fn, or null.
template <typename Fn>
Fn Find(const Library& library, const char* name) {
  return reinterpret_cast<Fn>(library.Symbol(name));
}

// The exports that decide what the report asks a drive, looked up once.
struct CoreExports {
  explicit CoreExports(const Library& library)
      : total_device(Find<DriveList>(library, "GetTotalDevice")),
        identify_page(Find<DrivePage>(library, "GetDeviceIDTable")),
        smart_page(Find<DrivePage>(library, "GetDeviceSMART")),
        log_page(Find<LogPage>(library, "GetDeviceVantrel")),
        device_status(Find<DriveI32>(library, "GetDeviceStatus")),
        supports_vantrel(Find<DriveBool>(library, "IsDeviceSupportVantrel")) {}

  DriveList total_device;
  DrivePage identify_page;
  DrivePage smart_page;
  LogPage log_page;
  DriveI32 device_status;
  DriveBool supports_vantrel;
};

}  // namespace orvane::cli
