// The report of one drive: a table of fields, each a figure of the report
// engine (report/report.h), which reads every drive once per report. A
// field whose command the drive rejects is reported as unavailable, with the
// reason. Adding a figure to the report is adding a row to the table in
// report.cpp: text, JSON and Prometheus output follow from it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/attributes.h"
#include "cli/history.h"
#include "report/report.h"

namespace orvane::cli {

// What a field needs the drive to accept.
enum Need : unsigned {
  kNeedNothing = 0,
  kNeedIdentify = 1,  // IDENTIFY DEVICE
  kNeedSmart = 2,     // SMART READ DATA
  kNeedVantrel = 4,   // the drive's workload log (IsDeviceSupportVantrel)
  kNeedHistory = 8,   // writes the history file: left out with --no-history
};

// A value as an export returned it.
using Value =
    std::variant<std::string, std::uint64_t, std::int64_t, double, bool, std::vector<double>>;

enum class Shape {
  kText,     // identity text: JSON string, Prometheus info label
  kNumber,   // a gauge
  kBytes,    // a gauge in bytes; text shows 1,234 bytes
  kVerdict,  // health verdict code, with its name
  kTruth,    // yes / no; a 0/1 gauge
  kDays,     // whole days; a gauge in seconds
  kList,     // numbers, in the JSON report only
};

struct FieldContext;

// How the Prometheus sample is made from the value, in base units.
enum class Metric {
  kGauge,         // the value as it is
  kCounter,       // a count that only grows: TYPE counter, the name ends in _total
  kRatio,         // a percentage as a ratio 0 to 1
  kGibBytes,      // GiB (2^30 bytes) as bytes
  kHoursCounter,  // whole hours as seconds, a counter
  kNone,          // no series
};

struct Field {
  const char* key;     // JSON name, snake_case with units in it
  const char* metric;  // Prometheus name after "orvane_", when it must differ from key
  const char* label;   // text report
  const char* help;    // Prometheus HELP
  Shape shape;
  unsigned needs;  // Need bits
  // The figure; nullopt when the engine has none (the reason says why).
  std::optional<Value> (*read)(const report::DriveReport& drive, const FieldContext& context);
  Metric sample = Metric::kGauge;
};

// The fields of the report, in report order.
const std::vector<Field>& ReportFields();

// The name of a health verdict code: "good", "warning", "bad",
// "IDENTIFY DEVICE failed", "SMART READ DATA failed", else "unknown (N)".
std::string VerdictName(std::int64_t code);

struct Entry {
  const Field* field;
  std::optional<Value> value;  // nullopt: the drive rejects a command it needs
  std::string reason;          // why there is no value
};

struct DriveReport {
  std::int32_t device = 0;
  std::string path;               // the drive's path for the user, e.g. /dev/sdb
  std::string bus;                // --scan: "usb", "ata", "scsi"; empty when unknown
  std::optional<bool> supported;  // nullopt: the library cannot tell
  std::vector<Entry> entries;     // the fields the library exports, in order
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
  // The attribute table, when asked for and the drive gave its SMART page.
  std::optional<std::vector<Attribute>> attributes;
  // The health verdict, when the library reports one.
  std::optional<std::int64_t> verdict() const;
};

// What a field's reader needs besides the drive's figures.
struct FieldContext {
  std::function<std::string(char)> mount_point_of;  // report::Session::MountPointOf
};

// A drive to report.
struct DriveListing {
  std::int32_t device;
  std::optional<bool> supported;
  std::string path;
};

struct ReadOptions {
  bool attributes = false;        // decode the attribute table (one more SMART READ DATA)
  std::vector<std::string> only;  // the keys of the fields to read; empty: every field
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

// Reads every field of the drive through the report's session, which asks
// first what the drive accepts (GetDeviceStatus: -1 IDENTIFY fails, -123
// SMART fails). Every text value is made printable (SafeDriveText).
DriveReport ReadDrive(report::Session& session, const DriveListing& drive,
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
// (PresentDrives, or the virtual drive directory); without it the indexes
// 0 to 9 that answer IDENTIFY DEVICE stand for the present drives.
// Supported means listed by GetTotalDevice for indexes 0 to 9, which it
// covers; beyond, a firmware revision containing "SF", the rule it applies.
DriveSelection ListDrives(report::Session& session, Selection selection,
                          const std::vector<std::int32_t>& named,
                          const std::optional<std::vector<std::int32_t>>& present,
                          const std::function<std::string(std::int32_t)>& path_of);

}  // namespace orvane::cli
