// The platform seam: the few operations the portable logic needs of an
// operating system. Portable code never calls the OS; it is handed a
// Platform and calls it. Each build links exactly one default backend
// (windows/, linux/ or sim/), and a test installs its own for its scope.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::platform {

// An open physical drive, as the backend knows it.
using DriveHandle = std::intptr_t;
inline constexpr DriveHandle kInvalidDrive = -1;

// Local wall-clock time, as the calendar shows it.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;   // 0 to 23
  int minute = 0;
  int second = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Opens the physical drive named by path ("\\.\PhysicalDriveN") for
  // reading and writing. Returns kInvalidDrive when it cannot be opened.
  virtual DriveHandle OpenDrive(std::string_view path) = 0;
  // The same, for a path in UTF-16.
  virtual DriveHandle OpenDriveWide(std::u16string_view path) = 0;

  // Hands one ATA pass-through request to the drive: block holds size bytes,
  // the 40-byte request header followed by the data area (see
  // ata/request_block.h), and is both input and output. When the request was
  // delivered, returns true, with the returned registers written into the
  // header, data read into the data area, and the byte count of the output
  // (header and data) in *bytes_returned. Otherwise returns false and stores
  // the OS error code in *error; the block's content is then unspecified.
  virtual bool DeliverAtaRequest(DriveHandle drive, std::uint8_t* block,
                                 std::uint32_t size,
                                 std::uint32_t* bytes_returned,
                                 std::uint32_t* error) = 0;

  virtual void CloseDrive(DriveHandle drive) = 0;

  // Debugger output of one message.
  virtual void DebugOutput(std::u16string_view message) = 0;

  virtual LocalTime GetLocalTime() = 0;
};

// Forwards every call to another platform, so that a test double overrides
// only what it needs.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}

  DriveHandle OpenDrive(std::string_view path) override {
    return target_.OpenDrive(path);
  }
  DriveHandle OpenDriveWide(std::u16string_view path) override {
    return target_.OpenDriveWide(path);
  }
  bool DeliverAtaRequest(DriveHandle drive, std::uint8_t* block,
                         std::uint32_t size, std::uint32_t* bytes_returned,
                         std::uint32_t* error) override {
    return target_.DeliverAtaRequest(drive, block, size, bytes_returned,
                                     error);
  }
  void CloseDrive(DriveHandle drive) override { target_.CloseDrive(drive); }
  void DebugOutput(std::u16string_view message) override {
    target_.DebugOutput(message);
  }
  LocalTime GetLocalTime() override { return target_.GetLocalTime(); }

  Platform& target() { return target_; }

 private:
  Platform& target_;
};

// The default platform of this build, defined by the one backend linked in.
Platform& DefaultPlatform();

// The platform the exports use: the one installed by the innermost
// ScopedPlatform, else the default. Only src/api/ asks for it; everything
// below takes a Platform& from its caller.
Platform& CurrentPlatform();

// Installs a platform for the lifetime of this object (tests).
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& platform);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace orvane::platform
