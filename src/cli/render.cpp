#include "cli/render.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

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

std::string PlainText(const Value& value) {
  struct {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return fmt::format("{:.2f}", d); }
    std::string operator()(bool b) const { return b ? "yes" : "no"; }
  } visit;
  return std::visit(visit, value);
}

std::string EntryText(const Entry& entry) {
  if (!entry.value) return "n/a (" + entry.reason + ")";
  const Value& value = *entry.value;
  switch (entry.field->shape) {
    case Shape::kBytes:
      return WithThousands(std::get<std::uint64_t>(value)) + " bytes";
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
  } visit;
  return std::visit(visit, value);
}

// A label value of the exposition format: backslash, double quote and line
// feed are escaped.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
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

std::string DriveLabels(const DriveReport& drive) {
  return fmt::format("device=\"{}\",serial=\"{}\"", drive.device,
                     LabelValue(TextOf(drive, "serial")));
}

std::string MetricNumber(const Value& value) {
  struct {
    std::string operator()(const std::string&) const { return "NaN"; }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(bool b) const { return b ? "1" : "0"; }
  } visit;
  return std::visit(visit, value);
}

}  // namespace

std::string RenderText(const Report& report) {
  std::string out;
  bool support_known = true;
  for (const DriveReport& drive : report.drives) support_known &= drive.supported.has_value();
  const char* what = report.all || !support_known ? "drive" : "supported drive";
  out += fmt::format("{} {}{} ({}{})\n", report.drives.size(), what,
                     report.drives.size() == 1 ? "" : "s",
                     report.simulated ? "virtual drives from " : "library ",
                     report.simulated ? report.drives_directory : report.library);
  std::size_t width = 0;
  for (const Field& f : ReportFields()) width = std::max(width, std::string(f.label).size());
  for (const DriveReport& drive : report.drives) {
    out += fmt::format("\nDrive {} ({})\n", drive.device, SupportText(drive));
    for (const Entry& entry : drive.entries) {
      out += fmt::format("  {:<{}}  {}\n", std::string(entry.field->label) + ":", width + 1,
                         EntryText(entry));
    }
  }
  return out;
}

std::string RenderJson(const Report& report) {
  nlohmann::ordered_json doc;
  doc["library"] = report.library;
  doc["simulated"] = report.simulated;
  if (report.simulated) doc["drives_directory"] = report.drives_directory;
  doc["drives"] = nlohmann::ordered_json::array();
  for (const DriveReport& drive : report.drives) {
    nlohmann::ordered_json d;
    d["device"] = drive.device;
    d["supported"] = drive.supported ? nlohmann::ordered_json(*drive.supported) : nlohmann::ordered_json();
    for (const Entry& entry : drive.entries) {
      d[entry.field->key] = entry.value ? JsonValue(*entry.value) : nlohmann::ordered_json();
      if (entry.field->shape == Shape::kVerdict && entry.value) {
        d[std::string(entry.field->key) + "_name"] =
            VerdictName(std::get<std::int64_t>(*entry.value));
      }
    }
    doc["drives"].push_back(std::move(d));
  }
  return doc.dump(2) + "\n";
}

std::string RenderPrometheus(const Report& report) {
  std::string out;
  // The info metric: identity texts as labels.
  out += "# HELP orvane_device_info Identity of the drive; the value is always 1.\n";
  out += "# TYPE orvane_device_info gauge\n";
  for (const DriveReport& drive : report.drives) {
    std::string labels = DriveLabels(drive);
    for (const Entry& entry : drive.entries) {
      const std::string key = entry.field->key;
      if (entry.field->shape != Shape::kText || key == "serial") continue;
      labels += fmt::format(",{}=\"{}\"", key,
                            LabelValue(entry.value ? std::get<std::string>(*entry.value) : ""));
    }
    out += fmt::format("orvane_device_info{{{}}} 1\n", labels);
  }
  bool any_support = false;
  for (const DriveReport& drive : report.drives) any_support |= drive.supported.has_value();
  if (any_support) {
    out += "# HELP orvane_device_supported 1 when the library supports the drive.\n";
    out += "# TYPE orvane_device_supported gauge\n";
    for (const DriveReport& drive : report.drives) {
      if (!drive.supported) continue;
      out += fmt::format("orvane_device_supported{{{}}} {}\n", DriveLabels(drive),
                         *drive.supported ? 1 : 0);
    }
  }
  // One gauge per numeric field, its samples together.
  for (const Field& field : ReportFields()) {
    if (field.shape == Shape::kText) continue;
    const char* name = field.metric != nullptr ? field.metric : field.key;
    std::string samples;
    for (const DriveReport& drive : report.drives) {
      const Entry* entry = FindEntry(drive, field.key);
      if (entry == nullptr || !entry->value) continue;
      samples += fmt::format("orvane_{}{{{}}} {}\n", name, DriveLabels(drive),
                             MetricNumber(*entry->value));
    }
    if (samples.empty()) continue;
    out += fmt::format("# HELP orvane_{} {}\n# TYPE orvane_{} gauge\n", name, field.help, name);
    out += samples;
  }
  return out;
}

}  // namespace orvane::cli
