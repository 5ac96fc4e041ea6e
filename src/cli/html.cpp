/*
 * Builds the HTML fragments of the status page's cards as strings, keeping no state between calls.
 * AbsentMark escapes its reason through Html, but BigFigure inserts its arguments as they are, so
 * text from a drive must be escaped before it gets there. LifetimeFigure composes its lower line
 * and alarm class, then leaves the markup to BigFigure.
 */
#include "cli/html.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cli/text.h"

namespace orvane::cli {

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

std::string AbsentMark(const std::string& why) {
  return "<span class=\"na\">&mdash; <small>" + Html(why) + "</small></span>";
}

std::string BigFigure(const char* css, const char* name, const std::string& value,
                      const std::string& under, std::optional<double> meter) {
  std::string out = fmt::format(
      "<div class=\"fig {}\"><div class=\"k\">{}</div><div class=\"v\">{}</div>", css, name, value);
  if (meter) {
    // A share past the rated figure, such as 1.3, draws a full bar of 100.0%.
    const double share = std::clamp(*meter, 0.0, 1.0);
    out += fmt::format("<div class=\"meter{}\"><i style=\"width:{:.1f}%\"></i></div>",
                       share > 0.9 ? " high" : "", share * 100);
  }
  if (!under.empty()) out += "<div class=\"s\">" + under + "</div>";
  return out + "</div>";
}

std::string LifetimeFigure(std::optional<double> days, std::optional<double> percent_left,
                           const std::string& value) {
  std::string under;
  if (percent_left) under = Grouped(*percent_left) + " % of rated life left";
  // 800 days with 8 % left gives "8 % of rated life left, about 2 years", in alarm for the
  // percentage alone.
  if (days && *days >= 730)
    under += (under.empty() ? "" : ", ") + fmt::format("about {:.0f} years", *days / 365.25);
  return BigFigure(LifetimeAlarm(days, percent_left) ? "fig-lifetime alarm" : "fig-lifetime",
                   "Lifetime", value, under);
}

std::string Grouped(double value) {
  const double rounded = std::round(value);
  // Negated so that NaN, which fails every comparison, also skips the cast to long long below.
  if (!(std::fabs(rounded) < 1e15)) return fmt::format("{:g}", value);
  const std::string digits = std::to_string(static_cast<long long>(std::fabs(rounded)));
  // The sign comes from the rounded value: -0.4 gives "0", not "-0".
  return (rounded < 0 ? "-" : "") + WithThousands(digits);
}

bool LifetimeAlarm(std::optional<double> days, std::optional<double> percent_left) {
  return (days && *days < 365) || (percent_left && *percent_left <= 10);
}

bool WearAlarm(double used_share) { return used_share > 0.9; }

}  // namespace orvane::cli
