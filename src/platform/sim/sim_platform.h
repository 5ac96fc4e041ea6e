// The simulated backend: virtual drives made of pages, a fault table and a
// log of the commands they received; a settable clock; captured debug
// output. Drives are either held in memory (tests) or read from a virtual
// drive directory at every open (libOrvaneSim.so):
//
//   <root>/<N>/identify.bin            IDENTIFY DEVICE, 512 bytes
//   <root>/<N>/smart.bin               SMART READ DATA, 512 bytes
//   <root>/<N>/thresholds.bin          SMART READ THRESHOLDS, 512 bytes
//   <root>/<N>/smart-status            SMART RETURN STATUS: one word, "passed"
//                                      or "failing" (anything else, or no
//                                      file: the drive aborts the command)
//   <root>/<N>/log-<AA>-<PP>.bin       READ LOG EXT of log AA, page PP (hex)
//   <root>/<N>/trusted-<PP>-<SSSS>.bin TRUSTED RECEIVE, protocol PP, SP-specific SSSS
//   <root>/<N>/faults                  fault rules (see faults.h)
//   <root>/volumes                     drive letters and their figures (see volumes.h)
//
// An NVMe drive is a drive directory holding nvme-identify.bin (Identify
// Controller, 4,096 bytes) or nvme-smart.bin (SMART / Health Information log,
// 512 bytes); in memory, a drive with the page "nvme-identify" or
// "nvme-smart". NVMe and ATA drives share one numbering, as the physical
// drives of Windows do: N is the controller's number, and an NVMe drive is no
// ATA drive (the ATA open of N fails). The controllers listed are those of
// numbers 0 to 31, each with one namespace (ID 1, size not reported). Every
// NVMe read counts as an open of its drive for the `open fail N` rules; a
// page file shorter than its page is padded with zeros, a longer one is cut.
//
// A missing drive directory means no drive (the open fails); a missing,
// unreadable, non-regular or oversized (over 1 MiB) page file means the drive
// aborts that command (Status ERR, Error ABRT). A page shorter than the
// transfer is padded with zeros.
//
// Commands may come from several threads at once: the drives, the open
// handles and the logs are guarded by one lock. commands() and
// debug_messages() are for a test to read while no command runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/faults.h"
#include "platform/sim/host_services.h"
#include "platform/sim/volumes.h"
#include "wire/task_file.h"

namespace orvane::platform::sim {

struct SimDrive {
  // Page name ("identify", "smart", "thresholds", "smart-status",
  // "log-80-03", "trusted-01-0100") to bytes; "smart-status" holds the word.
  std::map<std::string, std::vector<std::uint8_t>> pages;
  std::vector<FaultRule> faults;
};

// One command as the drive received it.
struct SimCommand {
  std::int32_t drive = 0;
  bool wide_path = false;  // opened through the UTF-16 path
  std::uint16_t ata_flags = 0;
  std::uint32_t transfer_length = 0;
  std::uint32_t timeout_seconds = 0;
  wire::AtaTaskFile current;
  wire::AtaTaskFile previous;
};

// One NVMe admin command as the drive received it.
struct SimNvmeCommand {
  std::int32_t drive = 0;
  std::uint8_t opcode = 0;  // 06h Identify, 02h Get Log Page
  std::uint32_t cdw10 = 0;  // CNS 01h; or number of dwords - 1 << 16 | log ID 02h
  std::uint32_t nsid = 0;
};

// Controller numbers the sim lists NVMe drives of.
inline constexpr std::int32_t kSimNvmeControllers = 32;

// The page a command reads ("log-80-03"), or empty for a command the drive
// does not know. Also used to name the page files.
std::string PageName(const wire::AtaTaskFile& current);

class SimPlatform : public Platform {
 public:
  // Files, clock, debug output and the profile file come from host (by
  // default this build's own).
  explicit SimPlatform(HostServices& host = DefaultHostServices()) : host_(host) {}

  // In-memory drives.
  void SetDrive(std::int32_t index, SimDrive drive);
  void RemoveDrive(std::int32_t index);
  // Reads drives from a virtual drive directory at every open instead.
  void UseDriveDirectory(std::string root);
  // In-memory volumes (in directory mode <root>/volumes is read instead, at
  // every query or snapshot). Defined in volumes.cpp.
  void SetVolumes(std::vector<SimVolume> volumes);

  // A fixed local time; without one, ORVANE_SIM_CLOCK ("YYYY-MM-DD
  // HH:MM:SS") as it is at each reading when set, else the real clock. A
  // value that is not such a time gives the real clock, and one line on
  // standard error the first time it is seen.
  void SetClock(LocalTime time);
  // Appends one line per command received to this file (ORVANE_SIM_LOG).
  void SetCommandLogFile(std::string path);
  // Writes debug messages to standard error as well as keeping them.
  void SetEchoDebug(bool echo);
  // Keeps commands and debug messages in memory (the default).
  void SetKeepLogs(bool keep);

  const std::vector<SimCommand>& commands() const { return commands_; }
  const std::vector<SimNvmeCommand>& nvme_commands() const { return nvme_commands_; }
  const std::vector<std::u16string>& debug_messages() const { return debug_; }
  int open_drives() const;
  void ClearLogs();

  DriveHandle OpenDrive(std::string_view path) override;
  DriveHandle OpenDriveWide(std::u16string_view path) override;
  bool DeliverAtaRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                         std::uint32_t* bytes_returned, std::uint32_t* error) override;
  void CloseDrive(DriveHandle drive) override;
  void DebugOutput(std::u16string_view message) override;
  LocalTime GetLocalTime() override;
  std::unique_ptr<Profile> OpenProfile(const char* path) override;
  bool GetVolumeDiskNumber(char letter, std::uint32_t* disk) override;
  bool GetVolumeClusters(char letter, ClusterFigures* figures) override;
  // The volumes as the two queries above give them now, read once.
  std::unique_ptr<VolumeSnapshot> SnapshotVolumes() override;
  // The drives: in directory mode the numbered folders of the root that
  // hold no NVMe drive, named by their paths; in memory the drives set that
  // are no NVMe drive. A drive is named by its number, by its physical
  // drive path, or by its sd disk name ("/dev/sdb" is drive 1), as the
  // systems the sim stands for name them. Its system serial number is the
  // first line of system-serial in its folder.
  std::optional<std::vector<std::int32_t>> ListDrives() override;
  std::string DriveName(std::int32_t drive) override;
  std::optional<std::int32_t> DriveOfName(std::string_view name) override;
  std::string SystemSerial(std::int32_t drive) override;
  std::vector<NvmeController> ListNvmeControllers() override;
  bool ReadNvmeIdentifyController(std::uint32_t controller, NvmeIdentifyPage* page,
                                  NvmeFailure* failure) override;
  bool ReadNvmeHealthLog(std::uint32_t controller, NvmeHealthPage* page,
                         NvmeFailure* failure) override;

 private:
  std::vector<SimVolume> CurrentVolumes() const;
  struct OpenDriveState {
    std::int32_t index;
    bool wide;
    std::shared_ptr<const SimDrive> drive;  // in directory mode: its faults only
    std::string directory;                  // in directory mode: where its pages are
    bool nvme = false;
  };

  DriveHandle Open(std::optional<std::int32_t> index, bool wide);
  // The drive's state at open: the in-memory drive, or the faults of its
  // directory (pages are read from there when a command asks for them).
  bool LoadDrive(std::int32_t index, OpenDriveState* state);
  bool IsNvme(const OpenDriveState& state) const;
  std::optional<std::vector<std::uint8_t>> FindPage(const OpenDriveState& state,
                                                    const std::string& name) const;
  void AppendToLogFile(const SimCommand& command);
  // An NVMe admin command for the page `name` of `size` bytes.
  bool ReadNvmePage(std::uint32_t controller, const SimNvmeCommand& command, FaultTarget target,
                    const char* name, std::uint8_t* page, std::size_t size, NvmeFailure* failure);

  mutable HostMutex mutex_;
  std::map<std::int32_t, std::shared_ptr<const SimDrive>> drives_;
  HostServices& host_;
  std::optional<std::string> root_;
  std::vector<SimVolume> volumes_;
  std::optional<LocalTime> clock_;
  std::string reported_clock_;  // the malformed clock text last reported
  std::string log_file_;
  bool echo_debug_ = false;
  bool keep_logs_ = true;

  std::map<std::int32_t, std::uint32_t> open_counts_;
  std::map<DriveHandle, OpenDriveState> open_;
  DriveHandle next_handle_ = 1;
  std::vector<SimCommand> commands_;
  std::vector<SimNvmeCommand> nvme_commands_;
  std::vector<std::u16string> debug_;
  // Faults file path to the content whose unreadable lines were reported.
  std::map<std::string, std::string> reported_faults_;
  // The content of the volumes file whose unreadable lines were reported.
  mutable std::string reported_volumes_;
};

// Reads "YYYY-MM-DD HH:MM:SS".
std::optional<LocalTime> ParseClock(std::string_view text);

}  // namespace orvane::platform::sim
