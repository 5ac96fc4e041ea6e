// SMART counters and the health verdict.
#include "api/export_guard.h"
#include "orvane/orvane.h"
#include "platform/platform.h"
#include "smart/counters.h"
#include "smart/health.h"

using orvane::api::Guarded;
using orvane::platform::CurrentPlatform;
namespace smart = orvane::smart;

namespace {

// Counters are summed over all seven raw bytes, the temperature over two.
constexpr int kCounterBytes = 7;
constexpr int kTemperatureBytes = 2;

uint64_t Counter(OrvaneDriveIndex drive, uint8_t id, int bytes = kCounterBytes) {
  return Guarded<uint64_t>(
      0, [&] { return smart::ReadAttributeCounter(CurrentPlatform(), drive, id, bytes); });
}

}  // namespace

extern "C" uint64_t ORVANE_CALL GetAverageEraseCount(OrvaneDriveIndex drive) {
  return Counter(drive, smart::kAverageEraseCount);
}

extern "C" uint64_t ORVANE_CALL GetCurrentTemp(OrvaneDriveIndex drive) {
  return Counter(drive, smart::kTemperature, kTemperatureBytes);
}

extern "C" uint64_t ORVANE_CALL GetSSDProtectMode(OrvaneDriveIndex drive) {
  return Counter(drive, smart::kProtectMode);
}

extern "C" uint64_t ORVANE_CALL GetTotalLaterBadBlockCount(OrvaneDriveIndex drive) {
  return Counter(drive, smart::kLaterBadBlocks);
}

extern "C" uint64_t ORVANE_CALL GetUnexpectedPowerLossCount(OrvaneDriveIndex drive) {
  return Counter(drive, smart::kUnexpectedPowerLoss);
}

extern "C" int32_t ORVANE_CALL GetPECycle(OrvaneDriveIndex drive) {
  return Guarded<int32_t>(0, [&] { return smart::ReadPeCycleRating(CurrentPlatform(), drive); });
}

extern "C" int32_t ORVANE_CALL GetDeviceStatus(OrvaneDriveIndex drive) {
  // A failure before IDENTIFY DEVICE answered reads as its failure value.
  return Guarded<int32_t>(ORVANE_IDENTIFY_FAILED,
                          [&] { return smart::ReadDeviceStatus(CurrentPlatform(), drive); });
}

extern "C" int32_t ORVANE_CALL
HealthStatusCalculate(const uint8_t* smart_page, const char* firmware, const char* smart_version,
                      uint64_t later_bad_blocks, uint64_t average_erase_count,
                      uint64_t protect_mode, int32_t pe_cycle_rating) {
  // Pure and allocation-free, so it does not throw; guarded as every export
  // is, with a value that no verdict takes.
  return Guarded<int32_t>(ORVANE_IDENTIFY_FAILED, [&] {
    return smart::HealthStatusCalculate(smart_page, firmware, smart_version, later_bad_blocks,
                                        average_erase_count, protect_mode, pe_cycle_rating);
  });
}
