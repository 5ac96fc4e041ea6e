/*
 * Turns a finished Report into the text orvane prints: the aligned text report, the drive list,
 * JSON for the report, the list and the history, and Prometheus metrics. Each renderer walks the
 * ATA drives before the NVMe drives and passes their figures to small converters that pick a form
 * by the value's type, the spec's form or its unit. JSON documents are built between Header and
 * Footer and written by Dump, so they open and close alike. Metrics are gathered in a
 * MetricFamilies, which keeps the samples of one family together however the drives are walked,
 * and are written once at the end.
 */
#include "cli/render.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cli/text.h"

namespace orvane::cli {
namespace {

using report::FigureSpec;
using report::FigureValue;
using report::Form;
using report::Protocol;
using Counter = nvme::Counter128;

// 1,234 bytes (1.2 kB): the amount in full, and in the one way orvane writes
// amounts while it fits 64 bits.
std::string BytesText(const FigureValue& value) {
  // The plain 64-bit count is tried first. What is left must be the 128-bit counter, since
  // std::get throws std::bad_variant_access for another alternative, so only byte amounts may be
  // passed here.
  if (const auto* n = std::get_if<std::uint64_t>(&value)) {
    return WithThousands(std::to_string(*n)) + " bytes (" + CapacityText(*n) + ")";
  }
  const Counter& bytes = std::get<Counter>(value);
  std::string out = WithThousands(bytes.Decimal()) + " bytes";
  // CapacityText takes 64 bits, and low is the whole amount only when the upper half is zero. A
  // larger counter is written in full without the bracket, not with a wrong capacity.
  if (bytes.FitsIn64()) out += " (" + CapacityText(bytes.low) + ")";
  return out;
}

// The visitor has an overload for each kind of value a figure can hold. A new alternative in
// FigureValue needs one here as well as in SampleValue and PlainText.
nlohmann::ordered_json JsonValue(const FigureValue& value) {
  struct {
    nlohmann::ordered_json operator()(const std::string& s) const { return s; }
    nlohmann::ordered_json operator()(std::uint64_t n) const { return n; }
    nlohmann::ordered_json operator()(std::int64_t n) const { return n; }
    nlohmann::ordered_json operator()(double d) const { return d; }
    nlohmann::ordered_json operator()(bool b) const { return b; }
    nlohmann::ordered_json operator()(const std::vector<double>& list) const { return list; }
    // Exact while it fits 64 bits, else the nearest double: a number either
    // way.
    nlohmann::ordered_json operator()(const Counter& c) const {
      if (c.FitsIn64()) return c.low;
      return c.ToDouble();
    }
  } visit;
  return std::visit(visit, value);
}

// A default-constructed JSON value is null, so an absent figure keeps its key with null in place
// of a number that could be taken for a reading.
nlohmann::ordered_json JsonOf(const Figure& figure) {
  return figure.value ? JsonValue(*figure.value) : nlohmann::ordered_json();
}

// A sample's value in base units (report/figures.h: percent as a ratio,
// days and hours as seconds, GiB as bytes); exact for whole numbers.
std::string SampleValue(const Figure& figure) {
  // The figure must have a value: it is read here without a check, and AddSamples skips absent
  // figures before it calls this.
  const FigureValue& v = *figure.value;
  // Held as a std::string so that the comparisons below compare the text of the unit and not two
  // pointers.
  const std::string unit = figure.spec->unit;
  // Multiplies in the value's own integer type, so 2 days become 172800 and 10 hours become 36000
  // without passing through a double. The signed case comes first and casts the factor, so that a
  // negative value stays negative.
  auto scaled = [&](std::uint64_t factor) -> std::string {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      return std::to_string(*i * static_cast<std::int64_t>(factor));
    }
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return std::to_string(*u * factor);
    const Counter& c = std::get<Counter>(v);
    // The 128-bit product is exact when Multiply gives one. Without it the sample falls back to a
    // double, which loses the low digits but keeps the magnitude.
    if (const auto product = nvme::Multiply(c, static_cast<std::uint32_t>(factor))) {
      return product->Decimal();
    }
    return fmt::format("{}", c.ToDouble() * static_cast<double>(factor));
  };
  // A percentage is read as a signed integer and divided as a double: 37 becomes 0.37, where an
  // integer division would give 0.
  if (unit == "percent")
    return fmt::format("{}", static_cast<double>(std::get<std::int64_t>(v)) / 100);
  if (unit == "days") return scaled(86400);
  if (unit == "hours") return scaled(3600);
  if (unit == "GiB") return fmt::format("{}", std::get<double>(v) * report::kBytesPerGib);
  // Values without a unit to convert. Texts and lists have no numeric form and give NaN, which the
  // exposition format accepts as a value; a truth value becomes 1 or 0.
  struct {
    std::string operator()(const std::string&) const { return "NaN"; }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(bool b) const { return b ? "1" : "0"; }
    std::string operator()(const std::vector<double>&) const { return "NaN"; }
    std::string operator()(const Counter& c) const { return c.Decimal(); }
  } visit;
  return std::visit(visit, v);
}

// The text report leaves out the lists (in the JSON report only) and the
// library's own capacity text, which counts in 2^30 bytes: the text report
// writes capacities one way (CapacityText); JSON and Prometheus keep it.
bool InText(const FigureSpec& spec) {
  // The name is wrapped in a std::string so that the text is compared, not the addresses of two
  // literals.
  return spec.form != Form::kList && spec.name != std::string("capacity_text");
}

// The width of the labels of a protocol's drives in the text report.
std::size_t LabelWidth(Protocol protocol, const char* least) {
  // Starts from a label the caller prints itself, outside the catalogue ("Error" or "Device"), so
  // the column fits that one too even if the figures' labels are shorter.
  std::size_t width = std::string(least).size();
  for (const FigureSpec& spec : report::FigureCatalogue()) {
    // A spec belongs to a protocol when its pointer for that protocol is set, so long NVMe labels
    // do not widen the ATA column, nor the other way round.
    const bool given = protocol == Protocol::kAta ? spec.ata != nullptr : spec.nvme != nullptr;
    if (given && spec.form != Form::kList) width = std::max(width, std::string(spec.label).size());
  }
  return width;
}

// The order matters: a device that is not ATA is named as such whatever supported holds, and an
// empty supported means unknown, which is kept apart from a plain no.
std::string SupportText(const ReportedDrive& drive) {
  if (drive.not_ata) return "not an ATA device";
  if (!drive.supported) return "support unknown";
  return *drive.supported ? "supported" : "not supported";
}

std::string TextOf(const ReportedDrive& drive, const char* name) {
  return report::FigureTextOf(drive.figures, name);
}
std::string TextOf(const report::NvmeDriveReport& drive, const char* name) {
  return report::FigureTextOf(drive.figures, name);
}

// Indents by two spaces, leaves non-ASCII characters unescaped and ends with a newline. An
// ordered_json writes keys in the order they were inserted, so the order of the assignments in
// Header, DriveJson and Footer is the order in the output.
std::string Dump(const nlohmann::ordered_json& doc) {
  // Every text in the document is valid UTF-8 already; the replacing
  // handler is the last guard, so that no byte can make the dump throw.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The opening keys shared by the JSON documents. A library or version that is not known is null
// rather than an empty string, and drives_directory is there only for a simulated run.
nlohmann::ordered_json Header(const Report& report) {
  nlohmann::ordered_json doc;
  // Two numbers in braces make a JSON array, [major, minor], not an object.
  doc["json_format_version"] = {kJsonFormatMajor, kJsonFormatMinor};
  doc["orvane_version"] = report.orvane_version;
  nlohmann::ordered_json args = nlohmann::ordered_json::array();
  // Arguments come from outside and may hold any bytes, so they pass through SafeSystemText before
  // they enter the document, as the paths and errors do.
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

// Called last by each JSON renderer, so that messages and exit_status close the document. The
// array is made explicitly: without messages it is written as [] and not as null.
void Footer(const Report& report, nlohmann::ordered_json* doc) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (const std::string& m : report.messages) {
    // Each brace pair that starts with a string becomes a key and its value, so the element is an
    // object with the keys string and severity.
    messages.push_back({{"string", SafeSystemText(m)}, {"severity", "error"}});
  }
  (*doc)["messages"] = std::move(messages);
  (*doc)["exit_status"] = report.exit_status;
}

nlohmann::ordered_json AttributesJson(const AttributeTable& table) {
  using State = ata::AttributeCondition::State;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // Walked by index because ConditionOf finds an attribute's condition by its position in the
  // table, not by its id.
  for (std::size_t i = 0; i < table.attributes.size(); ++i) {
    const smart::Attribute& a = table.attributes[i];
    // The threshold and when it was reached ("now", "past", "" never);
    // both null without a threshold.
    const ata::AttributeCondition* c = ConditionOf(table, i);
    // Both start as null and stay so when there is no condition. An empty when_failed therefore
    // says that a threshold exists and was not reached, while null says that there was nothing to
    // compare with.
    nlohmann::ordered_json threshold, when_failed;
    if (c != nullptr) {
      // Dereferenced without a test: a condition returned by ConditionOf is taken to carry a
      // threshold.
      threshold = *c->threshold;
      when_failed = c->state == State::kFailingNow     ? "now"
                    : c->state == State::kFailedInPast ? "past"
                                                       : "";
    }
    out.push_back({{"id", a.id},
                   {"name", smart::AttributeName(a.id)},
                   {"flags", a.flags},
                   {"flag_letters", smart::FlagLetters(a.flags)},
                   {"current", a.current},
                   {"worst", a.worst},
                   {"raw", a.Raw48()},
                   {"raw_56", a.Raw56()},
                   {"raw_bytes", RawBytesText(a)},
                   {"threshold", threshold},
                   {"when_failed", when_failed}});
  }
  return out;
}

// Keeps a column of the drive list filled when a value is empty, so that a row split on spaces
// does not lose a field.
std::string Placeholder(const std::string& text) { return text.empty() ? "-" : text; }

// The keys that open a drive's object, the same for ATA and NVMe drives:
// its protocol and its disk name (as the metrics' device label has it),
// then where it is, and what failed, when something did.
nlohmann::ordered_json DriveJson(const ReportedDrive& drive) {
  nlohmann::ordered_json d;
  d["protocol"] = "ATA";
  d["device"] = SafeSystemText(DeviceLabel(drive.path));
  d["index"] = drive.device;
  d["path"] = SafeSystemText(drive.path);
  // Three states: true, false, or null when support could not be told.
  d["supported"] =
      drive.supported ? nlohmann::ordered_json(*drive.supported) : nlohmann::ordered_json();
  d["ata_device"] = !drive.not_ata;
  // The key is left out when nothing failed, so its presence alone marks a failure.
  if (!drive.error.empty()) d["error"] = SafeSystemText(drive.error);
  return d;
}

// The NVMe drive has a controller number where the ATA drive has an index. A null bus leaves the
// key out: RenderJson passes null, and RenderScanJson passes "nvme".
nlohmann::ordered_json DriveJson(const report::NvmeDriveReport& d, const char* bus) {
  nlohmann::ordered_json j;
  j["protocol"] = "NVMe";
  j["device"] = SafeSystemText(d.device);
  j["controller"] = d.controller;
  j["path"] = SafeSystemText(d.node);
  if (bus != nullptr) j["bus"] = bus;
  if (const std::string error = NvmeErrorText(d); !error.empty()) {
    j["error"] = SafeSystemText(error);
  }
  return j;
}

// Every figure of the drive, by its name; a verdict with its name beside it.
void AddFiguresJson(const std::vector<Figure>& figures, nlohmann::ordered_json* d) {
  // Figures are assigned by key, so one named like a key already in the object replaces that value
  // in place. RenderJson relies on this order when it rewrites volumes afterwards.
  for (const Figure& f : figures) {
    (*d)[f.spec->name] = JsonOf(f);
    // A verdict named x also gets x_name. Both are null when the verdict is absent, so the pair
    // stays consistent for a reader.
    if (f.spec->form == Form::kVerdict) {
      (*d)[std::string(f.spec->name) + "_name"] =
          f.value ? nlohmann::ordered_json(VerdictName(std::get<std::int64_t>(*f.value)))
                  : nlohmann::ordered_json();
    }
  }
}

}  // namespace

std::string DeviceLabel(const std::string& path) {
  // As node_exporter names disks: "sdb" for /dev/sdb, "PhysicalDrive1" for
  // \\.\PhysicalDrive1; any other path (a virtual drive's) as it is.
  for (const std::string prefix : {"/dev/", "\\\\.\\"}) {
    // The path must be longer than the prefix, so a bare "/dev/" is returned unchanged and the
    // label is not made empty. For /dev/sdb the first five characters go and "sdb" remains.
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      return path.substr(prefix.size());
    }
  }
  return path;
}

// The value alone, without unit or form; FigureText falls back to it for forms that need nothing
// more. Doubles are rounded to two decimals here, but the members of a list are written in full.
std::string PlainText(const FigureValue& value) {
  struct {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return fmt::format("{:.2f}", d); }
    std::string operator()(bool b) const { return b ? "yes" : "no"; }
    std::string operator()(const std::vector<double>& list) const {
      std::string out;
      // The separator goes before each member but the first, told by the output still being empty:
      // 1.5 and 2.25 give "1.5 2.25".
      for (double d : list) out += (out.empty() ? "" : " ") + fmt::format("{}", d);
      return out;
    }
    std::string operator()(const Counter& c) const { return c.Decimal(); }
  } visit;
  return std::visit(visit, value);
}

namespace {
// A figure the engine counts in 2^30 bytes (the workload log's and the
// Device Statistics' spans): in bytes, as every other amount is written.
bool InGibibytes(const report::FigureSpec& spec) { return spec.unit == std::string("GiB"); }
}  // namespace

// Drops the unit from the label because FigureText writes such figures in bytes; the two must
// change together, or the label would contradict the amount.
std::string TextLabel(const report::FigureSpec& spec) {
  std::string label = spec.label;
  const std::string gib = " (GiB)";
  // The length test comes first because the subtraction is unsigned and would wrap for a short
  // label, and compare throws for a position past the end. "Data read (GiB)" has 15 characters and
  // the suffix 6, so the comparison and the erase both start at 9.
  if (InGibibytes(spec) && label.size() > gib.size() &&
      label.compare(label.size() - gib.size(), gib.size(), gib) == 0)
    label.erase(label.size() - gib.size());
  return label;
}

std::string FigureText(const Figure& figure) {
  // An absent figure still gets its line, with the reason in brackets, so a reader can tell what
  // could not be read from what was left out.
  if (!figure.value) return "n/a (" + figure.absent + ")";
  const FigureValue& value = *figure.value;
  // Handled before the switch, because the unit decides here and not the form.
  if (const auto* gib = std::get_if<double>(&value); gib != nullptr && InGibibytes(*figure.spec)) {
    // Back to a whole number of bytes: 1.5 GiB is 1,610,612,736 bytes. Rounding undoes a small
    // error of the double that a plain cast would turn into one byte less.
    const double bytes = std::round(*gib * report::kBytesPerGib);
    // The limit lies just under 2^64, about 1.845e19, because converting a double that does not
    // fit the integer type is undefined. Negative, too large and NaN values fail the test and go
    // on to the switch.
    if (bytes >= 0 && bytes < 1.8e19) return BytesText(static_cast<std::uint64_t>(bytes));
  }
  switch (figure.spec->form) {
    case Form::kBytes:
      return BytesText(value);
    case Form::kVerdict: {
      // A verdict must be held as a signed integer, since some of its codes are negative; another
      // type would make std::get throw.
      const std::int64_t code = std::get<std::int64_t>(value);
      return fmt::format("{} ({})", VerdictName(code), code);
    }
    case Form::kText: {
      const std::string& text = std::get<std::string>(value);
      return text.empty() ? "(empty)" : text;
    }
    case Form::kHex:
      // At least two upper-case digits: 10 is written as 0x0A. The cast is there because a
      // negative signed value would be written with a minus sign.
      return fmt::format("0x{:02X}", static_cast<unsigned>(std::get<std::int64_t>(value)));
    // Named one by one instead of through a default, so that a compiler that warns about unhandled
    // enumerators points here when a form is added.
    case Form::kNumber:
    case Form::kTruth:
    case Form::kList:
      break;
  }
  return PlainText(value);
}

const char* NvmeVerdictName(nvme::Verdict verdict) {
  switch (verdict) {
    case nvme::Verdict::kGood:
      return "good";
    case nvme::Verdict::kWarning:
      return "warning";
    case nvme::Verdict::kBad:
      return "bad";
  }
  // Reached when the value is none of the enumerators, for instance one cast from a number.
  return "unknown";
}

// The two reads fail separately, so either, both or neither may be named; both are joined with ";
// ". An empty result means that neither failed, and callers test for that to leave the error out.
std::string NvmeErrorText(const report::NvmeDriveReport& d) {
  std::string out;
  if (d.identify_failure) {
    out = "Identify Controller failed: " + report::NvmeFailureText(*d.identify_failure);
  }
  if (d.health_failure) {
    out += (out.empty() ? "" : "; ") + std::string("health log failed: ") +
           report::NvmeFailureText(*d.health_failure);
  }
  return out;
}

std::string RenderText(const Report& report) {
  std::string out;
  bool all_supported = true;
  // Unknown support counts as not supported, so one such drive is enough for the heading to say
  // "drives" and not "supported drives". Without drives the flag stays true, which gives "0
  // supported drives".
  for (const ReportedDrive& drive : report.drives) all_supported &= drive.supported.value_or(false);
  const char* what = report.all || !all_supported ? "drive" : "supported drive";
  const std::string source =
      fmt::format("({}{})", report.simulated ? "virtual drives from " : "library ",
                  SafeSystemText(report.simulated ? report.drives_directory : report.library));
  // A report of NVMe drives alone opens with their count: no line of ATA
  // drives that are not there.
  const bool nvme_alone = report.drives.empty() && !report.nvme_drives.empty();
  if (!nvme_alone) {
    // The plural "s" is dropped for exactly one drive; zero takes the plural.
    out += fmt::format("{} {}{} {}\n", report.drives.size(), what,
                       report.drives.size() == 1 ? "" : "s", source);
  }
  // Makes a line writer for a fixed column width. The colon belongs to the label and is padded
  // with it, hence width + 1: with a width of 6, "Path:" is filled to 7 characters and two spaces
  // precede the value.
  auto lines = [](std::size_t width) {
    return [width](const std::string& label, const std::string& value) {
      return fmt::format("  {:<{}}  {}\n", label + ":", width + 1, value);
    };
  };
  // Takes the line writer as a parameter, since the ATA and NVMe drives have columns of different
  // widths.
  auto figures = [](const std::vector<Figure>& list, auto& line) {
    std::string text;
    for (const Figure& f : list) {
      if (InText(*f.spec)) text += line(TextLabel(*f.spec), FigureText(f));
    }
    return text;
  };
  const auto ata_line = lines(LabelWidth(Protocol::kAta, "Error"));
  for (const ReportedDrive& drive : report.drives) {
    out += fmt::format("\nDrive {} ({})\n", drive.device, SupportText(drive));
    out += ata_line("Path", SafeSystemText(drive.path));
    if (!drive.error.empty()) out += ata_line("Error", SafeSystemText(drive.error));
    if (drive.not_ata) continue;  // nothing of it is read
    out += figures(drive.figures, ata_line);
  }
  // With no NVMe drive the text ends here, without a heading that counts zero of them.
  if (report.nvme_drives.empty()) return out;
  // The source is named once, in whichever heading comes first. After the ATA drives this heading
  // gets a blank line before it and no source; alone, it is the first line and carries it.
  out += fmt::format("{}{} NVMe drive{}{}\n", nvme_alone ? "" : "\n", report.nvme_drives.size(),
                     report.nvme_drives.size() == 1 ? "" : "s", nvme_alone ? " " + source : "");
  const auto nvme_line = lines(LabelWidth(Protocol::kNvme, "Device"));
  for (const report::NvmeDriveReport& d : report.nvme_drives) {
    out += fmt::format("\nNVMe drive {} ({})\n", d.controller, SafeSystemText(d.node));
    out += nvme_line("Device", SafeSystemText(d.device));
    if (const std::string error = NvmeErrorText(d); !error.empty()) {
      out += nvme_line("Error", SafeSystemText(error));
    }
    out += figures(d.figures, nvme_line);
  }
  return out;
}

std::string RenderJson(const Report& report) {
  nlohmann::ordered_json doc = Header(report);
  doc["drives"] = nlohmann::ordered_json::array();
  for (const ReportedDrive& drive : report.drives) {
    nlohmann::ordered_json d = DriveJson(drive);
    AddFiguresJson(drive.figures, &d);
    // The figure decides whether there is a list: if it is missing or null, it stays so. Otherwise
    // its value is replaced by the list built here, and the key keeps its place because it already
    // exists.
    if (d.contains("volumes") && !d["volumes"].is_null()) {
      // [{"letter": "C", "mountpoint": "/"}]; the mount point null where
      // the system has none.
      nlohmann::ordered_json volumes = nlohmann::ordered_json::array();
      for (const auto& [letter, mount] : drive.volumes) {
        // The letter is a single char and would be written as a number in JSON, so it is made into
        // a string first.
        volumes.push_back(
            {{"letter", std::string(1, letter)},
             {"mountpoint", mount.empty() ? nlohmann::ordered_json()
                                          : nlohmann::ordered_json(SafeSystemText(mount))}});
      }
      d["volumes"] = std::move(volumes);
    }
    // Both keys are left out when the attributes were not read, which differs from an empty table,
    // written as [].
    if (drive.attributes) {
      d["attributes"] = AttributesJson(*drive.attributes);
      // Why no attribute has a threshold; null when the drive gave them.
      d["thresholds_absent"] = drive.attributes->thresholds
                                   ? nlohmann::ordered_json()
                                   : nlohmann::ordered_json(drive.attributes->thresholds_absent);
    }
    doc["drives"].push_back(std::move(d));
  }
  // NVMe drives go into the same array after the ATA drives; the protocol key tells them apart.
  for (const report::NvmeDriveReport& nvme : report.nvme_drives) {
    nlohmann::ordered_json d = DriveJson(nvme, nullptr);
    AddFiguresJson(nvme.figures, &d);
    doc["drives"].push_back(std::move(d));
  }
  Footer(report, &doc);
  return Dump(doc);
}

std::string RenderScanText(const Report& report) {
  // The header is a row like the others, so it takes part in the column widths and is written by
  // the same loop.
  std::vector<std::array<std::string, 6>> rows = {
      {"#INDEX", "PATH", "BUS", "SUPPORTED", "SERIAL", "MODEL"}};
  for (const ReportedDrive& drive : report.drives) {
    const std::string supported = !drive.supported ? "unknown" : *drive.supported ? "yes" : "no";
    // The model whenever IDENTIFY DEVICE gave it, and what failed besides.
    std::string model = TextOf(drive, "model");
    std::string why = drive.not_ata ? "not an ATA device" : SafeSystemText(drive.error);
    // The reason stands in brackets after the model, or alone when there is no model: "X
    // (timeout)" or "(timeout)". Either way the column is not empty when something failed.
    if (!why.empty()) model += (model.empty() ? "(" : " (") + why + ")";
    rows.push_back({std::to_string(drive.device), SafeSystemText(drive.path),
                    Placeholder(drive.bus), supported, Placeholder(TextOf(drive, "serial")),
                    Placeholder(model)});
  }
  for (const report::NvmeDriveReport& d : report.nvme_drives) {
    std::string model = TextOf(d, "model");
    // Only a failed Identify is noted here, as it is what leaves the identity in doubt; a failed
    // health log alone does not change the row. When both failed, NvmeErrorText names both.
    if (d.identify_failure) {
      model += (model.empty() ? "(" : " (") + SafeSystemText(NvmeErrorText(d)) + ")";
    }
    rows.push_back({std::to_string(d.controller), SafeSystemText(d.node), "nvme", "-",
                    Placeholder(TextOf(d, "serial")), Placeholder(model)});
  }
  // Five widths for six columns: the last one is not padded, so the lines do not end in spaces.
  // The zeroes from the braces are needed, as the loop below takes a maximum against them.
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
  auto identity = [](const std::vector<Figure>& figures, nlohmann::ordered_json* d) {
    for (const char* name : {"model", "serial"}) {
      // A figure missing from the list leaves no key, while one that is there without a value
      // gives null.
      if (const Figure* f = report::FindFigure(figures, name)) (*d)[name] = JsonOf(*f);
    }
  };
  for (const ReportedDrive& drive : report.drives) {
    nlohmann::ordered_json d = DriveJson(drive);
    // An unknown bus leaves the key out, where the text list shows "-".
    if (!drive.bus.empty()) d["bus"] = drive.bus;
    identity(drive.figures, &d);
    doc["drives"].push_back(std::move(d));
  }
  for (const report::NvmeDriveReport& nvme : report.nvme_drives) {
    nlohmann::ordered_json d = DriveJson(nvme, "nvme");
    identity(nvme.figures, &d);
    doc["drives"].push_back(std::move(d));
  }
  Footer(report, &doc);
  return Dump(doc);
}

std::string RenderHistoryJson(const Report& report, const std::string& file,
                              const std::vector<history::DriveRings>& drives) {
  nlohmann::ordered_json doc = Header(report);
  doc["state_file"] = SafeSystemText(file);
  doc["drives"] = nlohmann::ordered_json::array();
  // A day without a reading gives null and not 0, which would say that nothing was read, written
  // or lost that day.
  auto number = [](const std::optional<long long>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
  };
  for (const history::DriveRings& drive : drives) {
    nlohmann::ordered_json days = nlohmann::ordered_json::array();
    for (const history::RingDay& d : drive.days) {
      auto gib = [](const std::optional<double>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
      };
      days.push_back({{"date", d.date},
                      {"workload", number(d.workload)},
                      {"power_losses", number(d.power_losses)},
                      {"read_gib", gib(d.read_gib)},
                      {"written_gib", gib(d.written_gib)},
                      {"sectors_read", number(d.sectors_read)},
                      {"sectors_written", number(d.sectors_written)}});
    }
    // The days are moved, so the array must not be used after this; the next drive starts a new
    // one.
    doc["drives"].push_back({{"section", text::PrintableText(drive.section)},
                             {"kind", drive.nvme ? "nvme" : "ata"},
                             {"days", std::move(days)}});
  }
  Footer(report, &doc);
  return Dump(doc);
}

// Appends a sample to the family of that name, or opens the family. Families are kept in the order
// of their first Add, which makes the order of the calls the order of the output. The sample is
// appended as it is and must bring its own newline.
void MetricFamilies::Add(const std::string& name, const std::string& help, bool counter,
                         const std::string& sample) {
  for (Family& f : families_) {
    if (f.name != name) continue;
    // Two figures that make one family must mean one thing: a family of
    // two types, or of two HELP texts, would be written as the first and
    // mislabel the other's samples.
    if (f.help != help || f.counter != counter) {
      throw std::logic_error("metric family " + name + " added with another " +
                             (f.counter != counter ? "type" : "HELP"));
    }
    f.samples += sample;
    // An empty sample only declares the family. The flag is never cleared, so later samples do not
    // undo it.
    f.declared |= sample.empty();
    return;
  }
  // The first call fixes the help and the type that later calls for this name must repeat.
  families_.push_back({name, help, counter, sample, sample.empty()});
}

std::string MetricFamilies::Render() const {
  std::string out;
  for (const Family& f : families_) {
    // A declared family is written with its HELP and TYPE lines even when no sample followed.
    if (f.samples.empty() && !f.declared) continue;
    out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", f.name, f.help, f.name,
                       f.counter ? "counter" : "gauge");
    out += f.samples;
  }
  return out;
}

namespace {

// A drive's figures and the labels of its samples.
struct Samples {
  // The labels without their braces, so that AddHealthStates can put another label after them.
  std::string labels;
  // Not owned: it points into the report, which must outlive this object.
  const std::vector<Figure>* figures;
};

// One series per figure, its samples together, in base units; an absent
// figure has no sample.
void AddSamples(const std::vector<Samples>& drives, MetricFamilies* families) {
  // The catalogue is the outer loop, so families come in its order and the drives' samples of one
  // figure follow each other. A second call for the NVMe drives adds to families the ATA drives
  // already opened.
  for (const FigureSpec& spec : report::FigureCatalogue()) {
    // A figure without a metric name is left to the text and JSON reports.
    if (spec.metric == nullptr) continue;
    for (const Samples& drive : drives) {
      for (const Figure& f : *drive.figures) {
        // Specs are compared by address, so a figure must point at the catalogue's own entry; a
        // copy of the spec would match nothing and its samples would be lost without an error.
        if (f.spec != &spec || !f.value) continue;
        // In the format string a doubled brace is a literal one, so the labels end up between
        // single braces, as in name{device="sdb"} 0.37.
        families->Add(spec.metric, spec.help, spec.kind == report::Kind::kCounter,
                      fmt::format("{}{{{}}} {}\n", spec.metric, drive.labels, SampleValue(f)));
      }
    }
  }
}

// The verdict once more as a state set, for dashboards and rules that go
// by its name: one series per state, 1 for the drive's verdict. A drive
// without a verdict has none.
void AddHealthStates(const std::vector<Samples>& drives, MetricFamilies* families) {
  // The codes paired with the names used as the state label. The names are repeated in the help
  // text below, so a new state belongs in both.
  static constexpr std::pair<std::int64_t, const char*> kStates[] = {
      {0, "good"}, {1, "warning"}, {2, "bad"}, {-1, "identify_failed"}, {-123, "smart_failed"}};
  const std::string help =
      "Health verdict as a state set: 1 for the drive's verdict, 0 for the others (good, "
      "warning, bad, identify_failed, smart_failed).";
  for (const Samples& drive : drives) {
    const Figure* f = report::FindFigure(*drive.figures, "health_status");
    // Null in three cases: no such figure, a figure without a value, or a value that is not a
    // signed integer. The drive then gets no series at all, instead of five zeroes.
    const auto* code = f != nullptr && f->value ? std::get_if<std::int64_t>(&*f->value) : nullptr;
    if (code == nullptr) continue;
    // A state is written even when it is 0, so a series does not vanish when the verdict changes.
    // Code 1 gives warning 1 and the other four 0; a code outside the table gives five zeroes.
    for (const auto& [value, state] : kStates) {
      families->Add("orvane_health_state", help, false,
                    fmt::format("orvane_health_state{{{},state=\"{}\"}} {}\n", drive.labels, state,
                                *code == value ? 1 : 0));
    }
  }
}

std::string InfoSample(const std::string& labels, const std::string& serial,
                       const std::string& model, const std::string& firmware) {
  // The value is a constant 1, as the information is in the labels. They can be joined to the
  // other series on device, which therefore need not repeat the serial number or the firmware.
  return fmt::format("orvane_drive_info{{{},serial=\"{}\",model=\"{}\",firmware=\"{}\"}} 1\n",
                     labels, LabelValue(serial), LabelValue(model), LabelValue(firmware));
}

}  // namespace

// The drive as node_exporter names it, so that the series join node_disk_*
// on it. What names the drive itself is on orvane_drive_info alone.
std::string DriveMetricLabels(const ReportedDrive& drive) {
  return fmt::format("device=\"{}\"", LabelValue(SafeSystemText(DeviceLabel(drive.path))));
}

// The NVMe drive already carries its disk name apart from its node, so no prefix is taken off the
// path as for an ATA drive.
std::string NvmeMetricLabels(const report::NvmeDriveReport& drive) {
  return fmt::format("device=\"{}\"", LabelValue(SafeSystemText(drive.device)));
}

std::string RenderPrometheus(const Report& report) {
  MetricFamilies families;
  families.Add("orvane_build_info", "The orvane that wrote these metrics; the value is always 1.",
               false,
               fmt::format("orvane_build_info{{version=\"{}\"}} 1\n",
                           LabelValue(SafeSystemText(report.orvane_version))));
  // The info metric: what names the drive, one series per drive.
  const std::string info_help = "Identity of the drive; the value is always 1.";
  // Declares the family before any drive is known to have a sample, so its HELP and TYPE lines
  // appear even with no drives or with all of them gone.
  families.Add("orvane_drive_info", info_help, false, "");
  for (const ReportedDrive& drive : report.drives) {
    if (drive.gone) continue;  // orvane serve's orvane_drive_up says it is gone
    families.Add("orvane_drive_info", info_help, false,
                 InfoSample(DriveMetricLabels(drive), TextOf(drive, "serial"),
                            TextOf(drive, "model"), TextOf(drive, "firmware")));
  }
  for (const report::NvmeDriveReport& d : report.nvme_drives) {
    families.Add("orvane_drive_info", info_help, false,
                 InfoSample(NvmeMetricLabels(d), TextOf(d, "serial"), TextOf(d, "model"),
                            TextOf(d, "firmware")));
  }
  // Three states: no value leaves the metric out, an empty text means that the history was kept
  // and gives 1, and any other text is the failure and gives 0.
  if (report.history_failure) {
    families.Add("orvane_history_kept",
                 "1 when the history file was read and written; 0 when it could not be (the "
                 "history figures are then absent; orvane's messages say why).",
                 false,
                 fmt::format("orvane_history_kept {}\n", report.history_failure->empty() ? 1 : 0));
  }
  for (const ReportedDrive& drive : report.drives) {
    // Unknown support has no sample, since a 0 would claim that the library does not support the
    // drive.
    if (!drive.supported) continue;
    families.Add("orvane_drive_supported", "1 when the library supports the drive.", false,
                 fmt::format("orvane_drive_supported{{{}}} {}\n", DriveMetricLabels(drive),
                             *drive.supported ? 1 : 0));
  }
  std::vector<Samples> ata, nvme;
  for (const ReportedDrive& drive : report.drives)
    ata.push_back({DriveMetricLabels(drive), &drive.figures});
  // The samples point at the figures inside the report, hence the loop by reference: a copy of the
  // drive would be gone before AddSamples reads it.
  for (const auto& d : report.nvme_drives) nvme.push_back({NvmeMetricLabels(d), &d.figures});
  AddSamples(ata, &families);
  // The volumes, series of their own: they change with mounts.
  for (const ReportedDrive& drive : report.drives) {
    // One series per volume, told apart by the letter; a volume that is not mounted still has one,
    // with an empty mount point.
    for (const auto& [letter, mount] : drive.volumes) {
      families.Add(
          "orvane_volume_info",
          "A lettered volume on the drive, with its mount point; the value is always 1.", false,
          fmt::format("orvane_volume_info{{{},letter=\"{}\",mountpoint=\"{}\"}} 1\n",
                      DriveMetricLabels(drive), letter, LabelValue(SafeSystemText(mount))));
    }
  }
  AddSamples(nvme, &families);
  // After the figures, so the state set follows the numeric verdict it repeats. Both calls pass
  // the same help and type, as Add demands of a shared family.
  AddHealthStates(ata, &families);
  AddHealthStates(nvme, &families);
  return families.Render();
}

}  // namespace orvane::cli
