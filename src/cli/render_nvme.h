// The NVMe drives of the report in each of its forms: text, the JSON
// document's "nvme_drives", Prometheus samples, the --scan rows and the
// status page's cards. A figure the drive does not give, or that could not
// be read, is "n/a (reason)" in text, null in JSON and no sample in
// Prometheus. A figure of the same meaning as an ATA drive's has the ATA
// figure's name in every form (temperature_celsius, unexpected_power_losses,
// lifetime_days, power_losses_this_hour, ...; orvane_temperature_celsius
// with device="nvme0n1"), so that scripts, alert rules and dashboards serve
// both; the figures only NVMe drives have are orvane_nvme_* series.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/nvme_report.h"

namespace orvane::cli {

struct Report;
class MetricFamilies;

// The text report's NVMe section ("" without NVMe drives).
std::string RenderNvmeText(const Report& report);
// The "nvme_drives" array of the JSON report.
nlohmann::ordered_json NvmeDrivesJson(const Report& report);
// The NVMe drives' orvane_drive_info samples, and their figures' samples.
void AddNvmeInfo(const Report& report, MetricFamilies* families);
void AddNvmeMetrics(const Report& report, MetricFamilies* families);
// The label of every sample of an NVMe drive: device="nvme0n1", as
// node_exporter names the disk.
std::string NvmeMetricLabels(const report::NvmeDriveReport& drive);
// `orvane --scan`: a row per NVMe drive (index, path, bus "nvme",
// supported "-", serial, model), and the JSON form's "nvme_drives".
void AppendNvmeScanRows(const Report& report, std::vector<std::array<std::string, 6>>* rows);
nlohmann::ordered_json NvmeScanJson(const Report& report);
// Every figure of an NVMe drive as the text report says it: label, text.
std::vector<std::array<std::string, 2>> NvmeFigureTexts(const Report& report,
                                                        const report::NvmeDriveReport& drive);
// What failed of the drive ("" when both pages were read).
std::string NvmeErrorText(const report::NvmeDriveReport& drive);
// The status page's card of an NVMe drive (status_page_nvme.cpp).
std::string NvmeCard(const Report& report, const report::NvmeDriveReport& drive);

// The verdict's name: "good", "warning", "bad".
const char* NvmeVerdictName(nvme::Verdict verdict);

}  // namespace orvane::cli
