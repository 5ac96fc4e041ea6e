/*
 * Chooses which drives a report covers and turns the engine's reading of each into the record that
 * the output forms print. ListDrives comes first: its listings carry a drive's index, support
 * answer and path, and ReportDrive starts its record from them. Both work through the session the
 * caller passes in. A drive that fails IDENTIFY or SMART still yields a record, with the failure
 * as text in its error, while a disk that speaks no ATA leaves that text empty.
 */
#include "cli/report.h"

#include <algorithm>

#include "cli/text.h"

namespace orvane::cli {

// Gives nullopt both when the figure is not in the list and when it has no value, so a caller
// cannot tell the two apart. A value that is there must be an integer, as std::get throws on
// another type.
std::optional<std::int64_t> ReportedDrive::verdict() const {
  const Figure* f = report::FindFigure(figures, "health_status");
  if (f == nullptr || !f->value) return std::nullopt;
  return std::get<std::int64_t>(*f->value);
}

ReportedDrive ReportDrive(report::Session& session, const DriveListing& listing,
                          const ReadOptions& options) {
  const std::int32_t device = listing.device;
  ReportedDrive result;
  result.device = device;
  result.path = listing.path;
  result.supported = listing.supported;

  // The parts of the drive the figures asked for need.
  report::Parts parts;
  // With figures named, the whole parts are switched off and the names go to the engine in
  // parts.only. This must precede the history line below, which can only narrow the flag.
  if (!options.only.empty()) {
    parts.smart = parts.workload = parts.volumes = parts.opal = parts.history = false;
  }
  parts.history = parts.history && options.history && options.history_error.empty();
  parts.attributes = options.attributes;
  parts.only = options.only;
  if (options.history) parts.history_error = options.history_error;
  parts.mount_point_of = [&session](char letter) { return session.MountPointOf(letter); };
  report::DriveReport drive = session.ReadDrive(device, parts);
  const bool smart_answered = drive.identify_read && drive.health_status != report::kSmartFailed;
  result.figures = std::move(drive.figures);
  if (drive.serial) result.section = report::StateSectionOf(*drive.serial);
  if (drive.identify_read) result.logical_sector_size = drive.logical_sector_size;

  if (drive.letters) {
    for (const char letter : *drive.letters) {
      result.volumes.emplace_back(letter, session.MountPointOf(letter));
    }
  }

  // A drive can pass the health check and still give no attribute page; when the table was asked
  // for, that too counts as a SMART failure and ends in the error text.
  bool smart_ok = smart_answered;
  if (options.attributes && smart_ok) {
    if (drive.smart_page) {
      AttributeTable table;
      table.attributes = smart::DecodeAttributeTable(drive.smart_page->data());
      // The thresholds as the report read them for the verdict.
      if (drive.own_word) {
        table.thresholds = drive.own_word->attribute_conditions;
        const auto why = drive.own_word->absent.find("attribute_conditions");
        if (why != drive.own_word->absent.end()) table.thresholds_absent = why->second;
      } else {
        table.thresholds_absent = "not read";
      }
      result.attributes = std::move(table);
    } else {
      smart_ok = false;
    }
  }

  // Tested before the failures, so that such a disk gets no error whatever the other flags say.
  result.not_ata = drive.not_ata;
  if (drive.not_ata) {
    // No failure: the disk speaks no ATA, so the library has nothing to
    // read of it.
    result.supported = std::nullopt;
  } else if (!drive.identify_read) {
    // Support is a matter of the firmware revision, which the drive did not
    // give.
    result.supported = std::nullopt;
    result.error = "IDENTIFY DEVICE failed";
    // Why, as the backend told it at the open; else asked afresh.
    std::string why = drive.open_failure;
    if (why.empty() && options.why_failed) why = options.why_failed(device);
    if (!why.empty()) result.error += ": " + why;
  } else if (!smart_ok && !drive.smart_not_asked.empty()) {
    result.error = "SMART READ DATA not sent: " + drive.smart_not_asked;
  } else if (!smart_ok) {
    result.error = "SMART READ DATA failed";
    if (!options.smart_hint.empty()) result.error += "; " + options.smart_hint;
  }
  return result;
}

DriveSelection ListDrives(report::Session& session, Selection selection,
                          const std::vector<std::int32_t>& named,
                          const std::optional<std::vector<std::int32_t>>& present,
                          const std::function<std::string(std::int32_t)>& path_of) {
  DriveSelection result;
  auto support_of = [&](std::int32_t d) -> std::optional<bool> { return session.Supported(d); };
  auto listing = [&](std::int32_t d) { return DriveListing{d, support_of(d), path_of(d)}; };
  auto answers = [&](std::int32_t d) { return session.Identifies(d); };

  if (selection == Selection::kNamed) {
    for (std::int32_t d : named) {
      // Existence is checked only against a list of present drives; without one, every named index
      // goes through. The user's order and repeats are kept.
      if (present && std::find(present->begin(), present->end(), d) == present->end()) {
        result.errors.push_back(path_of(d) + ": no such drive");
        continue;
      }
      result.drives.push_back(listing(d));
    }
    return result;
  }

  std::vector<std::int32_t> candidates;
  if (present) {
    candidates = *present;
  } else {
    for (std::int32_t d = 0; d < report::Session::kListedDrives; ++d) {
      if (answers(d)) candidates.push_back(d);
    }
  }
  if (selection == Selection::kAll) {
    for (std::int32_t d : candidates) result.drives.push_back(listing(d));
    return result;
  }
  // The supported drives, and the drives that cannot even be identified, so
  // that a drive the library cannot read is never left out unseen.
  for (std::int32_t d : session.SupportedDrives()) {
    // An index may be in both lists and must be reported once: candidates 0, 2 with supported 2, 3
    // give 0, 2, 3.
    if (std::find(candidates.begin(), candidates.end(), d) == candidates.end()) {
      candidates.push_back(d);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  for (std::int32_t d : candidates) {
    // An unknown support answer counts as supported, so only a drive that is known to be
    // unsupported and still identifies itself is left out.
    if (support_of(d).value_or(true) || !answers(d)) result.drives.push_back(listing(d));
  }
  return result;
}

}  // namespace orvane::cli
