// What the exporter shows of a reading of the drives.
#include "cli/exporter_figures.h"

#include <fmt/format.h>

#include <chrono>

#include "cli/text.h"
#include "platform/profile_document.h"
#include "report/report.h"

namespace orvane::cli {

namespace {

std::string EntryText(const ReportedDrive& drive, const char* key) {
  return report::FigureTextOf(drive.figures, key);
}

}  // namespace

serve::Rendering RenderRefresh(const std::function<Refresh()>& refresh_drives,
                               int interval_seconds) {
  const auto start = std::chrono::steady_clock::now();
  const double started_at =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const Refresh refresh = refresh_drives();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  serve::Rendering out;
  out.metrics = RenderServeMetrics(refresh.report, started_at, took);
  out.page = RenderStatusPage(refresh, started_at, interval_seconds);
  return out;
}

std::string RenderServeMetrics(const Report& report, double refreshed_at, double duration_seconds) {
  std::string out = RenderPrometheus(report) + RenderDriveUp(report);
  out += serve::kUpHelp;
  out += "orvane_up 1\n";
  out +=
      "# HELP orvane_refresh_duration_seconds Seconds the last refresh took to read the "
      "drives.\n";
  out += "# TYPE orvane_refresh_duration_seconds gauge\n";
  out += fmt::format("orvane_refresh_duration_seconds {:.6f}\n", duration_seconds);
  out += "# HELP orvane_last_refresh_timestamp_seconds Unix time of the last refresh.\n";
  out += "# TYPE orvane_last_refresh_timestamp_seconds gauge\n";
  out += fmt::format("orvane_last_refresh_timestamp_seconds {:.3f}\n", refreshed_at);
  return out;
}

std::string RenderDriveUp(const Report& report) {
  std::string out;
  out +=
      "# HELP orvane_drive_up 1 when the drive answered every command of the last refresh; 0 "
      "when it failed or is gone.\n";
  out += "# TYPE orvane_drive_up gauge\n";
  for (const ReportedDrive& drive : report.drives) {
    if (drive.not_ata) continue;  // nothing to answer: no failure either
    if (drive.gone) {
      // By its serial too: another drive may answer at its path by now.
      out += fmt::format("orvane_drive_up{{{},serial=\"{}\"}} 0\n", DriveMetricLabels(drive),
                         LabelValue(EntryText(drive, "serial")));
      continue;
    }
    out += fmt::format("orvane_drive_up{{{}}} {}\n", DriveMetricLabels(drive),
                       drive.error.empty() ? 1 : 0);
  }
  for (const auto& drive : report.nvme_drives) {
    out += fmt::format("orvane_drive_up{{{}}} {}\n", NvmeMetricLabels(drive),
                       NvmeErrorText(drive).empty() ? 1 : 0);
  }
  return out;
}

namespace {

// What a log line says of the drive's state.
std::string StateText(const ReportedDrive& drive) {
  if (drive.gone) return "gone";
  if (drive.not_ata) return "not an ATA device";
  if (!drive.error.empty()) return "not answering (" + drive.error + ")";
  const auto verdict = drive.verdict();
  return "answering, health " + (verdict ? VerdictName(*verdict) : std::string("unknown"));
}

}  // namespace

const history::DriveRings* Refresh::RingsOf(const std::string& section, bool nvme) const {
  if (!indexed_) {
    indexed_ = true;
    for (std::size_t i = 0; i < rings.size(); ++i) {
      // The first of a name.
      (rings[i].nvme ? nvme_rings_ : ata_rings_)
          .emplace(platform::FoldedProfileName(rings[i].section), i);
    }
  }
  const auto& index = nvme ? nvme_rings_ : ata_rings_;
  const auto found = index.find(platform::FoldedProfileName(section));
  return found == index.end() ? nullptr : &rings[found->second];
}

const history::DriveRings* Refresh::AtaRingsOf(const std::string& section) const {
  return RingsOf(section, false);
}

const history::DriveRings* Refresh::NvmeRingsOf(const std::string& section) const {
  return RingsOf(section, true);
}

void DriveWatch::Add(Known known, const std::string& section) {
  if (!known.serial.empty()) {
    known.key = platform::FoldedProfileName(section);
    keys_.insert(known.key);
  }
  known_.push_back(std::move(known));
}

void DriveWatch::Remember(const std::string& section, const std::string& path) {
  if (section.empty() || keys_.count(platform::FoldedProfileName(section)) != 0) return;
  Add({text::PrintableText(section), path, {}, {}, true, {}}, section);
}

void DriveWatch::Update(Report& report, const std::function<void(const std::string&)>& log) {
  std::vector<bool> present(known_.size(), false);
  // The first known drive not yet present that `matches`; known_.size()
  // when there is none.
  auto find = [&](auto&& matches) {
    for (std::size_t k = 0; k < present.size(); ++k) {
      if (!present[k] && matches(known_[k])) return k;
    }
    return known_.size();
  };
  // A drive by its serial, or a drive of the history file by its section,
  // which the file finds in any case.
  auto find_serial = [&](const std::string& serial, const std::string& key) {
    return find(
        [&](const Known& k) { return k.serial == serial || (k.from_history && k.key == key); });
  };
  for (ReportedDrive& drive : report.drives) {
    const std::string serial = EntryText(drive, "serial");
    // The history file's section of the drive is named after the serial's
    // bytes, not after the escaped text the report shows.
    const std::string key =
        serial.empty() ? std::string() : platform::FoldedProfileName(drive.section);
    // The drive by its serial; one that no longer identifies itself by the
    // path it answered at, else as the unnamed drive of that path.
    std::size_t at = known_.size();
    if (!serial.empty()) {
      at = find_serial(serial, key);
    } else {
      at = find([&](const Known& k) { return k.path == drive.path && !k.serial.empty(); });
      if (at == known_.size()) {
        at = find([&](const Known& k) { return k.path == drive.path && k.serial.empty(); });
      }
    }
    if (at == known_.size()) {
      Add({serial, drive.path, EntryText(drive, "model"), {}, false, {}}, drive.section);
      present.push_back(false);
    }
    Known& k = known_[at];
    present[at] = true;
    if (serial.empty() && drive.not_ata && !k.serial.empty()) {
      // It answered before: a drive that now rejects the pass-through has
      // failed.
      drive.not_ata = false;
      drive.error = "IDENTIFY DEVICE failed: the drive that answered as " + k.serial +
                    " now rejects the ATA pass-through";
    }
    if (!serial.empty()) {
      k.serial = serial;
      k.key = key;
      keys_.insert(key);
      k.from_history = false;
      k.path = drive.path;
      k.model = EntryText(drive, "model");
    }
    const std::string state = StateText(drive);
    if (state != k.state) {
      log(drive.path + " (" + (k.serial.empty() ? std::string("no serial") : k.serial) +
          "): " + state);
      k.state = state;
    }
  }
  // The NVMe drives, by their serial numbers: their sections are theirs,
  // and one that vanishes is gone as an ATA drive is (by its serial, at the
  // controller's path).
  for (const auto& drive : report.nvme_drives) {
    if (!drive.identity || drive.identity->serial.empty()) continue;
    const std::string serial = text::PrintableText(drive.identity->serial);
    const std::string section = report::StateSectionOf(drive.identity->serial);
    const std::string key = platform::FoldedProfileName(section);
    const std::size_t at = find_serial(serial, key);
    if (at == known_.size()) {
      Add({serial, {}, {}, {}, false, {}}, section);
      present.push_back(false);
    }
    Known& k = known_[at];
    present[at] = true;
    k.serial = serial;
    k.key = key;
    k.from_history = false;
    k.path = drive.device;  // its label, as its live series have it
    k.model = text::PrintableText(drive.identity->model);
    const std::string error = NvmeErrorText(drive);
    const std::string state =
        !error.empty()
            ? "not answering (" + error + ")"
            : "answering, health " +
                  std::string(drive.verdict ? NvmeVerdictName(*drive.verdict) : "unknown");
    if (state != k.state) {
      log(fmt::format("{} ({}): {}", drive.node, serial, state));
      k.state = state;
    }
  }
  // The drives seen before, or kept in the history file, that are gone.
  for (std::size_t at = 0; at < known_.size(); ++at) {
    if (present[at]) continue;
    Known& k = known_[at];
    if (k.serial.empty()) continue;  // a drive that never named itself is just gone
    ReportedDrive drive;
    drive.path = k.path;
    drive.gone = true;
    drive.section = k.key;  // its section as the file finds it: its charts
    drive.figures = report::AbsentFigures(report::Protocol::kAta, "gone");
    for (Figure& figure : drive.figures) {
      const std::string key = figure.spec->name;
      if (key == "serial") figure.value = k.serial;
      if (key == "model" && !k.model.empty()) figure.value = k.model;
      if (figure.value) figure.absent.clear();
    }
    report.drives.push_back(std::move(drive));
    if (k.state != "gone") {
      log((k.path.empty() ? std::string("a drive of the history file") : k.path) + " (" + k.serial +
          "): gone");
      k.state = "gone";
    }
  }
}

}  // namespace orvane::cli
