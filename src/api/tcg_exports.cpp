// The Opal check.
#include "api/export_guard.h"
#include "orvane/orvane.h"
#include "platform/platform.h"
#include "tcg/discovery.h"

using orvane::platform::CurrentPlatform;

// A throw gives 0, so a host reads a failed check the same way as a drive without Opal.
extern "C" OrvaneBool ORVANE_CALL IsDeviceSupportOPAL(OrvaneDriveIndex drive) {
  return orvane::api::Guarded<OrvaneBool>(
      0, [&] { return orvane::tcg::IsDeviceSupportOpal(CurrentPlatform(), drive) ? 1 : 0; });
}
