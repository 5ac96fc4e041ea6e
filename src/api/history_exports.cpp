// Lifetime estimates and the histories kept in ./Workload.ini. No exception
// leaves an export: a failure inside gives the export's failure value.
#include "api/export_guard.h"
#include "history/drive_history.h"
#include "history/lifetime.h"
#include "orvane/orvane.h"
#include "platform/platform.h"

using orvane::api::Guarded;
using orvane::api::GuardedCall;
using orvane::platform::CurrentPlatform;
namespace history = orvane::history;

// Only the total size is compared, so a reordering of equal-sized fields still compiles.
// LifeTimeCalculate below copies by field and does not rely on a shared layout.
static_assert(sizeof(OrvaneLifetimeEstimate) == sizeof(history::LifetimeEstimate));

namespace {

// The failure value of the power-loss exports, 18446744073709551615, which keeps a failure apart
// from a difference of 0.
constexpr uint64_t kAllBits = ~uint64_t{0};

// Shared body of the three power-loss exports, which differ only in span.
uint64_t PowerLoss(OrvaneDriveIndex drive, history::PowerLossSpan span) {
  return Guarded(kAllBits,
                 [&] { return history::PowerLossDifference(CurrentPlatform(), drive, span); });
}

}  // namespace

extern "C" int32_t ORVANE_CALL GetEstimatedLifetime(OrvaneDriveIndex drive) {
  // The result type is spelled out because deduction would take the type of the macro instead of
  // int32_t.
  return Guarded<int32_t>(ORVANE_IDENTIFY_FAILED,
                          [&] { return history::EstimatedLifetime(CurrentPlatform(), drive); });
}

extern "C" int32_t ORVANE_CALL GetEstimatedLifetimeByWorkload(OrvaneDriveIndex drive) {
  return Guarded<int32_t>(ORVANE_IDENTIFY_FAILED, [&] {
    return history::EstimatedLifetimeByWorkload(CurrentPlatform(), drive);
  });
}

extern "C" void ORVANE_CALL LifeTimeCalculate(OrvaneLifetimeEstimate* records, const char* section,
                                              int32_t index, uint64_t average_erase_count,
                                              int32_t pe_cycle_rating, uint64_t power_on_hours,
                                              int32_t mode) {
  // Tested ahead of the guard, since a null access is not a C++ exception that the guard could be
  // relied on to turn into a result.
  if (records == nullptr) return;
  // When the body throws, the record keeps what it held.
  GuardedCall([&] {
    // index must name an element of the caller's array, because records carries no length to check
    // it against.
    OrvaneLifetimeEstimate& record = records[index];
    history::LifetimeEstimate estimate{record.lifetime, record.percentage, record.overlifetime};
    // The index passed on is 0 because estimate is a single local copy: with index 3, records[3]
    // is copied in, calculated as element 0 and copied back.
    history::LifeTimeCalculate(CurrentPlatform(), &estimate, section, 0, average_erase_count,
                               pe_cycle_rating, power_on_hours, mode);
    record.lifetime = estimate.lifetime;
    record.percentage = estimate.percentage;
    record.overlifetime = estimate.overlifetime;
  });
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
