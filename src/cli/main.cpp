// orvane: the command-line host of the Orvane library. The library's engine
// and its backends are built in: it reports, for each drive, the figures of
// the report engine (the exports' own functions, each page read once): as
// text, JSON or Prometheus metrics, on real drives or on virtual ones.
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/attributes.h"
#include "cli/exporter_figures.h"
#include "cli/history.h"
#include "cli/options.h"
#include "cli/render.h"
#include "cli/report.h"
#include "cli/system.h"
#include "report/nvme_report.h"
#if defined(ORVANE_CLI_EXPORTER)
#include "serve/privsep.h"
#include "serve/tls.h"
#include "serve/web_config.h"
#elif !defined(_WIN32)
#include "cli/exporter_alias.h"
#endif
#include "cli/text.h"
#include "platform/backends.h"
#include "platform/profile_document.h"
#include "report/raw_pages.h"
#include "report/report.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane::cli;
using orvane::report::RawPage;
using orvane::report::ReadRawPage;

// Exit status: a bitmask, each bit one kind of trouble (README.md and
// --help list them).
constexpr int kExitUsage = 1;        // the command line is wrong
constexpr int kExitDriveFailed = 2;  // a drive could not be opened or read
constexpr int kExitWarning = 4;      // a drive's health is warning
constexpr int kExitBad = 8;          // a drive's health is bad
constexpr int kExitNoDrive = 16;     // no drive to report
// 32 is never set: orvane carries the library's engine and backends, so no
// library can fail to load (nor is the bit listed).
constexpr int kExitOutput = 64;  // the output could not be written
// The history file could not be read or written, or its folder is refused:
// the history figures are absent.
constexpr int kExitHistory = 128;

// What the state file's own layer said (it says each refusal once per
// process), taken here instead of standard error: orvane says each itself,
// with what to do, and so in the JSON document's messages too.
// (The layer calls it on the thread that reads the history: the report's,
// or the exporter's refresh.)
std::vector<std::string> state_file_notices;
void TakeStateFileNotice(const std::string& line) { state_file_notices.push_back(line); }

// What one run of orvane learns and says: the report, its messages and the
// exit status.
class Run {
 public:
  Report report;

  // One line on standard error, kept for the JSON document's messages.
  void Error(int bit, const std::string& text) {
    report.exit_status |= bit;
    report.messages.push_back(text);
    (void)std::fprintf(stderr, "orvane: %s\n", SafeSystemText(text).c_str());
  }
  int status() const { return report.exit_status; }

  // The history file's trouble (`failure`, as HistoryFailure gives it),
  // said once per run, and what the file's layer said besides.
  void HistoryTrouble(const std::string& failure) {
    if (!failure.empty() && failure != history_said) {
      history_said = failure;
      Error(kExitHistory, failure + "; the history figures are absent until it is mended (" +
                              "--state-dir names another folder)");
    }
    SayStateFileNotices();
  }
  void SayStateFileNotices() {
    std::vector<std::string> notices;
    notices.swap(state_file_notices);
    for (const std::string& notice : notices) {
      bool said = false;
      for (const std::string& message : report.messages) {
        said = said || message.find(notice) != std::string::npos;
      }
      if (!said) Error(kExitHistory, notice);
    }
  }

  std::string history_said;  // the history's trouble said last
};

// The example drives: built beside the executable (build/examples/drives),
// or installed (bin/../share/orvane/examples/drives).
std::string ExampleDrives() {
  const std::string exe_dir = ExecutableDirectory();
  if (exe_dir.empty()) return {};
  const fs::path beside = Utf8Path(exe_dir) / "examples" / "drives";
  std::error_code ec;
  if (fs::is_directory(beside, ec)) return beside.string();
  return (Utf8Path(exe_dir) / ORVANE_CLI_INSTALLED_EXAMPLES).lexically_normal().string();
}

bool Emit(Run& run, const Options& options, const std::string& data) {
  if (options.output.empty()) {
    errno = 0;
    if (WriteStandardOutput(data)) return true;
    const int error = errno;
    run.Error(kExitOutput, "cannot write standard output: " +
                               (error != 0 ? ErrorText(error) : std::string("write failed")));
    return false;
  }
  std::string error;
  if (!WriteFileAtomically(options.output, data, &error)) {
    run.Error(kExitOutput, "cannot write " + error);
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

// A decimal or 0x hexadecimal number, all of `text`, of at most 10
// digits (a leading 0 does not make it octal).
std::optional<long long> ParseNumber(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) return std::nullopt;
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
  if (digits.size() - first > 10) return std::nullopt;
  return std::stoll(digits.substr(first), nullptr, hex ? 16 : 10);
}

// A drive as the user named it: an index, or a name the system knows.
std::optional<std::int32_t> ParseDrive(orvane::platform::Platform& platform,
                                       const std::string& text) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    const auto n = ParseNumber(text);
    if (n && *n <= 0x7FFFFFFF) return static_cast<std::int32_t>(*n);
    return std::nullopt;
  }
  return platform.DriveOfName(text);
}

struct Context {
  orvane::platform::Platform* platform = nullptr;  // the drives: the machine's or virtual
  std::string drives_dir;                          // when simulated
  bool simulated = false;

  std::string PathOf(std::int32_t d) const { return platform->DriveName(d); }
  // The drives the system knows of: the system's disks, or the virtual
  // drive directory's drive folders.
  std::optional<std::vector<std::int32_t>> Present() const { return platform->ListDrives(); }
  StateDirectory* state = nullptr;  // null: --no-history

  // The serial number the system has of the drive (for a virtual drive, the
  // text of the file system-serial in its folder).
  std::string SystemSerial(std::int32_t d) const { return platform->SystemSerial(d); }

  ReadOptions Read(bool attributes) const {
    ReadOptions options;
    options.attributes = attributes;
    options.history = state != nullptr;
    if (!simulated) {
      options.why_failed = [p = platform](std::int32_t d) { return p->WhyDriveFails(d); };
      options.smart_hint = LibraryDebugHint();
    }
    return options;
  }
};

// The usage error of a name that is no drive.
std::string NotADrive(const std::string& text) {
  return "not a drive: " + text + " (give an index or a path like " + DrivePathExample() + ")";
}

// The drive a subcommand names.
std::optional<DriveListing> NamedDrive(Run& run, const Context& context, const std::string& text) {
  const auto d = ParseDrive(*context.platform, text);
  if (!d) {
    run.Error(kExitUsage, NotADrive(text));
    return std::nullopt;
  }
  return DriveListing{*d, std::nullopt, context.PathOf(*d)};
}

// What to say when `what` failed on a drive: that there is no such drive,
// or what failed and why, as far as the system can tell.
std::string DriveFailure(const Context& context, const DriveListing& drive,
                         const std::string& what) {
  const auto present = context.Present();
  if (present && std::find(present->begin(), present->end(), drive.device) == present->end()) {
    return drive.path + ": no such drive";
  }
  std::string text = drive.path + ": " + what + " failed";
  if (!context.simulated) {
    const std::string why = context.platform->WhyDriveFails(drive.device);
    if (!why.empty()) text += ": " + why;
  }
  return text;
}

int RunPage(Run& run, const Options& options, const Context& context) {
  orvane::platform::Platform& platform = *context.platform;
  const auto drive = NamedDrive(run, context, options.page_drive);
  if (!drive) return run.status();
  std::array<std::uint8_t, 512> page{};
  bool read = false;
  std::string what;
  if (options.page_kind == "identify" && options.page_args.empty()) {
    read = ReadRawPage(platform, drive->device, RawPage::kIdentify, 0, 0, page.data());
    what = "IDENTIFY DEVICE";
  } else if (options.page_kind == "smart" && options.page_args.empty()) {
    read = ReadRawPage(platform, drive->device, RawPage::kSmart, 0, 0, page.data());
    what = "SMART READ DATA";
  } else if (options.page_kind == "log" && options.page_args.size() == 2) {
    const auto address = ParseNumber(options.page_args[0]);
    const auto number = ParseNumber(options.page_args[1]);
    if (!address || !number || *address > 0xFF || *number > 0xFF) {
      run.Error(kExitUsage,
                "page DRIVE log ADDR PAGE: ADDR and PAGE are numbers 0 to 255 (0x.. for hex)");
      return run.status();
    }
    read = ReadRawPage(platform, drive->device, RawPage::kLog, static_cast<std::uint8_t>(*address),
                       static_cast<std::uint8_t>(*number), page.data());
    what = fmt::format("READ LOG EXT of log 0x{:02X} page {}", *address, *number);
  } else {
    run.Error(kExitUsage,
              "usage: orvane page DRIVE identify|smart, or orvane page DRIVE log ADDR PAGE");
    return run.status();
  }
  if (!read) {
    run.Error(kExitDriveFailed, DriveFailure(context, *drive, what));
    return run.status();
  }
  const std::string data =
      options.raw ? std::string(page.begin(), page.end()) : HexDump(page.data(), page.size());
  if (options.raw && options.output.empty()) UseBinaryStandardOutput();
  Emit(run, options, data);
  return run.status();
}

// What failed of an NVMe drive; a failure the user can mend (a permission)
// says how.
std::string NvmeFailureWithHint(const orvane::platform::NvmeFailure& failure) {
  using Kind = orvane::platform::NvmeFailureKind;
  std::string text = orvane::report::NvmeFailureText(failure);
  if (failure.kind == Kind::kOpenFailed || failure.kind == Kind::kNotDelivered) {
    if (const std::string hint = NvmeAccessHint(static_cast<int>(failure.code)); !hint.empty())
      text += ": " + ErrorText(static_cast<int>(failure.code)) + "; " + hint;
  }
  return text;
}

// An NVMe drive's verdict counts as an ATA drive's; a page it could not
// give is a drive that failed.
void NoteNvmeVerdicts(Run& run) {
  for (const auto& drive : run.report.nvme_drives) {
    if (drive.identify_failure) {
      run.Error(kExitDriveFailed, drive.node + ": Identify Controller failed: " +
                                      NvmeFailureWithHint(*drive.identify_failure));
    }
    if (drive.health_failure) {
      run.Error(kExitDriveFailed,
                drive.node + ": health log failed: " + NvmeFailureWithHint(*drive.health_failure));
    }
    if (drive.verdict == orvane::nvme::Verdict::kWarning) run.report.exit_status |= kExitWarning;
    if (drive.verdict == orvane::nvme::Verdict::kBad) run.report.exit_status |= kExitBad;
  }
}

// The NVMe drives of the session (the report's, unless drives were named).
void ReadNvme(Run& run, orvane::report::Session& session, const ReadOptions& read, bool scan,
              std::optional<std::vector<std::uint32_t>> only = std::nullopt) {
  orvane::report::NvmeParts parts;
  parts.health = !scan;
  parts.history = !scan && read.history;
  parts.only = std::move(only);
  run.report.nvme_drives = orvane::report::ReadNvmeDrives(session, parts);
}

// The NVMe controller a user named: by its number (as --scan lists it),
// its node (/dev/nvme0, sim:9), or its disk's name or path (nvme0n1,
// /dev/nvme0n1, nvme0).
std::optional<std::uint32_t> NamedNvme(orvane::platform::Platform& platform,
                                       const std::string& text) {
  for (const orvane::platform::NvmeController& c : platform.ListNvmeControllers()) {
    const std::string device = orvane::report::NvmeDeviceName(c.number, c.namespaces);
    const std::size_t slash = c.node.find_last_of("/\\");
    const std::string node_name = slash == std::string::npos ? c.node : c.node.substr(slash + 1);
    for (const std::string& name :
         {std::to_string(c.number), c.node, node_name, device, "/dev/" + device}) {
      if (text == name) return c.number;
    }
  }
  return std::nullopt;
}

// A disk that is not an ATA device now, but whose serial number (as the
// system has it) has a section in the history file, answered before: it is
// a failure, not a disk without ATA.
void FailDrivesThatAnsweredBefore(std::vector<ReportedDrive>& drives, const Context& context,
                                  orvane::report::Session& session) {
  orvane::platform::Profile* history = session.history_profile();
  if (history == nullptr) return;
  std::vector<std::string> sections;
  for (ReportedDrive& drive : drives) {
    if (!drive.not_ata) continue;
    const std::string serial = context.SystemSerial(drive.device);
    if (serial.empty()) continue;
    if (sections.empty()) sections = history->SectionNames();
    const std::string wanted = orvane::report::StateSectionOf(serial);
    for (const std::string& section : sections) {
      if (!orvane::platform::SameProfileName(section, wanted)) continue;
      drive.not_ata = false;
      drive.error = "IDENTIFY DEVICE failed: the drive (serial number " +
                    orvane::text::PrintableText(serial) +
                    ", in the history file) rejects the ATA pass-through";
      break;
    }
  }
}

void NoteVerdicts(Run& run) {
  for (const ReportedDrive& drive : run.report.drives) {
    if (drive.not_ata) continue;  // no failure: the library has nothing to read of it
    if (!drive.error.empty()) run.Error(kExitDriveFailed, drive.path + ": " + drive.error);
    const auto verdict = drive.verdict();
    if (verdict == 1) run.report.exit_status |= kExitWarning;
    if (verdict == 2) run.report.exit_status |= kExitBad;
    if (verdict && *verdict != 0 && *verdict != 1 && *verdict != 2 && drive.error.empty()) {
      run.Error(kExitDriveFailed, drive.path + ": " + "health verdict " + VerdictName(*verdict));
    }
  }
  NoteNvmeVerdicts(run);
}

int RunAttributes(Run& run, const Options& options, const Context& context) {
  const auto drive = NamedDrive(run, context, options.attributes_drive);
  if (!drive) return run.status();
  ReportedDrive report;
  report.device = drive->device;
  report.path = drive->path;
  report.attributes = orvane::report::ReadAttributeTable(*context.platform, drive->device);
  if (!report.attributes) {
    const std::string failure = DriveFailure(context, *drive, "SMART READ DATA");
    report.error = failure.substr(drive->path.size() + 2);
    run.Error(kExitDriveFailed, failure);
  }
  if (options.json) {
    run.report.drives.push_back(report);
    Emit(run, options, RenderJson(run.report));
    return run.status();
  }
  if (report.attributes) {
    Emit(run, options,
         fmt::format("Drive {} ({}): SMART attributes\n", report.device,
                     SafeSystemText(report.path)) +
             AttributesText(*report.attributes));
  }
  return run.status();
}

// The rings of every drive in the history file, read from the file alone
// (through the profile layer, as the library reads it).
int RunHistory(Run& run, const Options& options, orvane::platform::Platform& platform,
               const std::string& state_dir) {
  const std::string file = StateDirectory(state_dir).file();
  std::error_code ec;
  // A file that cannot be looked at (a folder on the way that may not be
  // read) is the profile layer's to say.
  if (!fs::exists(Utf8Path(file), ec) && !ec) {
    run.Error(kExitNoDrive, "no history file " + file +
                                " (the report writes it; --state-dir names another directory)");
    if (options.json) Emit(run, options, RenderHistoryJson(run.report, file, {}));
    return run.status();
  }
  std::vector<orvane::history::DriveRings> drives;
  {
    const StateFileName name(state_dir);
    const auto profile = platform.OpenProfile(name.name().c_str());
    drives = orvane::history::ReadRings(*profile, options.history_days);
    profile->Commit();
    if (const std::string why = profile->ReadFailure(); !why.empty()) {
      run.HistoryTrouble(orvane::report::HistoryTransaction::kUnreadable + why);
    }
    run.SayStateFileNotices();
  }
  if (drives.empty() && (run.status() & kExitHistory) == 0) {
    run.Error(kExitNoDrive, "no drive history in " + file);
  }
  Emit(
      run, options,
      options.json ? RenderHistoryJson(run.report, file, drives) : RenderHistoryText(file, drives));
  return run.status();
}

// The session of one report: the history file's path when the history is
// kept and its directory can be made, else why not in *error.
// The name the profile layer takes is held in *name for the session's life.
orvane::report::SessionOptions SessionOf(const Context& context, std::optional<StateFileName>* name,
                                         std::string* error) {
  orvane::report::SessionOptions session;
  if (context.state != nullptr && context.state->Prepare(error)) {
    session.state_file = name->emplace(context.state->path()).name();
  }
  return session;
}

// The history figures of every drive read, absent for `why`.
void ForgetHistoryFigures(Report& report, const std::string& why) {
  for (ReportedDrive& drive : report.drives)
    orvane::report::ForgetHistoryFigures(drive.figures, why);
  for (orvane::report::NvmeDriveReport& drive : report.nvme_drives) {
    drive.history.reset();
    orvane::report::ForgetHistoryFigures(drive.figures, why);
  }
}

// Ends the session's history (its one write) and says what kept it: the
// state directory refused or not made, the file unreadable, not written.
// Figures read before a write failed are absent too: the next run would
// start from the same history again.
void NoteHistory(Run& run, orvane::report::Session& session, const ReadOptions& read,
                 bool scan = false) {
  const bool written = session.Finish();
  if (!read.history) return;
  if (scan) {  // no history figure: only what reading the file for drives met
    run.HistoryTrouble(session.HistoryFailure());
    return;
  }
  if (!read.history_error.empty()) {
    run.report.history_failure = read.history_error;
    run.HistoryTrouble(read.history_error);
    return;
  }
  std::string failure = session.HistoryFailure();
  if (!written && failure.empty()) {
    failure = orvane::report::HistoryTransaction::kNotWritten + std::string("not replaced");
  }
  if (!failure.empty()) ForgetHistoryFigures(run.report, failure);
  run.report.history_failure = failure;
  run.HistoryTrouble(failure);
}

// The path each drive of the history file answers at now, kept in its
// section (kLastPathKey) within the refresh's one write, so that a drive
// gone before a restart keeps its device label. A drive without a section
// gets none for it.
void KeepLastPaths(orvane::report::Session& session, const Report& report) {
  orvane::platform::Profile* profile = session.history_profile();
  if (profile == nullptr) return;
  std::unordered_set<std::string> sections;
  for (const std::string& name : profile->SectionNames()) {
    sections.insert(orvane::platform::FoldedProfileName(name));
  }
  // By the section the file names after the serial number's bytes (not
  // after the escaped text the report shows).
  const auto keep = [&](const std::string& section, const std::string& path) {
    if (section.empty() || path.empty()) return;
    if (sections.count(orvane::platform::FoldedProfileName(section)) == 0) return;
    std::array<char, 4096> kept{};
    profile->ReadText(section.c_str(), kLastPathKey, "", kept.data(),
                      static_cast<std::uint32_t>(kept.size()));
    if (path != kept.data()) profile->WriteText(section.c_str(), kLastPathKey, path.c_str());
  };
  for (const ReportedDrive& drive : report.drives) {
    if (!drive.gone && !drive.not_ata) {
      keep(drive.section, drive.path);
    }
  }
  for (const auto& drive : report.nvme_drives) {
    if (drive.identity) keep(orvane::report::StateSectionOf(drive.identity->serial), drive.device);
  }
}

// The drives of the history file, each with the path it last answered at.
void RememberHistoryDrives(DriveWatch& watch, orvane::platform::Profile& profile) {
  for (const std::string& section : profile.SectionNames()) {
    std::array<char, 4096> path{};
    profile.ReadText(section.c_str(), kLastPathKey, "", path.data(),
                     static_cast<std::uint32_t>(path.size()));
    watch.Remember(section, path.data());
  }
}

int RunReport(Run& run, const Options& options, const Context& context) {
  const bool scan = options.command == Subcommand::kScan;
  Selection selection = options.all || scan ? Selection::kAll : Selection::kSupported;
  std::vector<std::int32_t> named;
  std::vector<std::string> named_texts;
  std::vector<std::uint32_t> named_nvme;
  const auto present_ata = context.Present();
  for (const std::string& text : options.drives) {
    selection = Selection::kNamed;
    const auto d = ParseDrive(*context.platform, text);
    // An NVMe drive is named as an ATA drive is; an ATA drive present at
    // the same index comes first.
    const bool ata = d && (!present_ata || std::find(present_ata->begin(), present_ata->end(),
                                                     *d) != present_ata->end());
    if (!ata) {
      if (const auto controller = NamedNvme(*context.platform, text)) {
        named_nvme.push_back(*controller);
        continue;
      }
    }
    if (!d) {
      run.Error(kExitUsage, NotADrive(text));
      return run.status();
    }
    named.push_back(*d);
    named_texts.push_back(text);
  }
  ReadOptions read = context.Read(options.json && !scan);
  if (scan) read.only = {"model", "serial"};
  std::optional<StateFileName> state_name;
  orvane::report::SessionOptions session_options =
      SessionOf(context, &state_name, &read.history_error);
  session_options.present_drives = present_ata;  // the system is not asked twice
  orvane::report::Session session(*context.platform, std::move(session_options));
  // A named drive the system does not list: said once, by the name the
  // user gave it.
  bool missing = false;
  if (const auto& present = session.PresentDrives(); present && selection == Selection::kNamed) {
    std::vector<std::int32_t> listed;
    for (std::size_t i = 0; i < named.size(); ++i) {
      if (std::find(present->begin(), present->end(), named[i]) != present->end()) {
        listed.push_back(named[i]);
        continue;
      }
      const std::string path = context.PathOf(named[i]);
      missing = true;
      run.Error(kExitDriveFailed, named_texts[i] + ": no such drive" +
                                      (path == named_texts[i] ? std::string() : " (" + path + ")"));
    }
    // Not one named drive is present: the errors say all there is to say.
    if (listed.empty() && named_nvme.empty() && !options.json && !options.prometheus)
      return run.status();
    named = listed;
  }
  const DriveSelection list = ListDrives(session, selection, named, session.PresentDrives(),
                                         [&](std::int32_t d) { return context.PathOf(d); });
  for (const std::string& error : list.errors) run.Error(kExitDriveFailed, error);
  std::vector<ReportedDrive> drives;
  for (const DriveListing& listed : list.drives) {
    drives.push_back(ReportDrive(session, listed, read));
    if (scan) drives.back().bus = context.platform->DriveBus(listed.device);
  }
  FailDrivesThatAnsweredBefore(drives, context, session);
  for (ReportedDrive& drive : drives) {
    // A disk that is not an ATA device is listed by --scan, --all and by
    // name only.
    if (drive.not_ata && selection == Selection::kSupported) continue;
    run.report.drives.push_back(std::move(drive));
  }
  if (selection != Selection::kNamed) {
    ReadNvme(run, session, read, scan);
  } else if (!named_nvme.empty()) {
    ReadNvme(run, session, read, scan, named_nvme);
  }
  // The metrics of every drive keep each drive's path in its section, as
  // the exporter does, so that one gone later keeps its device label.
  const bool metrics_of_all = options.prometheus && selection == Selection::kAll;
  if (metrics_of_all) KeepLastPaths(session, run.report);
  NoteHistory(run, session, read, scan);
  NoteVerdicts(run);

  if (run.report.drives.empty() && run.report.nvme_drives.empty() && list.errors.empty() &&
      !missing) {
    if (context.simulated) {
      run.Error(kExitNoDrive, selection == Selection::kAll
                                  ? "no drive found in " + context.drives_dir
                                  : "no supported drive found in " + context.drives_dir +
                                        "; orvane --all lists every drive");
    } else {
      run.Error(kExitNoDrive, selection == Selection::kAll
                                  ? "no drive found; try orvane --simulate for the example drives"
                                  : "no supported drive found; orvane --all lists every drive, "
                                    "orvane --simulate reports on the example drives");
    }
  }

  // The metrics list each drive's up state as the exporter's do; of every
  // drive (--all), also those of the history file the system no longer
  // lists, gone (orvane_drive_up 0 with their serial and last path), so
  // that a drive that vanishes between two runs still alerts, by the same
  // labels.
  if (metrics_of_all) {
    DriveWatch watch;
    if (orvane::platform::Profile* profile = session.history_profile()) {
      RememberHistoryDrives(watch, *profile);
    }
    watch.Update(run.report, [](const std::string&) {});
  }

  std::string data;
  if (scan) {
    data = options.json ? RenderScanJson(run.report) : RenderScanText(run.report);
  } else {
    data = options.json         ? RenderJson(run.report)
           : options.prometheus ? RenderPrometheus(run.report) + RenderDriveUp(run.report)
                                : RenderText(run.report);
  }
  Emit(run, options, data);
  return run.status();
}

// orvane serve: the report of every present drive (orvane --all: a fleet
// sees each drive, and orvane_device_supported says which the library
// supports), read again at every refresh by the exporter's own thread.
#if defined(ORVANE_CLI_EXPORTER) || defined(_WIN32)
int RunServe(Run& run, const Options& options, const Context& context) {
  const auto listen = orvane::serve::ParseListenAddress(options.listen);
  if (!listen) {
    run.Error(kExitUsage, "--listen " + options.listen +
                              ": give ADDR:PORT, [IPV6]:PORT or :PORT, the port 0 (any) to 65535");
    return run.status();
  }
  orvane::serve::ServeOptions serve;
  serve.listen = *listen;
  serve.interval_seconds = options.interval;
  if (!options.web_config_file.empty()) {
#if defined(ORVANE_CLI_EXPORTER)
    // Read, and its key and certificates loaded, before the serving side
    // confines itself: it opens no file.
    std::string error, warning;
    orvane::serve::WebConfig config;
    auto security = std::make_shared<orvane::serve::WebSecurity>();
    const bool loaded = orvane::serve::InitTls(&error) &&
                        orvane::serve::LoadWebConfig(options.web_config_file, &config, &error);
    if (loaded && config.tls) {
      security->tls = orvane::serve::TlsContext::Make(config, &error, &warning);
      if (!security->tls) error = "web config " + options.web_config_file + ": " + error;
    }
    orvane::serve::Cleanse(&config.key_pem);  // the context holds the key now
    if (!loaded || (config.tls && !security->tls)) {
      run.Error(kExitUsage, error);
      return run.status();
    }
    if (!warning.empty()) {
      (void)std::fprintf(stderr, "orvane: warning: %s\n", SafeSystemText(warning).c_str());
    }
    if (!config.tls && !config.users.empty()) {
      (void)std::fprintf(stderr,
                         "orvane: warning: basic authentication without tls_server_config: the "
                         "passwords cross the network in the clear\n");
    }
    security->users = std::move(config.users);
    serve.security = std::move(security);
#else
    run.Error(kExitUsage, "--web.config.file: this build serves plain HTTP only");
    return run.status();
#endif
  }
  DriveWatch watch;
  bool watch_seeded = false;
  std::string history_said;  // the history's trouble last logged
  const std::function<Refresh()> refresh_drives = [&] {
    Refresh refresh;
    Run pass;
    pass.report = run.report;
    ReadOptions read = context.Read(false);
    std::optional<StateFileName> state_name;
    orvane::report::Session session(*context.platform,
                                    SessionOf(context, &state_name, &read.history_error));
    const DriveSelection list = ListDrives(session, Selection::kAll, {}, session.PresentDrives(),
                                           [&](std::int32_t d) { return context.PathOf(d); });
    for (const DriveListing& listed : list.drives) {
      pass.report.drives.push_back(ReportDrive(session, listed, read));
    }
    FailDrivesThatAnsweredBefore(pass.report.drives, context, session);
    ReadNvme(pass, session, read, false);
    KeepLastPaths(session, pass.report);
    // The history's trouble is logged when it changes, as drives are.
    pass.history_said = history_said;
    NoteHistory(pass, session, read);
    if (pass.report.history_failure && pass.report.history_failure->empty() &&
        !history_said.empty()) {
      (void)std::fprintf(stderr, "orvane: the history file is read and written again\n");
      pass.history_said.clear();
    }
    history_said = pass.history_said;
    (void)std::fflush(stderr);
    // Every drive seen since the start and every drive of the history file,
    // the gone ones too; each change of state logged once.
    if (!watch_seeded) {
      watch_seeded = true;
      if (orvane::platform::Profile* profile = session.history_profile()) {
        RememberHistoryDrives(watch, *profile);
      }
    }
    watch.Update(pass.report, [](const std::string& line) {
      (void)std::fprintf(stderr, "orvane: %s\n", SafeSystemText(line).c_str());
      (void)std::fflush(stderr);
    });
    refresh.report = std::move(pass.report);
    // The seven-day rings, as the reading just left the history file: from
    // the report's own profile of it, read once.
    if (context.state != nullptr) {
      refresh.rings_known = true;
      if (orvane::platform::Profile* profile = session.history_profile()) {
        refresh.rings = orvane::history::ReadRings(*profile, 7);
      }
    }
    return refresh;
  };
  serve.render = [&] { return RenderRefresh(refresh_drives, options.interval); };
#if defined(ORVANE_CLI_EXPORTER)
  // The drives read by a child process that speaks no network.
  if (orvane::serve::ServeSeparated(serve) != 0) run.report.exit_status |= kExitUsage;
#else
  if (orvane::serve::Serve(serve) != 0) run.report.exit_status |= kExitUsage;
#endif
  return run.report.exit_status;
}
#endif

// orvane serve: orvane-exporter, the one program that links the HTTP
// server, run with orvane's arguments in orvane's place.
#if !defined(ORVANE_CLI_EXPORTER) && !defined(_WIN32)
int RunExporter(Run& run, int argc, char** argv) {
  std::string why;
  RunExporterProgram(argc, argv, &why);
  run.Error(kExitUsage, why);
  return run.status();
}
#endif

// The state directory --state-dir names, else the default one (empty when
// there is none).
std::string StateDirectoryOf(const Options& options) {
  return options.state_dir.empty() ? DefaultStateDirectory() : options.state_dir;
}

// orvane history: the state directory's history file, no drive asked.
int RunHistoryOfStateDirectory(Run& run, const Options& options) {
  const std::string state_dir = StateDirectoryOf(options);
  if (state_dir.empty()) {
    run.Error(kExitUsage, "no state directory: set HOME or XDG_STATE_HOME, or give --state-dir");
    return run.status();
  }
  return RunHistory(run, options, *orvane::platform::NewMachinePlatform(), state_dir);
}

// The history file of a report or of serve. Without HOME, XDG_STATE_HOME or
// --state-dir the history figures are left out, as with --no-history.
std::optional<StateDirectory> HistoryState(const Options& options) {
  const bool keeps_history =
      options.command == Subcommand::kReport || options.command == Subcommand::kServe;
  const std::string state_dir = StateDirectoryOf(options);
  if (options.no_history || !keeps_history || state_dir.empty()) return std::nullopt;
  std::error_code ec;
  return StateDirectory(fs::absolute(Utf8Path(state_dir), ec).lexically_normal().string());
}

// The virtual drive directory of --simulate, absolute; empty when there is
// none, which is said (and in the JSON document with --json).
std::string VirtualDriveDirectory(Run& run, const Options& options) {
  const std::string dir = options.simulate_dir.empty() ? ExampleDrives() : options.simulate_dir;
  std::error_code ec;
  if (!dir.empty() && fs::is_directory(Utf8Path(dir), ec)) {
    return fs::absolute(Utf8Path(dir), ec).lexically_normal().string();
  }
  std::string hint;
  if (options.simulate_dir.empty()) {
    hint = " (build the examples first)";
  } else if (ParseDrive(*orvane::platform::NewMachinePlatform(), options.simulate_dir)) {
    hint =
        " (--simulate takes the word after it as DIR: name drives before it, or write "
        "--simulate=DIR)";
  }
  run.Error(kExitNoDrive, "no virtual drive directory " + dir + hint);
  if (options.json) Emit(run, options, RenderJson(run.report));
  return {};
}

// The drives: virtual ones from the directory, as the simulated library
// reads them, or the machine's through its backend.
std::unique_ptr<orvane::platform::Platform> OpenDrives(const Options& options,
                                                       const std::string& drives_dir) {
  if (!options.simulate) return orvane::platform::NewMachinePlatform();
  orvane::platform::SimulatedDrives drives;
  drives.directory = drives_dir;
  drives.command_log = orvane::cli::EnvironmentVariable("ORVANE_SIM_LOG");
  drives.echo_debug = true;
  return orvane::platform::NewSimulatedPlatform(drives);
}

int SayVersion(Run& run, const Options& options) {
  Emit(run, options,
       fmt::format("{} {}\nlibrary {} {}\n", kProgram, ORVANE_CLI_VERSION, run.report.library,
                   run.report.library_version));
  return run.status();
}

// The subcommands that read drives, or --version in their place.
int RunOnDrives(Run& run, const Options& options) {
  Context context;
  context.simulated = options.simulate;
  std::optional<StateDirectory> state = HistoryState(options);
  if (state) context.state = &*state;
  if (options.simulate) {
    context.drives_dir = VirtualDriveDirectory(run, options);
    if (context.drives_dir.empty()) return run.status();
  }
  run.report.simulated = options.simulate;
  run.report.drives_directory = context.drives_dir;
  run.report.all = options.all || options.scan;
  const std::unique_ptr<orvane::platform::Platform> platform =
      OpenDrives(options, context.drives_dir);
  context.platform = platform.get();
  // The library orvane carries, by the name of its file.
  run.report.library = LibraryFileName(options.simulate);
  run.report.library_version = ORVANE_CLI_VERSION;
  if (options.version) return SayVersion(run, options);
  switch (options.command) {
    case Subcommand::kPage:
      return RunPage(run, options, context);
    case Subcommand::kAttributes:
      return RunAttributes(run, options, context);
    case Subcommand::kServe:
#if defined(ORVANE_CLI_EXPORTER) || defined(_WIN32)
      return RunServe(run, options, context);
#endif
    case Subcommand::kHistory:  // reads no drive: RunHistoryOfStateDirectory
    case Subcommand::kReport:
    case Subcommand::kScan:
      break;
  }
  return RunReport(run, options, context);
}

int Dispatch(Run& run, const Options& options, int argc, char** argv) {
  if (options.command == Subcommand::kHistory) return RunHistoryOfStateDirectory(run, options);
#if !defined(ORVANE_CLI_EXPORTER) && !defined(_WIN32)
  if (options.command == Subcommand::kServe && !options.version) {
    return RunExporter(run, argc, argv);
  }
#else
  (void)argc;
  (void)argv;
#endif
  return RunOnDrives(run, options);
}

int Main(int argc, char** argv) {
  TakeStateFileNotices(TakeStateFileNotice);
  Run run;
  run.report.orvane_version = ORVANE_CLI_VERSION;
  for (int i = 0; i < argc; ++i) run.report.command_line.emplace_back(argv[i]);
  const CommandLine line = ParseCommandLine(argc, argv);
  if (line.help_status) return *line.help_status;
  if (!line.error.empty()) {
    run.Error(kExitUsage, line.error);
    return run.status();
  }
  if (const std::string why = RefusedOptions(line.options); !why.empty()) {
    run.Error(kExitUsage, why);
    return run.status();
  }
  return Dispatch(run, line.options, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing may end orvane without a word: an exception is reported as one
  // line, as every other error.
  try {
    std::vector<std::string> arguments = orvane::cli::CommandLineArguments(argc, argv);
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return Main(static_cast<int>(arguments.size()), pointers.data());
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "orvane: internal error: %s\n", SafeSystemText(e.what()).c_str());
  } catch (...) {
    (void)std::fprintf(stderr, "orvane: internal error\n");
  }
  return kExitOutput;
}
