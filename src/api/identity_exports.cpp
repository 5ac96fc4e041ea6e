// Drive enumeration and identity queries. Each text export owns one buffer,
// cleared at every call and returned at the same address every call.
#include <cstring>

#include "api/export_guard.h"
#include "identity/identity.h"
#include "orvane/orvane.h"
#include "platform/platform.h"

using orvane::api::Guarded;
using orvane::api::GuardedText;
using orvane::identity::IdentityText;
using orvane::platform::CurrentPlatform;
namespace identity = orvane::identity;

namespace {

char model_name[identity::kModelNameSize];
char serial_number[identity::kSerialNumberSize];
char firmware_revision[identity::kFirmwareRevisionSize];
char capacity_text[identity::kCapacityTextSize];
char smart_version[identity::kSmartVersionSize];

template <std::size_t N>
const char* IdentityTextInto(char (&buffer)[N], OrvaneDriveIndex drive, IdentityText field) {
  return GuardedText(
      buffer, [&](char* out) { identity::ReadIdentityText(CurrentPlatform(), drive, field, out); });
}

}  // namespace

extern "C" int32_t ORVANE_CALL GetTotalDevice(int32_t* list) {
  if (list == nullptr) return 0;
  return Guarded<int32_t>(0,
                          [&] { return identity::ListSupportedDrives(CurrentPlatform(), list); });
}

extern "C" const char* ORVANE_CALL GetDeviceModelName(OrvaneDriveIndex drive) {
  return IdentityTextInto(model_name, drive, IdentityText::kModelName);
}

extern "C" const char* ORVANE_CALL GetDeviceSerialNumber(OrvaneDriveIndex drive) {
  return IdentityTextInto(serial_number, drive, IdentityText::kSerialNumber);
}

extern "C" const char* ORVANE_CALL GetDeviceFirmwareRevision(OrvaneDriveIndex drive) {
  return IdentityTextInto(firmware_revision, drive, IdentityText::kFirmwareRevision);
}

extern "C" uint64_t ORVANE_CALL GetDeviceCapacity_Byte(OrvaneDriveIndex drive) {
  return Guarded<uint64_t>(0,
                           [&] { return identity::ReadCapacityBytes(CurrentPlatform(), drive); });
}

extern "C" const char* ORVANE_CALL GetDeviceCapacity(OrvaneDriveIndex drive) {
  // The C++ function, not the export: an export called from inside the
  // library could resolve to a namesake in another loaded library. A failure
  // shows as a capacity of 0.
  const uint64_t bytes =
      Guarded<uint64_t>(0, [&] { return identity::ReadCapacityBytes(CurrentPlatform(), drive); });
  return GuardedText(capacity_text, [&](char* out) { identity::FormatCapacity(bytes, out); });
}

extern "C" const char* ORVANE_CALL GetSMARTVersion(OrvaneDriveIndex drive) {
  return GuardedText(smart_version,
                     [&](char* out) { identity::ReadSmartVersion(CurrentPlatform(), drive, out); });
}
