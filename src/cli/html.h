// The status page's pieces that both its ATA and its NVMe cards write.
#pragma once

#include <optional>
#include <string>

namespace orvane::cli {

// `text` escaped for HTML text and attribute values.
std::string Html(const std::string& text);

// One large figure of a card: its name, its value (HTML, or a dash and
// why), a line under it, and a meter filled to `meter` (0 to 1) when given.
std::string BigFigure(const char* css, const char* name, const std::string& value,
                      const std::string& under = {}, std::optional<double> meter = std::nullopt);

}  // namespace orvane::cli
