// The forms of the report: readable text, one JSON document, and the
// Prometheus text exposition format (for node_exporter's textfile
// collector), for ATA and NVMe drives alike: each form iterates the
// drives' figures (report/figures.h). A figure the drive does not give, or
// that could not be read, is "n/a (reason)" in text, null in JSON and no
// sample in Prometheus. A figure of the same meaning in both protocols has
// one name in every form (temperature_celsius, unexpected_power_losses,
// lifetime_days, ...; orvane_temperature_celsius with device="nvme0n1"), so
// that scripts, alert rules and dashboards serve both; the figures only
// NVMe drives have are orvane_nvme_* series.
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
constexpr int kJsonFormatMajor = 3;
constexpr int kJsonFormatMinor = 2;

struct Report {
  std::vector<std::string> command_line;
  std::string orvane_version;
  std::string library;          // path of the loaded library; empty when none loaded
  std::string library_version;  // empty when the library does not say
  bool simulated = false;
  std::string drives_directory;  // virtual drive directory, when simulated
  bool all = false;              // every drive that answers, not only supported ones
  std::vector<ReportedDrive> drives;
  // The NVMe drives, after the ATA drives in every form.
  std::vector<report::NvmeDriveReport> nvme_drives;
  // Why the history file could not be read or written (the history figures
  // are then absent); empty when it was; nullopt when no history was asked.
  std::optional<std::string> history_failure;
  std::vector<std::string> messages;  // the errors, as printed on standard error
  int exit_status = 0;
};

// A figure as the text report says it: numbers in full, real numbers with
// two decimals, truth values "yes" / "no", lists separated by spaces; an
// absent one "n/a (reason)".
std::string FigureText(const Figure& figure);
// A figure's name as FigureText's value goes with it: an amount the engine
// keeps in 2^30 bytes is written in bytes, its "(GiB)" left out.
std::string TextLabel(const report::FigureSpec& spec);
// A value as the text report says it, whatever the figure's form.
std::string PlainText(const report::FigureValue& value);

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
  // (then its HELP and TYPE stand alone). A family added again with another
  // HELP or type is a fault of the program: std::logic_error.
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

// The label of every value sample of a drive: device="sdb".
std::string DriveMetricLabels(const ReportedDrive& drive);
// The label of every sample of an NVMe drive: device="nvme0n1", as
// node_exporter names the disk.
std::string NvmeMetricLabels(const report::NvmeDriveReport& drive);
// The drive's device label, as node_exporter names disks: "sdb" for
// /dev/sdb, "PhysicalDrive1" for \\.\PhysicalDrive1, any other path as it is.
std::string DeviceLabel(const std::string& path);

// What failed of an NVMe drive ("" when both pages were read).
std::string NvmeErrorText(const report::NvmeDriveReport& drive);
// An NVMe verdict's name: "good", "warning", "bad".
const char* NvmeVerdictName(nvme::Verdict verdict);

// `orvane --scan`: one line per drive, index, path, supported, serial and
// model, under a header line starting with "#".
std::string RenderScanText(const Report& report);
std::string RenderScanJson(const Report& report);

// `orvane history`: the history file's path and each drive's days.
std::string RenderHistoryJson(const Report& report, const std::string& file,
                              const std::vector<history::DriveRings>& drives);

// The status page's card of an NVMe drive (status_page_nvme.cpp).
// `charts` is the drive's seven-day charts (HTML), drawn under its figures.
std::string NvmeCard(const Report& report, const report::NvmeDriveReport& drive,
                     const std::string& charts = {});

}  // namespace orvane::cli
