// orvane: the command-line host of the Orvane library. It loads the library
// at run time and reports, for each drive, what the exports give: as text,
// JSON or Prometheus metrics, on real drives or on virtual ones.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/exports.h"
#include "cli/render.h"
#include "cli/report.h"
#include "cli/system.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane::cli;

// Exit status, documented in README.md.
constexpr int kExitGood = 0;
constexpr int kExitNotGood = 1;    // a drive is warning or bad, or its verdict failed
constexpr int kExitNoDrive = 2;    // no drive found
constexpr int kExitNoLibrary = 3;  // the library cannot be loaded or lacks an export
constexpr int kExitFailed = 4;     // a page could not be read, the output not written
constexpr int kExitUsage = 64;

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "orvane: %s\n", message.c_str());
  return status;
}

struct Options {
  bool all = false;
  bool json = false;
  bool prometheus = false;
  bool simulate = false;
  std::string simulate_dir;
  std::string output;
  // orvane page N identify|smart|log ADDR PAGE
  bool page = false;
  int page_drive = 0;
  std::string page_kind;
  std::vector<std::string> page_args;
  bool raw = false;
};

// Where to find the library: $ORVANE_LIBRARY_DIR, else beside the
// executable, else the system's search path.
std::string LibraryPath(const std::string& name) {
  if (const char* dir = std::getenv("ORVANE_LIBRARY_DIR"); dir != nullptr && *dir != '\0') {
    return (fs::path(dir) / name).string();
  }
  const std::string exe_dir = ExecutableDirectory();
  if (!exe_dir.empty()) {
    std::error_code ec;
    const fs::path beside = fs::path(exe_dir) / name;
    if (fs::exists(beside, ec)) return beside.string();
  }
  return name;
}

// The example drives: built beside the executable (build/examples/drives).
std::string ExampleDrives() {
  const std::string exe_dir = ExecutableDirectory();
  return exe_dir.empty() ? std::string() : (fs::path(exe_dir) / "examples" / "drives").string();
}

bool Emit(const Options& options, const std::string& data) {
  if (options.output.empty()) {
    std::fwrite(data.data(), 1, data.size(), stdout);
    return std::fflush(stdout) == 0;
  }
  std::string error;
  if (!WriteFileAtomically(options.output, data, &error)) {
    Fail(kExitFailed, "cannot write " + error);
    return false;
  }
  return true;
}

std::string HexDump(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  for (std::size_t row = 0; row < size; row += 16) {
    std::string hex, text;
    for (std::size_t i = row; i < row + 16 && i < size; ++i) {
      hex += fmt::format("{:02x} ", bytes[i]);
      if (i == row + 7) hex += ' ';
      text += (bytes[i] >= 0x20 && bytes[i] < 0x7f) ? static_cast<char>(bytes[i]) : '.';
    }
    out += fmt::format("{:03x}  {:<49} |{}|\n", row, hex, text);
  }
  return out;
}

std::optional<int> ParseNumber(const std::string& text) {
  try {
    std::size_t used = 0;
    const int value = std::stoi(text, &used, 0);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

int RunPage(const Options& options, const Library& library) {
  const CoreExports core(library);
  std::array<std::uint8_t, 512> page{};
  const std::string library_name = fs::path(library.path()).filename().string();
  auto missing = [&](const char* name) {
    return Fail(kExitNoLibrary, fmt::format("{} does not export {}", library_name, name));
  };
  bool read = false;
  std::string what;
  if (options.page_kind == "identify" && options.page_args.empty()) {
    if (core.identify_page == nullptr) return missing("GetDeviceIDTable");
    read = core.identify_page(options.page_drive, page.data()) != 0;
    what = "IDENTIFY DEVICE";
  } else if (options.page_kind == "smart" && options.page_args.empty()) {
    if (core.smart_page == nullptr) return missing("GetDeviceSMART");
    read = core.smart_page(options.page_drive, page.data()) != 0;
    what = "SMART READ DATA";
  } else if (options.page_kind == "log" && options.page_args.size() == 2) {
    const auto address = ParseNumber(options.page_args[0]);
    const auto number = ParseNumber(options.page_args[1]);
    if (!address || !number || *address < 0 || *address > 0xFF || *number < 0 || *number > 0xFF) {
      return Fail(kExitUsage,
                  "page N log ADDR PAGE: ADDR and PAGE are numbers 0 to 255 (0x.. for hex)");
    }
    if (core.log_page == nullptr) return missing("GetDeviceVantrel");
    read = core.log_page(options.page_drive, *address, *number, page.data()) != 0;
    what = fmt::format("READ LOG EXT of log 0x{:02X} page {}", *address, *number);
  } else {
    return Fail(kExitUsage, "usage: orvane page N identify|smart, or orvane page N log ADDR PAGE");
  }
  if (!read) return Fail(kExitFailed, fmt::format("drive {}: {} failed", options.page_drive, what));
  const std::string data =
      options.raw ? std::string(page.begin(), page.end()) : HexDump(page.data(), page.size());
  return Emit(options, data) ? kExitGood : kExitFailed;
}

int RunReport(const Options& options, const Library& library, const std::string& drives_dir) {
  const CoreExports core(library);
  Report report;
  report.library = library.path();
  report.simulated = options.simulate;
  report.drives_directory = drives_dir;
  report.all = options.all;
  for (const DriveListing& listed : ListDrives(core, options.all)) {
    report.drives.push_back(ReadDrive(library, core, listed.device, listed.supported));
  }

  const std::string data = options.json         ? RenderJson(report)
                           : options.prometheus ? RenderPrometheus(report)
                                                : RenderText(report);
  if (!Emit(options, data)) return kExitFailed;

  if (report.drives.empty()) {
    if (core.total_device == nullptr && core.identify_page == nullptr) {
      return Fail(kExitNoLibrary,
                  "the library exports neither GetTotalDevice nor GetDeviceIDTable");
    }
    if (options.simulate) {
      return Fail(kExitNoDrive, options.all ? "no drive found in " + drives_dir
                                            : "no supported drive found in " + drives_dir +
                                                  "; orvane --all lists every drive");
    }
    return Fail(kExitNoDrive, options.all
                                  ? "no drive answers IDENTIFY DEVICE; try orvane --simulate "
                                    "for the example drives"
                                  : "no supported drive found; orvane --all lists every drive, "
                                    "orvane --simulate reports on the example drives");
  }
  for (const DriveReport& drive : report.drives) {
    const auto verdict = drive.verdict();
    if (verdict && *verdict != 0) return kExitNotGood;
  }
  return kExitGood;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"orvane: identity, SMART counters and health of SSDs, through the Orvane library.",
               "orvane"};
  app.fallthrough();
  app.allow_windows_style_options(false);  // DIR may be /path on every platform
  app.add_flag("--all", options.all, "every drive 0 to 9 that answers IDENTIFY, supported or not");
  auto* json = app.add_flag("--json", options.json, "the report as one JSON document");
  auto* prom = app.add_flag("--prometheus", options.prometheus,
                            "the report as Prometheus metrics (textfile collector)");
  json->excludes(prom);
  auto* simulate = app.add_option("--simulate", options.simulate_dir,
                                  "virtual drives from DIR (default: the example drives)")
                       ->expected(0, 1)
                       ->type_name("[DIR]");
  app.add_option("--output,-o", options.output,
                 "write to FILE atomically instead of standard output")
      ->type_name("FILE");
  auto* page = app.add_subcommand("page", "a raw page of drive N as a hex dump");
  page->add_option("N", options.page_drive, "drive index")->required();
  page->add_option("kind", options.page_kind, "identify, smart, or log ADDR PAGE")->required();
  page->add_option("args", options.page_args, "ADDR PAGE of a log page");
  page->add_flag("--raw", options.raw, "write the 512 bytes as they are");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  options.simulate = simulate->count() > 0;
  options.page = page->parsed();

  std::string drives_dir;
  if (options.simulate) {
    drives_dir = options.simulate_dir.empty() ? ExampleDrives() : options.simulate_dir;
    std::error_code ec;
    if (drives_dir.empty() || !fs::is_directory(drives_dir, ec)) {
      return Fail(kExitNoDrive,
                  "no virtual drive directory " + drives_dir +
                      (options.simulate_dir.empty() ? " (build the examples first)" : ""));
    }
    drives_dir = fs::absolute(drives_dir, ec).lexically_normal().string();
    // libOrvaneSim.so reads its drives from here; it must be set before the
    // library is loaded.
    SetEnvironment("ORVANE_SIM_DRIVES", drives_dir);
  }

  const std::string name = LibraryFileName(options.simulate);
  std::string error;
  const auto library = Library::Open(LibraryPath(name), &error);
  if (library == nullptr) return Fail(kExitNoLibrary, "cannot load " + name + ": " + error);

  return options.page ? RunPage(options, *library) : RunReport(options, *library, drives_dir);
}
