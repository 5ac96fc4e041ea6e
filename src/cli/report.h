// The report of one drive: where it is, whether the library supports it,
// what failed, and the report engine's figures of it (report/figures.h),
// each with its value or the reason it is absent. The engine reads every
// drive once per report.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/attributes.h"
#include "cli/history.h"
#include "report/report.h"

namespace orvane::cli {

using report::Figure;
using report::VerdictName;

struct ReportedDrive {
  std::int32_t device = 0;
  std::string path;               // the drive's path for the user, e.g. /dev/sdb
  std::string bus;                // --scan: "usb", "ata", "scsi"; empty when unknown
  std::optional<bool> supported;  // nullopt: the library cannot tell
  std::vector<Figure> figures;    // the engine's figures of the drive, in report order
  // The drive's section in the history file (named after its serial
  // number's bytes); empty when IDENTIFY DEVICE gave none.
  std::string section;
  // The logical sector size IDENTIFY DEVICE gives, by which the sectors of
  // its Device Statistics become bytes; 0 when it gave none.
  std::uint32_t logical_sector_size = 0;
  // What failed, for the user: empty when the drive answered every command
  // the report needs, and for a disk that is not an ATA device.
  std::string error;
  // The disk rejects the ATA pass-through itself: "not an ATA device", which
  // is no failure (listed by --scan and --all only).
  bool not_ata = false;
  // The drive's volumes: each letter and its mount point (empty when the
  // system has none); empty when the volumes were not read.
  std::vector<std::pair<char, std::string>> volumes;
  // Not present any more: a drive orvane serve saw before, or one of the
  // history file, that the system no longer lists (each field says so).
  bool gone = false;
  // The attribute table with its thresholds, when asked for and the drive
  // gave its SMART page.
  std::optional<AttributeTable> attributes;
  // The health verdict, when the library reports one.
  std::optional<std::int64_t> verdict() const;
};

// A drive to report.
struct DriveListing {
  std::int32_t device;
  std::optional<bool> supported;
  std::string path;
};

struct ReadOptions {
  bool attributes = false;        // decode the attribute table (one more SMART READ DATA)
  std::vector<std::string> only;  // the names of the figures to read; empty: every figure
  // Why the drive could not be read, as the system can tell (WhyDriveFails);
  // null for virtual drives.
  std::function<std::string(std::int32_t)> why_failed;
  // Said after a failed SMART READ DATA (the drive opened for IDENTIFY).
  std::string smart_hint;
  // The fields that update the history file: left out when false.
  bool history = false;
  // Why the history file cannot be kept (the state directory cannot be
  // made): the history fields then say so instead of a value.
  std::string history_error;
};

// Reads every figure of the drive through the report's session, which asks
// first what the drive accepts (GetDeviceStatus: -1 IDENTIFY fails, -123
// SMART fails).
ReportedDrive ReportDrive(report::Session& session, const DriveListing& drive,
                          const ReadOptions& options);

// Which drives to report.
enum class Selection {
  kSupported,  // the supported drives, and every present drive that fails IDENTIFY DEVICE
  kAll,        // every present drive, supported or not
  kNamed,      // the drives the user named
};

struct DriveSelection {
  std::vector<DriveListing> drives;
  std::vector<std::string> errors;  // named drives that do not exist
};

// The drives to report. `present` lists the drives the system knows of
// (Session::PresentDrives); without it the indexes 0 to 9 that answer
// IDENTIFY DEVICE stand for the present drives. Supported is the engine's
// Session::Supported. A named drive costs its own pages only.
DriveSelection ListDrives(report::Session& session, Selection selection,
                          const std::vector<std::int32_t>& named,
                          const std::optional<std::vector<std::int32_t>>& present,
                          const std::function<std::string(std::int32_t)>& path_of);

}  // namespace orvane::cli
