// Lifetime estimates and the histories kept in ./Workload.ini. No exception
// leaves an export: a failure inside gives the export's failure value.
#include "history/drive_history.h"
#include "history/lifetime.h"
#include "orvane/orvane.h"
#include "platform/platform.h"

using orvane::platform::CurrentPlatform;
namespace history = orvane::history;

static_assert(sizeof(OrvaneLifetimeEstimate) == sizeof(history::LifetimeEstimate));

namespace {

constexpr uint64_t kAllBits = ~uint64_t{0};

uint64_t PowerLoss(OrvaneDriveIndex drive, history::PowerLossSpan span) {
  try {
    return history::PowerLossDifference(CurrentPlatform(), drive, span);
  } catch (...) {
    return kAllBits;
  }
}

}  // namespace

extern "C" int32_t ORVANE_CALL GetEstimatedLifetime(OrvaneDriveIndex drive) {
  try {
    return history::EstimatedLifetime(CurrentPlatform(), drive);
  } catch (...) {
    return ORVANE_IDENTIFY_FAILED;
  }
}

extern "C" int32_t ORVANE_CALL GetEstimatedLifetimeByWorkload(OrvaneDriveIndex drive) {
  try {
    return history::EstimatedLifetimeByWorkload(CurrentPlatform(), drive);
  } catch (...) {
    return ORVANE_IDENTIFY_FAILED;
  }
}

extern "C" void ORVANE_CALL LifeTimeCalculate(OrvaneLifetimeEstimate* records, const char* section,
                                              int32_t index, uint64_t average_erase_count,
                                              int32_t pe_cycle_rating, uint64_t power_on_hours,
                                              int32_t mode) {
  if (records == nullptr) return;
  try {
    OrvaneLifetimeEstimate& record = records[index];
    history::LifetimeEstimate estimate{record.lifetime, record.percentage, record.overlifetime};
    history::LifeTimeCalculate(CurrentPlatform(), &estimate, section, 0, average_erase_count,
                               pe_cycle_rating, power_on_hours, mode);
    record.lifetime = estimate.lifetime;
    record.percentage = estimate.percentage;
    record.overlifetime = estimate.overlifetime;
  } catch (...) {
    // The record keeps what it held.
  }
}

extern "C" uint64_t ORVANE_CALL GetUnexpectedDiffPowerLossCountByDay(OrvaneDriveIndex drive) {
  return PowerLoss(drive, history::PowerLossSpan::kDay);
}

extern "C" uint64_t ORVANE_CALL GetUnexpectedDiffPowerLossCountByHour(OrvaneDriveIndex drive) {
  return PowerLoss(drive, history::PowerLossSpan::kHour);
}

extern "C" uint64_t ORVANE_CALL GetUnexpectedDiffPowerLossCountByWeek(OrvaneDriveIndex drive) {
  return PowerLoss(drive, history::PowerLossSpan::kWeek);
}
