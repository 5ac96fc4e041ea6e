// The status page of `orvane serve`: one HTML document, drawn whole at each
// refresh, with its charts as inline SVG; it loads no script, font, style
// sheet or image, so it works without a network and sends nothing away.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "cli/serve.h"

namespace orvane::cli {
namespace {

std::string Html(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

const Entry* Find(const DriveReport& drive, const char* key) {
  for (const Entry& e : drive.entries) {
    if (std::string(e.field->key) == key) return &e;
  }
  return nullptr;
}

std::optional<double> Number(const DriveReport& drive, const char* key) {
  const Entry* e = Find(drive, key);
  if (e == nullptr || !e->value) return std::nullopt;
  struct {
    std::optional<double> operator()(const std::string&) const { return std::nullopt; }
    std::optional<double> operator()(std::uint64_t n) const { return static_cast<double>(n); }
    std::optional<double> operator()(std::int64_t n) const { return static_cast<double>(n); }
    std::optional<double> operator()(double d) const { return d; }
    std::optional<double> operator()(bool b) const { return b ? 1.0 : 0.0; }
    // A list of numbers (the workload arrays) is no single figure.
    std::optional<double> operator()(const std::vector<double>&) const { return std::nullopt; }
  } visit;
  return std::visit(visit, *e->value);
}

std::string Text(const DriveReport& drive, const char* key) {
  const Entry* e = Find(drive, key);
  if (e == nullptr || !e->value) return {};
  if (const auto* s = std::get_if<std::string>(&*e->value)) return *s;
  return {};
}

std::string Bytes(double bytes) {
  static const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 5) {
    bytes /= 1000;
    ++unit;
  }
  return unit == 0 ? fmt::format("{:.0f} B", bytes) : fmt::format("{:.1f} {}", bytes, units[unit]);
}

// A cell of any field, as the text report would say it, shortly.
std::string Cell(const Entry* e) {
  if (e == nullptr) return "";
  if (!e->value) return "<span class=\"na\">n/a</span>";
  const Value& v = *e->value;
  switch (e->field->shape) {
    case Shape::kBytes:
      return Html(Bytes(static_cast<double>(std::get<std::uint64_t>(v))));
    case Shape::kTruth:
      return std::get<bool>(v) ? "yes" : "no";
    case Shape::kVerdict:
      return Html(VerdictName(std::get<std::int64_t>(v)));
    default:
      break;
  }
  return Html(PlainText(v));
}

// A bar chart: one bar per figure, scaled to the largest, with its label
// under it and its value in the bar's title.
struct Bar {
  std::string label;
  std::optional<double> value;
};
std::string BarChart(const char* kind, const std::string& title, const std::vector<Bar>& bars,
                     const char* colour) {
  constexpr int kWidth = 160, kHeight = 70, kTop = 16, kBottom = 14;
  double most = 0;
  for (const Bar& b : bars) most = std::max(most, b.value.value_or(0));
  const double step =
      static_cast<double>(kWidth) / static_cast<double>(std::max<std::size_t>(bars.size(), 1));
  std::string svg = fmt::format(
      "<svg class=\"chart {}\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" role=\"img\" "
      "aria-label=\"{}\"><text x=\"0\" y=\"11\" class=\"ct\">{}</text>"
      "<line x1=\"0\" y1=\"{}\" x2=\"{}\" y2=\"{}\" class=\"axis\"/>",
      kind, kWidth, kHeight, kWidth, kHeight, Html(title), Html(title), kHeight - kBottom, kWidth,
      kHeight - kBottom);
  const int room = kHeight - kTop - kBottom;
  if (most == 0) {
    svg += fmt::format("<text x=\"{}\" y=\"{}\" class=\"cl\">{}</text>", kWidth / 2,
                       kTop + room / 2, bars.empty() ? "no data yet" : "all 0");
  }
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const double x = step * static_cast<double>(i);
    const double v = bars[i].value.value_or(0);
    const double h = most > 0 ? std::max(v > 0 ? 1.0 : 0.0, room * v / most) : 0;
    svg += fmt::format(
        "<rect class=\"bar\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
        "fill=\"{}\"><title>{}: {}</title></rect>",
        x + 2, kHeight - kBottom - h, std::max(step - 4, 1.0), h, colour, Html(bars[i].label),
        bars[i].value ? fmt::format("{:g}", v) : std::string("none"));
    svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\" class=\"cl\">{}</text>", x + step / 2,
                       kHeight - 3, Html(bars[i].label));
  }
  return svg + "</svg>";
}

// Wear: the average erase count against the rated program/erase cycles.
std::string WearChart(double erased, double rating) {
  const double used = rating > 0 ? std::clamp(erased / rating, 0.0, 1.0) : 0;
  constexpr int kWidth = 160;
  return fmt::format(
      "<svg class=\"chart chart-wear\" width=\"{0}\" height=\"40\" viewBox=\"0 0 {0} 40\" "
      "role=\"img\" aria-label=\"wear\"><text x=\"0\" y=\"11\" class=\"ct\">Wear: {1:.0f} of "
      "{2:.0f} "
      "P/E</text><rect x=\"0\" y=\"18\" width=\"{0}\" height=\"14\" class=\"track\"/>"
      "<rect class=\"bar\" x=\"0\" y=\"18\" width=\"{3:.1f}\" height=\"14\" fill=\"{4}\">"
      "<title>{5:.1f}% used</title></rect></svg>",
      kWidth, erased, rating, kWidth * used, used > 0.9 ? "#c62828" : "#1565c0", used * 100);
}

// The rings of a drive: its section is named by its serial number, looked
// up ignoring ASCII case as the library does.
const DriveRings* RingsOf(const Refresh& refresh, const std::string& serial) {
  auto lower = [](std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  if (serial.empty()) return nullptr;
  for (const DriveRings& r : refresh.rings) {
    if (lower(r.section) == lower(serial)) return &r;
  }
  return nullptr;
}

std::string Charts(const Refresh& refresh, const DriveReport& drive) {
  std::string out;
  const auto erased = Number(drive, "average_erase_count");
  const auto rating = Number(drive, "pe_cycle_rating");
  if (erased && rating) out += WearChart(*erased, *rating);
  if (const DriveRings* rings = RingsOf(refresh, Text(drive, "serial"))) {
    std::vector<Bar> workload, losses;
    for (const RingDay& day : rings->days) {
      const std::string label = day.date.size() == 10 ? day.date.substr(5) : day.date;
      workload.push_back(
          {label, day.workload ? std::optional<double>(*day.workload) : std::nullopt});
      losses.push_back(
          {label, day.power_losses ? std::optional<double>(*day.power_losses) : std::nullopt});
    }
    out += BarChart("chart-ring-workload", "Workload, 7 days", workload, "#2e7d32");
    out += BarChart("chart-ring-power-losses", "Power losses, 7 days", losses, "#c62828");
  }
  // The workload of the last hour, day and week, from the workload log.
  std::vector<Bar> windows;
  for (const auto& [label, read, written] :
       {std::tuple{"1h", "read_gib_last_hour", "written_gib_last_hour"},
        std::tuple{"1d", "read_gib_last_day", "written_gib_last_day"},
        std::tuple{"1w", "read_gib_last_week", "written_gib_last_week"}}) {
    const auto r = Number(drive, read);
    const auto w = Number(drive, written);
    if (!r && !w) continue;
    windows.push_back({std::string("r ") + label, r});
    windows.push_back({std::string("w ") + label, w});
  }
  if (!windows.empty())
    out += BarChart("chart-workload", "GiB read (r), written (w)", windows, "#6a1b9a");
  return out;
}

const char* HealthClass(const DriveReport& drive) {
  const auto v = drive.verdict();
  if (!v) return "unknown";
  switch (*v) {
    case 0:
      return "good";
    case 1:
      return "warning";
    case 2:
      return "bad";
    default:
      return "failed";
  }
}

// The columns of the table; the ones no drive has are left out. Every
// other field of the report goes into the row's details.
struct Column {
  const char* title;
  std::vector<const char*> keys;  // shown together, the first one first
};
const std::vector<Column>& Columns() {
  static const std::vector<Column> columns = {
      {"Model", {"model"}},
      {"Serial", {"serial"}},
      {"Capacity", {"capacity_bytes"}},
      {"Health", {"health_status"}},
      {"Temperature (&deg;C)", {"temperature_celsius"}},
      {"Lifetime (days)", {"lifetime_days", "lifetime_by_workload_days"}},
      {"Used space", {"used_bytes", "used_percent"}},
      {"Opal", {"self_encrypting_opal2"}},
  };
  return columns;
}

}  // namespace

std::string RenderStatusPage(const Refresh& refresh, double now, int interval_seconds) {
  const Report& report = refresh.report;
  std::vector<const Column*> shown;
  for (const Column& column : Columns()) {
    const bool any =
        std::any_of(report.drives.begin(), report.drives.end(), [&](const DriveReport& d) {
          return std::any_of(column.keys.begin(), column.keys.end(),
                             [&](const char* k) { return Find(d, k) != nullptr; });
        });
    if (any) shown.push_back(&column);
  }
  const std::time_t seconds = static_cast<std::time_t>(now);
  std::string out = fmt::format(
      R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="refresh" content="{}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>orvane: drive health</title>
<style>
body{{font:14px/1.4 sans-serif;margin:1.5em;color:#212121;background:#fafafa}}
h1{{font-size:1.3em;margin:0 0 .2em}} .meta{{color:#616161;margin-bottom:1em}}
table{{border-collapse:collapse;background:#fff}} th,td{{border:1px solid #e0e0e0;padding:.35em .6em;text-align:left;vertical-align:top}}
th{{background:#eeeeee}} .health{{font-weight:bold;border-radius:3px;padding:.1em .5em;color:#fff}}
.good{{background:#2e7d32}} .warning{{background:#ef6c00}} .bad{{background:#c62828}} .failed,.unknown{{background:#757575}}
.na{{color:#9e9e9e}} .error{{color:#c62828}} td.t{{white-space:nowrap}} td.path{{word-break:break-all;min-width:10em;max-width:14em}}
.chartbox{{display:flex;flex-wrap:wrap;gap:.3em .8em;align-items:flex-start;width:510px}}
.ct{{font-size:11px;fill:#424242}} .cl{{font-size:8px;fill:#616161;text-anchor:middle}} .axis{{stroke:#bdbdbd}} .track{{fill:#e0e0e0}}
details{{color:#424242}} dl{{display:grid;grid-template-columns:auto auto;gap:0 1em;margin:.3em 0}} dd{{margin:0}}
</style></head><body>
<h1>orvane: drive health</h1>
<div class="meta">{} drive{}{} &middot; read at {} UTC &middot; the page reloads every {} s</div>
<table id="drives"><thead><tr><th>Drive</th>)",
      interval_seconds, report.drives.size(), report.drives.size() == 1 ? "" : "s",
      report.simulated ? " (virtual drives)" : "",
      fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::gmtime(seconds)), interval_seconds);
  for (const Column* column : shown) out += fmt::format("<th>{}</th>", column->title);
  out += "<th>Charts</th></tr></thead><tbody>\n";
  for (const DriveReport& drive : report.drives) {
    out += fmt::format("<tr class=\"drive\" data-device=\"{}\"><td class=\"path\">{}",
                       Html(drive.path), Html(drive.path));
    if (!drive.error.empty())
      out += fmt::format("<div class=\"error\">{}</div>", Html(drive.error));
    out += "</td>";
    std::vector<const Entry*> used;
    for (const Column* column : shown) {
      std::string cell;
      for (const char* key : column->keys) {
        const Entry* e = Find(drive, key);
        if (e == nullptr) continue;
        used.push_back(e);
        std::string text = Cell(e);
        if (std::string(key) == "used_percent" && e->value) text += " %";
        if (std::string(key) == "lifetime_by_workload_days" && e->value) text.insert(0, "by rate ");
        if (!cell.empty()) cell += "<br>";
        cell += text;
      }
      if (column->keys.front() == std::string("health_status")) {
        cell = fmt::format("<span class=\"health {}\">{}</span>", HealthClass(drive),
                           cell.empty() ? "unknown" : cell);
      }
      out += "<td class=\"t\">" + cell + "</td>";
    }
    out += "<td class=\"charts\"><div class=\"chartbox\">" + Charts(refresh, drive) + "</div>";
    std::string details;
    for (const Entry& e : drive.entries) {
      if (std::find(used.begin(), used.end(), &e) != used.end()) continue;
      details += fmt::format("<dt>{}</dt><dd>{}</dd>", Html(e.field->label), Cell(&e));
    }
    if (!details.empty())
      out += "<details><summary>More</summary><dl>" + details + "</dl></details>";
    out += "</td></tr>\n";
  }
  out += "</tbody></table>\n";
  if (report.drives.empty()) out += "<p>No drive to report.</p>\n";
  if (!refresh.rings_known) {
    out +=
        "<p class=\"meta\">No history file (--no-history, or no state directory): no "
        "seven-day charts.</p>\n";
  }
  out += "</body></html>\n";
  return out;
}

}  // namespace orvane::cli
