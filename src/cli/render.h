// The three forms of the report: readable text, one JSON document, and the
// Prometheus text exposition format (for node_exporter's textfile
// collector).
#pragma once

#include <string>
#include <vector>

#include "cli/report.h"

namespace orvane::cli {

// The version of the JSON document's layout: [major, minor]. The minor
// number grows when fields are added, the major one when a field changes
// its meaning or goes.
constexpr int kJsonFormatMajor = 2;
constexpr int kJsonFormatMinor = 0;

struct Report {
  std::vector<std::string> command_line;
  std::string orvane_version;
  std::string library;          // path of the loaded library; empty when none loaded
  std::string library_version;  // empty when the library does not say
  bool simulated = false;
  std::string drives_directory;  // virtual drive directory, when simulated
  bool all = false;              // every drive that answers, not only supported ones
  std::vector<DriveReport> drives;
  std::vector<std::string> messages;  // the errors, as printed on standard error
  int exit_status = 0;
};

// A figure as the text report says it: numbers in full, doubles with two
// decimals, truth values "yes" / "no", lists separated by spaces.
std::string PlainText(const Value& value);

std::string RenderText(const Report& report);
std::string RenderJson(const Report& report);
std::string RenderPrometheus(const Report& report);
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
