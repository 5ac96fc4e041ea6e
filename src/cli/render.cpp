#include "cli/render.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/render_nvme.h"
#include "cli/text.h"

namespace orvane::cli {
namespace {

std::string WithThousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string EntryText(const Entry& entry) {
  if (!entry.value) return "n/a (" + entry.reason + ")";
  const Value& value = *entry.value;
  switch (entry.field->shape) {
    case Shape::kBytes:
      return WithThousands(std::get<std::uint64_t>(value)) + " bytes (" +
             CapacityText(std::get<std::uint64_t>(value)) + ")";
    case Shape::kVerdict: {
      const std::int64_t code = std::get<std::int64_t>(value);
      return fmt::format("{} ({})", VerdictName(code), code);
    }
    case Shape::kText: {
      const std::string& text = std::get<std::string>(value);
      return text.empty() ? "(empty)" : text;
    }
    default:
      return PlainText(value);
  }
}

std::string SupportText(const DriveReport& drive) {
  if (drive.not_ata) return "not an ATA device";
  if (!drive.supported) return "support unknown";
  return *drive.supported ? "supported" : "not supported";
}

nlohmann::ordered_json JsonValue(const Value& value) {
  struct {
    nlohmann::ordered_json operator()(const std::string& s) const { return s; }
    nlohmann::ordered_json operator()(std::uint64_t n) const { return n; }
    nlohmann::ordered_json operator()(std::int64_t n) const { return n; }
    nlohmann::ordered_json operator()(double d) const { return d; }
    nlohmann::ordered_json operator()(bool b) const { return b; }
    nlohmann::ordered_json operator()(const std::vector<double>& list) const { return list; }
  } visit;
  return std::visit(visit, value);
}

const Entry* FindEntry(const DriveReport& drive, const std::string& key) {
  for (const Entry& e : drive.entries) {
    if (e.field->key == key) return &e;
  }
  return nullptr;
}

std::string TextOf(const DriveReport& drive, const char* key) {
  const Entry* e = FindEntry(drive, key);
  if (e == nullptr || !e->value) return {};
  return std::get<std::string>(*e->value);
}

}  // namespace

std::string DeviceLabel(const std::string& path) {
  // As node_exporter names disks: "sdb" for /dev/sdb, "PhysicalDrive1" for
  // \\.\PhysicalDrive1; any other path (a virtual drive's) as it is.
  for (const std::string prefix : {"/dev/", "\\\\.\\"}) {
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      return path.substr(prefix.size());
    }
  }
  return path;
}

namespace {

// Every value sample's label: the drive as node_exporter names it, so that
// the series join node_disk_* on it. What names the drive itself is on
// orvane_drive_info alone.
std::string DriveLabels(const DriveReport& drive) {
  return fmt::format("device=\"{}\"", LabelValue(SafeSystemText(DeviceLabel(drive.path))));
}

std::string Dump(const nlohmann::ordered_json& doc) {
  // Every text in the document is valid UTF-8 already; the replacing
  // handler is the last guard, so that no byte can make the dump throw.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

nlohmann::ordered_json Header(const Report& report) {
  nlohmann::ordered_json doc;
  doc["json_format_version"] = {kJsonFormatMajor, kJsonFormatMinor};
  doc["orvane_version"] = report.orvane_version;
  nlohmann::ordered_json args = nlohmann::ordered_json::array();
  for (const std::string& arg : report.command_line) args.push_back(SafeSystemText(arg));
  doc["command_line"] = std::move(args);
  doc["library"] = report.library.empty() ? nlohmann::ordered_json()
                                          : nlohmann::ordered_json(SafeSystemText(report.library));
  doc["library_version"] = report.library_version.empty()
                               ? nlohmann::ordered_json()
                               : nlohmann::ordered_json(report.library_version);
  doc["simulated"] = report.simulated;
  if (report.simulated) doc["drives_directory"] = SafeSystemText(report.drives_directory);
  return doc;
}

void Footer(const Report& report, nlohmann::ordered_json* doc) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (const std::string& m : report.messages) {
    messages.push_back({{"string", SafeSystemText(m)}, {"severity", "error"}});
  }
  (*doc)["messages"] = std::move(messages);
  (*doc)["exit_status"] = report.exit_status;
}

nlohmann::ordered_json AttributesJson(const std::vector<Attribute>& attributes) {
  nlohmann::ordered_json table = nlohmann::ordered_json::array();
  for (const Attribute& a : attributes) {
    std::string bytes;
    for (int k = 6; k >= 0; --k) bytes += fmt::format("{:02x}", a.raw[k]);
    table.push_back({{"id", a.id},
                     {"name", AttributeName(a.id)},
                     {"flags", a.flags},
                     {"flag_letters", FlagLetters(a.flags)},
                     {"current", a.current},
                     {"worst", a.worst},
                     {"raw", a.Raw48()},
                     {"raw_56", a.Raw56()},
                     {"raw_bytes", bytes}});
  }
  return table;
}

std::string Placeholder(const std::string& text) { return text.empty() ? "-" : text; }

std::string MetricNumber(const Value& value) {
  struct {
    std::string operator()(const std::string&) const { return "NaN"; }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(bool b) const { return b ? "1" : "0"; }
    std::string operator()(const std::vector<double>&) const { return "NaN"; }
  } visit;
  return std::visit(visit, value);
}

// The fields that open a drive's object: its index and path, whether it is
// supported, and why it failed, when it did.
nlohmann::ordered_json DriveJson(const DriveReport& drive) {
  nlohmann::ordered_json d;
  d["device"] = drive.device;
  d["path"] = SafeSystemText(drive.path);
  d["supported"] =
      drive.supported ? nlohmann::ordered_json(*drive.supported) : nlohmann::ordered_json();
  d["ata_device"] = !drive.not_ata;
  if (!drive.error.empty()) d["error"] = SafeSystemText(drive.error);
  return d;
}

}  // namespace

std::string PlainText(const Value& value) {
  struct {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return fmt::format("{:.2f}", d); }
    std::string operator()(bool b) const { return b ? "yes" : "no"; }
    std::string operator()(const std::vector<double>& list) const {
      std::string out;
      for (double d : list) out += (out.empty() ? "" : " ") + fmt::format("{}", d);
      return out;
    }
  } visit;
  return std::visit(visit, value);
}

std::string RenderText(const Report& report) {
  std::string out;
  bool all_supported = true;
  for (const DriveReport& drive : report.drives) all_supported &= drive.supported.value_or(false);
  const char* what = report.all || !all_supported ? "drive" : "supported drive";
  out += fmt::format("{} {}{} ({}{})\n", report.drives.size(), what,
                     report.drives.size() == 1 ? "" : "s",
                     report.simulated ? "virtual drives from " : "library ",
                     SafeSystemText(report.simulated ? report.drives_directory : report.library));
  std::size_t width = std::string("Error").size();
  for (const Field& f : ReportFields()) {
    if (f.shape != Shape::kList) width = std::max(width, std::string(f.label).size());
  }
  auto line = [&](const std::string& label, const std::string& value) {
    return fmt::format("  {:<{}}  {}\n", label + ":", width + 1, value);
  };
  for (const DriveReport& drive : report.drives) {
    out += fmt::format("\nDrive {} ({})\n", drive.device, SupportText(drive));
    out += line("Path", SafeSystemText(drive.path));
    if (!drive.error.empty()) out += line("Error", SafeSystemText(drive.error));
    if (drive.not_ata) continue;  // nothing of it is read
    for (const Entry& entry : drive.entries) {
      if (entry.field->shape == Shape::kList) continue;  // in the JSON report only
      // The library's own text counts in 2^30 bytes: the text report writes
      // capacities one way (CapacityText); JSON and Prometheus keep it.
      if (entry.field->key == std::string("capacity_text")) continue;
      out += line(entry.field->label, EntryText(entry));
    }
  }
  return out + RenderNvmeText(report);
}

std::string RenderJson(const Report& report) {
  nlohmann::ordered_json doc = Header(report);
  doc["drives"] = nlohmann::ordered_json::array();
  for (const DriveReport& drive : report.drives) {
    nlohmann::ordered_json d = DriveJson(drive);
    for (const Entry& entry : drive.entries) {
      d[entry.field->key] = entry.value ? JsonValue(*entry.value) : nlohmann::ordered_json();
      if (std::string(entry.field->key) == "volumes" && entry.value) {
        // [{"letter": "C", "mountpoint": "/"}]; the mount point null where
        // the system has none.
        nlohmann::ordered_json volumes = nlohmann::ordered_json::array();
        for (const auto& [letter, mount] : drive.volumes) {
          volumes.push_back(
              {{"letter", std::string(1, letter)},
               {"mountpoint", mount.empty() ? nlohmann::ordered_json()
                                            : nlohmann::ordered_json(SafeSystemText(mount))}});
        }
        d["volumes"] = std::move(volumes);
      }
      if (entry.field->shape == Shape::kVerdict && entry.value) {
        d[std::string(entry.field->key) + "_name"] =
            VerdictName(std::get<std::int64_t>(*entry.value));
      }
    }
    if (drive.attributes) d["attributes"] = AttributesJson(*drive.attributes);
    doc["drives"].push_back(std::move(d));
  }
  doc["nvme_drives"] = NvmeDrivesJson(report);
  Footer(report, &doc);
  return Dump(doc);
}

std::string RenderScanText(const Report& report) {
  std::vector<std::array<std::string, 6>> rows = {
      {"#INDEX", "PATH", "BUS", "SUPPORTED", "SERIAL", "MODEL"}};
  for (const DriveReport& drive : report.drives) {
    const std::string supported = !drive.supported ? "unknown" : *drive.supported ? "yes" : "no";
    // The model whenever IDENTIFY DEVICE gave it, and what failed besides.
    std::string model = TextOf(drive, "model");
    std::string why = drive.not_ata ? "not an ATA device" : SafeSystemText(drive.error);
    if (!why.empty()) model += (model.empty() ? "(" : " (") + why + ")";
    rows.push_back({std::to_string(drive.device), SafeSystemText(drive.path),
                    Placeholder(drive.bus), supported, Placeholder(TextOf(drive, "serial")),
                    Placeholder(model)});
  }
  AppendNvmeScanRows(report, &rows);
  std::array<std::size_t, 5> width{};
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < width.size(); ++c) width[c] = std::max(width[c], row[c].size());
  }
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < width.size(); ++c) out += fmt::format("{:<{}}  ", row[c], width[c]);
    out += row[5] + "\n";
  }
  return out;
}

std::string RenderScanJson(const Report& report) {
  nlohmann::ordered_json doc = Header(report);
  doc["drives"] = nlohmann::ordered_json::array();
  for (const DriveReport& drive : report.drives) {
    nlohmann::ordered_json d = DriveJson(drive);
    if (!drive.bus.empty()) d["bus"] = drive.bus;
    for (const char* key : {"model", "serial"}) {
      const Entry* e = FindEntry(drive, key);
      if (e != nullptr) d[key] = e->value ? JsonValue(*e->value) : nlohmann::ordered_json();
    }
    doc["drives"].push_back(std::move(d));
  }
  doc["nvme_drives"] = NvmeScanJson(report);
  Footer(report, &doc);
  return Dump(doc);
}

std::string RenderHistoryJson(const Report& report, const std::string& file,
                              const std::vector<DriveHistory>& drives) {
  nlohmann::ordered_json doc = Header(report);
  doc["state_file"] = SafeSystemText(file);
  doc["drives"] = nlohmann::ordered_json::array();
  auto number = [](const std::optional<long long>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
  };
  for (const DriveHistory& drive : drives) {
    nlohmann::ordered_json days = nlohmann::ordered_json::array();
    for (const HistoryDay& d : drive.days) {
      auto gib = [](const std::optional<double>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
      };
      days.push_back({{"date", d.date},
                      {"workload", number(d.workload)},
                      {"power_losses", number(d.power_losses)},
                      {"read_gib", gib(d.read_gib)},
                      {"written_gib", gib(d.written_gib)}});
    }
    doc["drives"].push_back({{"section", SafeDriveText(drive.section)},
                             {"kind", drive.nvme ? "nvme" : "ata"},
                             {"days", std::move(days)}});
  }
  Footer(report, &doc);
  return Dump(doc);
}

std::string DriveMetricLabels(const DriveReport& drive) { return DriveLabels(drive); }

void MetricFamilies::Add(const std::string& name, const std::string& help, bool counter,
                         const std::string& sample) {
  for (Family& f : families_) {
    if (f.name == name) {
      f.samples += sample;
      f.declared |= sample.empty();
      return;
    }
  }
  families_.push_back({name, help, counter, sample, sample.empty()});
}

std::string MetricFamilies::Render() const {
  std::string out;
  for (const Family& f : families_) {
    if (f.samples.empty() && !f.declared) continue;
    out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", f.name, f.help, f.name,
                       f.counter ? "counter" : "gauge");
    out += f.samples;
  }
  return out;
}

namespace {

bool IsCounter(const Field& field) {
  return field.sample == Metric::kCounter || field.sample == Metric::kHoursCounter;
}

std::string MetricName(const Field& field) {
  return "orvane_" + std::string(field.metric != nullptr ? field.metric : field.key) +
         (IsCounter(field) ? "_total" : "");
}

}  // namespace

std::string AtaMetricHelp(const std::string& name) {
  for (const Field& field : ReportFields()) {
    if (MetricName(field) == name) return field.help;
  }
  return {};
}

std::string RenderPrometheus(const Report& report) {
  MetricFamilies families;
  families.Add("orvane_build_info", "The orvane that wrote these metrics; the value is always 1.",
               false,
               fmt::format("orvane_build_info{{version=\"{}\"}} 1\n",
                           LabelValue(SafeSystemText(report.orvane_version))));
  // The info metric: what names the drive, one series per drive (NVMe
  // drives' too).
  const std::string info_help = "Identity of the drive; the value is always 1.";
  families.Add("orvane_drive_info", info_help, false, "");
  for (const DriveReport& drive : report.drives) {
    if (drive.gone) continue;  // orvane serve's orvane_drive_up says it is gone
    families.Add(
        "orvane_drive_info", info_help, false,
        fmt::format("orvane_drive_info{{{},serial=\"{}\",model=\"{}\",firmware=\"{}\"}} 1\n",
                    DriveLabels(drive), LabelValue(TextOf(drive, "serial")),
                    LabelValue(TextOf(drive, "model")), LabelValue(TextOf(drive, "firmware"))));
  }
  AddNvmeInfo(report, &families);
  if (report.history_failure) {
    families.Add("orvane_history_kept",
                 "1 when the history file was read and written; 0 when it could not be (the "
                 "history figures are then absent; orvane's messages say why).",
                 false,
                 fmt::format("orvane_history_kept {}\n", report.history_failure->empty() ? 1 : 0));
  }
  for (const DriveReport& drive : report.drives) {
    if (!drive.supported) continue;
    families.Add("orvane_drive_supported", "1 when the library supports the drive.", false,
                 fmt::format("orvane_drive_supported{{{}}} {}\n", DriveLabels(drive),
                             *drive.supported ? 1 : 0));
  }
  // One series per field, its samples together, in base units.
  for (const Field& field : ReportFields()) {
    if (field.shape == Shape::kText || field.shape == Shape::kList) continue;
    if (field.sample == Metric::kNone) continue;
    const std::string name = MetricName(field);
    for (const DriveReport& drive : report.drives) {
      const Entry* entry = FindEntry(drive, field.key);
      if (entry == nullptr || !entry->value) continue;  // absent: no sample
      std::string value = MetricNumber(*entry->value);
      if (field.shape == Shape::kDays) {
        value = std::to_string(std::get<std::int64_t>(*entry->value) * 86400);
      } else if (field.sample == Metric::kRatio) {
        value = fmt::format("{}", static_cast<double>(std::get<std::int64_t>(*entry->value)) / 100);
      } else if (field.sample == Metric::kGibBytes) {
        value = fmt::format("{}", std::get<double>(*entry->value) * 1073741824.0);
      } else if (field.sample == Metric::kHoursCounter) {
        value = std::to_string(std::get<std::uint64_t>(*entry->value) * 3600);
      }
      families.Add(name, field.help, IsCounter(field),
                   fmt::format("{}{{{}}} {}\n", name, DriveLabels(drive), value));
    }
  }
  // The volumes, series of their own: they change with mounts.
  for (const DriveReport& drive : report.drives) {
    for (const auto& [letter, mount] : drive.volumes) {
      families.Add("orvane_volume_info",
                   "A lettered volume on the drive, with its mount point; the value is always 1.",
                   false,
                   fmt::format("orvane_volume_info{{{},letter=\"{}\",mountpoint=\"{}\"}} 1\n",
                               DriveLabels(drive), letter, LabelValue(SafeSystemText(mount))));
    }
  }
  AddNvmeMetrics(report, &families);
  return families.Render();
}

}  // namespace orvane::cli
