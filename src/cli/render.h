// The three forms of the report: readable text, one JSON document, and the
// Prometheus text exposition format (for node_exporter's textfile
// collector).
#pragma once

#include <string>
#include <vector>

#include "cli/report.h"
#include "report/nvme_report.h"

namespace orvane::cli {

// The version of the JSON document's layout: [major, minor]. The minor
// number grows when fields are added, the major one when a field changes
// its meaning or goes.
constexpr int kJsonFormatMajor = 1;
constexpr int kJsonFormatMinor = 3;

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
  std::vector<std::string> messages;  // the errors, as printed on standard error
  int exit_status = 0;
};

// A figure as the text report says it: numbers in full, doubles with two
// decimals, truth values "yes" / "no", lists separated by spaces.
std::string PlainText(const Value& value);

std::string RenderText(const Report& report);
std::string RenderJson(const Report& report);
std::string RenderPrometheus(const Report& report);
// The labels of every sample of a drive: device, index, serial, model.
std::string DriveMetricLabels(const DriveReport& drive);

// `orvane --scan`: one line per drive, index, path, supported, serial and
// model, under a header line starting with "#".
std::string RenderScanText(const Report& report);
std::string RenderScanJson(const Report& report);

// `orvane history`: the history file's path and each drive's days.
std::string RenderHistoryJson(const Report& report, const std::string& file,
                              const std::vector<DriveHistory>& drives);

}  // namespace orvane::cli
