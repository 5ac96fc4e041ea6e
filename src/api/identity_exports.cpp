// Drive enumeration and identity queries. Each text export owns one buffer,
// cleared at every call and returned at the same address every call.
#include <cstring>

#include "identity/identity.h"
#include "orvane/orvane.h"
#include "platform/platform.h"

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
  std::memset(buffer, 0, N);
  identity::ReadIdentityText(CurrentPlatform(), drive, field, buffer);
  return buffer;
}

}  // namespace

extern "C" int32_t ORVANE_CALL GetTotalDevice(int32_t* list) {
  if (list == nullptr) return 0;
  return identity::ListSupportedDrives(CurrentPlatform(), list);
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
  return identity::ReadCapacityBytes(CurrentPlatform(), drive);
}

extern "C" const char* ORVANE_CALL GetDeviceCapacity(OrvaneDriveIndex drive) {
  std::memset(capacity_text, 0, sizeof capacity_text);
  // The C++ function, not the export: an export called from inside the
  // library could resolve to a namesake in another loaded library.
  identity::FormatCapacity(identity::ReadCapacityBytes(CurrentPlatform(), drive), capacity_text);
  return capacity_text;
}

extern "C" const char* ORVANE_CALL GetSMARTVersion(OrvaneDriveIndex drive) {
  std::memset(smart_version, 0, sizeof smart_version);
  identity::ReadSmartVersion(CurrentPlatform(), drive, smart_version);
  return smart_version;
}
