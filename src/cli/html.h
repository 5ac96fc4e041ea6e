// The status page's pieces that both its ATA and its NVMe cards write.
#pragma once

#include <optional>
#include <string>

namespace orvane::cli {

// `text` escaped for HTML text and attribute values.
std::string Html(const std::string& text);

// The mark of a figure that is absent: a dash, and why (`why` as text).
std::string AbsentMark(const std::string& why);

// One large figure of a card: its name, its value (HTML, or a dash and
// why), a line under it, and a meter filled to `meter` (0 to 1) when given.
std::string BigFigure(const char* css, const char* name, const std::string& value,
                      const std::string& under = {}, std::optional<double> meter = std::nullopt);

// The Lifetime figure of a card: `value` (HTML: the days the wear leaves,
// or why they are absent), under it the share of rated life left and, from
// two years on, the years; in the alarm colour when LifetimeAlarm says so.
std::string LifetimeFigure(std::optional<double> days, std::optional<double> percent_left,
                           const std::string& value);

// A number rounded to a whole one, its thousands grouped by commas
// ("1,067"), as every card writes its figures.
std::string Grouped(double value);

// A figure that calls for a person in the alarm colour: a lifetime of
// 10 % or less of the rated life, or under a year; wear past 90 % of the
// rated endurance (the meter's own red).
bool LifetimeAlarm(std::optional<double> days, std::optional<double> percent_left);
bool WearAlarm(double used_share);

}  // namespace orvane::cli
