// Volumes and free space. A null output pointer is skipped rather than
// written through.
#include <cstring>

#include "orvane/orvane.h"
#include "platform/platform.h"
#include "volumes/volumes.h"

using orvane::platform::CurrentPlatform;
namespace volumes = orvane::volumes;

extern "C" void ORVANE_CALL GetDevicePartitionLetter(OrvaneDriveIndex drive, char* letters,
                                                     int32_t* count) {
  volumes::LetterList list;
  try {
    list = volumes::ListDriveLetters(CurrentPlatform(), drive);
  } catch (...) {
    list = {};
  }
  if (letters != nullptr) std::memcpy(letters, list.letters, sizeof list.letters);
  if (count != nullptr) *count = list.count;
}

extern "C" void ORVANE_CALL GetFreeUseSpace(char letter, uint64_t* total_bytes,
                                            uint64_t* free_bytes) {
  volumes::VolumeSpace space;
  try {
    if (!volumes::ReadVolumeSpace(CurrentPlatform(), letter, &space)) return;
  } catch (...) {
    return;
  }
  if (free_bytes != nullptr) *free_bytes = space.free_bytes;
  if (total_bytes != nullptr) *total_bytes = space.total_bytes;
}

extern "C" void ORVANE_CALL GetTotalFreeUseSpace(OrvaneDriveIndex drive, uint64_t* total_bytes,
                                                 uint64_t* free_bytes) {
  volumes::VolumeSpace sum;
  try {
    sum = volumes::SumDriveSpace(CurrentPlatform(), drive);
  } catch (...) {
    sum = {};
  }
  if (total_bytes != nullptr) *total_bytes = sum.total_bytes;
  if (free_bytes != nullptr) *free_bytes = sum.free_bytes;
}

extern "C" uint64_t ORVANE_CALL GetDeviceUsedCapacity(OrvaneDriveIndex drive) {
  try {
    return volumes::UsedBytes(CurrentPlatform(), drive);
  } catch (...) {
    return 0;
  }
}

extern "C" int32_t ORVANE_CALL GetDeviceUsedPercentage(OrvaneDriveIndex drive) {
  try {
    return volumes::ReadUsedPercentage(CurrentPlatform(), drive);
  } catch (...) {
    return volumes::kNoPercentage;
  }
}
