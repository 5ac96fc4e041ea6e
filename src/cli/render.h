// The three forms of the report: readable text, one JSON document, and the
// Prometheus text exposition format (for node_exporter's textfile
// collector).
#pragma once

#include <string>
#include <vector>

#include "cli/report.h"

namespace orvane::cli {

struct Report {
  std::string library;  // path of the loaded library
  bool simulated = false;
  std::string drives_directory;  // virtual drive directory, when simulated
  bool all = false;              // every drive that answers, not only supported ones
  std::vector<DriveReport> drives;
};

std::string RenderText(const Report& report);
std::string RenderJson(const Report& report);
std::string RenderPrometheus(const Report& report);

}  // namespace orvane::cli
