// orvane serve, the alias of orvane-exporter: orvane itself links no HTTP server; the
// exporter is the program orvane-exporter.
#pragma once

#include <string>

namespace orvane::cli {

// Replaces this process with orvane-exporter (beside this executable, else
// on PATH), given argv[1..] as they are. Returns only when it could not,
// with why in *error.
void RunExporterProgram(int argc, char** argv, std::string* error);

}  // namespace orvane::cli
