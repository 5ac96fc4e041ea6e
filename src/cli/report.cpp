#include "cli/report.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "cli/text.h"

namespace orvane::cli {
namespace {

constexpr std::int32_t kIdentifyFailed = report::kIdentifyFailed;
constexpr std::int32_t kSmartFailed = report::kSmartFailed;

using Figures = report::DriveReport;
using report::HistoryFigures;
using report::kLastDay;
using report::kLastHour;
using report::kLastWeek;
using Read = std::optional<Value>;

// A figure of the engine's report as the field's value.
template <typename T>
Read Of(const std::optional<T>& figure) {
  if (!figure) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
    return Value(*figure);
  } else if constexpr (std::is_signed_v<T>) {
    return Value(static_cast<std::int64_t>(*figure));
  } else {
    return Value(static_cast<std::uint64_t>(*figure));
  }
}

template <auto Member>
Read Figure(const Figures& r, const FieldContext&) {
  return Of(r.*Member);
}

Read Status(const Figures& r, const FieldContext&) {
  return Value(static_cast<std::int64_t>(r.health_status));
}

// "C (/), E (/home)": the drive's letters, each with its mount point when the
// system has one.
Read Volumes(const Figures& r, const FieldContext& context) {
  if (!r.letters) return std::nullopt;
  std::string text;  // "C (/), E (/home)"
  for (const char letter : *r.letters) {
    if (!text.empty()) text += ", ";
    text += letter;
    const std::string mount = context.mount_point_of ? context.mount_point_of(letter) : "";
    if (!mount.empty()) text += " (" + mount + ")";
  }
  return Value(text);
}

// A figure of the history, as the update left it.
template <auto Member>
Read History(const Figures& r, const FieldContext&) {
  if (!r.history) return std::nullopt;
  return Of((*r.history).*Member);
}

template <int Span>
Read ReadGib(const Figures& r, const FieldContext&) {
  if (!r.workload) return std::nullopt;
  return Value(r.workload->read_gib[Span]);
}
template <int Span>
Read WrittenGib(const Figures& r, const FieldContext&) {
  if (!r.workload) return std::nullopt;
  return Value(r.workload->written_gib[Span]);
}
template <int Span>
Read Quads(const Figures& r, const FieldContext&) {
  if (!r.workload) return std::nullopt;
  return Value(r.workload->quads[Span]);
}
template <int Span>
Read Octets(const Figures& r, const FieldContext&) {
  if (!r.workload) return std::nullopt;
  return Value(r.workload->octets[Span]);
}

}  // namespace

const std::vector<Field>& ReportFields() {
  // Every figure of the report, in report order: its row reads the figure
  // from the engine's DriveReport, and its needs name the answers of the
  // drive it rests on, so that a drive which refused one (or keeps no
  // workload log: kNeedVantrel) shows that reason; kNeedHistory rows are
  // left out when the report keeps no history (--no-history).
  // clang-format off
  static const std::vector<Field> fields = {
      {"model", nullptr, "Model", "Model number of the drive.", Shape::kText, kNeedIdentify,
       Figure<&Figures::model>},
      {"serial", nullptr, "Serial number", "Serial number of the drive.", Shape::kText, kNeedIdentify,
       Figure<&Figures::serial>},
      {"firmware", nullptr, "Firmware revision", "Firmware revision of the drive.", Shape::kText,
       kNeedIdentify, Figure<&Figures::firmware>},
      {"capacity_bytes", nullptr, "Capacity", "Capacity of the drive in bytes.", Shape::kBytes,
       kNeedIdentify, Figure<&Figures::capacity_bytes>},
      {"capacity_text", nullptr, "Capacity (text)", "Capacity of the drive as text.", Shape::kText,
       kNeedIdentify, Figure<&Figures::capacity_text>},
      {"smart_version", nullptr, "SMART version", "SMART version text of the drive.", Shape::kText,
       kNeedSmart, Figure<&Figures::smart_version>},
      {"average_erase_count", "erase_cycles_average", "Average erase count",
       "Average erase count of the flash blocks (SMART attribute 164).", Shape::kNumber,
       kNeedSmart, Figure<&Figures::average_erase_count>},
      {"pe_cycle_rating", nullptr, "P/E cycle rating",
       "Program/erase cycles the flash is rated for.", Shape::kNumber, kNeedSmart,
       Figure<&Figures::pe_cycle_rating>},
      {"temperature_celsius", nullptr, "Temperature (Celsius)", "Current temperature of the drive in degrees Celsius "
       "(SMART attribute 194, else 190, the airflow temperature).", Shape::kNumber, kNeedSmart,
       Figure<&Figures::temperature_celsius>},
      {"power_on_hours", "power_on_seconds", "Power-on hours", "Time the drive has been powered "
       "on, in seconds (SMART attribute 9, whole hours).", Shape::kNumber, kNeedSmart,
       Figure<&Figures::power_on_hours>, Metric::kHoursCounter},
      {"later_bad_blocks", nullptr, "Later bad blocks",
       "Blocks that went bad in use (SMART attribute 166).", Shape::kNumber, kNeedSmart,
       Figure<&Figures::later_bad_blocks>, Metric::kCounter},
      {"unexpected_power_losses", nullptr, "Unexpected power losses",
       "Unexpected power losses since manufacture (SMART attribute 192).", Shape::kNumber,
       kNeedSmart, Figure<&Figures::unexpected_power_losses>, Metric::kCounter},
      {"protect_mode", nullptr, "Protect mode", "Protect mode of the drive (SMART attribute 167); "
       "7 forces the verdict bad.", Shape::kNumber, kNeedSmart, Figure<&Figures::protect_mode>},
      {"health_status", nullptr, "Health", "Health verdict: 0 good, 1 warning, 2 bad, -1 IDENTIFY "
       "DEVICE failed, -123 SMART READ DATA failed.", Shape::kVerdict, kNeedNothing,
       Status},
      {"vantrel_supported", "workload_log_supported", "Workload log", "1 when the drive keeps the Vantrel workload log.",
       Shape::kTruth, kNeedIdentify, Figure<&Figures::workload_log>},
      {"volumes", nullptr, "Volumes", "Drive letters of the volumes on the drive, with mount points.",
       Shape::kText, kNeedNothing, Volumes, Metric::kNone},
      {"used_bytes", nullptr, "Used space", "Bytes in use on the drive's lettered volumes.",
       Shape::kBytes, kNeedNothing, Figure<&Figures::used_bytes>},
      {"used_percent", "used_ratio", "Used space (%)", "Used bytes as a share of the drive's "
       "capacity, 0 to 1.", Shape::kNumber, kNeedIdentify, Figure<&Figures::used_percent>,
       Metric::kRatio},
      {"self_encrypting_opal2", nullptr, "Self-encrypting (Opal 2)",
       "1 when the drive implements TCG Opal SSC V2.00.", Shape::kTruth, kNeedIdentify, Figure<&Figures::opal2>},
      {"lifetime_percent", "lifetime_remaining_ratio", "Lifetime, wear (%)", "Remaining lifetime "
       "from the wear alone: the share of rated erase cycles left, 0 to 1.", Shape::kNumber,
       kNeedSmart, Figure<&Figures::lifetime_percent>, Metric::kRatio},
      {"lifetime_days", "lifetime_remaining_seconds", "Lifetime, wear (days)", "Remaining "
       "lifetime from the wear alone, in whole days, at most a three-year horizon.", Shape::kDays,
       kNeedSmart,
       Figure<&Figures::lifetime_days>},
      {"lifetime_by_workload_percent", "lifetime_by_workload_remaining_ratio", "Lifetime, rate (%)",
       "Remaining lifetime from the wear rate learnt over the days, as a share of a three-year "
       "horizon, 0 to 1.", Shape::kNumber, kNeedSmart | kNeedHistory,
       History<&HistoryFigures::lifetime_by_workload_percent>, Metric::kRatio},
      {"lifetime_by_workload_days", "lifetime_by_workload_remaining_seconds",
       "Lifetime, rate (days)", "Remaining lifetime from the wear rate learnt over the days, in "
       "whole days.", Shape::kDays,
       kNeedSmart | kNeedHistory, History<&HistoryFigures::lifetime_by_workload_days>},
      {"workload_today", nullptr, "Workload today", "Workload total gained since the first call "
       "today (SMART attribute 241).", Shape::kNumber, kNeedSmart | kNeedHistory,
       History<&HistoryFigures::workload_today>},
      {"workload_this_week", nullptr, "Workload this week", "Workload total gained over the "
       "last seven days (SMART attribute 241).", Shape::kNumber, kNeedSmart | kNeedHistory,
       History<&HistoryFigures::workload_this_week>},
      {"power_losses_this_hour", nullptr, "Power losses this hour", "Unexpected power losses "
       "since the first call this hour.", Shape::kNumber, kNeedSmart | kNeedHistory,
       History<&HistoryFigures::power_losses_this_hour>},
      {"power_losses_today", nullptr, "Power losses today", "Unexpected power losses since the "
       "first call today.", Shape::kNumber, kNeedSmart | kNeedHistory, History<&HistoryFigures::power_losses_today>},
      {"power_losses_this_week", nullptr, "Power losses this week", "Unexpected power losses "
       "over the last seven days.", Shape::kNumber, kNeedSmart | kNeedHistory, History<&HistoryFigures::power_losses_this_week>},
      {"read_gib_last_hour", "read_bytes_last_hour", "Read last hour (GiB)", "Bytes read in the last "
       "hour of the workload log (the whole log for a version-1 log).", Shape::kNumber,
       kNeedVantrel, ReadGib<kLastHour>, Metric::kGibBytes},
      {"written_gib_last_hour", "written_bytes_last_hour", "Written last hour (GiB)", "Bytes written in "
       "the last hour of the workload log (the whole log for a version-1 log).", Shape::kNumber,
       kNeedVantrel, WrittenGib<kLastHour>, Metric::kGibBytes},
      {"read_gib_last_day", "read_bytes_last_day", "Read last day (GiB)", "Bytes read in the last "
       "24 hours of the workload log (the whole log for a version-1 log).", Shape::kNumber,
       kNeedVantrel, ReadGib<kLastDay>, Metric::kGibBytes},
      {"written_gib_last_day", "written_bytes_last_day", "Written last day (GiB)", "Bytes written in "
       "the last 24 hours of the workload log (the whole log for a version-1 log).", Shape::kNumber,
       kNeedVantrel, WrittenGib<kLastDay>, Metric::kGibBytes},
      {"read_gib_last_week", "read_bytes_last_week", "Read last week (GiB)", "Bytes read in the 168 "
       "hours of the workload log (the whole log for a version-1 log).", Shape::kNumber,
       kNeedVantrel, ReadGib<kLastWeek>, Metric::kGibBytes},
      {"written_gib_last_week", "written_bytes_last_week", "Written last week (GiB)", "Bytes written in "
       "the 168 hours of the workload log (the whole log for a version-1 log).", Shape::kNumber,
       kNeedVantrel, WrittenGib<kLastWeek>, Metric::kGibBytes},
      {"workload_quads_last_hour", nullptr, "Workload quads, last hour", "GetAlignment4KArrayByHour: "
       "quadA then quadB sums.", Shape::kList, kNeedVantrel, Quads<kLastHour>},
      {"workload_quads_last_day", nullptr, "Workload quads, last day", "GetAlignment4KArrayByDay: "
       "quadA then quadB sums.", Shape::kList, kNeedVantrel, Quads<kLastDay>},
      {"workload_quads_last_week", nullptr, "Workload quads, last week", "GetAlignment4KArrayByWeek: "
       "quadA then quadB sums.", Shape::kList, kNeedVantrel, Quads<kLastWeek>},
      {"workload_octets_last_hour", nullptr, "Workload octets, last hour", "GetReadLenthArrayByHour: "
       "octetA then octetB sums.", Shape::kList, kNeedVantrel, Octets<kLastHour>},
      {"workload_octets_last_day", nullptr, "Workload octets, last day", "GetReadLenthArrayByDay: "
       "octetA then octetB sums.", Shape::kList, kNeedVantrel, Octets<kLastDay>},
      {"workload_octets_last_week", nullptr, "Workload octets, last week", "GetReadLenthArrayByWeek: "
       "octetA then octetB sums.", Shape::kList, kNeedVantrel, Octets<kLastWeek>},
  };
  // clang-format on
  return fields;
}

std::string VerdictName(std::int64_t code) {
  switch (code) {
    case 0:
      return "good";
    case 1:
      return "warning";
    case 2:
      return "bad";
    case kIdentifyFailed:
      return "IDENTIFY DEVICE failed";
    case kSmartFailed:
      return "SMART READ DATA failed";
    default:
      return "unknown (" + std::to_string(code) + ")";
  }
}

std::optional<std::int64_t> DriveReport::verdict() const {
  for (const Entry& e : entries) {
    if (e.field->shape == Shape::kVerdict && e.value) return std::get<std::int64_t>(*e.value);
  }
  return std::nullopt;
}

DriveReport ReadDrive(report::Session& session, const DriveListing& listing,
                      const ReadOptions& options) {
  const std::int32_t device = listing.device;
  DriveReport result;
  result.device = device;
  result.path = listing.path;
  result.supported = listing.supported;

  auto wanted = [&](const char* key) {
    return options.only.empty() ||
           std::find(options.only.begin(), options.only.end(), key) != options.only.end();
  };
  // The parts of the drive the fields asked for need.
  report::Parts parts;
  if (!options.only.empty()) {
    parts.smart = parts.workload = parts.volumes = parts.opal = parts.history = false;
  }
  parts.history = parts.history && options.history && options.history_error.empty();
  parts.attributes = options.attributes;
  const report::DriveReport drive = session.ReadDrive(device, parts);
  const FieldContext context{[&session](char letter) { return session.MountPointOf(letter); }};
  // As GetDeviceStatus tells it.
  const bool smart_answered = drive.identify_read && drive.health_status != kSmartFailed;

  for (const Field& field : ReportFields()) {
    if (!wanted(field.key)) continue;
    if ((field.needs & kNeedHistory) && !options.history) continue;
    Entry entry{&field, std::nullopt, {}};
    if (drive.not_ata) {
      // Nothing of the disk is read, not even the health verdict.
      entry.reason = "not an ATA device";
      result.entries.push_back(std::move(entry));
      continue;
    }
    const char* identify_failed = drive.not_ata ? "not an ATA device" : "IDENTIFY DEVICE failed";
    if ((field.needs & kNeedIdentify) && !drive.identify_read) {
      entry.reason = identify_failed;
    } else if ((field.needs & kNeedSmart) && !smart_answered) {
      entry.reason = !drive.identify_read          ? identify_failed
                     : drive.smart_not_asked.empty() ? "SMART READ DATA failed"
                                                     : drive.smart_not_asked;
    } else if ((field.needs & kNeedVantrel) && !drive.workload_log.value_or(false)) {
      entry.reason = report::WhyAbsent(drive, field.key);
      if (entry.reason.empty()) entry.reason = "no workload log";
    } else if ((field.needs & kNeedHistory) && !options.history_error.empty()) {
      entry.reason = options.history_error;
    } else {
      entry.value = field.read(drive, context);
      if (!entry.value) {
        // The engine says why (no P/E rating, no temperature attribute...).
        entry.reason = report::WhyAbsent(drive, field.key);
        if (entry.reason.empty()) entry.reason = "not read";
      } else if (auto* text = std::get_if<std::string>(&*entry.value)) {
        *text = SafeDriveText(*text);  // texts are bytes from the drive
      }
    }
    result.entries.push_back(std::move(entry));
  }

  if (drive.letters) {
    for (const char letter : *drive.letters) {
      result.volumes.emplace_back(letter,
                                  session.MountPointOf(letter));
    }
  }

  bool smart_ok = smart_answered;
  if (options.attributes && smart_ok) {
    if (drive.smart_page) {
      result.attributes = DecodeAttributes(drive.smart_page->data());
    } else {
      smart_ok = false;
    }
  }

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
    const std::string why = options.why_failed ? options.why_failed(device) : std::string();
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
    if (std::find(candidates.begin(), candidates.end(), d) == candidates.end()) {
      candidates.push_back(d);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  for (std::int32_t d : candidates) {
    if (support_of(d).value_or(true) || !answers(d)) result.drives.push_back(listing(d));
  }
  return result;
}

}  // namespace orvane::cli
