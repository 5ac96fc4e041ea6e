// The command line of orvane and orvane-exporter: what it asks for (one
// subcommand and its options), parsed and checked before anything is read.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::cli {

// The same sources make orvane and orvane-exporter, the exporter as its own
// program (the only one that links the HTTP server): orvane-exporter is
// `orvane serve`, which orvane runs for that subcommand.
#if defined(ORVANE_CLI_EXPORTER)
inline constexpr const char* kProgram = "orvane-exporter";
#else
inline constexpr const char* kProgram = "orvane";
#endif

// What orvane is asked to do; orvane-exporter does kServe alone.
enum class Subcommand {
  kReport,      // the report of the drives (no subcommand)
  kScan,        // --scan: the list of the drives
  kPage,        // orvane page DRIVE identify|smart|log ADDR PAGE
  kAttributes,  // orvane attributes DRIVE
  kHistory,     // orvane history [DAYS]
  kServe,       // orvane serve [--listen ADDR:PORT] [--interval SECONDS]
};

struct Options {
  Subcommand command = Subcommand::kReport;
  bool version = false;  // --version: said in place of the command's output
  bool all = false;
  bool scan = false;
  bool json = false;
  bool prometheus = false;
  bool simulate = false;
  std::string simulate_dir;
  std::string output;
  std::vector<std::string> drives;  // positional and -d
  // page DRIVE KIND ARGS
  std::string page_drive;
  std::string page_kind;
  std::vector<std::string> page_args;
  bool raw = false;
  // attributes DRIVE
  std::string attributes_drive;
  // The library's history file.
  std::string state_dir;
  bool no_history = false;
  // history [DAYS]
  int history_days = 7;
  // serve
  std::string listen;
  int interval = 60;
  std::string web_config_file;  // --web.config.file: TLS and basic authentication
};

// The command line, as CLI11 reads it.
struct CommandLine {
  Options options;
  std::optional<int> help_status;  // --help was asked and written: the exit status
  std::string error;               // the command line is wrong: why, in one line
};
CommandLine ParseCommandLine(int argc, char** argv);

// Why the options cannot be run as given (options that would do nothing
// with the subcommand, a binary page to a terminal), or empty.
std::string RefusedOptions(const Options& options);

}  // namespace orvane::cli
