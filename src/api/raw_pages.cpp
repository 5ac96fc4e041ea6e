// The exports that hand the drive's raw IDENTIFY and SMART pages to the host.
#include "api/export_guard.h"
#include "ata/commands.h"
#include "orvane/orvane.h"
#include "platform/platform.h"

using orvane::api::Guarded;
using orvane::platform::CurrentPlatform;

extern "C" OrvaneBool ORVANE_CALL GetDeviceIDTable(OrvaneDriveIndex drive, uint8_t* page) {
  if (page == nullptr) return 0;
  return Guarded<OrvaneBool>(
      0, [&] { return orvane::ata::ReadIdentifyPage(CurrentPlatform(), drive, page) ? 1 : 0; });
}

extern "C" OrvaneBool ORVANE_CALL GetDeviceSMART(OrvaneDriveIndex drive, uint8_t* page) {
  if (page == nullptr) return 0;
  return Guarded<OrvaneBool>(
      0, [&] { return orvane::ata::ReadSmartDataPage(CurrentPlatform(), drive, page) ? 1 : 0; });
}
