// The command line of orvane and orvane-exporter through CLI11: the report's
// options, the subcommands with their own, each one's --help, and the checks
// that refuse options a subcommand would ignore.
#include "cli/options.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include "cli/system.h"
#include "serve/listen_address.h"

namespace orvane::cli {
namespace {

// {0}: how this system names drives; {1}: the path of drive 1; {2}: where
// the history file goes by default; {3}: what ORVANE_DEBUG does here.
constexpr const char* kHelpFooter = R"(Drives: DRIVE is an index ({0}) or a
path ({1}); an NVMe drive's index is the one --scan lists, its path its
disk's (nvme0n1). Without one, orvane reports the supported drives (firmware
revision with "SF") and every drive it cannot read.

Environment:
{3}
  ORVANE_SIM_DRIVES   the simulated library's virtual drive directory, for
                      hosts; orvane reads the one --simulate names instead
  ORVANE_SIM_LOG      virtual drives append each command they receive here
  ORVANE_SIM_CLOCK    virtual drives' local time, "YYYY-MM-DD HH:MM:SS"
{2}

Exit status, Orvane's own bits (not smartctl's): the sum of
   1  the command line is wrong
   2  a drive could not be opened or read (IDENTIFY DEVICE or SMART READ DATA
      failed, no such drive, a page not read)
   4  a drive's health is warning
   8  a drive's health is bad
  16  no drive to report
  64  the output could not be written
 128  the history file could not be read or written, or its folder is refused
      (the history figures are absent; the message says why)
0 means every reported drive is good.)";

// The subcommands, as CLI11 holds them.
struct Subcommands {
  // CLI11 owns the subcommand objects: these pointers stay usable only as long as the app that
  // AddSubcommands was given.
  CLI::App* page = nullptr;
  CLI::App* attributes = nullptr;
  CLI::App* history = nullptr;
  CLI::App* serve = nullptr;
};

std::string DriveHelp() { return "index or path, " + DrivePathExample(); }

// The options of the report, which the subcommands take some of.
CLI::Option* AddReportOptions(CLI::App& app, Options& o, std::vector<std::string>& device_options) {
  // Every option is bound to a field of `o` by reference, so parsing writes straight into it and
  // `o` must stay in place until the parse is done. The option returned is --simulate, whose
  // presence the caller has to ask CLI11 about.
  app.add_flag("--version", o.version, "the versions of orvane and of the library");
  app.add_option("DRIVE", o.drives, "drives to report (" + DriveHelp() + ")")->type_name("");
  // -d fills a vector of its own because CLI11 sets an option's vector afresh from that option's
  // values; sharing o.drives with the positional DRIVE would lose one of the two lists.
  // ParseCommandLine joins them.
  app.add_option("-d,--device", device_options,
                 "a drive to report (" + DriveHelp() + "); repeatable")
      ->type_name("DRIVE");
  app.add_flag("--all", o.all, "every drive present, supported or not");
  app.add_flag("--scan", o.scan, "list the drives: index, path, bus, supported, serial, model");
  // --json and --prometheus exclude each other: RefusedOptions says so
  // (CLI11's excludes() would print "Excludes:" among --help's lines).
  app.add_flag("--json", o.json, "the report as one JSON document");
  app.add_flag("--prometheus", o.prometheus,
               "the report as Prometheus metrics (textfile collector)");
  // With zero or one value allowed, --simulate may stand alone, so the string cannot tell whether
  // the option was given; its count does. A plain word right after it is taken as DIR: in
  // "--simulate 0" the 0 is a directory, not a drive.
  auto* simulate = app.add_option("--simulate", o.simulate_dir,
                                  "virtual drives from DIR (default: the example drives)")
                       ->expected(0, 1)
                       ->type_name("[DIR]");
  app.add_option("--output,-o", o.output, "write to FILE atomically instead of standard output")
      ->type_name("FILE");
  return simulate;
}

// A whole number from `low` to `high`, said as a user reads it (CLI11's own
// "Value abc not in range" names neither the option's meaning nor its form).
CLI::Validator WholeNumber(long low, long high) {
  // A CLI11 validator returns an empty string to accept the value and the error text to refuse it.
  // The second argument is the description that --help shows.
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        // Digits only, so a sign, a space or "1.5" is refused. The empty test keeps std::stol from
        // throwing, and nine digits at most (999999999) fit even a 32-bit long, so it cannot
        // overflow either. Leading zeros pass: "007" is 7.
        const bool digits = !text.empty() && text.size() <= 9 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        if (digits) {
          const long n = std::stol(text);
          if (n >= low && n <= high) return {};
        }
        // Reached by text that is no number and by numbers out of range alike: --interval 0 gives:
        // give a whole number from 1 to 86400, not "0".
        return fmt::format("give a whole number from {} to {}, not \"{}\"", low, high, text);
      },
      fmt::format("{} to {}", low, high));
}

// These go on the app itself rather than on one subcommand: the report uses them directly, and a
// subcommand reaches them through fallthrough.
void AddHistoryFileOptions(CLI::App& app, Options& o) {
  app.add_option("--state-dir", o.state_dir,
                 "keep the library's history file (Workload.ini) in DIR (default: " +
                     DefaultStateDirectoryText() + ")")
      ->type_name("DIR");
  app.add_flag("--no-history", o.no_history, "leave out the figures that update the history file");
}

// In orvane-exporter this runs twice, for the app and for the subcommand serve. Both sets write
// the same fields of `o`, so the options mean the same before and after the word serve.
void AddServeOptions(CLI::App& app, Options& o) {
  app.add_option("--listen", o.listen, "the address and port to listen on")
      ->type_name("ADDR:PORT")
      ->default_str(serve::kDefaultListen);
  // default_str changes only the text of --help. Without --interval, the value used is the one
  // o.interval already holds, so the "60" here has to agree with it.
  app.add_option("--interval", o.interval, "seconds between two readings of the drives")
      ->type_name("SECONDS")
      ->check(WholeNumber(1, 86400))
      ->default_str("60");
  app.add_option("--web.config.file", o.web_config_file,
                 "serve over TLS and ask for basic authentication as FILE says (the YAML file "
                 "of Prometheus exporters: tls_server_config, basic_auth_users)")
      ->type_name("FILE");
}

// Each subcommand's --help tells of its own options and of the report's
// options it takes, not the report's footer.
void AddFooters(const Subcommands& sub) {
  const std::string drive_line = fmt::format("DRIVE is an index ({}) or a\npath ({}).",
                                             DriveNamingExamples(), DrivePathExample());
  sub.page->footer(drive_line +
                   "\nAlso takes --simulate [DIR] and -o FILE (orvane --help).\n"
                   "Exit status: 0, or the bits of orvane --help (2: the page was not read).");
  sub.attributes->footer(
      drive_line +
      "\nAlso takes --json, --simulate [DIR] and -o FILE (orvane --help).\n"
      "Exit status: 0, or the bits of orvane --help (2: the drive was not read).");
  sub.history->footer(
      "Reads the history file of the state directory alone; no drive is asked.\n"
      "Also takes --json, --state-dir DIR and -o FILE (orvane --help).\n"
      "Exit status: 0; 16 when there is no history file or no drive in it; the\n"
      "other bits as orvane --help lists them.");
  sub.serve->footer(
      "Also takes --simulate [DIR], --state-dir DIR and --no-history as the report does\n"
      "(orvane --help). SIGTERM or SIGINT stops it after the reading under way.\n"
      "Exit status: 0 when stopped so, 1 when the address cannot be listened on.");
}

Subcommands AddSubcommands(CLI::App& app, Options& o) {
  Subcommands sub;
  sub.page = app.add_subcommand("page", "a raw page of a drive as a hex dump");
  // CLI11 asks for a subcommand's required options only when that subcommand is given, so these do
  // not hinder a plain report.
  sub.page->add_option("DRIVE", o.page_drive, DriveHelp())->required();
  sub.page->add_option("kind", o.page_kind, "identify, smart, or log ADDR PAGE")->required();
  sub.page->add_option("args", o.page_args, "ADDR PAGE of a log page");
  sub.page->add_flag("--raw", o.raw, "write the 512 bytes as they are (not to a terminal)");
  sub.attributes = app.add_subcommand("attributes", "the SMART attribute table of a drive");
  sub.attributes->add_option("DRIVE", o.attributes_drive, DriveHelp())->required();
  AddHistoryFileOptions(app, o);
  sub.history = app.add_subcommand(
      "history",
      "the last DAYS days (1 to 7, default 7) of each drive's workload and power "
      "losses, from the history file alone");
  // The range is checked while parsing, so 0 or 8 ends as a parse error and never reaches
  // o.history_days.
  sub.history->add_option("DAYS", o.history_days, "days to show")->check(WholeNumber(1, 7));
  sub.serve = app.add_subcommand(
      "serve",
      "a Prometheus exporter of every drive over HTTP: /metrics, a status page at /, "
      "/healthz (with --simulate, --state-dir, --no-history as for the report); runs "
      "orvane-exporter with the same arguments");
#if defined(ORVANE_CLI_EXPORTER)
  // Its own options, and the report's subcommands out of sight: they are
  // refused (the subcommand serve stays, for orvane serve's arguments).
  AddServeOptions(app, o);
  // An empty group hides an entry from --help but leaves it parsed. That way RefusedOptions can
  // answer with its own message instead of CLI11's error for an unknown argument.
  for (CLI::App* hidden : {sub.page, sub.attributes, sub.history, sub.serve}) hidden->group("");
  for (const char* name :
       {"DRIVE", "--device", "--all", "--scan", "--json", "--prometheus", "--output"}) {
    // The names must match those given in AddReportOptions: one that is not found is skipped
    // silently and would show up in --help again.
    if (CLI::Option* hidden = app.get_option_no_throw(name)) hidden->group("");
  }
#endif
  AddServeOptions(*sub.serve, o);
  AddFooters(sub);
  return sub;
}

// The subcommand given, else the report or --scan; orvane-exporter serves
// unless another subcommand was given, which it refuses.
Subcommand GivenSubcommand(const Subcommands& sub, const Options& o) {
  // At most one of these is true, since ParseCommandLine has already refused two subcommands. A
  // subcommand wins over --scan; RefusedOptions then sees o.scan still set and refuses the pair.
  if (sub.page->parsed()) return Subcommand::kPage;
  if (sub.attributes->parsed()) return Subcommand::kAttributes;
  if (sub.history->parsed()) return Subcommand::kHistory;
#if defined(ORVANE_CLI_EXPORTER)
  (void)o;
  return Subcommand::kServe;
#else
  if (sub.serve->parsed()) return Subcommand::kServe;
  return o.scan ? Subcommand::kScan : Subcommand::kReport;
#endif
}

// A CLI11 error in one line, as every other error.
std::string OneLine(std::string text) {
  // CLI11's messages may span several lines; each line break becomes a space.
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text + "; orvane --help lists the options";
}

}  // namespace

// There are three outcomes: help_status is set after --help, error is set on a wrong command line,
// or the options are filled in. Only in the last case are the -d drives, `simulate` and `command`
// settled, so look at the other two first. Combinations that parse but make no sense are left to
// RefusedOptions.
CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  Options& o = line.options;
  // Set before parsing, which overwrites it only when --listen is given.
  o.listen = serve::kDefaultListen;
#if defined(ORVANE_CLI_EXPORTER)
  CLI::App app{
      "orvane-exporter: a Prometheus exporter of the SSDs' identity, SMART counters and health, "
      "through the Orvane library, over HTTP: /metrics, a status page at /, /healthz. "
      "`orvane serve` runs it.",
      kProgram};
#else
  CLI::App app{"orvane: identity, SMART counters and health of SSDs, through the Orvane library.",
               kProgram};
#endif
  // An option a subcommand does not know is handed to the app, which is how "orvane page 1
  // identify -o FILE" finds -o. Subcommands inherit this setting when they are created, so it must
  // come before AddSubcommands.
  app.fallthrough();
  app.allow_windows_style_options(false);  // DIR may be /path on every platform
  // Subcommands inherit the footer too, until AddFooters replaces it with their own.
  app.footer(fmt::format(kHelpFooter, DriveNamingExamples(), DrivePathExample(),
                         StateDirectoryHelp(), DebugVariableHelp()));
  std::vector<std::string> device_options;  // -d
  const CLI::Option* simulate = AddReportOptions(app, o, device_options);
  const Subcommands sub = AddSubcommands(app, o);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CallForHelp derives from ParseError, so it has to be caught first or --help would be
    // reported as an error. exit() prints the help and returns the exit status.
    line.help_status = app.exit(e);
    return line;
  } catch (const CLI::ParseError& e) {
    line.error = OneLine(e.what());
    return line;
  }
  // CLI11 takes a subcommand after another's arguments; orvane runs one.
  if (const std::vector<CLI::App*> given = app.get_subcommands(); given.size() > 1) {
    line.error = given[0]->get_name() + " and " + given[1]->get_name() +
                 " are two subcommands: give one at a time";
    return line;
  }
  // Drives given by -d come after the positional ones, wherever they stood: "-d 2 1" gives 1, then
  // 2.
  o.drives.insert(o.drives.end(), device_options.begin(), device_options.end());
  o.simulate = simulate->count() > 0;
  o.command = GivenSubcommand(sub, o);
  return line;
}

// Returns the message for the first conflict found, or an empty string when the options go
// together. It expects options from a successful ParseCommandLine, as it relies on `command` and
// on the joined drive list.
std::string RefusedOptions(const Options& o) {
  const bool has_drives = !o.drives.empty();
#if defined(ORVANE_CLI_EXPORTER)
  if (o.command != Subcommand::kServe)
    return "orvane-exporter only serves; orvane runs the other commands";
#endif
  switch (o.command) {
    case Subcommand::kPage:
      // The subcommand's own drive is in o.page_drive, so o.drives holds only those meant for the
      // report: "orvane 0 page 1 identify" leaves 0 there and is refused, as is a -d anywhere.
      if (o.all || o.scan || o.json || o.prometheus || has_drives)
        return "page takes none of --all, --scan, --json, --prometheus or a drive before it";
      // Descriptor 1 is standard output. It matters only without -o, as the bytes go to the file
      // otherwise.
      if (o.raw && o.output.empty() && IsTerminal(1))
        return "page --raw writes binary: give -o FILE or a pipe, not a terminal";
      return {};
    case Subcommand::kHistory:
      if (o.all || o.scan || o.prometheus || has_drives || o.no_history)
        return "history takes none of --all, --scan, --prometheus, --no-history or a drive "
               "before it";
      return {};
    case Subcommand::kServe:
      // orvane-exporter comes here for --scan and --json as well, because GivenSubcommand gives it
      // kServe whenever no other subcommand was named.
      if (o.all || o.scan || o.json || o.prometheus || has_drives || !o.output.empty())
        return "serve reports every drive and takes none of --all, --scan, --json, --prometheus, "
               "-o or a drive";
      return {};
    case Subcommand::kAttributes:
      if (o.all || o.scan || o.prometheus || has_drives)
        return "attributes takes none of --all, --scan, --prometheus or a drive before it";
      return {};
    case Subcommand::kScan:
      // --json is let through: only --all, --prometheus and drives conflict with a scan.
      if (o.all || o.prometheus)
        return "--scan lists every drive: --all and --prometheus do nothing with it";
      if (has_drives) return "--scan lists every drive; give no drive with it";
      return {};
    case Subcommand::kReport:
      if (o.json && o.prometheus) return "--json and --prometheus exclude each other";
      if (o.all && has_drives) return "--all and a drive exclude each other";
      return {};
  }
  // Reached only if `command` holds none of the values above. Without a default case, the compiler
  // can warn when a new subcommand is not handled here.
  return {};
}

}  // namespace orvane::cli
