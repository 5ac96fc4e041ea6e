// Volumes and free space. A null output pointer is skipped rather than
// written through.
#include <cstring>

#include "api/export_guard.h"
#include "orvane/orvane.h"
#include "platform/platform.h"
#include "volumes/volumes.h"

using orvane::api::Guarded;
using orvane::platform::CurrentPlatform;
namespace volumes = orvane::volumes;

extern "C" void ORVANE_CALL GetDevicePartitionLetter(OrvaneDriveIndex drive, char* letters,
                                                     int32_t* count) {
  // On a throw the value-initialised list takes the place of the result, so both outputs are still
  // written.
  const volumes::LetterList list = Guarded<volumes::LetterList>(
      {}, [&] { return volumes::ListDriveLetters(CurrentPlatform(), drive); });
  // Copies the whole letters array whatever the count, so the caller's buffer must hold sizeof
  // list.letters bytes even for a drive with one volume.
  if (letters != nullptr) std::memcpy(letters, list.letters, sizeof list.letters);
  if (count != nullptr) *count = list.count;
}

extern "C" void ORVANE_CALL GetFreeUseSpace(char letter, uint64_t* total_bytes,
                                            uint64_t* free_bytes) {
  volumes::VolumeSpace space;
  // A false return and a throw end alike: the function leaves before space is read, and the
  // caller's outputs keep their old values. A host should therefore set them before the call.
  if (!Guarded(false,
               [&] { return volumes::ReadVolumeSpace(CurrentPlatform(), letter, &space); })) {
    return;
  }
  if (free_bytes != nullptr) *free_bytes = space.free_bytes;
  if (total_bytes != nullptr) *total_bytes = space.total_bytes;
}

extern "C" void ORVANE_CALL GetTotalFreeUseSpace(OrvaneDriveIndex drive, uint64_t* total_bytes,
                                                 uint64_t* free_bytes) {
  // Unlike GetFreeUseSpace, this writes the outputs after a throw too, from the value-initialised
  // sum.
  const volumes::VolumeSpace sum = Guarded<volumes::VolumeSpace>(
      {}, [&] { return volumes::SumDriveSpace(CurrentPlatform(), drive); });
  if (total_bytes != nullptr) *total_bytes = sum.total_bytes;
  if (free_bytes != nullptr) *free_bytes = sum.free_bytes;
}

// A throw gives 0, which a host cannot tell from a drive with no used bytes.
extern "C" uint64_t ORVANE_CALL GetDeviceUsedCapacity(OrvaneDriveIndex drive) {
  return Guarded<uint64_t>(0, [&] { return volumes::UsedBytes(CurrentPlatform(), drive); });
}

extern "C" int32_t ORVANE_CALL GetDeviceUsedPercentage(OrvaneDriveIndex drive) {
  // Failure has its own value here, the constant kNoPercentage, instead of the 0 that the byte
  // count uses.
  return Guarded<int32_t>(volumes::kNoPercentage,
                          [&] { return volumes::ReadUsedPercentage(CurrentPlatform(), drive); });
}
