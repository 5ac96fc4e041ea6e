// The platform seam: the few operations the portable logic needs of an
// operating system. Portable code never calls the OS; it is handed a
// Platform and calls it. Each build links exactly one default backend
// (windows/, linux/ or sim/), and a test installs its own for its scope.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// An open physical drive, as the backend knows it.
using DriveHandle = std::intptr_t;
inline constexpr DriveHandle kInvalidDrive = -1;

// The error code DeliverAtaRequest stores when the drive rejects the ATA
// pass-through itself as unsupported (a SCSI disk without a SAT layer, a
// virtio disk, a USB bridge that speaks no SAT): the drive is not an ATA
// device, which is no failure of the drive. It lies in the range Windows
// leaves to applications (bit 29) and above every errno value, so no OS
// error means the same.
inline constexpr std::uint32_t kErrorNotAtaDevice = 0x20004154;

// Local wall-clock time, as the calendar shows it.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;   // 0 to 23
  int minute = 0;
  int second = 0;
};

// The cluster geometry and counts of a mounted volume, as GetDiskFreeSpaceA
// reports them.
struct ClusterFigures {
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t free_clusters = 0;  // available to the caller
  std::uint32_t total_clusters = 0;
};

// One export call's unit of work on a private-profile (INI) file: the
// history logic opens the file's profile at the start of a call, reads and
// writes keys through it, commits, and drops it at the end of the call.
// Section and key names are NUL-terminated texts.
class Profile {
 public:
  virtual ~Profile() = default;

  // The leading integer of the key's value (as GetPrivateProfileIntA reads
  // it), or default_value when the file, the section or the key is missing.
  virtual std::int32_t ReadInt(const char* section, const char* key,
                               std::int32_t default_value) = 0;
  // Copies the key's value, or default_text when the file, the section or
  // the key is missing, into buffer: at most size - 1 characters and a
  // terminating NUL (size >= 1). Returns the number of characters copied.
  virtual std::uint32_t ReadText(const char* section, const char* key, const char* default_text,
                                 char* buffer, std::uint32_t size) = 0;
  // Sets the key's value, creating the section and the key when missing.
  // Every later read of this profile sees it. Returns false when the value
  // could not be stored (the file cannot be written, or a name or the value
  // holds a CR or LF); the old value then stays in place.
  virtual bool WriteText(const char* section, const char* key, const char* value) = 0;
  // Ends the unit of work, once, after its last write: what was written
  // reaches the file, whole or not at all, and the file is free for the next
  // process. Returns true when the file holds every value written (also when
  // nothing changed, and nothing was written), false when a write was
  // refused or the file could not be replaced (the old file then stays as
  // it was). Reads still answer afterwards; writes are refused. Dropping a
  // profile without Commit writes nothing that a backend holds back.
  // Open one profile of a file at a time: another profile of the same file,
  // in another process or thread, waits for this one's Commit (or its end)
  // for a while, after which it only reads. The POSIX backends wait up to
  // 30 seconds on a lock file only the caller's user can open; on one that
  // other users can open they wait 3 seconds, and once such a wait has run
  // out their later profiles of the file wait 0.1 second, until one has the
  // lock again, so a lock held without end never costs every call the whole
  // wait. The Windows backend waits up to 30 seconds for its named mutex. (On the same thread the
  // POSIX backends' second profile only reads; Windows lets it write.)
  virtual bool Commit() = 0;
  // True once memory ran out in a read or a write of this profile: the reads
  // since gave their defaults, the writes are refused and Commit writes
  // nothing, so a figure computed from what was read is none.
  virtual bool Failed() const { return false; }
  // Why the file, which exists, could not be read ("FILE: why": "not a
  // regular file", "permission denied", a folder or link refused), once the
  // profile has looked at it; empty when it was read or is missing. Its keys
  // then read as missing: figures computed from them are none.
  virtual std::string ReadFailure() const { return {}; }
  // Why a write was refused or Commit could not replace the file ("FILE:
  // why": "read-only file system", "no space left on device", the lock held
  // by another process); empty while every write is held.
  virtual std::string WriteFailure() const { return {}; }
  // The names of the file's sections in file order, the first of each name
  // (as reads find them) only; empty when the file cannot be read. A
  // backend that cannot list them gives none.
  virtual std::vector<std::string> SectionNames() { return {}; }
};

// NVMe controllers, reached beside the ATA drives: the backend lists them and
// reads the two admin pages the health figures come from.
inline constexpr std::size_t kNvmeIdentifySize = 4096;  // Identify Controller (CNS 01h)
inline constexpr std::size_t kNvmeHealthLogSize = 512;  // SMART / Health Information (log 02h)
using NvmeIdentifyPage = std::array<std::uint8_t, kNvmeIdentifySize>;
using NvmeHealthPage = std::array<std::uint8_t, kNvmeHealthLogSize>;

// A namespace of a controller, as the OS sees it.
struct NvmeNamespace {
  std::uint32_t id = 0;          // the namespace ID (1 and up)
  std::uint64_t size_bytes = 0;  // its size as the OS reports it; 0 when it does not say
};

// A controller the backend can reach.
struct NvmeController {
  // What names it to ReadNvme*: N of /dev/nvmeN on Linux, of
  // \\.\PhysicalDriveN on Windows, the drive folder's number in the sim.
  std::uint32_t number = 0;
  std::string node;  // "/dev/nvme0", "\\.\PhysicalDrive1", "sim:2", for messages
  std::vector<NvmeNamespace> namespaces;
};

// Why an NVMe read gave no page.
enum class NvmeFailureKind {
  kNoController,  // nothing of that number, or not NVMe (also: no NVMe support in this backend)
  kOpenFailed,    // it exists but cannot be opened; code: the OS error
  kNotDelivered,  // the OS refused the command; code: the OS error
  kStatus,        // the controller completed it with an error; code: status field (SCT << 8 | SC)
  kShortData,     // fewer bytes came back than the page holds; code: the bytes received
};
struct NvmeFailure {
  NvmeFailureKind kind = NvmeFailureKind::kNoController;
  std::uint32_t code = 0;
};

class Platform;

// The volumes as the system has them at one moment, for a scope that asks
// many questions of them (one report): the backend works out its mapping of
// letters once, and each query is answered from it (the figures of a letter
// as GetVolumeDiskNumber and GetVolumeClusters give them).
class VolumeSnapshot {
 public:
  virtual ~VolumeSnapshot() = default;
  virtual bool GetVolumeDiskNumber(char letter, std::uint32_t* disk) = 0;
  virtual bool GetVolumeClusters(char letter, ClusterFigures* figures) = 0;
  // Where the volume on letter is mounted, for the user ("/home"); empty
  // when there is none, or the letter names the volume itself (Windows).
  virtual std::string MountPoint(char /*letter*/) { return {}; }
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The drives as the system knows them. A platform that does not override
  // these cannot list its drives and names them by their device paths.
  //
  // The indexes of the drives the system lists now, ascending: on Linux the
  // sd disks of /sys/block (sda 0, ..., sdz 25, sdaa 26), on Windows the
  // physical drives that exist, in the sim the numbered drive folders that
  // hold no NVMe drive; nullopt when the system cannot list them.
  virtual std::optional<std::vector<std::int32_t>> ListDrives() { return std::nullopt; }
  // The drive's name for the user: "/dev/sdb", "\\.\PhysicalDrive1", the
  // sim's drive folder (by default its device path).
  virtual std::string DriveName(std::int32_t drive) {
    return "\\\\.\\PhysicalDrive" + std::to_string(drive);
  }
  // The drive index a user's name of a drive stands for ("/dev/sdb", "sdb",
  // "\\.\PhysicalDrive1"), or nullopt when it names none (by default none).
  virtual std::optional<std::int32_t> DriveOfName(std::string_view /*name*/) {
    return std::nullopt;
  }
  // The bus the drive hangs on ("usb", "ata", "scsi"); empty when unknown.
  virtual std::string DriveBus(std::int32_t /*drive*/) { return {}; }
  // The serial number the system has of the drive (Linux: its SCSI VPD page
  // 0x80 from sysfs; the sim: the first line of system-serial in its
  // folder), by which a disk that does not speak ATA now is still known;
  // empty when it has none.
  virtual std::string SystemSerial(std::int32_t /*drive*/) { return {}; }
  // Why the drive could not be read, as far as the system can tell, in a
  // few words for the user: "no such drive", or the node the backend opens
  // and the system's error, with the fix where there is one ("/dev/sg1:
  // Permission denied; run as root or add your user to the `disk` group");
  // when the node opens, that the command itself failed. Empty where the
  // system cannot tell.
  virtual std::string WhyDriveFails(std::int32_t /*drive*/) { return {}; }

  // Opens the physical drive named by path ("\\.\PhysicalDriveN") for
  // reading and writing. Returns kInvalidDrive when it cannot be opened.
  virtual DriveHandle OpenDrive(std::string_view path) = 0;
  // The same, for a path in UTF-16.
  virtual DriveHandle OpenDriveWide(std::u16string_view path) = 0;
  // OpenDrive, and when the drive does not open, why in *why, as
  // WhyDriveFails says it ("/dev/sg1: Permission denied; run as root or add
  // your user to the `disk` group"); *why stays empty where the backend
  // cannot tell (by default it does not).
  virtual DriveHandle OpenDriveWithReason(std::string_view path, std::string* /*why*/) {
    return OpenDrive(path);
  }

  // Hands one ATA pass-through request to the drive: block holds size bytes,
  // the 40-byte request header followed by the data area (see
  // wire/request_block.h), and is both input and output. When the request was
  // delivered, returns true, with the returned registers written into the
  // header, data read into the data area, and the byte count of the output
  // (header and data) in *bytes_returned. Otherwise returns false and stores
  // the OS error code in *error; the block's content is then unspecified.
  virtual bool DeliverAtaRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                                 std::uint32_t* bytes_returned, std::uint32_t* error) = 0;

  virtual void CloseDrive(DriveHandle drive) = 0;

  // Debugger output of one message.
  virtual void DebugOutput(std::u16string_view message) = 0;

  virtual LocalTime GetLocalTime() = 0;

  // Opens the private-profile file at path (relative paths resolve against
  // the current directory now) for one export call. Never returns null: a
  // file that cannot be read reads as empty.
  virtual std::unique_ptr<Profile> OpenProfile(const char* path) = 0;

  // Volumes, named by drive letter ('A' to 'Z'; a lower-case letter names
  // the same volume, any other character none). A platform that does not
  // override these has no volumes: both answer false.
  //
  // The disk number (the DriveIndex of its physical drive) of the first
  // extent of the volume on letter. Returns true and stores it in *disk when
  // the volume opens and its extent query succeeds; returns false and leaves
  // *disk alone when there is no volume, it cannot be opened, or it lies on
  // more than one extent (for example a volume spread over two disks).
  virtual bool GetVolumeDiskNumber(char /*letter*/, std::uint32_t* /*disk*/) { return false; }
  // The cluster figures of the file system on letter. Returns true and fills
  // *figures on success; returns false and leaves *figures alone when there
  // is no volume or its free-space query fails (a volume without a file
  // system).
  virtual bool GetVolumeClusters(char /*letter*/, ClusterFigures* /*figures*/) { return false; }
  // The volumes as they are now, for many queries. Never null; the default
  // asks this platform's two queries above at each of its own.
  virtual std::unique_ptr<VolumeSnapshot> SnapshotVolumes();  // defined below

  // NVMe. A platform that does not override these has no NVMe controller:
  // the list is empty and every read fails with kNoController.
  //
  // The controllers present now, in increasing number, each with the
  // namespaces the OS shows for it. A controller the OS lists but that
  // cannot be opened is listed all the same (its reads then fail).
  virtual std::vector<NvmeController> ListNvmeControllers() { return {}; }
  // Identify Controller (CNS 01h) of the controller numbered `controller`.
  // On success writes the whole page into *page and returns true; on failure
  // returns false, stores why in *failure and leaves *page untouched.
  virtual bool ReadNvmeIdentifyController(std::uint32_t /*controller*/, NvmeIdentifyPage* /*page*/,
                                          NvmeFailure* failure) {
    *failure = {NvmeFailureKind::kNoController, 0};
    return false;
  }
  // The SMART / Health Information log (log page 02h) of the controller as a
  // whole (namespace FFFFFFFFh), with the same contract.
  virtual bool ReadNvmeHealthLog(std::uint32_t /*controller*/, NvmeHealthPage* /*page*/,
                                 NvmeFailure* failure) {
    *failure = {NvmeFailureKind::kNoController, 0};
    return false;
  }
};

// Forwards every call to another platform, so that a test double overrides
// only what it needs.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}

  DriveHandle OpenDrive(std::string_view path) override { return target_.OpenDrive(path); }
  DriveHandle OpenDriveWide(std::u16string_view path) override {
    return target_.OpenDriveWide(path);
  }
  DriveHandle OpenDriveWithReason(std::string_view path, std::string* why) override {
    return target_.OpenDriveWithReason(path, why);
  }
  bool DeliverAtaRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                         std::uint32_t* bytes_returned, std::uint32_t* error) override {
    return target_.DeliverAtaRequest(drive, block, size, bytes_returned, error);
  }
  void CloseDrive(DriveHandle drive) override { target_.CloseDrive(drive); }
  void DebugOutput(std::u16string_view message) override { target_.DebugOutput(message); }
  LocalTime GetLocalTime() override { return target_.GetLocalTime(); }
  std::unique_ptr<Profile> OpenProfile(const char* path) override {
    return target_.OpenProfile(path);
  }
  bool GetVolumeDiskNumber(char letter, std::uint32_t* disk) override {
    return target_.GetVolumeDiskNumber(letter, disk);
  }
  bool GetVolumeClusters(char letter, ClusterFigures* figures) override {
    return target_.GetVolumeClusters(letter, figures);
  }
  std::unique_ptr<VolumeSnapshot> SnapshotVolumes() override { return target_.SnapshotVolumes(); }
  std::optional<std::vector<std::int32_t>> ListDrives() override { return target_.ListDrives(); }
  std::string DriveName(std::int32_t drive) override { return target_.DriveName(drive); }
  std::optional<std::int32_t> DriveOfName(std::string_view name) override {
    return target_.DriveOfName(name);
  }
  std::string DriveBus(std::int32_t drive) override { return target_.DriveBus(drive); }
  std::string SystemSerial(std::int32_t drive) override { return target_.SystemSerial(drive); }
  std::string WhyDriveFails(std::int32_t drive) override { return target_.WhyDriveFails(drive); }
  std::vector<NvmeController> ListNvmeControllers() override {
    return target_.ListNvmeControllers();
  }
  bool ReadNvmeIdentifyController(std::uint32_t controller, NvmeIdentifyPage* page,
                                  NvmeFailure* failure) override {
    return target_.ReadNvmeIdentifyController(controller, page, failure);
  }
  bool ReadNvmeHealthLog(std::uint32_t controller, NvmeHealthPage* page,
                         NvmeFailure* failure) override {
    return target_.ReadNvmeHealthLog(controller, page, failure);
  }

  Platform& target() { return target_; }

 private:
  Platform& target_;
};

// A snapshot that is no snapshot: each query goes to the platform.
class AskingSnapshot final : public VolumeSnapshot {
 public:
  explicit AskingSnapshot(Platform& platform) : platform_(platform) {}
  bool GetVolumeDiskNumber(char letter, std::uint32_t* disk) override {
    return platform_.GetVolumeDiskNumber(letter, disk);
  }
  bool GetVolumeClusters(char letter, ClusterFigures* figures) override {
    return platform_.GetVolumeClusters(letter, figures);
  }

 private:
  Platform& platform_;
};

inline std::unique_ptr<VolumeSnapshot> Platform::SnapshotVolumes() {
  return std::make_unique<AskingSnapshot>(*this);
}

// A profile whose file cannot be reached: every read gives its default and
// every write fails. For platforms that keep no state file.
std::unique_ptr<Profile> UnavailableProfile();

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
