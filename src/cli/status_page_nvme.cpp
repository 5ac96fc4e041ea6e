// The status page's card of an NVMe drive: the same card as an ATA drive's
// (health badge, large figures, every figure under a fold), with the
// figures the NVMe health log gives.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "cli/html.h"
#include "cli/render.h"
#include "cli/text.h"

namespace orvane::cli {
namespace {

// Both arguments go into the markup unescaped, because units carry entities such as "&nbsp;%".
// Pass only text that is already fit for HTML.
std::string Amount(const std::string& number, const char* unit) {
  return "<span class=\"n\">" + number + "</span><span class=\"u\">" + unit + "</span>";
}

}  // namespace

// Builds the card from top to bottom: header, error, large figures, charts, then the fold. A
// missing optional value drops its own piece or shows a mark with the reason, and never stops the
// card. `charts` is inserted as it is, so it must be finished HTML.
std::string NvmeCard(const Report&, const report::NvmeDriveReport& d, const std::string& charts) {
  // A drive without a verdict counts as "failed". The same word serves as the card's class, the
  // badge's class and the badge's text.
  const char* css = d.verdict ? NvmeVerdictName(*d.verdict) : "failed";
  const std::string path = SafeSystemText(d.node);
  const std::string model = d.identity ? text::PrintableText(d.identity->model) : "";
  std::string out = fmt::format(
      "<article class=\"card {}\" id=\"nvme-{}\" data-device=\"{}\"><header><div class=\"id\">"
      "<h2>{}</h2><div class=\"ids\">",
      css, d.controller, Html(path),
      model.empty() ? fmt::format("NVMe drive {}", d.controller) : Html(model));
  std::vector<std::string> ids = {"<span class=\"path\">" + Html(path) + "</span>",
                                  "<span class=\"bus\">NVMe " + Html(d.device) + "</span>"};
  if (d.identity && !d.identity->serial.empty())
    ids.push_back("<span class=\"serial\">" + Html(text::PrintableText(d.identity->serial)) +
                  "</span>");
  // Only the low half is printed, so a capacity beyond 64 bits is left out rather than shown cut
  // short.
  if (d.capacity_bytes && d.capacity_bytes->FitsIn64())
    ids.push_back("<span class=\"capacity\">" + Html(CapacityText(d.capacity_bytes->low)) +
                  "</span>");
  if (d.identity && !d.identity->firmware.empty())
    ids.push_back("<span class=\"firmware\">firmware " +
                  Html(text::PrintableText(d.identity->firmware)) + "</span>");
  // The separator goes before each entry but the first, so left-out entries leave no stray dot.
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i > 0 ? " &middot; " : "") + ids[i];
  out += fmt::format("</div></div><span class=\"health {}\">{}</span></header>", css, css);
  // There is no early return here: whatever was read still follows the error.
  if (const std::string error = NvmeErrorText(d); !error.empty()) {
    out += "<p class=\"error\"><strong>Cannot read this drive:</strong> " +
           Html(SafeSystemText(error)) + "</p>";
  }
  // `figure` must be the name used in d.figures, which can differ from the health log's field:
  // available_spare is looked up as "available_spare_percent". An unknown name, or a figure
  // without a reason, gives "not read".
  auto why = [&](const char* figure) {
    const Figure* f = report::FindFigure(d.figures, figure);
    return AbsentMark(f != nullptr && !f->absent.empty() ? f->absent : "not read");
  };
  if (d.health) {
    const nvme::HealthLog& h = *d.health;
    out += "<div class=\"figures\">";
    out += BigFigure("fig-temperature", "Temperature",
                     h.temperature_celsius ? Amount(Grouped(*h.temperature_celsius), "&nbsp;&deg;C")
                                           : why("temperature_celsius"));
    // Lifetime: the days the wear leaves, as an ATA drive's card says it.
    out += LifetimeFigure(
        d.lifetime_days ? std::optional<double>(*d.lifetime_days) : std::nullopt,
        d.lifetime_percent ? std::optional<double>(*d.lifetime_percent) : std::nullopt,
        d.lifetime_days ? Amount(Grouped(*d.lifetime_days), " days") : why("lifetime_days"));
    // Dividing by 100.0 gives a fraction: 7 becomes 0.07. NVMe lets this percentage pass 100, so
    // 120 gives 1.2.
    out += BigFigure(WearAlarm(h.percentage_used / 100.0) ? "fig-wear alarm" : "fig-wear", "Wear",
                     Amount(Grouped(h.percentage_used), "&nbsp;%"), "of the rated endurance used",
                     h.percentage_used / 100.0);
    out += BigFigure("fig-spare", "Available spare",
                     h.available_spare ? Amount(Grouped(*h.available_spare), "&nbsp;%")
                                       : why("available_spare_percent"),
                     h.spare_threshold ? fmt::format("threshold {} %", *h.spare_threshold) : "");
    out += "</div>";
  }
  out += charts;
  std::string details;
  // Runs even without a health log, so the fold still lists what d.figures holds. Each figure's
  // `spec` must be set, as it is dereferenced unchecked.
  for (const Figure& f : d.figures) {
    details += "<dt>" + Html(TextLabel(*f.spec)) + "</dt><dd>" + Html(FigureText(f)) + "</dd>";
  }
  out += "<details><summary>Every figure</summary><dl>" + details + "</dl></details>";
  return out + "</article>\n";
}

}  // namespace orvane::cli
