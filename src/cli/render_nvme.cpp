/*
 * Renders the NVMe drives of a report as text, JSON, Prometheus samples and scan rows, driven by a
 * single table of figures. A table entry holds a reader that pulls an optional value out of a
 * drive's report, plus tags saying how that value is printed and how it becomes a sample. The
 * renderers walk the table in order, skip history figures nobody asked for, call the reader, and
 * pass the value to the formatter for their output. The reader and the tags must agree on the type
 * inside the variant, because the formatters take it out with std::get, which throws on a
 * mismatch. Scan rows and the info sample look up the identity texts in the same table by key.
 */
#include "cli/render_nvme.h"

#include <fmt/format.h>

#include <variant>

#include "cli/render.h"
#include "cli/text.h"

namespace orvane::cli {
namespace {

using report::NvmeDriveReport;
using Counter = nvme::Counter128;
// A figure: a text, a whole number, a real one, or a 128-bit counter.
using Number = std::variant<std::string, std::int64_t, double, Counter>;
using Read = std::optional<Number>;

// The form fixes which alternative FigureText takes out of the figure: a string for kText, a
// Counter for kBytes, a 64-bit integer for kVerdict and kHex. kNumber and kDays accept whatever
// the reader returns.
enum class Form { kText, kNumber, kBytes, kVerdict, kHex, kDays };
// How the Prometheus sample is made from the figure, in base units.
enum class Sample { kNone, kGauge, kCounter, kRatio, kDaysToSeconds, kHoursToSeconds, kGibToBytes };

// One row of the table, filled by position, so the order of the fields matters. A row whose sample
// is not kNone must also name a metric, since AddNvmeMetrics turns that pointer into a string.
struct Figure {
  const char* key;    // JSON, and the engine's name of the figure
  const char* label;  // text
  Form shape;
  bool history;  // written to the history file: left out with --no-history
  // A plain function pointer: a lambda used here cannot capture anything, and the templates below
  // take the member to read as a template argument for the same reason. An empty result means the
  // drive has no such figure.
  Read (*read)(const NvmeDriveReport& d);
  Sample sample = Sample::kNone;
  // The Prometheus name; its HELP, or null for the ATA drives' family of
  // that name.
  const char* metric = nullptr;
  const char* help = nullptr;
};

// Widens small integers to 64 bits, so that the formatters meet a single integer type, and passes
// a 128-bit counter through unchanged. An optional holding a fractional type would lose its
// fraction in the cast.
template <typename T>
Read Of(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  if constexpr (std::is_same_v<T, Counter>) {
    return Number(*v);
  } else {
    return Number(static_cast<std::int64_t>(*v));
  }
}

// For counters that are plain members of the health log: they are present whenever the log was
// read, so a zero is a real zero and not a missing value.
template <Counter nvme::HealthLog::*Member>
Read HealthCounter(const NvmeDriveReport& d) {
  if (!d.health) return std::nullopt;
  return Number((*d.health).*Member);
}

// For health figures that are optional in themselves. The result is empty either when the log was
// not read or when the log holds no value for this member.
template <std::optional<int> nvme::HealthLog::*Member>
Read HealthFigure(const NvmeDriveReport& d) {
  if (!d.health) return std::nullopt;
  return Of((*d.health).*Member);
}

template <std::optional<std::int32_t> NvmeDriveReport::*Member>
Read DriveFigure(const NvmeDriveReport& d) {
  return Of(d.*Member);
}

// Left unscoped so that the enumerators convert to the int parameter S of SpanFigure.
enum Span { kHour, kDay, kWeek };

// A span of a history: the count (unsafe shutdowns), or GiB (data units).
template <std::optional<history::NvmeSpanHistory> history::NvmeHistory::*Member, int S, bool Gib>
Read SpanFigure(const NvmeDriveReport& d) {
  // The history as a whole can be missing, and so can the one member asked for; either makes the
  // figure absent rather than zero.
  if (!d.history || !((*d.history).*Member)) return std::nullopt;
  const history::HistoryFigures& f = ((*d.history).*Member)->figures;
  // S picks the span when the template is instantiated; a value other than kHour and kDay reads
  // the week.
  const double v = S == kHour ? f.hour : S == kDay ? f.today : f.week;
  // GiB figures stay doubles, which Sample::kGibToBytes relies on when it reads the value back.
  // Counts become whole numbers, with any fraction cut off and not rounded.
  if (Gib) return Number(v * nvme::kGiBPerDataUnit);
  return Number(static_cast<std::int64_t>(v));
}

template <bool Days>
Read LearntLifetime(const NvmeDriveReport& d) {
  // An estimate that is there but not yet marked as learnt is treated as absent, so it never
  // appears as a figure.
  if (!d.history || !d.history->lifetime || !d.history->lifetime_learnt) return std::nullopt;
  return Number(static_cast<std::int64_t>(Days ? d.history->lifetime->lifetime
                                               : d.history->lifetime->percentage));
}

// The text goes through SafeDriveText here, so each output built from the table gets the same
// filtered form. An empty text is still a present figure, unlike an identity that was not read.
template <std::string nvme::ControllerIdentity::*Member>
Read IdentityText(const NvmeDriveReport& d) {
  if (!d.identity) return std::nullopt;
  return Number(SafeDriveText((*d.identity).*Member));
}

using H = history::NvmeHistory;
using L = nvme::HealthLog;

// clang-format off
const std::vector<Figure>& Figures() {
  // Built on the first call and shared afterwards. The order of the rows is the order of the text
  // lines and JSON keys, and the order in which metrics are added. The keys model, serial and
  // firmware are also looked up by TextOf, so renaming one empties the matching scan column or
  // info label.
  static const std::vector<Figure> figures = {
      {"model", "Model", Form::kText, false, IdentityText<&nvme::ControllerIdentity::model>},
      {"serial", "Serial number", Form::kText, false, IdentityText<&nvme::ControllerIdentity::serial>},
      {"firmware", "Firmware revision", Form::kText, false,
       IdentityText<&nvme::ControllerIdentity::firmware>},
      {"capacity_bytes", "Capacity", Form::kBytes, false,
       [](const NvmeDriveReport& d) { return Of(d.capacity_bytes); }, Sample::kGauge,
       "orvane_capacity_bytes"},
      {"health_status", "Health", Form::kVerdict, false,
       [](const NvmeDriveReport& d) -> Read {
         if (!d.verdict) return std::nullopt;
         // Stored as the enumerator's number, which is what the sample and the JSON figure show;
         // the text form and health_status_name cast it back to the enum for the name.
         return Number(static_cast<std::int64_t>(*d.verdict));
       }, Sample::kGauge, "orvane_health_status"},
      {"critical_warning", "Critical warning", Form::kHex, false,
       [](const NvmeDriveReport& d) -> Read {
         if (!d.health) return std::nullopt;
         // Widened to the integer type that kHex reads. With bits 0 and 2 set the value is 5: text
         // shows 0x05, while JSON and the sample carry 5.
         return Number(static_cast<std::int64_t>(d.health->critical_warning));
       }, Sample::kGauge, "orvane_nvme_critical_warning",
       "Critical warning byte of the NVMe health log: bit 0 spare below threshold, 1 temperature, "
       "2 reliability degraded, 3 read-only, 4 volatile memory backup failed, 5 persistent memory "
       "read-only."},
      {"temperature_celsius", "Temperature (Celsius)", Form::kNumber, false,
       HealthFigure<&L::temperature_celsius>, Sample::kGauge, "orvane_temperature_celsius"},
      {"available_spare_percent", "Available spare (%)", Form::kNumber, false,
       HealthFigure<&L::available_spare>, Sample::kRatio, "orvane_nvme_available_spare_ratio",
       "Available spare capacity of the NVMe drive, 0 to 1."},
      {"available_spare_threshold_percent", "Spare threshold (%)", Form::kNumber, false,
       HealthFigure<&L::spare_threshold>, Sample::kRatio,
       "orvane_nvme_available_spare_threshold_ratio",
       "Available spare below which the NVMe drive warns, 0 to 1."},
      {"percentage_used", "Percentage used (%)", Form::kNumber, false,
       [](const NvmeDriveReport& d) -> Read {
         if (!d.health) return std::nullopt;
         // The value may pass 100: a reading of 255 becomes the ratio 2.55, the top of the range
         // given in the help.
         return Number(static_cast<std::int64_t>(d.health->percentage_used));
       }, Sample::kRatio, "orvane_nvme_endurance_used_ratio",
       "Share of the NVMe drive's rated endurance used (its percentage used), 0 to 2.55."},
      {"data_read_bytes", "Data read", Form::kBytes, false,
       [](const NvmeDriveReport& d) { return Of(d.data_read_bytes); }, Sample::kCounter,
       "orvane_read_bytes_total", "Bytes the host read from the drive over its life."},
      {"data_written_bytes", "Data written", Form::kBytes, false,
       [](const NvmeDriveReport& d) { return Of(d.data_written_bytes); }, Sample::kCounter,
       "orvane_written_bytes_total", "Bytes the host wrote to the drive over its life."},
      {"power_on_hours", "Power-on hours", Form::kNumber, false, HealthCounter<&L::power_on_hours>,
       Sample::kHoursToSeconds, "orvane_power_on_seconds_total"},
      {"power_cycles", "Power cycles", Form::kNumber, false, HealthCounter<&L::power_cycles>,
       Sample::kCounter, "orvane_power_cycles_total", "Power cycles of the drive."},
      {"unexpected_power_losses", "Unexpected power losses", Form::kNumber, false,
       HealthCounter<&L::unsafe_shutdowns>, Sample::kCounter,
       "orvane_unexpected_power_losses_total"},
      {"media_errors", "Media errors", Form::kNumber, false, HealthCounter<&L::media_errors>,
       Sample::kCounter, "orvane_nvme_media_errors_total",
       "Unrecovered data integrity errors of the NVMe drive."},
      {"error_log_entries", "Error log entries", Form::kNumber, false,
       HealthCounter<&L::error_log_entries>, Sample::kCounter, "orvane_nvme_error_log_entries_total",
       "Entries of the NVMe drive's error information log over its life."},
      {"lifetime_percent", "Lifetime, wear (%)", Form::kNumber, false,
       DriveFigure<&NvmeDriveReport::lifetime_percent>, Sample::kRatio,
       "orvane_lifetime_remaining_ratio"},
      {"lifetime_days", "Lifetime, wear (days)", Form::kDays, false,
       DriveFigure<&NvmeDriveReport::lifetime_days>, Sample::kDaysToSeconds,
       "orvane_lifetime_remaining_seconds"},
      {"lifetime_by_workload_percent", "Lifetime, rate (%)", Form::kNumber, true,
       LearntLifetime<false>, Sample::kRatio, "orvane_lifetime_by_workload_remaining_ratio"},
      {"lifetime_by_workload_days", "Lifetime, rate (days)", Form::kDays, true,
       LearntLifetime<true>, Sample::kDaysToSeconds, "orvane_lifetime_by_workload_remaining_seconds"},
      {"power_losses_this_hour", "Power losses this hour", Form::kNumber, true,
       SpanFigure<&H::unsafe_shutdowns, kHour, false>, Sample::kGauge, "orvane_power_losses_this_hour"},
      {"power_losses_today", "Power losses today", Form::kNumber, true,
       SpanFigure<&H::unsafe_shutdowns, kDay, false>, Sample::kGauge, "orvane_power_losses_today"},
      {"power_losses_this_week", "Power losses this week", Form::kNumber, true,
       SpanFigure<&H::unsafe_shutdowns, kWeek, false>, Sample::kGauge, "orvane_power_losses_this_week"},
      {"read_gib_this_hour", "Read this hour (GiB)", Form::kNumber, true,
       SpanFigure<&H::data_units_read, kHour, true>, Sample::kGibToBytes, "orvane_read_bytes_this_hour",
       "Bytes read since the first report this hour (NVMe data units read)."},
      {"read_gib_today", "Read today (GiB)", Form::kNumber, true,
       SpanFigure<&H::data_units_read, kDay, true>, Sample::kGibToBytes, "orvane_read_bytes_today",
       "Bytes read since the first report today (NVMe data units read)."},
      {"read_gib_this_week", "Read this week (GiB)", Form::kNumber, true,
       SpanFigure<&H::data_units_read, kWeek, true>, Sample::kGibToBytes, "orvane_read_bytes_this_week",
       "Bytes read over the last seven days (NVMe data units read)."},
      {"written_gib_this_hour", "Written this hour (GiB)", Form::kNumber, true,
       SpanFigure<&H::data_units_written, kHour, true>, Sample::kGibToBytes,
       "orvane_written_bytes_this_hour",
       "Bytes written since the first report this hour (NVMe data units written)."},
      {"written_gib_today", "Written today (GiB)", Form::kNumber, true,
       SpanFigure<&H::data_units_written, kDay, true>, Sample::kGibToBytes,
       "orvane_written_bytes_today",
       "Bytes written since the first report today (NVMe data units written)."},
      {"written_gib_this_week", "Written this week (GiB)", Form::kNumber, true,
       SpanFigure<&H::data_units_written, kWeek, true>, Sample::kGibToBytes,
       "orvane_written_bytes_this_week",
       "Bytes written over the last seven days (NVMe data units written)."},
  };
  return figures;
}
// clang-format on

std::string Reason(const NvmeDriveReport& d, const Figure& f) {
  // The row's key is what the report engine is asked about, so it has to match the engine's name
  // for the figure; without an explanation from there, the text falls back to "not read".
  const std::string why = report::NvmeWhyAbsent(d, f.key);
  return why.empty() ? "not read" : why;
}

// The common gate of the text, JSON and Prometheus loops. A history figure that was not asked for
// disappears entirely, whereas one that was asked for but has no value still shows as n/a or null.
bool Shown(const Report& report, const Figure& f) {
  return !f.history || report.nvme_history_asked;
}

std::string WithThousands(const std::string& digits) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three, but not before the first.
    // For 1234567 that is at index 1 (six left) and index 4 (three left), giving 1,234,567. The
    // input must be bare digits, as a sign would be counted as one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The visitor needs an overload for each alternative of Number, so adding a type there without one
// here does not compile. Doubles are rounded to two decimals, which suits text but is too coarse
// for samples.
std::string Plain(const Number& n) {
  struct {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double r) const { return fmt::format("{:.2f}", r); }
    std::string operator()(const Counter& c) const { return c.Decimal(); }
  } visit;
  return std::visit(visit, n);
}

std::string FigureText(const Figure& f, const Number& n) {
  switch (f.shape) {
    case Form::kText: {
      const std::string& text = std::get<std::string>(n);
      // Tells a drive that reported a blank text apart from one whose identity is missing, which
      // gets n/a and a reason.
      return text.empty() ? "(empty)" : text;
    }
    case Form::kHex:
      return fmt::format("0x{:02X}", static_cast<unsigned>(std::get<std::int64_t>(n)));
    case Form::kVerdict: {
      const auto code = std::get<std::int64_t>(n);
      return fmt::format("{} ({})", NvmeVerdictName(static_cast<nvme::Verdict>(code)), code);
    }
    case Form::kBytes: {
      const Counter& bytes = std::get<Counter>(n);
      std::string out = WithThousands(bytes.Decimal()) + " bytes";
      // CapacityText is given just the low 64-bit half, which equals the whole value only when it
      // fits; beyond that the exact byte count stands alone.
      if (bytes.FitsIn64()) out += " (" + CapacityText(bytes.low) + ")";
      return out;
    }
    case Form::kNumber:
    case Form::kDays:
      break;
  }
  return Plain(n);
}

// Unlike the text form, this keeps a double unrounded and a counter without thousands separators.
nlohmann::ordered_json JsonOf(const Number& n) {
  if (const auto* s = std::get_if<std::string>(&n)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&n)) return *i;
  if (const auto* r = std::get_if<double>(&n)) return *r;
  // Exact while it fits 64 bits, else the nearest double: a number either way.
  const Counter& c = std::get<Counter>(n);
  if (c.FitsIn64()) return c.low;
  return c.ToDouble();
}

// The sample's value in base units; exact for whole numbers.
std::string SampleValue(const Figure& f, const Number& n) {
  // Works in integers so that large values keep their last digits: 100 days times 86400 gives
  // 8640000. It handles an integer or a counter, not a double.
  auto scaled = [&](std::uint32_t factor) -> std::string {
    if (const auto* i = std::get_if<std::int64_t>(&n)) return std::to_string(*i * factor);
    const Counter& c = std::get<Counter>(n);
    // When Multiply yields no product, the value falls back to floating point, trading exactness
    // for a sample that is still of the right size.
    if (const auto product = nvme::Multiply(c, factor)) return product->Decimal();
    return fmt::format("{}", c.ToDouble() * factor);
  };
  switch (f.sample) {
    case Sample::kRatio:
      // Percentages are whole numbers in the table, so 97 becomes 0.97.
      return fmt::format("{}", static_cast<double>(std::get<std::int64_t>(n)) / 100);
    case Sample::kDaysToSeconds:
      return scaled(86400);
    case Sample::kHoursToSeconds:
      return scaled(3600);
    case Sample::kGibToBytes:
      // Undoes the GiB scale the text uses, so 1.5 GiB becomes 1610612736 bytes. The double comes
      // from SpanFigure with its Gib parameter set.
      return fmt::format("{}", std::get<double>(n) * 1073741824.0);
    case Sample::kGauge:
    case Sample::kCounter:
    case Sample::kNone:
      break;
  }
  // A double is written here in full instead of going through Plain, which would cut it to two
  // decimals.
  if (const auto* r = std::get_if<double>(&n)) return fmt::format("{}", *r);
  return Plain(n);
}

// For the text rows only, as the value is taken out as a string. The result is empty for an
// unknown key, an absent identity and a blank text alike; a caller that must tell these apart has
// to check the identity itself.
std::string TextOf(const NvmeDriveReport& d, const char* key) {
  for (const Figure& f : Figures()) {
    if (std::string(f.key) != key) continue;
    const Read n = f.read(d);
    return n ? std::get<std::string>(*n) : std::string();
  }
  return {};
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
  // Reached when the number cast to the enum matches none of its names, so callers get a printable
  // word and never a null pointer.
  return "unknown";
}

// Returned without the surrounding braces, so that a caller can add further labels after it, as
// AddNvmeInfo does.
std::string NvmeMetricLabels(const NvmeDriveReport& drive) {
  return fmt::format("device=\"{}\"", LabelValue(SafeSystemText(drive.device)));
}

std::string NvmeErrorText(const NvmeDriveReport& d) {
  std::string out;
  if (d.identify_failure) {
    out = "Identify Controller failed: " + report::NvmeFailureText(*d.identify_failure);
  }
  if (d.health_failure) {
    // The two reads can fail independently, so the separator is added only when an Identify
    // failure is already in the text. The explicit std::string is what makes the joining legal, as
    // two character pointers cannot be added.
    out += (out.empty() ? "" : "; ") + std::string("health log failed: ") +
           report::NvmeFailureText(*d.health_failure);
  }
  return out;
}

std::vector<std::array<std::string, 2>> NvmeFigureTexts(const Report& report,
                                                        const NvmeDriveReport& d) {
  std::vector<std::array<std::string, 2>> lines;
  for (const Figure& f : Figures()) {
    if (!Shown(report, f)) continue;
    const Read n = f.read(d);
    // An absent figure keeps its line and says why, for example "n/a (not read)", so a reader can
    // tell it from a figure that does not exist.
    lines.push_back({f.label, n ? FigureText(f, *n) : "n/a (" + Reason(d, f) + ")"});
  }
  return lines;
}

std::string RenderNvmeText(const Report& report) {
  if (report.nvme_drives.empty()) return {};
  std::string out = fmt::format("\n{} NVMe drive{}\n", report.nvme_drives.size(),
                                report.nvme_drives.size() == 1 ? "" : "s");
  std::size_t width = std::string("Device").size();
  // Measured over the whole table, hidden history rows included, so the value column stays in the
  // same place whether or not history was asked for. The extra one in the padding below is for the
  // colon.
  for (const Figure& f : Figures()) width = std::max(width, std::string(f.label).size());
  auto line = [&](const std::string& label, const std::string& value) {
    return fmt::format("  {:<{}}  {}\n", label + ":", width + 1, value);
  };
  for (const NvmeDriveReport& d : report.nvme_drives) {
    out += fmt::format("\nNVMe drive {} ({})\n", d.controller, SafeSystemText(d.node));
    out += line("Device", SafeSystemText(d.device));
    if (const std::string error = NvmeErrorText(d); !error.empty()) {
      out += line("Error", SafeSystemText(error));
    }
    for (const auto& [label, value] : NvmeFigureTexts(report, d)) out += line(label, value);
  }
  return out;
}

namespace {

// The keys that open a drive's JSON object: where it is, its bus when
// given, and what failed.
nlohmann::ordered_json DriveHeadJson(const NvmeDriveReport& d, const char* bus) {
  // The ordered type keeps keys in the order they are set, so these come before the figures added
  // later. The error key exists only when something failed, whereas an absent figure keeps its key
  // with null.
  nlohmann::ordered_json j;
  j["controller"] = d.controller;
  j["path"] = SafeSystemText(d.node);
  j["device"] = SafeSystemText(d.device);
  if (bus != nullptr) j["bus"] = bus;
  if (const std::string error = NvmeErrorText(d); !error.empty()) {
    j["error"] = SafeSystemText(error);
  }
  return j;
}

}  // namespace

nlohmann::ordered_json NvmeDrivesJson(const Report& report) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const NvmeDriveReport& d : report.nvme_drives) {
    nlohmann::ordered_json j = DriveHeadJson(d, nullptr);
    for (const Figure& f : Figures()) {
      if (!Shown(report, f)) continue;
      const Read n = f.read(d);
      // A default-constructed JSON value is null, so the set of keys does not depend on which
      // figures a drive happens to give.
      j[f.key] = n ? JsonOf(*n) : nlohmann::ordered_json();
      // The verdict gets a second key with its name right after the number, and both are null
      // together.
      if (f.shape == Form::kVerdict) {
        j["health_status_name"] = n ? nlohmann::ordered_json(NvmeVerdictName(
                                          static_cast<nvme::Verdict>(std::get<std::int64_t>(*n))))
                                    : nlohmann::ordered_json();
      }
    }
    list.push_back(std::move(j));
  }
  return list;
}

void AddNvmeInfo(const Report& report, MetricFamilies* families) {
  for (const NvmeDriveReport& d : report.nvme_drives) {
    // The sample is emitted even when the identity was not read; its serial, model and firmware
    // labels are then empty. In the format string, doubled braces print one literal brace.
    families->Add(
        "orvane_drive_info", "Identity of the drive; the value is always 1.", false,
        fmt::format("orvane_drive_info{{{},serial=\"{}\",model=\"{}\",firmware=\"{}\"}} 1\n",
                    NvmeMetricLabels(d), LabelValue(TextOf(d, "serial")),
                    LabelValue(TextOf(d, "model")), LabelValue(TextOf(d, "firmware"))));
  }
}

void AddNvmeMetrics(const Report& report, MetricFamilies* families) {
  for (const Figure& f : Figures()) {
    if (f.sample == Sample::kNone || !Shown(report, f)) continue;
    // Rows without a help of their own share a family with the ATA drives, so the wording is
    // fetched by metric name to keep both in step.
    const std::string help = f.help != nullptr ? f.help : AtaMetricHelp(f.metric);
    for (const NvmeDriveReport& d : report.nvme_drives) {
      const Read n = f.read(d);
      if (!n) continue;  // absent: no sample
      // Power-on time counts as a counter although it is scaled from hours, because it only
      // accumulates; remaining lifetime in seconds stays a gauge since it can fall.
      families->Add(
          f.metric, help, f.sample == Sample::kCounter || f.sample == Sample::kHoursToSeconds,
          fmt::format("{}{{{}}} {}\n", f.metric, NvmeMetricLabels(d), SampleValue(f, *n)));
    }
  }
}

void AppendNvmeScanRows(const Report& report, std::vector<std::array<std::string, 6>>* rows) {
  for (const NvmeDriveReport& d : report.nvme_drives) {
    // Fills a blank cell with a dash, so that each row keeps all its columns.
    auto placeholder = [](const std::string& text) { return text.empty() ? "-" : text; };
    std::string model = TextOf(d, "model");
    if (d.identify_failure) {
      // The reason goes into the model column, in brackets, and stands alone when there is no
      // model. It is added only for an Identify failure, but the text then also mentions a failed
      // health log.
      model += (model.empty() ? "(" : " (") + SafeSystemText(NvmeErrorText(d)) + ")";
    }
    rows->push_back({std::to_string(d.controller), SafeSystemText(d.node), "nvme", "-",
                     placeholder(TextOf(d, "serial")), placeholder(model)});
  }
}

nlohmann::ordered_json NvmeScanJson(const Report& report) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const NvmeDriveReport& d : report.nvme_drives) {
    nlohmann::ordered_json j = DriveHeadJson(d, "nvme");
    for (const char* key : {"model", "serial"}) {
      // Tests the identity rather than the text, since TextOf returns an empty string in both
      // cases: null means the identity was not read, an empty string that the drive left the field
      // blank.
      j[key] = d.identity ? nlohmann::ordered_json(TextOf(d, key)) : nlohmann::ordered_json();
    }
    list.push_back(std::move(j));
  }
  return list;
}

}  // namespace orvane::cli
