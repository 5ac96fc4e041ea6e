// The Opal check.
#include "orvane/orvane.h"
#include "platform/platform.h"
#include "tcg/discovery.h"

using orvane::platform::CurrentPlatform;

extern "C" OrvaneBool ORVANE_CALL IsDeviceSupportOPAL(OrvaneDriveIndex drive) {
  try {
    return orvane::tcg::IsDeviceSupportOpal(CurrentPlatform(), drive) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
