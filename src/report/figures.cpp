/*
 * One table of figures drives all the output here: each row pairs a figure's name, label, unit and
 * needs with a small reader function per protocol. The list builders walk that table in order,
 * call the reader of the drive's protocol on the engine's report, and turn each row into a figure
 * holding either a value or the reason it is missing. Reasons come first from the pages a row
 * needs, then from the report's own map of absent figures. Text values are made printable before
 * they leave. The table is built on first use and not changed afterwards, so figures and lookups
 * can keep pointers into it.
 */
#include "report/figures.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "report/nvme_report.h"
#include "report/report.h"
#include "text/printable_text.h"

namespace orvane::report {
namespace {

using Read = std::optional<FigureValue>;
using Counter = nvme::Counter128;

// A figure of the engine as a value.
template <typename T>
Read Of(const std::optional<T>& figure) {
  // An empty optional stays empty, which the list builders take as a sign to look for a reason. A
  // zero is a real reading and goes through as a value.
  if (!figure) return std::nullopt;
  // These three types are stored as they are. bool has to be caught here: it is not a signed type,
  // so it would otherwise fall to the last branch and show as the number 0 or 1 instead of a truth
  // value.
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                std::is_same_v<T, Counter>) {
    return FigureValue(*figure);
  } else if constexpr (std::is_signed_v<T>) {
    // Widening to one signed type means that whoever reads a FigureValue has a single signed
    // alternative to handle, whatever width the report's field has. The cast is spelled out so
    // that the variant's choice of alternative is not left to overload rules.
    return FigureValue(static_cast<std::int64_t>(*figure));
  } else {
    // Unsigned figures keep an unsigned 64-bit type, so a large counter above the signed maximum
    // does not turn negative.
    return FigureValue(static_cast<std::uint64_t>(*figure));
  }
}

// ATA drives.

template <auto Member>
Read Ata(const DriveReport& r, const Parts&) {
  // The member pointer is a template argument, so each row of the catalogue gets a plain function
  // of its own with no captured state. Naming another optional field of the report is enough to
  // add a simple row.
  return Of(r.*Member);
}

// A figure of the drive's own word.
template <auto Member>
Read AtaOwnWord(const DriveReport& r, const Parts&) {
  // A missing own word makes every figure read through this function absent at once. When it is
  // there, single fields may still be empty, and Of passes that on.
  if (!r.own_word) return std::nullopt;
  return Of((*r.own_word).*Member);
}

// The percentage used (0 to 255), signed like the report's other percentages.
Read AtaPercentageUsed(const DriveReport& r, const Parts&) {
  // Both levels are tested because the value is taken out and cast here directly, without Of.
  // Dereferencing either one while empty would be undefined behaviour.
  if (!r.own_word || !r.own_word->percentage_used) return std::nullopt;
  return FigureValue(static_cast<std::int64_t>(*r.own_word->percentage_used));
}

// Gives the verdict as the number that VerdictName turns into words. Its catalogue row needs no
// page: a failed IDENTIFY DEVICE or SMART READ DATA has a code of its own in the verdict, and a
// need for those pages would hide that code behind a reason.
Read AtaStatus(const DriveReport& r, const Parts&) {
  // AtaFigures does not get this far for such a disk, since PageReason answers first. The check
  // keeps the reader right when it is called on its own.
  if (r.not_ata) return std::nullopt;   // nothing of the disk is read
  if (!r.verdict) return std::nullopt;  // the drive gives nothing to decide on
  return FigureValue(static_cast<std::int64_t>(*r.verdict));
}

// The spans of a history (history::NvmeSpanHistory): this hour, today,
// this week.
enum HistorySpan { kHour, kDay, kWeek };

// Anything other than the hour or the day falls through to the week, so a span added to
// HistorySpan needs a branch here or it would silently show the week's figure.
double SpanFigure(const history::DailyFigures& f, HistorySpan span) {
  return span == kHour ? f.hour : span == kDay ? f.today : f.week;
}

// The bytes of a span of the Device Statistics' history: its logical
// sectors times the logical sector size.
template <std::optional<history::NvmeSpanHistory> history::StatisticsHistory::*Member,
          HistorySpan S>
Read AtaSpanGib(const DriveReport& r, const Parts&) {
  // A history that is present but not marked as kept counts as absent, so its figures are not
  // shown as readings.
  if (!r.statistics_history || !r.statistics_history->kept) return std::nullopt;
  const auto& span = (*r.statistics_history).*Member;
  // With a sector size of zero the product would be 0 GiB, which reads as "nothing transferred".
  // Leaving the figure absent keeps an unknown size apart from an idle drive.
  if (!span || r.logical_sector_size == 0) return std::nullopt;
  // SpanFigure returns a double, so the multiplication and the division are both done in floating
  // point: there is no integer overflow and fractions of a GiB survive. For example, 2,097,152
  // sectors of 512 bytes are 1,073,741,824 bytes, which is 1 GiB, and half as many sectors give
  // 0.5.
  return FigureValue(SpanFigure(span->figures, S) * r.logical_sector_size / kBytesPerGib);
}

// "C (/), E (/home)": the drive's letters, each with its mount point when
// the system has one.
Read AtaVolumes(const DriveReport& r, const Parts& parts) {
  // No letters at all means the figure is absent, while an empty set of letters gives an empty
  // text as its value. The two look different to the reader: the first gets a reason, the second
  // does not.
  if (!r.letters) return std::nullopt;
  std::string text;
  for (const char letter : *r.letters) {
    // The text is empty just before the first letter, so the separator goes between entries and
    // not in front of or behind the list.
    if (!text.empty()) text += ", ";
    text += letter;
    // The lookup is optional. Calling an unset one would fail, so without it each letter stands
    // alone, as it does when the lookup finds no mount point.
    const std::string mount = parts.mount_point_of ? parts.mount_point_of(letter) : "";
    if (!mount.empty()) text += " (" + mount + ")";
  }
  return FigureValue(text);
}

// Reads one field of the history figures. A report without a history gives nothing here, and
// AtaFigures then takes the reason from the drive's map of absent figures.
template <auto Member>
Read AtaHistory(const DriveReport& r, const Parts&) {
  if (!r.history) return std::nullopt;
  return Of((*r.history).*Member);
}

// A span of the workload log's figures: `Member` of `Span`.
template <auto Member, int Span>
Read LogSpan(const DriveReport& r, const Parts&) {
  if (!r.workload) return std::nullopt;
  // Span is used as an index without a check, so it must lie inside the member's array. The
  // catalogue passes kLastHour, kLastDay and kLastWeek. The element may be a number or a list: the
  // same function serves the GiB rows and the quad and octet rows.
  return FigureValue(((*r.workload).*Member)[Span]);
}

// NVMe drives.

template <std::string nvme::ControllerIdentity::*Member>
Read NvmeIdentity(const NvmeDriveReport& d) {
  // The identity's strings are not optional, so once the page was read they count as values even
  // when blank. Control bytes in them are dealt with later, by MakePrintable.
  if (!d.identity) return std::nullopt;
  return FigureValue((*d.identity).*Member);
}

// For fields that the NVMe report itself holds as optionals, such as the capacity, the bytes read
// and written and the remaining lifetime. Figures still inside the health log go through
// HealthCounter or Health.
template <auto Member>
Read Nvme(const NvmeDriveReport& d) {
  return Of(d.*Member);
}

// Uses the same numbering as AtaStatus, so that VerdictName and the shared help text fit both
// protocols.
Read NvmeStatus(const NvmeDriveReport& d) {
  if (!d.verdict) return std::nullopt;
  return FigureValue(static_cast<std::int64_t>(*d.verdict));
}

// The health log's counters are 128 bits wide and are passed on whole. Casting them to 64 bits, as
// Health does with its small fields, could cut a large count short.
template <Counter nvme::HealthLog::*Member>
Read HealthCounter(const NvmeDriveReport& d) {
  if (!d.health) return std::nullopt;
  return FigureValue((*d.health).*Member);
}

// For the health log's small fields. All come out as signed 64-bit numbers, whatever their type in
// the log.
template <auto Member>
Read Health(const NvmeDriveReport& d) {
  if (!d.health) return std::nullopt;
  // decltype of this expression is a reference to const, so without remove_cvref_t the comparison
  // would not match and the optional would reach the cast below, which does not compile. The
  // optional field can be absent even though the log was read; the other fields are present
  // whenever the log is.
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype((*d.health).*Member)>,
                               std::optional<int>>) {
    return Of((*d.health).*Member);
  } else {
    return FigureValue(static_cast<std::int64_t>((*d.health).*Member));
  }
}

// A span of a history: the count (unsafe shutdowns), or GiB (data units).
template <std::optional<history::NvmeSpanHistory> history::NvmeHistory::*Member, HistorySpan S,
          bool Gib>
Read NvmeSpanFigure(const NvmeDriveReport& d) {
  // Two things can be missing: the whole history, or this one span history inside it. Either
  // leaves the figure absent, and NvmeWhyAbsent then takes the reason from the report's map.
  if (!d.history || !((*d.history).*Member)) return std::nullopt;
  const double v = SpanFigure(((*d.history).*Member)->figures, S);
  // An NVMe data unit is 1,000 blocks of 512 bytes, thus 512,000 bytes. A gain of 2,000 units is
  // 1,024,000,000 bytes, which comes to about 0.95 GiB and not to a round number.
  if (Gib) return FigureValue(v * nvme::kGiBPerDataUnit);
  // Unsafe shutdowns are whole events held in a double, so the cast gives them back as an integer:
  // 3.0 is shown as 3.
  return FigureValue(static_cast<std::int64_t>(v));
}

// One flag picks between the two halves of the same learnt lifetime, so the percentage and the
// days appear and vanish together.
template <bool Days>
Read NvmeLearntLifetime(const NvmeDriveReport& d) {
  // A lifetime that is present but not yet learnt is held back, so that it is not taken for a rate
  // measured on this drive.
  if (!d.history || !d.history->lifetime || !d.history->lifetime_learnt) return std::nullopt;
  return FigureValue(static_cast<std::int64_t>(Days ? d.history->lifetime->lifetime
                                                    : d.history->lifetime->percentage));
}

using H = history::NvmeHistory;
using S = history::StatisticsHistory;
using L = nvme::HealthLog;
using HF = HistoryFigures;
using R = DriveReport;
using W = smart::OwnWord;
using N = NvmeDriveReport;

// Short names for the needs, to keep the catalogue's rows readable. They are bits, tested one by
// one with a mask, so a row can rest on several things at once.
constexpr unsigned kId = kNeedIdentity;
constexpr unsigned kHealth = kNeedHealth;
constexpr unsigned kLog = kNeedWorkloadLog;
// Rows with both bits are left out when no history is kept. For an ATA drive they also show the
// failure of the SMART page when there was one, before any reason of the history's own.
constexpr unsigned kHealthHistory = kNeedHealth | kHistory;

// Both health_status rows publish under the same metric name, one for each protocol. Sharing the
// text keeps their help identical when one of them is edited.
constexpr const char* kHealthHelp =
    "Health verdict: 0 good, 1 warning, 2 bad, -1 IDENTIFY DEVICE failed, -123 SMART READ DATA "
    "failed.";

}  // namespace

// Fields are given by position: name, label, unit, kind, form, needs, metric name, help, ATA
// reader, NVMe reader. A null reader means that the protocol lacks the figure; a null metric name
// stands on the text and list rows. A name may appear twice, as percentage_used does, provided
// each protocol has a reader in just one of the rows, because FindSpec returns the first match.
// The order of the rows is the order of the output.
const std::vector<FigureSpec>& FigureCatalogue() {
  // Every figure, in report order: a row reads the figure from the engine's
  // report of each protocol that gives it. Its needs name the pages of the
  // drive it rests on, so that a drive which refused one (or keeps no
  // workload log) shows that reason; kHistory rows are left out when the
  // report keeps no history (--no-history). The verdict stands at a place
  // of its own in each protocol's report: it has a row for each.
  // clang-format off
  static const std::vector<FigureSpec> catalogue = {
      {"model", "Model", "", Kind::kInfo, Form::kText, kId, nullptr, "Model number of the drive.",
       Ata<&R::model>, NvmeIdentity<&nvme::ControllerIdentity::model>},
      {"serial", "Serial number", "", Kind::kInfo, Form::kText, kId, nullptr,
       "Serial number of the drive.", Ata<&R::serial>,
       NvmeIdentity<&nvme::ControllerIdentity::serial>},
      {"firmware", "Firmware revision", "", Kind::kInfo, Form::kText, kId, nullptr,
       "Firmware revision of the drive.", Ata<&R::firmware>,
       NvmeIdentity<&nvme::ControllerIdentity::firmware>},
      {"capacity_bytes", "Capacity", "bytes", Kind::kGauge, Form::kBytes, kId,
       "orvane_capacity_bytes", "Capacity of the drive in bytes.", Ata<&R::capacity_bytes>,
       Nvme<&N::capacity_bytes>},
      {"capacity_text", "Capacity (text)", "", Kind::kInfo, Form::kText, kId, nullptr,
       "Capacity of the drive as text.", Ata<&R::capacity_text>, nullptr},
      {"smart_version", "SMART version", "", Kind::kInfo, Form::kText, kHealth, nullptr,
       "SMART version text of the drive.", Ata<&R::smart_version>, nullptr},
      {"average_erase_count", "Average erase count", "", Kind::kGauge, Form::kNumber, kHealth,
       "orvane_erase_cycles_average",
       "Average erase count of the flash blocks (SMART attribute 164).",
       Ata<&R::average_erase_count>, nullptr},
      {"pe_cycle_rating", "P/E cycle rating", "", Kind::kGauge, Form::kNumber, kHealth,
       "orvane_pe_cycle_rating", "Program/erase cycles the flash is rated for.",
       Ata<&R::pe_cycle_rating>, nullptr},
      {"health_status", "Health", "", Kind::kGauge, Form::kVerdict, kHealth,
       "orvane_health_status", kHealthHelp, nullptr, NvmeStatus},
      {"critical_warning", "Critical warning", "", Kind::kGauge, Form::kHex, kHealth,
       "orvane_nvme_critical_warning",
       "Critical warning byte of the NVMe health log: bit 0 spare below threshold, 1 temperature, "
       "2 reliability degraded, 3 read-only, 4 volatile memory backup failed, 5 persistent memory "
       "read-only.", nullptr, Health<&L::critical_warning>},
      {"temperature_celsius", "Temperature (Celsius)", "celsius", Kind::kGauge, Form::kNumber,
       kHealth, "orvane_temperature_celsius", "Current temperature of the drive in degrees "
       "Celsius (SMART attribute 194, else 190, the airflow temperature, else the Device "
       "Statistics).", Ata<&R::temperature_celsius>, Health<&L::temperature_celsius>},
      {"available_spare_percent", "Available spare (%)", "percent", Kind::kGauge, Form::kNumber,
       kHealth, "orvane_nvme_available_spare_ratio",
       "Available spare capacity of the NVMe drive, 0 to 1.", nullptr,
       Health<&L::available_spare>},
      {"available_spare_threshold_percent", "Spare threshold (%)", "percent", Kind::kGauge,
       Form::kNumber, kHealth, "orvane_nvme_available_spare_threshold_ratio",
       "Available spare below which the NVMe drive warns, 0 to 1.", nullptr,
       Health<&L::spare_threshold>},
      {"percentage_used", "Percentage used (%)", "percent", Kind::kGauge, Form::kNumber, kHealth,
       "orvane_nvme_endurance_used_ratio",
       "Share of the NVMe drive's rated endurance used (its percentage used), 0 to 2.55.",
       nullptr, Health<&L::percentage_used>},
      {"data_read_bytes", "Data read", "bytes", Kind::kCounter, Form::kBytes, kHealth,
       "orvane_read_bytes_total", "Bytes the host read from the drive over its life.", nullptr,
       Nvme<&N::data_read_bytes>},
      {"data_written_bytes", "Data written", "bytes", Kind::kCounter, Form::kBytes, kHealth,
       "orvane_written_bytes_total", "Bytes the host wrote to the drive over its life.", nullptr,
       Nvme<&N::data_written_bytes>},
      {"power_on_hours", "Power-on hours", "hours", Kind::kCounter, Form::kNumber, kHealth,
       "orvane_power_on_seconds_total", "Time the drive has been powered on, in seconds (whole "
       "hours: SMART attribute 9, else the Device Statistics).", Ata<&R::power_on_hours>,
       HealthCounter<&L::power_on_hours>},
      {"later_bad_blocks", "Later bad blocks", "", Kind::kCounter, Form::kNumber, kHealth,
       "orvane_later_bad_blocks_total", "Blocks that went bad in use (SMART attribute 166).",
       Ata<&R::later_bad_blocks>, nullptr},
      {"power_cycles", "Power cycles", "", Kind::kCounter, Form::kNumber, kHealth,
       "orvane_power_cycles_total", "Power cycles of the drive.", nullptr,
       HealthCounter<&L::power_cycles>},
      {"unexpected_power_losses", "Unexpected power losses", "", Kind::kCounter, Form::kNumber,
       kHealth, "orvane_unexpected_power_losses_total",
       "Unexpected power losses since manufacture (SMART attribute 192).",
       Ata<&R::unexpected_power_losses>, HealthCounter<&L::unsafe_shutdowns>},
      {"protect_mode", "Protect mode", "", Kind::kGauge, Form::kNumber, kHealth,
       "orvane_protect_mode", "Protect mode of the drive (SMART attribute 167); 7 forces the "
       "verdict bad.", Ata<&R::protect_mode>, nullptr},
      {"health_status", "Health", "", Kind::kGauge, Form::kVerdict, kNeedNothing,
       "orvane_health_status", kHealthHelp, AtaStatus, nullptr},
      {"verdict_rule", "Verdict rule", "", Kind::kInfo, Form::kText, kId, nullptr,
       "The rule that decided the health verdict: library (the library's rule for the drives it "
       "supports), library_and_self_assessment_failing, or for any other drive its own word: "
       "self_assessment_failing, attribute_failing_now, attribute_failed_in_past, "
       "endurance_used_up, error_counters, nothing_failing, none_given.",
       Ata<&R::verdict_rule>, nullptr},
      {"verdict_detail", "Verdict decided by", "", Kind::kInfo, Form::kText, kId, nullptr,
       "What decided the health verdict, in a few words.", Ata<&R::verdict_detail>, nullptr},
      {"smart_status_passed", "Self-assessment passed", "", Kind::kGauge, Form::kTruth, kId,
       "orvane_smart_status_passed", "1 when the drive's own SMART self-assessment (SMART RETURN "
       "STATUS) says no threshold is exceeded, 0 when it says one is.",
       AtaOwnWord<&W::smart_status_passed>, nullptr},
      {"reallocated_sectors", "Reallocated sectors", "", Kind::kCounter, Form::kNumber, kId,
       "orvane_reallocated_sectors_total",
       "Logical sectors the drive reallocated (Device Statistics).",
       AtaOwnWord<&W::reallocated_sectors>, nullptr},
      {"pending_errors", "Pending errors", "", Kind::kGauge, Form::kNumber, kId,
       "orvane_pending_errors", "Logical sectors the drive holds as pending errors (Device "
       "Statistics).", AtaOwnWord<&W::pending_errors>, nullptr},
      {"reported_uncorrectable_errors", "Uncorrectable errors", "", Kind::kCounter,
       Form::kNumber, kId, "orvane_reported_uncorrectable_errors_total",
       "Errors the drive could not correct and reported to the host (Device Statistics).",
       AtaOwnWord<&W::reported_uncorrectable_errors>, nullptr},
      {"interface_crc_errors", "Interface CRC errors", "", Kind::kCounter, Form::kNumber, kId,
       "orvane_interface_crc_errors_total",
       "CRC errors on the drive's interface (Device Statistics).",
       AtaOwnWord<&W::interface_crc_errors>, nullptr},
      {"percentage_used", "Percentage used (%)", "percent", Kind::kGauge, Form::kNumber, kId,
       "orvane_percentage_used_ratio", "Share of the drive's rated endurance used (the "
       "Percentage Used Endurance Indicator of its Device Statistics), 0 to 2.55.",
       AtaPercentageUsed, nullptr},
      // An ATA drive's from its Device Statistics: no SMART page needed.
      {"data_read_bytes", "Data read", "bytes", Kind::kCounter, Form::kBytes, kId,
       "orvane_read_bytes_total", "Bytes the host read from the drive over its life.",
       AtaOwnWord<&W::data_read_bytes>, nullptr},
      {"data_written_bytes", "Data written", "bytes", Kind::kCounter, Form::kBytes, kId,
       "orvane_written_bytes_total", "Bytes the host wrote to the drive over its life.",
       AtaOwnWord<&W::data_written_bytes>, nullptr},
      {"highest_temperature_celsius", "Highest temp. (Celsius)", "celsius", Kind::kGauge,
       Form::kNumber, kId, "orvane_temperature_highest_celsius", "Highest temperature of the "
       "drive over its life in degrees Celsius (Device Statistics).",
       AtaOwnWord<&W::highest_temperature_celsius>, nullptr},
      {"lowest_temperature_celsius", "Lowest temp. (Celsius)", "celsius", Kind::kGauge,
       Form::kNumber, kId, "orvane_temperature_lowest_celsius", "Lowest temperature of the "
       "drive over its life in degrees Celsius (Device Statistics).",
       AtaOwnWord<&W::lowest_temperature_celsius>, nullptr},
      {"vantrel_supported", "Workload log", "", Kind::kGauge, Form::kTruth, kId,
       "orvane_workload_log_supported", "1 when the drive keeps the Vantrel workload log.",
       Ata<&R::workload_log>, nullptr},
      {"volumes", "Volumes", "", Kind::kInfo, Form::kText, kNeedNothing, nullptr,
       "Drive letters of the volumes on the drive, with mount points.", AtaVolumes, nullptr},
      {"used_bytes", "Used space", "bytes", Kind::kGauge, Form::kBytes, kNeedNothing,
       "orvane_used_bytes", "Bytes in use on the drive's lettered volumes.", Ata<&R::used_bytes>,
       nullptr},
      {"used_percent", "Used space (%)", "percent", Kind::kGauge, Form::kNumber, kId,
       "orvane_used_ratio", "Used bytes as a share of the drive's capacity, 0 to 1.",
       Ata<&R::used_percent>, nullptr},
      {"self_encrypting_opal2", "Self-encrypting (Opal 2)", "", Kind::kGauge, Form::kTruth, kId,
       "orvane_self_encrypting_opal2", "1 when the drive implements TCG Opal SSC V2.00.",
       Ata<&R::opal2>, nullptr},
      {"media_errors", "Media errors", "", Kind::kCounter, Form::kNumber, kHealth,
       "orvane_nvme_media_errors_total", "Unrecovered data integrity errors of the NVMe drive.",
       nullptr, HealthCounter<&L::media_errors>},
      {"error_log_entries", "Error log entries", "", Kind::kCounter, Form::kNumber, kHealth,
       "orvane_nvme_error_log_entries_total",
       "Entries of the NVMe drive's error information log over its life.", nullptr,
       HealthCounter<&L::error_log_entries>},
      {"lifetime_percent", "Lifetime, wear (%)", "percent", Kind::kGauge, Form::kNumber, kHealth,
       "orvane_lifetime_remaining_ratio", "Remaining lifetime from the wear alone: the share of "
       "rated erase cycles, or of the rated endurance, left, 0 to 1.", Ata<&R::lifetime_percent>, Nvme<&N::lifetime_percent>},
      {"lifetime_days", "Lifetime, wear (days)", "days", Kind::kGauge, Form::kNumber, kHealth,
       "orvane_lifetime_remaining_seconds", "Remaining lifetime from the wear alone, in seconds "
       "(a whole number of days), at most a three-year horizon.", Ata<&R::lifetime_days>, Nvme<&N::lifetime_days>},
      {"lifetime_by_workload_percent", "Lifetime, rate (%)", "percent", Kind::kGauge,
       Form::kNumber, kHealthHistory, "orvane_lifetime_by_workload_remaining_ratio",
       "Remaining lifetime from the wear rate learnt over the days, as a share of a three-year "
       "horizon, 0 to 1.", AtaHistory<&HF::lifetime_by_workload_percent>,
       NvmeLearntLifetime<false>},
      {"lifetime_by_workload_days", "Lifetime, rate (days)", "days", Kind::kGauge, Form::kNumber,
       kHealthHistory, "orvane_lifetime_by_workload_remaining_seconds",
       "Remaining lifetime from the wear rate learnt over the days, in seconds (a whole number "
       "of days).",
       AtaHistory<&HF::lifetime_by_workload_days>, NvmeLearntLifetime<true>},
      {"workload_today", "Workload today", "", Kind::kGauge, Form::kNumber, kHealthHistory,
       "orvane_workload_drive_units_today", "Workload total (SMART attribute 241) gained since "
       "the first report today, in the drive's own unit (32 MiB, sectors or GiB by maker).",
       AtaHistory<&HF::workload_today>, nullptr},
      {"workload_this_week", "Workload this week", "", Kind::kGauge, Form::kNumber,
       kHealthHistory, "orvane_workload_drive_units_this_week", "Workload total (SMART attribute "
       "241) gained over the last seven days, in the drive's own unit (32 MiB, sectors or GiB by "
       "maker).", AtaHistory<&HF::workload_this_week>, nullptr},
      {"power_losses_this_hour", "Power losses this hour", "", Kind::kGauge, Form::kNumber,
       kHealthHistory, "orvane_power_losses_this_hour",
       "Unexpected power losses since the first call this hour.",
       AtaHistory<&HF::power_losses_this_hour>, NvmeSpanFigure<&H::unsafe_shutdowns, kHour, false>},
      {"power_losses_today", "Power losses today", "", Kind::kGauge, Form::kNumber,
       kHealthHistory, "orvane_power_losses_today",
       "Unexpected power losses since the first call today.",
       AtaHistory<&HF::power_losses_today>, NvmeSpanFigure<&H::unsafe_shutdowns, kDay, false>},
      {"power_losses_this_week", "Power losses this week", "", Kind::kGauge, Form::kNumber,
       kHealthHistory, "orvane_power_losses_this_week",
       "Unexpected power losses over the last seven days.",
       AtaHistory<&HF::power_losses_this_week>, NvmeSpanFigure<&H::unsafe_shutdowns, kWeek, false>},
      {"read_gib_last_hour", "Read last hour (GiB)", "GiB", Kind::kGauge, Form::kNumber, kLog,
       "orvane_workload_log_read_bytes_last_hour",
       "Bytes read in the last hour of the workload log (the whole log for a version-1 log).",
       LogSpan<&WorkloadFigures::read_gib, kLastHour>, nullptr},
      {"written_gib_last_hour", "Written last hour (GiB)", "GiB", Kind::kGauge, Form::kNumber, kLog,
       "orvane_workload_log_written_bytes_last_hour",
       "Bytes written in the last hour of the workload log (the whole log for a version-1 log).",
       LogSpan<&WorkloadFigures::written_gib, kLastHour>, nullptr},
      {"read_gib_last_day", "Read last day (GiB)", "GiB", Kind::kGauge, Form::kNumber, kLog,
       "orvane_workload_log_read_bytes_last_day",
       "Bytes read in the last 24 hours of the workload log (the whole log for a version-1 log).",
       LogSpan<&WorkloadFigures::read_gib, kLastDay>, nullptr},
      {"written_gib_last_day", "Written last day (GiB)", "GiB", Kind::kGauge, Form::kNumber, kLog,
       "orvane_workload_log_written_bytes_last_day",
       "Bytes written in the last 24 hours of the workload log (the whole log for a version-1 "
       "log).",
       LogSpan<&WorkloadFigures::written_gib, kLastDay>, nullptr},
      {"read_gib_last_week", "Read last week (GiB)", "GiB", Kind::kGauge, Form::kNumber, kLog,
       "orvane_workload_log_read_bytes_last_week",
       "Bytes read in the 168 hours of the workload log (the whole log for a version-1 log).",
       LogSpan<&WorkloadFigures::read_gib, kLastWeek>, nullptr},
      {"written_gib_last_week", "Written last week (GiB)", "GiB", Kind::kGauge, Form::kNumber, kLog,
       "orvane_workload_log_written_bytes_last_week",
       "Bytes written in the 168 hours of the workload log (the whole log for a version-1 log).",
       LogSpan<&WorkloadFigures::written_gib, kLastWeek>, nullptr},
      {"workload_quads_last_hour", "Workload quads, last hour", "", Kind::kGauge, Form::kList,
       kLog, nullptr, "GetAlignment4KArrayByHour: quadA then quadB sums.", LogSpan<&WorkloadFigures::quads, kLastHour>,
       nullptr},
      {"workload_quads_last_day", "Workload quads, last day", "", Kind::kGauge, Form::kList, kLog,
       nullptr, "GetAlignment4KArrayByDay: quadA then quadB sums.", LogSpan<&WorkloadFigures::quads, kLastDay>, nullptr},
      {"workload_quads_last_week", "Workload quads, last week", "", Kind::kGauge, Form::kList,
       kLog, nullptr, "GetAlignment4KArrayByWeek: quadA then quadB sums.", LogSpan<&WorkloadFigures::quads, kLastWeek>,
       nullptr},
      {"workload_octets_last_hour", "Workload octets, last hour", "", Kind::kGauge, Form::kList,
       kLog, nullptr, "GetReadLenthArrayByHour: octetA then octetB sums.", LogSpan<&WorkloadFigures::octets, kLastHour>,
       nullptr},
      {"workload_octets_last_day", "Workload octets, last day", "", Kind::kGauge, Form::kList,
       kLog, nullptr, "GetReadLenthArrayByDay: octetA then octetB sums.", LogSpan<&WorkloadFigures::octets, kLastDay>,
       nullptr},
      {"workload_octets_last_week", "Workload octets, last week", "", Kind::kGauge, Form::kList,
       kLog, nullptr, "GetReadLenthArrayByWeek: octetA then octetB sums.", LogSpan<&WorkloadFigures::octets, kLastWeek>,
       nullptr},
      {"read_gib_this_hour", "Read this hour (GiB)", "GiB", Kind::kGauge, Form::kNumber, kHistory,
       "orvane_read_bytes_this_hour", "Bytes read since the first report this hour (NVMe data "
       "units read; an ATA drive's logical sectors read, Device Statistics).",
       AtaSpanGib<&S::sectors_read, kHour>, NvmeSpanFigure<&H::data_units_read, kHour, true>},
      {"read_gib_today", "Read today (GiB)", "GiB", Kind::kGauge, Form::kNumber, kHistory,
       "orvane_read_bytes_today", "Bytes read since the first report today (NVMe data units "
       "read; an ATA drive's logical sectors read, Device Statistics).",
       AtaSpanGib<&S::sectors_read, kDay>, NvmeSpanFigure<&H::data_units_read, kDay, true>},
      {"read_gib_this_week", "Read this week (GiB)", "GiB", Kind::kGauge, Form::kNumber, kHistory,
       "orvane_read_bytes_this_week", "Bytes read over the last seven days (NVMe data units "
       "read; an ATA drive's logical sectors read, Device Statistics).",
       AtaSpanGib<&S::sectors_read, kWeek>, NvmeSpanFigure<&H::data_units_read, kWeek, true>},
      {"written_gib_this_hour", "Written this hour (GiB)", "GiB", Kind::kGauge, Form::kNumber,
       kHistory, "orvane_written_bytes_this_hour", "Bytes written since the first report this "
       "hour (NVMe data units written; an ATA drive's logical sectors written, Device "
       "Statistics).", AtaSpanGib<&S::sectors_written, kHour>,
       NvmeSpanFigure<&H::data_units_written, kHour, true>},
      {"written_gib_today", "Written today (GiB)", "GiB", Kind::kGauge, Form::kNumber, kHistory,
       "orvane_written_bytes_today", "Bytes written since the first report today (NVMe data "
       "units written; an ATA drive's logical sectors written, Device Statistics).",
       AtaSpanGib<&S::sectors_written, kDay>, NvmeSpanFigure<&H::data_units_written, kDay, true>},
      {"written_gib_this_week", "Written this week (GiB)", "GiB", Kind::kGauge, Form::kNumber,
       kHistory, "orvane_written_bytes_this_week", "Bytes written over the last seven days (NVMe "
       "data units written; an ATA drive's logical sectors written, Device Statistics).",
       AtaSpanGib<&S::sectors_written, kWeek>, NvmeSpanFigure<&H::data_units_written, kWeek, true>},
  };
  // clang-format on
  return catalogue;
}

namespace {

// Anything that is not kAta is treated as NVMe, so a third protocol would need a change here and
// in HistoryFigureNames.
bool Gives(const FigureSpec& spec, Protocol protocol) {
  return protocol == Protocol::kAta ? spec.ata != nullptr : spec.nvme != nullptr;
}

// Texts are bytes of the drive: printable before anything shows them.
void MakePrintable(Figure& figure) {
  // An absent figure has nothing to convert. For the rest, get_if gives a pointer into the
  // variant, so a text is replaced in place, and it gives null for numbers, truths and lists,
  // which stay as they are.
  if (!figure.value) return;
  if (auto* text = std::get_if<std::string>(&*figure.value)) *text = text::PrintableText(*text);
}

}  // namespace

// Returns a pointer into the catalogue, which stays good for as long as the catalogue lives, or
// null for an unknown name and for a figure the protocol does not give.
const FigureSpec* FindSpec(Protocol protocol, std::string_view name) {
  for (const FigureSpec& spec : FigureCatalogue()) {
    // The protocol is part of the match because names repeat. Asking for percentage_used of an ATA
    // drive passes over the NVMe row, which comes first and has no ATA reader, and returns the
    // later row.
    if (Gives(spec, protocol) && name == spec.name) return &spec;
  }
  return nullptr;
}

// The names of the rows that depend on the history, in catalogue order. Both lists are built on
// the first call and later calls return the same ones.
const std::vector<const char*>& HistoryFigureNames(Protocol protocol) {
  static const auto* const names = [] {
    // Allocated once and not deleted, so the returned reference stays valid up to the end of the
    // process, even while static objects are being destroyed.
    auto* lists = new std::array<std::vector<const char*>, 2>();
    for (const FigureSpec& spec : FigureCatalogue()) {
      // The bit is masked out because a row may carry others beside it, such as those of
      // kHealthHistory. Comparing for equality would miss those rows.
      if ((spec.needs & kHistory) == 0) continue;
      // A row with readers for both protocols goes into both lists: read_gib_today is in each,
      // while workload_today, which has no NVMe reader, is in the first alone.
      if (Gives(spec, Protocol::kAta)) (*lists)[0].push_back(spec.name);
      if (Gives(spec, Protocol::kNvme)) (*lists)[1].push_back(spec.name);
    }
    return lists;
  }();
  // The index must agree with the one used when filling: 0 for ATA, 1 for NVMe.
  return (*names)[protocol == Protocol::kAta ? 0 : 1];
}

// Each figure's spec must be set, as the builders below do. Null means that the list has no such
// figure, for instance because its row was filtered out. The pointer goes into the caller's vector
// and is good until that vector changes.
const Figure* FindFigure(const std::vector<Figure>& figures, std::string_view name) {
  for (const Figure& f : figures) {
    if (name == f.spec->name) return &f;
  }
  return nullptr;
}

// Gives an empty string when the figure is not in the list, has no value, or is not a text.
// Callers that must tell these cases apart, or need the reason, should use FindFigure.
std::string FigureTextOf(const std::vector<Figure>& figures, std::string_view name) {
  const Figure* f = FindFigure(figures, name);
  if (f == nullptr || !f->value) return {};
  if (const auto* text = std::get_if<std::string>(&*f->value)) return *text;
  return {};
}

namespace {

// Why a figure of the ATA drive is absent for want of what it rests on: the
// disk speaks no ATA, or the drive refused a page the figure needs, or
// keeps no workload log; "" when it has all of it.
std::string PageReason(const DriveReport& drive, const FigureSpec& spec) {
  // Tested before any need, so even rows that need nothing, such as volumes, show this reason for
  // such a disk.
  if (drive.not_ata) return "not an ATA device";  // nothing of the disk is read
  // As GetDeviceStatus tells it.
  const bool smart_answered = drive.identify_read && drive.health_status != kSmartFailed;
  // The tests run from the most basic page onwards, so a row that needs several things names the
  // first one that failed and not a consequence of it.
  if ((spec.needs & kNeedIdentity) && !drive.identify_read) return "IDENTIFY DEVICE failed";
  // smart_answered is false in two cases: SMART READ DATA failed, or IDENTIFY DEVICE did. The next
  // line tells them apart, since a row marked with the health need alone has not been stopped by
  // the identity test above.
  if ((spec.needs & kNeedHealth) && !smart_answered) {
    if (!drive.identify_read) return "IDENTIFY DEVICE failed";
    // Not sent: the drive's IDENTIFY DEVICE says it lacks SMART.
    return drive.smart_not_asked.empty() ? "SMART READ DATA failed" : drive.smart_not_asked;
  }
  // An empty workload_log is treated like false: a log not known to be there counts as not there.
  // A specific reason for not asking wins over the general one.
  if ((spec.needs & kNeedWorkloadLog) && !drive.workload_log.value_or(false)) {
    return drive.workload_log_not_asked.empty() ? "no workload log" : drive.workload_log_not_asked;
  }
  // The kHistory bit is not looked at here. A history figure that is missing while its pages are
  // fine gets its reason from the drive's map of absent figures.
  return {};
}

// The map compares with std::less<>, so it can be searched by string_view without building a
// std::string first. No entry gives an empty string, which callers take as "no reason known".
std::string Reason(const std::map<std::string, std::string, std::less<>>& absent,
                   std::string_view figure) {
  const auto found = absent.find(figure);
  return found == absent.end() ? std::string() : found->second;
}

}  // namespace

// A failed page explains more than the engine's note on a single figure, so it is asked first. The
// function does not check whether the figure has a value, and it returns an empty string when
// neither source has a reason. A name the ATA catalogue lacks is still looked up in the drive's
// map.
std::string WhyAbsent(const DriveReport& drive, std::string_view figure) {
  if (const FigureSpec* spec = FindSpec(Protocol::kAta, figure)) {
    std::string why = PageReason(drive, *spec);
    if (!why.empty()) return why;
  }
  return Reason(drive.absent, figure);
}

std::string NvmeWhyAbsent(const NvmeDriveReport& drive, std::string_view figure) {
  const FigureSpec* spec = FindSpec(Protocol::kNvme, figure);
  // The history figures' reason is the history's (ReadNvmeDrives).
  if (spec != nullptr && !(spec->needs & kHistory)) {
    // Identify is tested before the health log, so a row resting on both would name Identify
    // Controller. History rows skip both tests, even those of kHealthHistory, and take their
    // reason from the map.
    if ((spec->needs & kNeedIdentity) && drive.identify_failure) {
      return "Identify Controller failed";
    }
    if ((spec->needs & kNeedHealth) && drive.health_failure) return "health log failed";
  }
  return Reason(drive.absent, figure);
}

// Builds the ATA figures in catalogue order. Each one ends up with either a value or a reason, not
// both and not neither, so output code can rely on testing the value alone.
std::vector<Figure> AtaFigures(const DriveReport& drive, const Parts& parts) {
  // An error in the history counts as having one: its rows then stay in the report and can show
  // why they are empty. They are dropped when there is neither a history nor an error.
  const bool history = parts.history || !parts.history_error.empty();
  std::vector<Figure> figures;
  for (const FigureSpec& spec : FigureCatalogue()) {
    if (spec.ata == nullptr) continue;
    if ((spec.needs & kHistory) && !history) continue;
    // An empty filter means all figures. The filter does not change the order, which stays the
    // catalogue's, and a name in it that matches no ATA row has no effect.
    if (!parts.only.empty() &&
        std::find(parts.only.begin(), parts.only.end(), spec.name) == parts.only.end()) {
      continue;
    }
    // The page reason is worked out before the reader runs. When a needed page failed the reader
    // is not called at all, so whatever the report's field holds is not shown as a reading. For
    // example, temperature_celsius after a failed SMART READ DATA gets that reason, whatever its
    // field contains.
    Figure figure{&spec, std::nullopt, PageReason(drive, spec)};
    if (figure.absent.empty()) {
      figure.value = spec.ata(drive, parts);
      // The engine says why (no P/E rating, no temperature attribute...).
      if (!figure.value) figure.absent = Reason(drive.absent, spec.name);
      // The last resort, for a figure about which neither the pages nor the engine has anything to
      // say. Without it the figure would have neither value nor reason.
      if (!figure.value && figure.absent.empty()) figure.absent = "not read";
    }
    MakePrintable(figure);
    figures.push_back(std::move(figure));
  }
  return figures;
}

// Works the other way round from AtaFigures: the value is read first and the reason sought only if
// there is none. A figure the report does hold is therefore shown even when a page named in its
// needs failed.
std::vector<Figure> NvmeFigures(const NvmeDriveReport& drive, bool history) {
  std::vector<Figure> figures;
  for (const FigureSpec& spec : FigureCatalogue()) {
    if (spec.nvme == nullptr) continue;
    // Here the caller has already decided whether history rows belong in the report, so there is
    // no separate error to consider.
    if ((spec.needs & kHistory) && !history) continue;
    Figure figure{&spec, spec.nvme(drive), {}};
    if (!figure.value) {
      figure.absent = NvmeWhyAbsent(drive, spec.name);
      if (figure.absent.empty()) figure.absent = "not read";
    }
    MakePrintable(figure);
    figures.push_back(std::move(figure));
  }
  return figures;
}

// For a drive of which nothing can be shown: each row of the protocol gets the same reason.
// History rows are included and no filter applies, so a caller wanting fewer rows has to remove
// them itself.
std::vector<Figure> AbsentFigures(Protocol protocol, const std::string& why) {
  std::vector<Figure> figures;
  for (const FigureSpec& spec : FigureCatalogue()) {
    if (Gives(spec, protocol)) figures.push_back({&spec, std::nullopt, why});
  }
  return figures;
}

// Takes the 64-bit number that AtaStatus and NvmeStatus put into a figure, so a verdict's value
// can be passed in directly. The first three codes are verdicts; the two named constants stand for
// pages that could not be read.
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
      // A code without a name keeps its number, so that it can still be traced: 7 gives "unknown
      // (7)".
      return "unknown (" + std::to_string(code) + ")";
  }
}

}  // namespace orvane::report
