// A platform that asks each drive each distinct question once: for the
// scope of one report it answers a repeated request (same drive path, same
// request block apart from the time-out) from the first answer, a failure
// as well as a success, and a repeated open of a drive from the first open.
// The volume queries are answered likewise, once per letter, from one
// snapshot of the volumes (Platform::SnapshotVolumes) taken at the first.
//
// A drive is opened once, at its first open, and its node stays open until
// Release or the end of the cache; the transport's opens and closes only
// hand out and take back views onto it. A request that sends data to the
// drive (DATA OUT) is never answered from the cache: it goes to the drive
// every time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace orvane::report {

class PageCache final : public platform::PlatformWrapper {
 public:
  explicit PageCache(platform::Platform& target) : PlatformWrapper(target) {}
  ~PageCache() override;
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  platform::DriveHandle OpenDrive(std::string_view path) override;
  platform::DriveHandle OpenDriveWide(std::u16string_view path) override;
  bool DeliverAtaRequest(platform::DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                         std::uint32_t* bytes_returned, std::uint32_t* error) override;
  void CloseDrive(platform::DriveHandle drive) override;
  bool GetVolumeDiskNumber(char letter, std::uint32_t* disk) override;
  bool GetVolumeClusters(char letter, platform::ClusterFigures* figures) override;
  // Where the volume on letter is mounted, from the same snapshot; empty
  // when the system gives none.
  std::string MountPoint(char letter);

  // The drives the system lists (Platform::ListDrives), asked once. Once
  // asked, a drive index the list leaves out fails to open without the
  // backend being asked.
  const std::optional<std::vector<std::int32_t>>& PresentDrives();
  // The list the caller has just asked the system for, taken as the answer
  // PresentDrives would get.
  void KnowPresentDrives(std::optional<std::vector<std::int32_t>> present);

  // Forgets what drive index `drive` answered and closes its node: the
  // report is done with it. Its views stay valid and ask it afresh.
  void Release(std::int32_t drive);

  // Why drive index `drive` did not open at its first open since its last
  // Release, as the backend tells it (Platform::OpenDriveWithReason); empty
  // when it opened or the backend cannot tell.
  std::string OpenFailure(std::int32_t drive) const;

  // True when a request to drive index `drive` came back undelivered with
  // platform::kErrorNotAtaDevice since its last Release: the drive rejects
  // the ATA pass-through itself.
  bool RejectsPassThrough(std::int32_t drive) const;

  // Requests handed to the target platform (for tests and benchmarks).
  std::uint64_t requests_sent() const { return requests_sent_; }

 private:
  struct Answer {
    bool delivered = false;
    std::uint32_t bytes_returned = 0;
    std::uint32_t error = 0;
    std::vector<std::uint8_t> block;  // the whole block as the target left it
  };
  struct Drive {
    std::string path;  // as the transport gave it, narrow or UTF-16 in bytes
    bool wide = false;
    std::optional<std::int32_t> index;
    bool open_failed = false;  // the first open failed: every later one fails
    bool opened = false;       // the first open succeeded
    bool not_ata = false;      // a request came back with kErrorNotAtaDevice
    std::string open_failure;  // why the first open failed, as the backend tells it
    platform::DriveHandle node = platform::kInvalidDrive;  // open node, while held
    std::map<std::string, Answer> answers;                 // by request
  };

  platform::DriveHandle Open(std::string key, bool wide, std::optional<std::int32_t> index,
                             std::string_view narrow, std::u16string_view wide_path);
  bool OpenNode(Drive& drive);

  std::map<std::string, std::unique_ptr<Drive>> drives_;  // by wide flag and path
  std::map<platform::DriveHandle, Drive*> views_;
  platform::DriveHandle next_view_ = 1;
  platform::VolumeSnapshot& Volumes();
  // False for a drive index the system's list, once asked, leaves out.
  bool MayBePresent(const std::optional<std::int32_t>& index) const;

  bool present_asked_ = false;
  std::optional<std::vector<std::int32_t>> present_;

  std::unique_ptr<platform::VolumeSnapshot> volumes_;
  std::map<char, std::optional<std::uint32_t>> disk_numbers_;
  std::map<char, std::optional<platform::ClusterFigures>> clusters_;
  std::uint64_t requests_sent_ = 0;
};

}  // namespace orvane::report
