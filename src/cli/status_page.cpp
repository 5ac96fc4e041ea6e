// The status page of `orvane serve`: one HTML document, drawn whole at each
// refresh: a card per drive with its health badge, the figures that matter
// in large type and its seven-day history as bar charts drawn in HTML. It
// loads no script, font, style sheet or image, so it works without a
// network and sends nothing away.
//
// The page does not reload itself: it says when the drives were read and
// offers a reload link, so that nothing the reader opened or scrolled to
// is taken away under their eyes.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "cli/exporter_figures.h"
#include "cli/html.h"
#include "cli/render.h"
#include "cli/text.h"
#include "history/section_name.h"

namespace orvane::cli {
namespace {

const Figure* Find(const ReportedDrive& drive, const char* key) {
  return report::FindFigure(drive.figures, key);
}

std::optional<double> Number(const ReportedDrive& drive, const char* key) {
  const Figure* e = Find(drive, key);
  if (e == nullptr || !e->value) return std::nullopt;
  struct {
    std::optional<double> operator()(const std::string&) const { return std::nullopt; }
    std::optional<double> operator()(std::uint64_t n) const { return static_cast<double>(n); }
    std::optional<double> operator()(std::int64_t n) const { return static_cast<double>(n); }
    std::optional<double> operator()(double d) const { return d; }
    std::optional<double> operator()(bool b) const { return b ? 1.0 : 0.0; }
    // A list of numbers (the workload arrays) is no single figure.
    std::optional<double> operator()(const std::vector<double>&) const { return std::nullopt; }
    std::optional<double> operator()(const nvme::Counter128& c) const { return c.ToDouble(); }
  } visit;
  const auto n = std::visit(visit, *e->value);
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

std::string Text(const ReportedDrive& drive, const char* key) {
  return report::FigureTextOf(drive.figures, key);
}

// Why a figure is absent, in the one place the page asks: the report's
// reason when it gives one, else that the figure was not read. A figure
// the report was not asked for is not in the drive's list at all.
std::string AbsentReason(const Figure* e) {
  if (e == nullptr) return "not reported by the library";
  if (!e->absent.empty()) return e->absent;
  return "not read";
}

// The mark of an absent figure: a dash, and why.
std::string Absent(const Figure* e) { return AbsentMark(AbsentReason(e)); }

// A bar's label, short enough for a seventh of a phone's width.
std::string Short(double value) {
  // The size without its sign picks the unit, and the sign stays in the printed value: 9999 gives
  // 9,999, 12345 gives 12k and 1234567 gives 1.2M.
  const double a = std::fabs(value);
  if (a < 10000) return Grouped(value);
  if (a < 1e6) return fmt::format("{:.0f}k", value / 1e3);
  if (a < 1e9) return fmt::format("{:.1f}M", value / 1e6);
  return fmt::format("{:.1f}G", value / 1e9);
}

// A cell of any field, as the text report would say it, shortly.
std::string Cell(const Figure* e) {
  if (e == nullptr || !e->value) return Absent(e);
  const report::FigureValue& v = *e->value;
  switch (e->spec->form) {
    case report::Form::kBytes:
      if (const auto* n = std::get_if<std::uint64_t>(&v)) return Html(CapacityText(*n));
      break;
    case report::Form::kTruth:
      return std::get<bool>(v) ? "yes" : "no";
    case report::Form::kVerdict:
      return Html(VerdictName(std::get<std::int64_t>(v)));
    default:
      break;
  }
  if (e->spec->unit == std::string("days")) return Html(PlainText(v)) + " days";
  return Html(PlainText(v));
}

// "2026-12-21" as "Mon 21"; any other text as it is.
std::string DayLabel(const std::string& date) {
  const bool shaped = date.size() == 10 && date[4] == '-' && date[7] == '-' &&
                      std::all_of(date.begin(), date.end(),
                                  [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
  if (!shaped) return date;
  int y = std::stoi(date.substr(0, 4));
  const int m = std::stoi(date.substr(5, 2));
  const int d = std::stoi(date.substr(8, 2));
  // Keeps the index m - 1 inside the twelve entries of kMonthOffset; a date out of range is shown
  // as it came.
  if (m < 1 || m > 12 || d < 1 || d > 31) return date;
  // The weekday of a Gregorian date (0 Sunday).
  static const int kMonthOffset[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as part of the year before, so that a leap day adds to the sum only
  // for dates after it.
  if (m < 3) y -= 1;
  // For 2026-12-21 the year terms are 2026 + 506 - 20 + 5 = 2517; with 4 for December and 21 for
  // the day the sum is 2542, which leaves 1 when divided by 7: Monday.
  const int weekday = (y + y / 4 - y / 100 + y / 400 + kMonthOffset[m - 1] + d) % 7;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return fmt::format("{} {}", kDays[weekday], d);
}

// A column chart: a bar per day, its value on it, its day under it.
struct Bar {
  // The full date, which the tooltip shows; DayLabel shortens it for the text under the bar.
  std::string label;
  // Empty for a day without a figure. The chart draws it as a dash, apart from a recorded 0,
  // though neither has a bar.
  std::optional<double> value;
};
std::string ColumnChart(const char* kind, const std::string& title, const std::string& unit,
                        const std::vector<Bar>& bars) {
  constexpr int kRoom = 96;  // pixels of the tallest bar
  double most = 0;
  for (const Bar& b : bars) most = std::max(most, b.value.value_or(0));
  std::string out = fmt::format(
      "<figure class=\"chart {}\"><figcaption>{} <span class=\"unit\">{}</span></figcaption>", kind,
      Html(title), Html(unit));
  if (!bars.empty() &&
      std::none_of(bars.begin(), bars.end(), [](const Bar& b) { return b.value.has_value(); })) {
    return out + "<p class=\"empty\">no figure recorded since " + Html(bars.front().label) +
           "</p></figure>";
  }
  out += "<div class=\"cols\">";
  for (const Bar& b : bars) {
    const double v = b.value.value_or(0);
    const int h =
        most > 0 && v > 0 ? std::max(2, static_cast<int>(std::lround(kRoom * v / most))) : 0;
    out += fmt::format(
        "<div class=\"col\" title=\"{0}: {1}\"><span class=\"val{2}\">{3}</span>"
        "<i class=\"bar\" style=\"height:{4}px\"></i><span class=\"day\">{5}</span></div>",
        Html(b.label), b.value ? Grouped(v) : "no figure", b.value ? "" : " none",
        b.value ? Short(v) : "&mdash;", h, Html(DayLabel(b.label)));
  }
  if (bars.empty()) out += "<p class=\"empty\">no day recorded yet</p>";
  return out + "</div></figure>";
}

// The workload of the last hour, day and week: bars across, the amount
// beside each.
std::string WorkloadWindows(const ReportedDrive& drive) {
  struct Row {
    std::string label;
    std::optional<double> bytes;
  };
  std::vector<Row> rows;
  double most = 0;
  for (const auto& [span, read, written] :
       {std::tuple{"hour", "read_gib_last_hour", "written_gib_last_hour"},
        std::tuple{"day", "read_gib_last_day", "written_gib_last_day"},
        std::tuple{"week", "read_gib_last_week", "written_gib_last_week"}}) {
    for (const auto& [what, key] : {std::pair{"Read", read}, std::pair{"Written", written}}) {
      if (Find(drive, key) == nullptr) continue;
      auto gib = Number(drive, key);
      std::optional<double> bytes;
      if (gib && *gib >= 0) bytes = *gib * report::kBytesPerGib;
      rows.push_back({fmt::format("{}, last {}", what, span), bytes});
      most = std::max(most, bytes.value_or(0));
    }
  }
  if (rows.empty()) return {};
  if (drive.gone || !drive.error.empty()) {
    // Not read now: no amount of the last hour, day or week.
    return "<figure class=\"chart chart-workload\"><figcaption>Read and written</figcaption>"
           "<p class=\"empty\">" +
           AbsentMark(drive.gone ? std::string("gone") : drive.error) + "</p></figure>";
  }
  std::string out =
      "<figure class=\"chart chart-workload\"><figcaption>Read and written <span "
      "class=\"unit\">bytes</span></figcaption>";
  if (std::none_of(rows.begin(), rows.end(), [](const Row& r) { return r.bytes.has_value(); })) {
    // One reason for them all (the first figure's).
    return out + "<p class=\"empty\">" + Absent(Find(drive, "read_gib_last_hour")) +
           "</p></figure>";
  }
  out += "<div class=\"rows\">";
  for (const Row& r : rows) {
    const double share = most > 0 ? r.bytes.value_or(0) / most : 0;
    const std::string amount =
        r.bytes ? CapacityText(static_cast<std::uint64_t>(std::min(*r.bytes, 1.8e19)))
                : std::string("&mdash;");
    out += fmt::format(
        "<div class=\"row\"><span class=\"rl\">{}</span><span class=\"track\"><i class=\"bar\" "
        "style=\"width:{:.1f}%\"></i></span><span class=\"val\">{}</span></div>",
        r.label, share * 100, amount);
  }
  return out + "</div></figure>";
}

// The rings of a drive: its section is the one the history file names
// after its serial number (the drive's bytes, not the escaped text the
// page shows), looked up ignoring ASCII case as the library does.
const history::DriveRings* RingsOf(const Refresh& refresh, const std::string& section) {
  if (section.empty()) return nullptr;
  return refresh.AtaRingsOf(section);
}

std::string Charts(const Refresh& refresh, const ReportedDrive& drive) {
  std::string out;
  // A drive gone from the system carries the section it was known by.
  const std::string& section = drive.section;
  const history::DriveRings* rings = RingsOf(refresh, section);
  // The data written per day in bytes where the drive keeps its Device
  // Statistics and says its sector size; else attribute 241's gain, in
  // whatever unit its maker counts.
  const std::uint32_t sector = drive.logical_sector_size;
  const bool in_bytes =
      rings != nullptr && sector != 0 &&
      std::any_of(rings->days.begin(), rings->days.end(),
                  [](const history::RingDay& day) { return day.sectors_written.has_value(); });
  const auto written = [&](const history::RingDay& day) {
    return in_bytes ? day.sectors_written.has_value() : day.workload.has_value();
  };
  if (rings != nullptr &&
      (rings->days.empty() || (rings->days.size() == 1 && !written(rings->days.front())))) {
    // The first read of a drive gives no workload for its day: charts of it
    // would be a dash and a 0 of a day not yet over.
    const std::string since =
        rings->days.empty() ? std::string() : " (recorded since " + rings->days.front().date + ")";
    out += "<p class=\"empty\">No history yet" + Html(since) +
           ": the seven-day charts start with the first full day.</p>";
  } else if (rings != nullptr) {
    std::vector<Bar> workload, losses;
    for (const history::RingDay& day : rings->days) {
      std::optional<double> amount;
      if (in_bytes && day.sectors_written) {
        // In SI gigabytes, as every amount on the page.
        amount = static_cast<double>(*day.sectors_written) * sector / 1e9;
      } else if (!in_bytes && day.workload) {
        amount = static_cast<double>(*day.workload);
      }
      workload.push_back({day.date, amount});
      losses.push_back(
          {day.date, day.power_losses ? std::optional<double>(*day.power_losses) : std::nullopt});
    }
    out += in_bytes ? ColumnChart("chart-ring-workload", "Data written per day", "GB", workload)
                    : ColumnChart("chart-ring-workload", "Workload per day",
                                  "drive's counter units", workload);
    out +=
        ColumnChart("chart-ring-power-losses", "Unexpected power losses per day", "count", losses);
  } else if (refresh.rings_known && drive.error.empty()) {
    out += "<p class=\"empty\">No history of this drive yet: its first day is being recorded.</p>";
  }
  out += WorkloadWindows(drive);
  return out.empty() ? out : "<div class=\"charts\">" + out + "</div>";
}

// An NVMe drive's seven-day charts: the data it wrote and its unsafe
// shutdowns per day, from its section of the history file.
std::string NvmeCharts(const Refresh& refresh, const report::NvmeDriveReport& drive) {
  if (!refresh.rings_known || !drive.identity || drive.identity->serial.empty()) return {};
  const history::DriveRings* rings =
      refresh.NvmeRingsOf(history::SerialNumberSection(drive.identity->serial));
  std::string out;
  if (rings == nullptr || rings->days.empty() ||
      (rings->days.size() == 1 && !rings->days.front().written_gib)) {
    const std::string since = rings == nullptr || rings->days.empty()
                                  ? std::string()
                                  : " (recorded since " + rings->days.front().date + ")";
    out = "<p class=\"empty\">No history yet" + Html(since) +
          ": the seven-day charts start with the first full day.</p>";
  } else {
    std::vector<Bar> written, shutdowns;
    for (const history::RingDay& day : rings->days) {
      // In SI gigabytes, as every amount on the page.
      written.push_back(
          {day.date, day.written_gib
                         ? std::optional<double>(*day.written_gib * report::kBytesPerGib / 1e9)
                         : std::nullopt});
      shutdowns.push_back(
          {day.date, day.power_losses ? std::optional<double>(*day.power_losses) : std::nullopt});
    }
    out += ColumnChart("chart-ring-workload", "Data written per day", "GB", written);
    out += ColumnChart("chart-ring-power-losses", "Unsafe shutdowns per day", "count", shutdowns);
  }
  return "<div class=\"charts\">" + out + "</div>";
}

// The health badge: the verdict, unless the disk speaks no ATA or the drive
// cannot be read. A drive the library does not support has the verdict of
// its own word (the card says which rule decided).
struct Badge {
  // Serves as a class on both the badge and the card, so a new name needs its .health and .card
  // rules in kStyle. The name unknown has none and keeps the default grey.
  const char* css;
  const char* text;
};
Badge HealthBadge(const ReportedDrive& drive) {
  if (drive.gone) return {"unknown", "gone"};
  if (drive.not_ata) return {"not-ata", "not an ATA device"};
  const auto v = drive.verdict();
  // -1: IDENTIFY DEVICE failed (a permission, a dead drive); the card's
  // error line says why.
  if (v && *v == -1) return {"failed", "cannot read"};
  if (v && *v == -123) return {"failed", "failed"};
  if (!v) return {"unknown", "unknown"};
  switch (*v) {
    case 0:
      return {"good", "good"};
    case 1:
      return {"warning", "warning"};
    case 2:
      return {"bad", "bad"};
    default:
      return {"unknown", "unknown"};
  }
}

// Both parts are inserted as HTML, so the caller escapes them. The unit must not be empty, because
// front() needs a first character. With " days" the unit may wrap onto the next line; a unit that
// starts with a non-breaking space stays beside the number.
std::string Unit(const std::string& number, const char* unit) {
  // A unit after a plain space may go under the number in a narrow box.
  const std::string text = unit;
  if (text.front() == ' ')
    return "<span class=\"n\">" + number + "</span> <span class=\"u\">" + text.substr(1) +
           "</span>";
  return "<span class=\"n\">" + number + "</span><span class=\"u\">" + text + "</span>";
}

std::string LargeFigures(const ReportedDrive& drive) {
  std::string out = "<div class=\"figures\">";
  // Temperature.
  {
    const Figure* e = Find(drive, "temperature_celsius");
    const auto t = Number(drive, "temperature_celsius");
    out += BigFigure("fig-temperature", "Temperature",
                     t ? Unit(Grouped(*t), "&nbsp;&deg;C") : Absent(e));
  }
  // Lifetime: the days the wear leaves, and the share of rated cycles.
  {
    const Figure* e = Find(drive, "lifetime_days");
    const auto days = Number(drive, "lifetime_days");
    out += LifetimeFigure(days, Number(drive, "lifetime_percent"),
                          days ? Unit(Grouped(*days), " days") : Absent(e));
  }
  // Wear: the average erase count against the rated program/erase cycles.
  {
    const auto erased = Number(drive, "average_erase_count");
    const auto rating = Number(drive, "pe_cycle_rating");
    if (erased && rating && *rating > 0) {
      const double used = *erased / *rating;
      out +=
          BigFigure(WearAlarm(used) ? "fig-wear alarm" : "fig-wear", "Wear",
                    Unit(Grouped(std::min(used, 99.99) * 100), "&nbsp;%"),
                    fmt::format("{} of {} P/E cycles", Grouped(*erased), Grouped(*rating)), used);
    } else if (const auto used = Number(drive, "percentage_used"); used && (!erased || !rating)) {
      // The drive's own Percentage Used Endurance Indicator.
      out += BigFigure(WearAlarm(*used / 100) ? "fig-wear alarm" : "fig-wear", "Wear",
                       Unit(Grouped(*used), "&nbsp;%"), "of the rated endurance (the drive's own)",
                       *used / 100);
    } else if (!erased || !rating) {
      out += BigFigure("fig-wear", "Wear",
                       Absent(Find(drive, erased ? "pe_cycle_rating" : "average_erase_count")));
    } else {
      out += BigFigure("fig-wear", "Wear", AbsentMark("no P/E cycle rating"));
    }
  }
  // Used space on the drive's volumes.
  {
    const Figure* e = Find(drive, "used_percent");
    const auto percent = Number(drive, "used_percent");
    const auto used = Number(drive, "used_bytes");
    const auto capacity = Number(drive, "capacity_bytes");
    auto amount = [](double bytes) {
      return "<span class=\"n\">" + Html(CapacityText(static_cast<std::uint64_t>(bytes))) +
             "</span>";
    };
    std::string under;
    if (used && capacity) {
      under = amount(*used) + " of " + amount(*capacity);
    } else if (used) {
      under = amount(*used) + " used";
    }
    if (drive.volumes.empty()) {
      // No lettered volume: the library's 0 would say the drive is empty.
      out += BigFigure("fig-used", "Used space", AbsentMark("no lettered volume"));
    } else {
      const bool shown = percent && *percent >= 0 && *percent <= 100;
      out += BigFigure("fig-used", "Used space",
                       shown ? Unit(Grouped(*percent), "&nbsp;%") : Absent(e), under,
                       shown ? std::optional<double>(*percent / 100) : std::nullopt);
    }
  }
  return out + "</div>";
}

// How often the drives are read, as a reader says it.
std::string Every(int seconds) {
  // Whole hours are tried before whole minutes, since every multiple of 3600 is one of 60 too.
  // 7200 gives "every 2 hours", 5400 "every 90 minutes" and 90 "every 90 s".
  if (seconds == 60) return "every minute";
  if (seconds == 3600) return "every hour";
  if (seconds > 0 && seconds % 3600 == 0) return fmt::format("every {} hours", seconds / 3600);
  if (seconds > 60 && seconds % 60 == 0) return fmt::format("every {} minutes", seconds / 60);
  return fmt::format("every {} s", seconds);
}

// The short name of a drive in the overview: the last part of its path.
std::string ShortName(const ReportedDrive& drive) {
  const std::size_t slash = drive.path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? drive.path : drive.path.substr(slash + 1);
  // A gone drive whose path was never kept is named by its serial.
  if (name.empty() && drive.gone) name = Text(drive, "serial");
  return name.empty() ? fmt::format("drive {}", drive.device) : name;
}

// The card's id: a present drive's by its index; a gone one's by its
// serial (its bytes in hex), since its index may be another drive's now.
std::string CardId(const ReportedDrive& drive) {
  if (!drive.gone) return fmt::format("drive-{}", drive.device);
  std::string id = "gone-";
  for (const char c : Text(drive, "serial"))
    fmt::format_to(std::back_inserter(id), "{:02x}", static_cast<unsigned char>(c));
  return id;
}

std::string Card(const Refresh& refresh, const ReportedDrive& drive) {
  const Badge badge = HealthBadge(drive);
  const std::string model = Text(drive, "model");
  std::string out = fmt::format(
      "<article class=\"card {}\" id=\"{}\" data-device=\"{}\"><header><div class=\"id\">"
      "<h2>{}</h2><div class=\"ids\">",
      badge.css, CardId(drive), Html(drive.path),
      model.empty() ? fmt::format("Drive {}", drive.device) : Html(model));
  std::vector<std::string> ids = {"<span class=\"path\">" + Html(drive.path) + "</span>"};
  if (const std::string serial = Text(drive, "serial"); !serial.empty())
    ids.push_back("<span class=\"serial\">" + Html(serial) + "</span>");
  if (const auto capacity = Number(drive, "capacity_bytes"))
    ids.push_back("<span class=\"capacity\">" +
                  Html(CapacityText(static_cast<std::uint64_t>(*capacity))) + "</span>");
  if (const std::string firmware = Text(drive, "firmware"); !firmware.empty())
    ids.push_back("<span class=\"firmware\">firmware " + Html(firmware) + "</span>");
  if (Number(drive, "self_encrypting_opal2").value_or(0) > 0)
    ids.emplace_back("<span class=\"opal\">Opal 2 self-encrypting</span>");
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i > 0 ? " &middot; " : "") + ids[i];
  out += fmt::format("</div></div><span class=\"health {}\">{}</span></header>", badge.css,
                     badge.text);
  if (!drive.error.empty()) {
    out += fmt::format("<p class=\"error\"><strong>Cannot read this drive:</strong> {}</p>",
                       Html(drive.error));
  }
  // Which rule decided the verdict: the library's for the drives it
  // supports, the drive's own word for any other.
  const std::string rule = Text(drive, "verdict_rule");
  const std::string decided = Text(drive, "verdict_detail");
  if (drive.supported && !*drive.supported && !rule.empty()) {
    out += fmt::format(
        "<p class=\"note rule\">The library does not support this drive: its verdict is the "
        "drive's own word (<code>{}</code>: {}).</p>",
        Html(rule), Html(decided));
  } else if (rule == "library_and_self_assessment_failing") {
    out += fmt::format(
        "<p class=\"note rule\">The drive's own self-assessment says it is failing "
        "(<code>{}</code>: {}).</p>",
        Html(rule), Html(decided));
  }
  // A drive that does not answer IDENTIFY DEVICE has no figure to show:
  // its error says why. Nor has a disk that speaks no ATA.
  if (drive.not_ata) {
    out +=
        "<p class=\"note\">This disk rejects the ATA pass-through: it is no ATA drive, and has "
        "no health or lifetime figures to read.</p>";
  }
  const bool identified = !drive.not_ata && (!drive.verdict() || *drive.verdict() != -1);
  if (identified) {
    out += LargeFigures(drive);
    out += Charts(refresh, drive);
  }
  std::string details;
  for (const Figure& e : drive.figures) {
    if (e.spec->form == report::Form::kList) continue;
    // The library's own capacity text counts in 2^30 bytes; the page
    // writes every capacity one way.
    if (e.spec->name == std::string("capacity_text")) continue;
    // The workload in 2^30 bytes is drawn above, in the same units.
    if (e.spec->unit == std::string("GiB")) continue;
    details += fmt::format("<dt>{}</dt><dd>{}</dd>", Html(e.spec->label), Cell(&e));
  }
  if (!details.empty())
    out += "<details><summary>Every figure</summary><dl>" + details + "</dl></details>";
  return out + "</article>\n";
}

// A drive's place on the page: bad, failed, warning, cannot read, unknown,
// gone, then the good ones and the disks that speak no ATA.
int Rank(const std::string& badge) {
  static const char* const kOrder[] = {"bad",     "failed", "warning", "cannot read",
                                       "unknown", "gone",   "good",    "not an ATA device"};
  const auto* at = std::find(std::begin(kOrder), std::end(kOrder), badge);
  return static_cast<int>(at - std::begin(kOrder));
}

// A drive of the page, ATA or NVMe, with what the overview names it by.
struct Entry {
  int rank;
  int kind;  // 0 ATA, 1 NVMe
  std::int64_t index;
  const ReportedDrive* ata;
  const report::NvmeDriveReport* nvme;
  Badge badge;
  std::string id, model, name;
};

constexpr const char* kStyle = R"(
*{box-sizing:border-box}
body{margin:0;font:16px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif;color:#1b1f24;background:#eceff3;overflow-wrap:anywhere}
.top{padding:16px 12px 8px;max-width:1900px;margin:0 auto}
h1{font-size:24px;margin:0 0 2px}
.meta{font-size:14px;color:#4a525c;margin:0}
.meta a{color:#0b57d0;font-weight:600}
.overview{display:flex;flex-wrap:wrap;gap:8px;margin:12px 0 4px;padding:0;list-style:none}
.overview a{display:inline-flex;align-items:center;gap:8px;background:#fff;border:1px solid #d5dae0;border-radius:999px;padding:3px 3px 3px 12px;color:#1b1f24;text-decoration:none;font-size:14px;max-width:100%}
.overview .health{font-size:12px;padding:3px 10px;border-radius:999px}
.overview .model{font-weight:600;overflow-wrap:anywhere}.overview .disk{color:#4a525c;white-space:nowrap}
.summary{font-size:15px;margin:8px 0 0}.summary .count{white-space:nowrap}
.summary .bad,.summary .failed{color:#b3141a}.summary .warning{color:#8a5a00}
main{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,580px),1fr));gap:12px;padding:8px 12px 24px;max-width:1900px;margin:0 auto}
.card{container:card/inline-size;background:#fff;border:1px solid #d5dae0;border-top:6px solid #6b7280;border-radius:12px;padding:16px;min-width:0}
.card header{display:flex;flex-wrap:wrap;justify-content:space-between;align-items:flex-start;gap:8px 12px}
.card .id{min-width:0;flex:1 1 240px}
@container card (max-width:480px){.card header .health{order:-1}.card .id{flex-basis:100%}}
h2{font-size:19px;margin:0;line-height:1.25}
.ids{font-size:13px;color:#4a525c;margin-top:2px}
.ids .capacity,.ids .firmware,.ids .opal{white-space:nowrap}
.health{display:inline-block;font-size:14px;font-weight:700;letter-spacing:.03em;text-transform:uppercase;color:#fff;background:#6b7280;border-radius:6px;padding:5px 12px;white-space:nowrap}
.health.good{background:#1b7f3b}.card.good{border-top-color:#1b7f3b}
.health.warning{background:#f0a300;color:#1b1f24}.card.warning{border-top-color:#f0a300}
.health.bad{background:#d11a1f}.card.bad{border-top-color:#d11a1f}
.health.failed{background:#5e0b10}.card.failed{border-top-color:#5e0b10}
.health.not-ata{background:#4b5563}.card.not-ata{border-top-color:#4b5563}
.error{margin:12px 0 0;padding:8px 12px;border-radius:8px;background:#fdecec;color:#8a1015;font-size:14px}
.note{margin:12px 0 0;padding:8px 12px;border-radius:8px;background:#f1f3f5;color:#3d444c;font-size:14px}
.figures{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:8px;margin:14px 0 4px}
.fig{background:#f5f7f9;border-radius:10px;padding:10px;min-width:0}
.fig .k{font-size:12px;font-weight:600;text-transform:uppercase;letter-spacing:.05em;color:#4a525c}
.fig .v{font-size:28px;font-weight:700;line-height:1.2;font-variant-numeric:tabular-nums;overflow-wrap:normal}
.fig .n{white-space:nowrap}
.fig .u{font-size:16px;font-weight:600;color:#4a525c}
.fig .s{font-size:13px;color:#4a525c;margin-top:4px}
.na{color:#6b7280;font-weight:600}
.na small{font-size:13px;font-weight:400}
.fig .na{font-size:24px}
.fig .na small{display:block;line-height:1.3;margin-top:2px}
@container card (min-width:540px){.figures{grid-template-columns:repeat(4,minmax(0,1fr))}.fig .v{font-size:23px}.fig .u{font-size:13px}}
.fig.alarm{background:#fdecec}.fig.alarm .v,.fig.alarm .s,.fig.alarm .u{color:#b3141a}
.meter{height:8px;border-radius:4px;background:#dde2e7;margin-top:6px;overflow:hidden}
.meter i{display:block;height:100%;background:#2563eb}.meter.high i{background:#d11a1f}
.charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,340px),1fr));gap:12px 24px;margin-top:14px}
.chart{margin:0;min-width:0;container-type:inline-size}
figcaption{font-size:14px;font-weight:600;margin-bottom:6px}
.unit{font-weight:400;color:#4a525c;font-size:13px}
.cols{display:flex;align-items:flex-end;gap:4px;border-bottom:2px solid #aab2bb;height:140px}
.col{flex:1 1 0;min-width:0;display:flex;flex-direction:column;align-items:center;justify-content:flex-end;height:100%;position:relative}
.col .val{font-size:12px;font-weight:600;color:#1b1f24;white-space:nowrap;margin-bottom:2px}
.col .val.none{color:#6b7280}
.col .bar{display:block;width:100%;max-width:44px;border-radius:3px 3px 0 0}
.chart-ring-workload .bar{background:#2f6fde}.chart-ring-power-losses .bar{background:#d9480f}
.col .day{position:absolute;top:100%;margin-top:4px;font-size:12px;color:#4a525c;text-align:center;line-height:1.25;width:min-content;overflow-wrap:normal}
@container (min-width:390px){.col .day{width:auto;white-space:nowrap}}
.chart-ring-workload .cols,.chart-ring-power-losses .cols{margin-bottom:40px}
.rows{display:grid;gap:6px}
.row{display:grid;grid-template-columns:minmax(0,9.5em) minmax(0,1fr) minmax(0,5.5em);gap:8px;align-items:center;font-size:13px}
.row .track{height:12px;background:#eef1f4;border-radius:3px;overflow:hidden}
.row .bar{display:block;height:100%;background:#7a3bd1}
.row .val{font-size:13px;font-weight:600;text-align:right}
.empty{font-size:14px;color:#4a525c;margin:6px 0}
details{margin-top:12px;font-size:14px;color:#2b3138}
summary{cursor:pointer;font-weight:600;color:#0b57d0}
dl{display:grid;grid-template-columns:minmax(0,auto) minmax(0,1fr);gap:2px 16px;margin:8px 0 0}
dt{color:#4a525c}dd{margin:0}
.foot{font-size:14px;color:#4a525c;padding:0 16px 24px;max-width:1900px;margin:0 auto}
)";

}  // namespace

std::string RenderStatusPage(const Refresh& refresh, double now, int interval_seconds) {
  const Report& report = refresh.report;
  // The drives present and those gone, apart.
  const auto gone = static_cast<std::size_t>(std::count_if(
      report.drives.begin(), report.drives.end(), [](const ReportedDrive& d) { return d.gone; }));
  const std::size_t present = report.drives.size() + report.nvme_drives.size() - gone;
  const std::time_t seconds = static_cast<std::time_t>(now);
  const std::tm when = fmt::gmtime(seconds);
  // Every drive, the worst first: the one that needs a person's eyes is at
  // the top of the overview and of the cards.
  std::vector<Entry> entries;
  for (const ReportedDrive& drive : report.drives) {
    const Badge badge = HealthBadge(drive);
    entries.push_back({Rank(badge.text), 0, drive.device, &drive, nullptr, badge, CardId(drive),
                       Text(drive, "model"), ShortName(drive)});
  }
  for (const auto& drive : report.nvme_drives) {
    const char* css = drive.verdict ? NvmeVerdictName(*drive.verdict) : "failed";
    const std::string model = drive.identity ? text::PrintableText(drive.identity->model) : "";
    entries.push_back({Rank(css),
                       1,
                       static_cast<std::int64_t>(drive.controller),
                       nullptr,
                       &drive,
                       {css, css},
                       fmt::format("nvme-{}", drive.controller),
                       model,
                       SafeSystemText(drive.device)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.rank, a.kind, a.index) < std::tie(b.rank, b.kind, b.index);
  });
  std::string out = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>orvane: drive health</title>\n<style>{}</style></head><body>\n"
      "<header class=\"top\"><h1>Drive health</h1>"
      "<p class=\"meta\">{} drive{}{}{} &middot; read at <time datetime=\"{:%Y-%m-%dT%H:%M:%SZ}\">"
      "{:%H:%M:%S} UTC, {}</time> &middot; orvane reads them {}; this page stays as it is until "
      "you <a href=\"/\">reload it</a></p>\n",
      kStyle, present, present == 1 ? "" : "s", report.simulated ? " (virtual drives)" : "",
      gone > 0 ? fmt::format(", {} gone", gone) : std::string(), when, when,
      DayLabel(fmt::format("{:%Y-%m-%d}", when)) + fmt::format(" {:%b %Y}", when),
      Every(interval_seconds));
  if (!entries.empty()) {
    // The count of each verdict, the worst first.
    out += "<p class=\"summary\" aria-label=\"drives by health\">";
    for (std::size_t i = 0; i < entries.size();) {
      std::size_t j = i;
      while (j < entries.size() && std::string(entries[j].badge.text) == entries[i].badge.text) ++j;
      out +=
          fmt::format("{}<span class=\"count {}\"><b>{}</b> {}</span>", i > 0 ? " &middot; " : "",
                      entries[i].badge.css, j - i, entries[i].badge.text);
      i = j;
    }
    out += "</p>\n<ul class=\"overview\" aria-label=\"health of every drive\">";
    for (const Entry& e : entries) {
      const std::string model =
          e.model.empty() ? std::string() : "<span class=\"model\">" + Html(e.model) + "</span> ";
      out += fmt::format(
          "<li><a href=\"#{}\">{}<span class=\"disk\">{}</span><span class=\"health {}\">{}</span>"
          "</a></li>",
          e.id, model, Html(e.name), e.badge.css, e.badge.text);
    }
    out += "</ul>";
  }
  out += "</header>\n<main id=\"drives\">\n";
  for (const Entry& e : entries)
    out += e.ata != nullptr ? Card(refresh, *e.ata)
                            : NvmeCard(report, *e.nvme, NvmeCharts(refresh, *e.nvme));
  out += "</main>\n";
  if (report.drives.empty() && report.nvme_drives.empty())
    out += "<p class=\"foot\">No drive to report.</p>\n";
  if (!refresh.rings_known) {
    out +=
        "<p class=\"foot\">No history file (--no-history, or no state directory): no "
        "seven-day charts.</p>\n";
  }
  out += "</body></html>\n";
  return out;
}

}  // namespace orvane::cli
