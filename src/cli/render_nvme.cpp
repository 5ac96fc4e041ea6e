#include "cli/render_nvme.h"

#include <fmt/format.h>

#include <variant>

#include "cli/render.h"
#include "cli/text.h"

namespace orvane::cli {
namespace {

using report::NvmeDriveReport;
using Counter = nvme::Counter128;
// A figure: a whole number, a real one, or a 128-bit counter.
using Number = std::variant<std::int64_t, double, Counter>;

enum class Unit { kCount, kHex, kVerdict, kCelsius, kPercent, kBytes, kHours, kDays, kGiB };
// Which read a figure comes from, for the reason it is absent.
enum class Source { kIdentify, kHealth, kHistory };

struct Figure {
  const char* key;    // JSON
  const char* label;  // text
  Unit unit;
  Source source;
  std::optional<Number> (*read)(const NvmeDriveReport& d);
  // Prometheus: the name after "orvane_nvme_" (null: none), its type and
  // help, the factor to its base unit, and the span label of a history
  // figure.
  const char* metric = nullptr;
  const char* type = "gauge";
  const char* help = "";
  double scale = 1;
  const char* span = nullptr;
};

std::optional<Number> Whole(const std::optional<int>& v) {
  if (!v) return std::nullopt;
  return Number(static_cast<std::int64_t>(*v));
}

template <Counter nvme::HealthLog::*Member>
std::optional<Number> HealthCounter(const NvmeDriveReport& d) {
  if (!d.health) return std::nullopt;
  return Number((*d.health).*Member);
}

enum Span { kHour, kDay, kWeek };

double SpanOf(const history::NvmeSpanHistory& h, int span) {
  return span == kHour ? h.figures.hour : span == kDay ? h.figures.today : h.figures.week;
}

template <std::optional<history::NvmeSpanHistory> history::NvmeHistory::*Member, int S, bool GiB>
std::optional<Number> SpanFigure(const NvmeDriveReport& d) {
  if (!d.history || !((*d.history).*Member)) return std::nullopt;
  const double v = SpanOf(*((*d.history).*Member), S);
  if (GiB) return Number(v * nvme::kGiBPerDataUnit);
  return Number(static_cast<std::int64_t>(v));
}

constexpr double kBytesPerGiB = 1073741824.0;
using H = history::NvmeHistory;

const std::vector<Figure>& Figures() {
  static const std::vector<Figure> figures = {
      {"model", "Model", Unit::kCount, Source::kIdentify, nullptr},
      {"serial", "Serial number", Unit::kCount, Source::kIdentify, nullptr},
      {"firmware", "Firmware", Unit::kCount, Source::kIdentify, nullptr},
      {"capacity_bytes", "Capacity", Unit::kBytes, Source::kIdentify,
       [](const NvmeDriveReport& d) -> std::optional<Number> {
         if (!d.capacity_bytes) return std::nullopt;
         return Number(*d.capacity_bytes);
       },
       "capacity_bytes", "gauge", "NVM capacity of the controller (TNVMCAP, else its namespaces)."},
      {"health_status", "Health", Unit::kVerdict, Source::kHealth,
       [](const NvmeDriveReport& d) -> std::optional<Number> {
         if (!d.verdict) return std::nullopt;
         return Number(static_cast<std::int64_t>(*d.verdict));
       },
       "health_status", "gauge", "Health verdict: 0 good, 1 warning, 2 bad."},
      {"critical_warning", "Critical warning", Unit::kHex, Source::kHealth,
       [](const NvmeDriveReport& d) -> std::optional<Number> {
         if (!d.health) return std::nullopt;
         return Number(static_cast<std::int64_t>(d.health->critical_warning));
       },
       "critical_warning", "gauge", "Critical warning byte of the health log (bits)."},
      {"temperature_celsius", "Temperature", Unit::kCelsius, Source::kHealth,
       [](const NvmeDriveReport& d) -> std::optional<Number> {
         return d.health ? Whole(d.health->temperature_celsius) : std::nullopt;
       },
       "temperature_celsius", "gauge", "Composite temperature."},
      {"available_spare_percent", "Available spare", Unit::kPercent, Source::kHealth,
       [](const NvmeDriveReport& d) -> std::optional<Number> {
         return d.health ? Whole(d.health->available_spare) : std::nullopt;
       },
       "available_spare_ratio", "gauge", "Available spare capacity, 0 to 1.", 0.01},
      {"available_spare_threshold_percent", "Spare threshold", Unit::kPercent, Source::kHealth,
       [](const NvmeDriveReport& d) -> std::optional<Number> {
         return d.health ? Whole(d.health->spare_threshold) : std::nullopt;
       },
       "available_spare_threshold_ratio", "gauge",
       "Available spare below which the drive warns, 0 to 1.", 0.01},
      {"percentage_used", "Percentage used", Unit::kPercent, Source::kHealth,
       [](const NvmeDriveReport& d) -> std::optional<Number> {
         if (!d.health) return std::nullopt;
         return Number(static_cast<std::int64_t>(d.health->percentage_used));
       },
       "percentage_used_ratio", "gauge",
       "Share of the rated endurance used, 0 to 1 and beyond (up to 2.55).", 0.01},
      {"data_read_bytes", "Data read", Unit::kBytes, Source::kHealth,
       HealthCounter<&nvme::HealthLog::data_units_read>, "data_read_bytes_total", "counter",
       "Data read from the drive by the host.", nvme::kDataUnitBytes},
      {"data_written_bytes", "Data written", Unit::kBytes, Source::kHealth,
       HealthCounter<&nvme::HealthLog::data_units_written>, "data_written_bytes_total", "counter",
       "Data written to the drive by the host.", nvme::kDataUnitBytes},
      {"power_on_hours", "Power-on hours", Unit::kHours, Source::kHealth,
       HealthCounter<&nvme::HealthLog::power_on_hours>, "power_on_seconds_total", "counter",
       "Time powered on.", 3600},
      {"power_cycles", "Power cycles", Unit::kCount, Source::kHealth,
       HealthCounter<&nvme::HealthLog::power_cycles>, "power_cycles_total", "counter",
       "Power cycles."},
      {"unsafe_shutdowns", "Unsafe shutdowns", Unit::kCount, Source::kHealth,
       HealthCounter<&nvme::HealthLog::unsafe_shutdowns>, "unsafe_shutdowns_total", "counter",
       "Unexpected power losses (unsafe shutdowns)."},
      {"media_errors", "Media errors", Unit::kCount, Source::kHealth,
       HealthCounter<&nvme::HealthLog::media_errors>, "media_errors_total", "counter",
       "Unrecovered data integrity errors."},
      {"error_log_entries", "Error log entries", Unit::kCount, Source::kHealth,
       HealthCounter<&nvme::HealthLog::error_log_entries>, "error_log_entries_total", "counter",
       "Entries of the error information log over the drive's life."},
      {"lifetime_days", "Lifetime (by wear)", Unit::kDays, Source::kHistory,
       [](const NvmeDriveReport& d) -> std::optional<Number> {
         if (!d.history || !d.history->lifetime) return std::nullopt;
         return Number(static_cast<std::int64_t>(d.history->lifetime->lifetime));
       },
       "lifetime_remaining_seconds", "gauge",
       "Remaining lifetime learned from the percentage used (0: past its rated endurance).", 86400},
      {"unexpected_power_losses_this_hour", "Power losses this hour", Unit::kCount,
       Source::kHistory, SpanFigure<&H::unsafe_shutdowns, kHour, false>, "recent_unsafe_shutdowns",
       "gauge", "Unsafe shutdowns in the span.", 1, "hour"},
      {"unexpected_power_losses_today", "Power losses today", Unit::kCount, Source::kHistory,
       SpanFigure<&H::unsafe_shutdowns, kDay, false>, "recent_unsafe_shutdowns", "gauge", "", 1,
       "day"},
      {"unexpected_power_losses_this_week", "Power losses this week", Unit::kCount,
       Source::kHistory, SpanFigure<&H::unsafe_shutdowns, kWeek, false>, "recent_unsafe_shutdowns",
       "gauge", "", 1, "week"},
      {"read_gib_this_hour", "Read this hour", Unit::kGiB, Source::kHistory,
       SpanFigure<&H::data_units_read, kHour, true>, "recent_data_read_bytes", "gauge",
       "Data read in the span.", kBytesPerGiB, "hour"},
      {"read_gib_today", "Read today", Unit::kGiB, Source::kHistory,
       SpanFigure<&H::data_units_read, kDay, true>, "recent_data_read_bytes", "gauge", "",
       kBytesPerGiB, "day"},
      {"read_gib_this_week", "Read this week", Unit::kGiB, Source::kHistory,
       SpanFigure<&H::data_units_read, kWeek, true>, "recent_data_read_bytes", "gauge", "",
       kBytesPerGiB, "week"},
      {"written_gib_this_hour", "Written this hour", Unit::kGiB, Source::kHistory,
       SpanFigure<&H::data_units_written, kHour, true>, "recent_data_written_bytes", "gauge",
       "Data written in the span.", kBytesPerGiB, "hour"},
      {"written_gib_today", "Written today", Unit::kGiB, Source::kHistory,
       SpanFigure<&H::data_units_written, kDay, true>, "recent_data_written_bytes", "gauge", "",
       kBytesPerGiB, "day"},
      {"written_gib_this_week", "Written this week", Unit::kGiB, Source::kHistory,
       SpanFigure<&H::data_units_written, kWeek, true>, "recent_data_written_bytes", "gauge", "",
       kBytesPerGiB, "week"},
  };
  return figures;
}

// The identity texts, which the table reads as texts.
std::optional<std::string> TextFigure(const NvmeDriveReport& d, const std::string& key) {
  if (!d.identity) return std::nullopt;
  if (key == "model") return d.identity->model;
  if (key == "serial") return d.identity->serial;
  return d.identity->firmware;
}

bool IsText(const Figure& f) { return f.read == nullptr; }

std::string Reason(const NvmeDriveReport& d, const Figure& f, bool history_kept) {
  switch (f.source) {
    case Source::kIdentify:
      if (d.identify_failure) {
        return "Identify Controller failed: " + report::NvmeFailureText(*d.identify_failure);
      }
      break;
    case Source::kHealth:
      if (d.health_failure) {
        return "health log failed: " + report::NvmeFailureText(*d.health_failure);
      }
      if (!d.health) return "not read";
      break;
    case Source::kHistory:
      if (!history_kept) return "no history file";
      if (d.health_failure || !d.health) return "no health log";
      if (d.identify_failure) return "no serial number: Identify Controller failed";
      if (d.identity && d.identity->serial.empty()) return "no serial number";
      if (!d.history) return "history file unreadable";
      break;
  }
  return "not reported by the drive";
}

double AsDouble(const Number& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return static_cast<double>(*i);
  if (const auto* r = std::get_if<double>(&n)) return *r;
  return std::get<Counter>(n).ToDouble();
}

std::string WithThousands(const std::string& digits) {
  std::string out;
  const std::size_t first = digits.size() > 0 && digits[0] == '-' ? 1 : 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > first && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Digits(const Number& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return std::to_string(*i);
  if (const auto* r = std::get_if<double>(&n)) return fmt::format("{:.2f}", *r);
  return std::get<Counter>(n).Decimal();
}

std::string FigureText(const Figure& f, const Number& n) {
  switch (f.unit) {
    case Unit::kHex:
      return fmt::format("0x{:02X}", static_cast<unsigned>(std::get<std::int64_t>(n)));
    case Unit::kVerdict: {
      const auto code = std::get<std::int64_t>(n);
      return fmt::format("{} ({})", NvmeVerdictName(static_cast<nvme::Verdict>(code)), code);
    }
    case Unit::kCelsius:
      return Digits(n) + " °C";
    case Unit::kPercent:
      return Digits(n) + " %";
    case Unit::kBytes: {
      // A data-unit counter is shown in bytes, exactly when it fits.
      Counter bytes;
      if (const auto* c = std::get_if<Counter>(&n)) {
        bytes = *c;
        if (f.scale != 1) {
          const auto product = nvme::Multiply(*c, static_cast<std::uint32_t>(f.scale));
          if (!product) return WithThousands(c->Decimal()) + " data units";
          bytes = *product;
        }
      }
      std::string out = WithThousands(bytes.Decimal()) + " bytes";
      if (bytes.FitsIn64()) out += " (" + CapacityText(bytes.low) + ")";
      return out;
    }
    case Unit::kHours:
      return WithThousands(Digits(n)) + " hours";
    case Unit::kDays:
      return WithThousands(Digits(n)) + " days";
    case Unit::kGiB:
      return fmt::format("{:.2f} GiB", AsDouble(n));
    case Unit::kCount:
      break;
  }
  return WithThousands(Digits(n));
}

nlohmann::ordered_json JsonOf(const Figure& f, const Number& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return *i;
  if (const auto* r = std::get_if<double>(&n)) return *r;
  Counter c = std::get<Counter>(n);
  if (f.scale != 1) {
    const auto product = nvme::Multiply(c, static_cast<std::uint32_t>(f.scale));
    if (!product) return nullptr;  // beyond 2^128 bytes: no sound figure
    c = *product;
  }
  // Exact: a number while it fits 64 bits, else its decimal digits.
  if (c.FitsIn64()) return c.low;
  return c.Decimal();
}

std::string Printable(const std::string& text) { return SafeDriveText(text); }

std::string DeviceLabel(const NvmeDriveReport& d) {
  return fmt::format("device=\"{}\"", LabelValue(d.device));
}

}  // namespace

const char* NvmeVerdictName(nvme::Verdict verdict) {
  switch (verdict) {
    case nvme::Verdict::kGood:
      return "good";
    case nvme::Verdict::kWarning:
      return "warning";
    case nvme::Verdict::kBad:
      return "bad";
  }
  return "unknown";
}

std::vector<std::array<std::string, 2>> NvmeFigureTexts(const Report& report,
                                                        const NvmeDriveReport& d) {
  std::vector<std::array<std::string, 2>> lines;
  const bool kept = report.nvme_history_kept;
  for (const Figure& f : Figures()) {
    if (f.source == Source::kHistory && !report.nvme_history_asked) continue;
    std::string value;
    if (IsText(f)) {
      const auto text = TextFigure(d, f.key);
      value = !text           ? "n/a (" + Reason(d, f, kept) + ")"
              : text->empty() ? "(empty)"
                              : Printable(*text);
    } else if (const auto n = f.read(d)) {
      value = FigureText(f, *n);
    } else {
      value = "n/a (" + Reason(d, f, kept) + ")";
    }
    lines.push_back({f.label, value});
  }
  return lines;
}

std::string RenderNvmeText(const Report& report) {
  if (report.nvme_drives.empty()) return {};
  std::string out = fmt::format("\n{} NVMe drive{}\n", report.nvme_drives.size(),
                                report.nvme_drives.size() == 1 ? "" : "s");
  std::size_t width = std::string("Device").size();
  for (const Figure& f : Figures()) width = std::max(width, std::string(f.label).size());
  auto line = [&](const std::string& label, const std::string& value) {
    return fmt::format("  {:<{}}  {}\n", label + ":", width + 1, value);
  };
  for (const NvmeDriveReport& d : report.nvme_drives) {
    out += fmt::format("\nNVMe drive {} ({})\n", d.controller, SafeSystemText(d.node));
    out += line("Device", SafeSystemText(d.device));
    for (const auto& [label, value] : NvmeFigureTexts(report, d)) out += line(label, value);
  }
  return out;
}

nlohmann::ordered_json NvmeDrivesJson(const Report& report) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const NvmeDriveReport& d : report.nvme_drives) {
    nlohmann::ordered_json j;
    j["controller"] = d.controller;
    j["path"] = SafeSystemText(d.node);
    j["device"] = SafeSystemText(d.device);
    j["identify_error"] = d.identify_failure
                              ? nlohmann::ordered_json(report::NvmeFailureText(*d.identify_failure))
                              : nlohmann::ordered_json();
    j["health_log_error"] = d.health_failure
                                ? nlohmann::ordered_json(report::NvmeFailureText(*d.health_failure))
                                : nlohmann::ordered_json();
    for (const Figure& f : Figures()) {
      if (f.source == Source::kHistory && !report.nvme_history_asked) continue;
      if (IsText(f)) {
        const auto text = TextFigure(d, f.key);
        j[f.key] = text ? nlohmann::ordered_json(Printable(*text)) : nlohmann::ordered_json();
      } else if (const auto n = f.read(d)) {
        j[f.key] = JsonOf(f, *n);
        if (f.unit == Unit::kVerdict) {
          j["health_status_name"] =
              NvmeVerdictName(static_cast<nvme::Verdict>(std::get<std::int64_t>(*n)));
        }
      } else {
        j[f.key] = nullptr;
        if (f.unit == Unit::kVerdict) j["health_status_name"] = nullptr;
      }
    }
    if (report.nvme_history_asked) {
      // Whether the history only took its baseline at this report: its
      // span figures are then 0 because nothing was measured yet.
      const bool first =
          d.history && d.history->data_units_written && d.history->data_units_written->first_run;
      j["history_first_run"] = d.history ? nlohmann::ordered_json(first) : nlohmann::ordered_json();
    }
    list.push_back(std::move(j));
  }
  return list;
}

std::string RenderNvmePrometheus(const Report& report) {
  if (report.nvme_drives.empty()) return {};
  std::string out;
  out += "# HELP orvane_nvme_info Identity of the NVMe drive; the value is always 1.\n";
  out += "# TYPE orvane_nvme_info gauge\n";
  for (const NvmeDriveReport& d : report.nvme_drives) {
    std::string labels = DeviceLabel(d);
    for (const char* key : {"serial", "model", "firmware"}) {
      const auto text = TextFigure(d, key);
      labels += fmt::format(",{}=\"{}\"", key, LabelValue(text ? Printable(*text) : ""));
    }
    out += fmt::format("orvane_nvme_info{{{}}} 1\n", labels);
  }
  out += "# HELP orvane_nvme_up 1 when the drive's health log was read.\n";
  out += "# TYPE orvane_nvme_up gauge\n";
  for (const NvmeDriveReport& d : report.nvme_drives) {
    out += fmt::format("orvane_nvme_up{{{}}} {}\n", DeviceLabel(d), d.health ? 1 : 0);
  }
  // One family per metric name, its samples (and spans) together.
  const auto& figures = Figures();
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const Figure& head = figures[i];
    if (head.metric == nullptr) continue;
    bool first_of_name = true;
    for (std::size_t k = 0; k < i; ++k) {
      if (figures[k].metric != nullptr && std::string(figures[k].metric) == head.metric) {
        first_of_name = false;
      }
    }
    if (!first_of_name) continue;
    std::string samples;
    for (const NvmeDriveReport& d : report.nvme_drives) {
      for (std::size_t k = i; k < figures.size(); ++k) {
        const Figure& f = figures[k];
        if (f.metric == nullptr || std::string(f.metric) != head.metric) continue;
        const auto n = f.read(d);
        if (!n) continue;
        std::string labels = DeviceLabel(d);
        if (f.span != nullptr) labels += fmt::format(",span=\"{}\"", f.span);
        samples +=
            fmt::format("orvane_nvme_{}{{{}}} {}\n", f.metric, labels, AsDouble(*n) * f.scale);
      }
    }
    if (samples.empty()) continue;
    out += fmt::format("# HELP orvane_nvme_{} {}\n# TYPE orvane_nvme_{} {}\n", head.metric,
                       head.help, head.metric, head.type);
    out += samples;
  }
  return out;
}

void AppendNvmeScanRows(const Report& report, std::vector<std::array<std::string, 6>>* rows) {
  for (const NvmeDriveReport& d : report.nvme_drives) {
    auto text = [&](const char* key) {
      const auto t = TextFigure(d, key);
      return t && !t->empty() ? Printable(*t) : std::string("-");
    };
    std::string model = text("model");
    if (d.identify_failure) model = "(" + report::NvmeFailureText(*d.identify_failure) + ")";
    rows->push_back(
        {std::to_string(d.controller), SafeSystemText(d.node), "nvme", "-", text("serial"), model});
  }
}

nlohmann::ordered_json NvmeScanJson(const Report& report) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const NvmeDriveReport& d : report.nvme_drives) {
    nlohmann::ordered_json j;
    j["controller"] = d.controller;
    j["path"] = SafeSystemText(d.node);
    j["device"] = SafeSystemText(d.device);
    j["bus"] = "nvme";
    for (const char* key : {"model", "serial"}) {
      const auto t = TextFigure(d, key);
      j[key] = t ? nlohmann::ordered_json(Printable(*t)) : nlohmann::ordered_json();
    }
    list.push_back(std::move(j));
  }
  return list;
}

}  // namespace orvane::cli
