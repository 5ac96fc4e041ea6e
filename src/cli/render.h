// The three forms of the report: readable text, one JSON document, and the
// Prometheus text exposition format (for node_exporter's textfile
// collector).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/report.h"
#include "report/nvme_report.h"

namespace orvane::cli {

// The version of the JSON document's layout: [major, minor]. The minor
// number grows when fields are added, the major one when a field changes
// its meaning or goes.
constexpr int kJsonFormatMajor = 2;
constexpr int kJsonFormatMinor = 1;

struct Report {
  std::vector<std::string> command_line;
  std::string orvane_version;
  std::string library;          // path of the loaded library; empty when none loaded
  std::string library_version;  // empty when the library does not say
  bool simulated = false;
  std::string drives_directory;  // virtual drive directory, when simulated
  bool all = false;              // every drive that answers, not only supported ones
  std::vector<DriveReport> drives;
  // The NVMe drives (cli/render_nvme.h renders them), and whether their
  // history figures were asked for and a history file is kept.
  std::vector<report::NvmeDriveReport> nvme_drives;
  bool nvme_history_asked = false;
  bool nvme_history_kept = false;
  // Why the history file could not be read or written (the history figures
  // are then absent); empty when it was; nullopt when no history was asked.
  std::optional<std::string> history_failure;
  std::vector<std::string> messages;  // the errors, as printed on standard error
  int exit_status = 0;
};

// A figure as the text report says it: numbers in full, doubles with two
// decimals, truth values "yes" / "no", lists separated by spaces.
std::string PlainText(const Value& value);

std::string RenderText(const Report& report);
std::string RenderJson(const Report& report);
std::string RenderPrometheus(const Report& report);

// The Prometheus families of a report in order, each name once with its
// HELP and TYPE, then every sample of it: an NVMe drive's figure of the
// same meaning as an ATA drive's is a sample of the same family
// (orvane_temperature_celsius{device="nvme0n1"}), so one rule and one
// dashboard serve both.
class MetricFamilies {
 public:
  // Adds a sample line ("orvane_x{device=\"sda\"} 1\n") to the family `name`,
  // made with `help` and its type (counter or gauge) when it is new. A
  // family without samples is left out, unless it was added an empty line
  // (then its HELP and TYPE stand alone).
  void Add(const std::string& name, const std::string& help, bool counter,
           const std::string& sample);
  std::string Render() const;

 private:
  struct Family {
    std::string name, help;
    bool counter = false;
    std::string samples;
    bool declared = false;
  };
  std::vector<Family> families_;
};

// The HELP of the ATA drives' metric `name` ("orvane_temperature_celsius"),
// empty when no field makes it.
std::string AtaMetricHelp(const std::string& name);
// The label of every value sample of a drive: device="sdb".
std::string DriveMetricLabels(const DriveReport& drive);
// The drive's device label, as node_exporter names disks: "sdb" for
// /dev/sdb, "PhysicalDrive1" for \\.\PhysicalDrive1, any other path as it is.
std::string DeviceLabel(const std::string& path);

// `orvane --scan`: one line per drive, index, path, supported, serial and
// model, under a header line starting with "#".
std::string RenderScanText(const Report& report);
std::string RenderScanJson(const Report& report);

// `orvane history`: the history file's path and each drive's days.
std::string RenderHistoryJson(const Report& report, const std::string& file,
                              const std::vector<DriveHistory>& drives);

}  // namespace orvane::cli
