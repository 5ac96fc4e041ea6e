// A platform on which every operation fails: no drive opens, no request is
// delivered, debug messages go nowhere, the clock reads all zeros and the
// state file cannot be reached. A test double overrides only what it needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace orvane::platform {

class NullPlatform : public Platform {
 public:
  // The error code of a request that is not delivered: the handle is
  // invalid (this platform opens none).
  static constexpr std::uint32_t kNotDelivered = 6;

  DriveHandle OpenDrive(std::string_view) override { return kInvalidDrive; }
  DriveHandle OpenDriveWide(std::u16string_view) override { return kInvalidDrive; }
  bool DeliverAtaRequest(DriveHandle, std::uint8_t*, std::uint32_t, std::uint32_t*,
                         std::uint32_t* error) override {
    *error = kNotDelivered;
    return false;
  }
  void CloseDrive(DriveHandle) override {}
  void DebugOutput(std::u16string_view) override {}
  LocalTime GetLocalTime() override { return {}; }
  std::unique_ptr<Profile> OpenProfile(const char*) override { return UnavailableProfile(); }
};

}  // namespace orvane::platform
