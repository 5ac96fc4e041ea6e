// The report engine: every figure of a set of drives, read from a
// platform with each distinct page asked once per report (IDENTIFY DEVICE,
// SMART READ DATA, each READ LOG EXT log and page, the Level 0 Discovery),
// and every history update of the report in one unit of work on the state
// file. Each figure is computed by the very function its export calls (over
// the report's page cache instead of the drive), so an export called at the
// same moment and the report never disagree.
//
// Portable: no OS call here; the caller hands in a Platform.
//
//   report::Session session(platform, {.state_file = "/var/lib/x/Workload.ini"});
//   for (int d : session.SupportedDrives()) reports.push_back(session.ReadDrive(d));
//   session.Finish();  // the one write of the state file
//
// Figures a drive does not give are absent (std::nullopt), never 0: the
// figures of a page the drive refused (IDENTIFY DEVICE, SMART READ DATA),
// a SMART figure whose attribute the page lacks, the lifetimes of a drive
// that states no P/E rating, the estimate by workload before it has a rate
// to learn from, the workload figures of a drive without the workload log,
// the history figures when no state file is kept or it cannot be read or
// written (the reason then names the file and the system's words). WhyAbsent tells why, in a
// few words; docs/figures.md has the table.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/statistics_history.h"
#include "platform/platform.h"
#include "report/figures.h"
#include "report/history_transaction.h"
#include "report/page_cache.h"
#include "smart/own_word.h"

namespace orvane::report {

// The health verdict codes besides 0 good, 1 warning, 2 bad.
inline constexpr std::int32_t kIdentifyFailed = -1;
inline constexpr std::int32_t kSmartFailed = -123;

enum WorkloadSpan { kLastHour = 0, kLastDay = 1, kLastWeek = 2 };

// The drive's workload over the last hour, day and week (a version-1 log
// gives its whole log for every span), read as the workload queries read
// it, with one version-1 and one version-2 aggregation per span.
// NOLINTNEXTLINE(bugprone-reserved-identifier): clang-tidy 14 names the implicit copy's __i0
struct WorkloadFigures {
  double read_gib[3] = {};  // by WorkloadSpan, in 2^30 bytes
  double written_gib[3] = {};
  // What the array exports give for each span, in single precision: the
  // four quadA sums then the four quadB sums; the eight octetA sums then
  // the eight octetB sums.
  std::vector<double> quads[3];
  std::vector<double> octets[3];
};

// The figures of the drive's history, as the history exports leave and
// report them, in the order the exports are called: the lifetime by
// workload (which updates the daily workload history), then the power
// losses of the hour, the day and the week (each updates the power-loss
// history).
//
// Each is absent where the drive gives nothing to base it on: the estimate
// by workload without a P/E rating, or until a recomputation has learnt a
// rate since the baseline (the first run and a new baseline give the
// baseline, which says nothing of the drive); the workload figures without
// attribute 241, the power losses without attribute 192. The exports are
// called all the same, so the state file gets what they write.
struct HistoryFigures {
  std::optional<std::int32_t> lifetime_by_workload_percent;  // GetEstimatedLifetimeByWorkload
  // The stored estimate in whole days; 0 when the call reported a
  // percentage other than the stored one (a drive worn past its rating).
  std::optional<std::int64_t> lifetime_by_workload_days;
  // The daily workload figures the update stored; 0 right after a first run.
  std::optional<std::int64_t> workload_today;
  std::optional<std::int64_t> workload_this_week;
  // GetUnexpectedDiffPowerLossCountByHour, ...ByDay, ...ByWeek.
  std::optional<std::uint64_t> power_losses_this_hour;
  std::optional<std::uint64_t> power_losses_today;
  std::optional<std::uint64_t> power_losses_this_week;
};

// Everything the report knows of one drive.
struct DriveReport {
  std::int32_t drive = 0;
  // What the drive answered: IDENTIFY DEVICE, then SMART READ DATA (which is
  // not asked when IDENTIFY DEVICE fails).
  bool identify_read = false;
  bool smart_read = false;
  // IDENTIFY DEVICE failed because the drive rejects the ATA pass-through
  // itself (platform::kErrorNotAtaDevice): not an ATA device, which is no
  // failure of the drive.
  bool not_ata = false;
  // GetDeviceStatus: 0 good, 1 warning, 2 bad, kIdentifyFailed, kSmartFailed.
  std::int32_t health_status = kIdentifyFailed;
  // Why SMART READ DATA was not sent, when IDENTIFY DEVICE does not say the
  // drive supports SMART and has it enabled ("the drive says it does not
  // support SMART"); the SMART figures are then absent for that reason and
  // health_status is kSmartFailed, as GetDeviceStatus gives it. Empty when
  // it was sent.
  std::string smart_not_asked;
  // Why the drive did not open, as the backend told it at the open
  // (Platform::OpenDriveWithReason); empty when it opened, or the backend
  // cannot tell.
  std::string open_failure;

  // IDENTIFY DEVICE. Texts are the drive's bytes as the exports give them
  // (not yet made printable).
  std::optional<std::string> model;
  std::optional<std::string> serial;
  std::optional<std::string> firmware;
  std::optional<std::uint64_t> capacity_bytes;
  std::optional<std::string> capacity_text;  // GetDeviceCapacity, "238.47 GB"
  // The drive keeps the workload log (IsDeviceSupportVantrel); false, unasked,
  // when IDENTIFY DEVICE does not say it has General Purpose Logging (READ
  // LOG EXT), and the workload figures then say so (workload_log_not_asked).
  std::optional<bool> workload_log;
  std::string workload_log_not_asked;
  // The drive implements TCG Opal SSC V2.00 (the Level 0 Discovery); false,
  // unasked, when IDENTIFY DEVICE does not say it has Trusted Computing
  // (TRUSTED RECEIVE).
  std::optional<bool> opal2;
  // Used bytes in percent of the capacity (volumes::kNoPercentage when the
  // quotient does not fit).
  std::optional<std::int32_t> used_percent;

  // SMART READ DATA.
  std::optional<std::string> smart_version;
  std::optional<std::uint64_t> average_erase_count;  // attribute 164
  std::optional<std::int32_t> pe_cycle_rating;       // absent when the field is 0
  // Attribute 194 as GetCurrentTemp reads it; without it, the raw value's
  // low byte of attribute 190 (airflow temperature).
  std::optional<std::uint64_t> temperature_celsius;
  // Attribute 190's low raw byte stands in only when it is not 0.
  // Attribute 9, the low 32 bits of its raw value: hours on most drives
  // (some older ones count minutes there; there is no drive database).
  std::optional<std::uint64_t> power_on_hours;
  std::optional<std::uint64_t> later_bad_blocks;
  std::optional<std::uint64_t> unexpected_power_losses;
  std::optional<std::uint64_t> protect_mode;
  std::optional<std::int32_t> lifetime_percent;  // GetEstimatedLifetime
  std::optional<std::int64_t> lifetime_days;     // LifeTimeCalculate, stateless
  // The page itself, for the attribute table (Parts::attributes).
  std::optional<std::array<std::uint8_t, 512>> smart_page;

  // The drive's own word (smart/own_word.h), read with the SMART figures:
  // its self-assessment, its attributes against their thresholds, its
  // Device Statistics. The report's figures of it are read from here.
  std::optional<smart::OwnWord> own_word;
  // The library supports the drive: its firmware revision holds "SF".
  std::optional<bool> supported;
  // The report's verdict (0 good, 1 warning, 2 bad, or health_status's
  // failure codes): the library's for a drive it supports, made worse by a
  // failing self-assessment; the drive's own word's for any other (absent
  // when that gives none). health_status stays GetDeviceStatus's.
  std::optional<std::int32_t> verdict;
  std::optional<std::string> verdict_rule;    // smart::VerdictRuleName
  std::optional<std::string> verdict_detail;  // what decided, in a few words
  // The logical sector size of IDENTIFY DEVICE (0: not one), for the
  // sectors the statistics history counts.
  std::uint32_t logical_sector_size = 512;
  // The history of the Device Statistics (logical sectors read and
  // written, the lifetime on percentage used); absent without a state file
  // or without the statistics.
  std::optional<history::StatisticsHistory> statistics_history;

  // The volumes: the drive letters (B to Z, at most 10) and the bytes in
  // use on them. They ask the system, not the drive.
  std::optional<std::vector<char>> letters;
  std::optional<std::uint64_t> used_bytes;

  // The workload log; absent without it.
  std::optional<WorkloadFigures> workload;

  // The history; absent without a state file or when SMART READ DATA fails
  // (the history exports then leave the file alone).
  std::optional<HistoryFigures> history;

  // Why each absent figure is absent, by the figure's name, where the
  // engine knows more than the pages the figure rests on (WhyAbsent).
  std::map<std::string, std::string, std::less<>> absent;

  // Every figure of the drive, in report order (figures.h).
  std::vector<Figure> figures;
};

// Why a figure of the drive is absent, in a few words ("no P/E rating", "no
// temperature attribute", "SMART READ DATA failed", "not an ATA device"), or
// empty when it is present or was not asked for. Figures are named as the
// catalogue names them (figures.h): "temperature_celsius", "lifetime_days",
// "lifetime_by_workload_percent", "power_losses_today"...
std::string WhyAbsent(const DriveReport& drive, std::string_view figure);

// Which parts of a drive to read.
struct Parts {
  bool identity = true;     // model, serial, firmware, capacity
  bool smart = true;        // the SMART figures and the stateless lifetime
  bool workload = true;     // the workload log
  bool volumes = true;      // letters, used bytes and percent
  bool opal = true;         // the Level 0 Discovery
  bool history = true;      // the history figures (when the session keeps a state file)
  bool attributes = false;  // keep the SMART page
  // The figures to list (their names); empty: every figure.
  std::vector<std::string> only;
  // Why the history cannot be kept (the state folder cannot be made): the
  // history figures are listed with this reason.
  std::string history_error;
  // The mount point of a drive letter, for the volumes figure; null: none.
  std::function<std::string(char)> mount_point_of;
};

struct SessionOptions {
  // The state file the history exports would update (an absolute path, or
  // relative to the current directory at its first use); empty: no history
  // is kept and no history figure is read.
  std::string state_file;
  // The drives the system listed (Platform::ListDrives) just before, when
  // the caller asked: the session takes them instead of asking again.
  std::optional<std::optional<std::vector<std::int32_t>>> present_drives = std::nullopt;
};

// One report: the page cache and the history transaction of its scope.
class Session {
 public:
  Session(platform::Platform& platform, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // GetTotalDevice: the drives 0 to 9 whose firmware revision contains "SF".
  std::vector<std::int32_t> SupportedDrives();
  // The drive indexes GetTotalDevice looks at: 0 to kListedDrives - 1.
  static constexpr std::int32_t kListedDrives = 10;
  // Whether the library supports the drive, by the rule GetTotalDevice
  // applies to the indexes it looks at: a firmware revision containing
  // "SF" (false when IDENTIFY DEVICE fails).
  bool Supported(std::int32_t drive);
  // True when the drive answers IDENTIFY DEVICE (GetDeviceIDTable).
  bool Identifies(std::int32_t drive);
  // GetDeviceFirmwareRevision (empty when IDENTIFY DEVICE fails).
  std::string FirmwareRevision(std::int32_t drive);

  // Every figure of the drive that `parts` asks for. Read each drive once
  // per session: the pages it answered are forgotten afterwards.
  DriveReport ReadDrive(std::int32_t drive, const Parts& parts = Parts());

  // Writes the state file, once: true when it holds every history value
  // the report wrote (also when the report wrote none).
  bool Finish();

  bool keeps_history() const { return history_ != nullptr; }
  // Why the history figures are absent for the state file's sake (see
  // HistoryTransaction::Failure), empty when they are not: read it after
  // Finish, which may fail where every update before it held.
  std::string HistoryFailure() { return history_ != nullptr ? history_->Failure() : std::string(); }
  // The state file's one profile, as the report's updates left it (after
  // Finish too: reads still answer); null when no history is kept.
  platform::Profile* history_profile() {
    return history_ != nullptr ? &history_->profile() : nullptr;
  }
  // The platform the figures are read through (the cache, and the
  // transaction when history is kept).
  platform::Platform& platform();
  // Requests that reached the drives.
  std::uint64_t requests_sent() const { return cache_.requests_sent(); }
  // The drives the system lists (Platform::ListDrives), asked once per
  // report; nullopt when it cannot list them. Once asked, the report does
  // not open a drive the list leaves out.
  const std::optional<std::vector<std::int32_t>>& PresentDrives() { return cache_.PresentDrives(); }
  // Where the volume on a drive letter is mounted ("/home"), as the system
  // had it when the report first asked of its volumes; empty when it gives
  // none (Windows: the letter names the volume).
  std::string MountPointOf(char letter) { return cache_.MountPoint(letter); }

 private:
  PageCache cache_;
  std::unique_ptr<HistoryTransaction> history_;
};

// The history figures of a drive's list absent for `why`: the state file
// could not be written after they were read (the next report would start
// from the same history again).
void ForgetHistoryFigures(std::vector<Figure>& figures, const std::string& why);

// The section of a drive in the state file for its serial number text, as
// the history exports name it.
std::string StateSectionOf(const std::string& serial);

}  // namespace orvane::report
