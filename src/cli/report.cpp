#include "cli/report.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cli/text.h"

namespace orvane::cli {
namespace {

constexpr std::int32_t kIdentifyFailed = -1;
constexpr std::int32_t kSmartFailed = -123;
constexpr std::int32_t kLastDriveIndex = 9;

// Readers of one export each, by result type; the export is known to exist.
template <const char* Name>
Value Text(const Library& library, DriveContext& drive) {
  const char* text = Find<DriveText>(library, Name)(drive.device);
  return std::string(text != nullptr ? text : "");
}
template <const char* Name>
Value U64(const Library& library, DriveContext& drive) {
  return Find<DriveU64>(library, Name)(drive.device);
}
template <const char* Name>
Value I32(const Library& library, DriveContext& drive) {
  return static_cast<std::int64_t>(Find<DriveI32>(library, Name)(drive.device));
}
template <const char* Name>
Value Truth(const Library& library, DriveContext& drive) {
  return Find<DriveBool>(library, Name)(drive.device) != 0;
}

Value Status(const Library& library, DriveContext& drive) {
  if (!drive.status) drive.status = Find<DriveI32>(library, "GetDeviceStatus")(drive.device);
  return static_cast<std::int64_t>(*drive.status);
}

Value Vantrel(const Library&, DriveContext& drive) { return drive.vantrel_ok; }

using DriveLetters = void(ORVANE_CALL*)(std::int32_t drive, char* letters, std::int32_t* count);
constexpr char kLetters[] = "GetDevicePartitionLetter";

// "C (/), E (/home)": the drive's letters, each with its mount point when the
// system has one.
Value Volumes(const Library& library, DriveContext& drive) {
  char letters[10] = {};
  std::int32_t count = 0;
  Find<DriveLetters>(library, kLetters)(drive.device, letters, &count);
  count = std::clamp<std::int32_t>(count, 0, 10);
  std::string text;
  for (std::int32_t i = 0; i < count; ++i) {
    if (!text.empty()) text += ", ";
    text += letters[i];
    const std::string mount = drive.mount_point_of ? drive.mount_point_of(letters[i]) : "";
    if (!mount.empty()) text += " (" + mount + ")";
  }
  return text;
}

using LifetimeCalc = void(ORVANE_CALL*)(OrvaneLifetimeEstimate* records, const char* section,
                                        std::int32_t index, std::uint64_t erase_count,
                                        std::int32_t rating, std::uint64_t power_on_hours,
                                        std::int32_t mode);

constexpr std::int64_t kSecondsPerDay = 86400;

// A history call, made inside the state directory.
template <typename F>
auto InStateDirectory(const DriveContext& drive, F call) {
  const StateDirectory::Inside inside(drive.state->path());
  if (!inside.entered())
    throw std::runtime_error("cannot enter the state directory " + drive.state->path());
  return call();
}

// GetEstimatedLifetimeByWorkload once per drive, then the drive's section
// of the history file as that call left it.
void UpdateByWorkload(const Library& library, DriveContext& drive) {
  if (drive.by_workload) return;
  InStateDirectory(drive, [&] {
    drive.by_workload = Find<DriveI32>(library, "GetEstimatedLifetimeByWorkload")(drive.device);
    const char* serial = Find<DriveText>(library, "GetDeviceSerialNumber")(drive.device);
    std::string why;
    const auto sections = ParseStateFile(ReadStateFile(kStateFileName, &why).value_or(""));
    const StateSection* section =
        FindSection(sections, SectionOfSerial(serial != nullptr ? serial : ""));
    drive.section = section != nullptr ? *section : StateSection{};
    return 0;
  });
}

Value ByWorkloadPercent(const Library& library, DriveContext& drive) {
  UpdateByWorkload(library, drive);
  return static_cast<std::int64_t>(*drive.by_workload);
}

// The stored estimate is in seconds. A recomputation for a drive worn past
// its rating reports 0 and leaves the stored estimate: then 0 days too.
Value ByWorkloadDays(const Library& library, DriveContext& drive) {
  UpdateByWorkload(library, drive);
  if (drive.section->Number("percentage").value_or(-1) != *drive.by_workload) {
    return std::int64_t{0};
  }
  return static_cast<std::int64_t>(drive.section->Number("lifetime").value_or(0) / kSecondsPerDay);
}

// A figure of the daily workload history as the update left it; 0 right
// after a first run, which reports none.
template <const char* Key>
Value WorkloadFigure(const Library& library, DriveContext& drive) {
  UpdateByWorkload(library, drive);
  const StateSection& s = *drive.section;
  if (s.Get("startTodayTime") == s.Get("curTodayTime")) return std::int64_t{0};
  return static_cast<std::int64_t>(s.Number(Key).value_or(0));
}

template <const char* Name>
Value PowerLosses(const Library& library, DriveContext& drive) {
  return InStateDirectory(drive,
                          [&] { return Value(Find<DriveU64>(library, Name)(drive.device)); });
}

// The stateless estimate in days, from the counters the drive reports.
Value StatelessDays(const Library& library, DriveContext& drive) {
  OrvaneLifetimeEstimate estimate{0, 0, 0};
  const std::uint64_t erase = Find<DriveU64>(library, "GetAverageEraseCount")(drive.device);
  const std::int32_t rating = Find<DriveI32>(library, "GetPECycle")(drive.device);
  Find<LifetimeCalc>(library, "LifeTimeCalculate")(&estimate, "", 0, erase, rating, 0, 0);
  return static_cast<std::int64_t>(estimate.lifetime);
}

// The workload figures of every span come from one reading of the log.
const WorkloadFigures& Workload(const Library& library, DriveContext& drive) {
  if (!drive.workload) {
    drive.workload = ReadWorkloadFigures(library, drive.device).value_or(WorkloadFigures{});
  }
  return *drive.workload;
}
template <int Span>
Value ReadGib(const Library& library, DriveContext& drive) {
  return Workload(library, drive).read_gib[Span];
}
template <int Span>
Value WrittenGib(const Library& library, DriveContext& drive) {
  return Workload(library, drive).written_gib[Span];
}
template <int Span>
Value Quads(const Library& library, DriveContext& drive) {
  return Workload(library, drive).quads[Span];
}
template <int Span>
Value Octets(const Library& library, DriveContext& drive) {
  return Workload(library, drive).octets[Span];
}

constexpr char kModel[] = "GetDeviceModelName";
constexpr char kSerial[] = "GetDeviceSerialNumber";
constexpr char kFirmware[] = "GetDeviceFirmwareRevision";
constexpr char kCapacityBytes[] = "GetDeviceCapacity_Byte";
constexpr char kCapacity[] = "GetDeviceCapacity";
constexpr char kSmartVersion[] = "GetSMARTVersion";
constexpr char kEraseCount[] = "GetAverageEraseCount";
constexpr char kTemperature[] = "GetCurrentTemp";
constexpr char kProtectMode[] = "GetSSDProtectMode";
constexpr char kBadBlocks[] = "GetTotalLaterBadBlockCount";
constexpr char kPowerLosses[] = "GetUnexpectedPowerLossCount";
constexpr char kPeCycle[] = "GetPECycle";
constexpr char kUsedBytes[] = "GetDeviceUsedCapacity";
constexpr char kUsedPercent[] = "GetDeviceUsedPercentage";
constexpr char kOpal[] = "IsDeviceSupportOPAL";
constexpr char kLifetime[] = "GetEstimatedLifetime";
constexpr char kByWorkload[] = "GetEstimatedLifetimeByWorkload";
constexpr char kLossesHour[] = "GetUnexpectedDiffPowerLossCountByHour";
constexpr char kLossesDay[] = "GetUnexpectedDiffPowerLossCountByDay";
constexpr char kLossesWeek[] = "GetUnexpectedDiffPowerLossCountByWeek";
constexpr char kTodayKey[] = "TodayWorkLoad";
constexpr char kWeekKey[] = "WeekWorkLoad";
constexpr char kWorkload1[] = "CalculateVantrelWorkload";
constexpr char kWorkload2[] = "CalculateVantrelWorkload2";

}  // namespace

const std::vector<Field>& ReportFields() {
  // Later figures (lifetimes, power losses by hour/day/week, workload,
  // volumes, Opal) join this table as their exports land; a row that needs
  // the workload log sets kNeedVantrel, so drives without the log are never
  // asked for it.
  // clang-format off
  static const std::vector<Field> fields = {
      {"model", nullptr, "Model", "Model number of the drive.", Shape::kText, kNeedIdentify,
       {kModel}, Text<kModel>},
      {"serial", nullptr, "Serial number", "Serial number of the drive.", Shape::kText, kNeedIdentify,
       {kSerial}, Text<kSerial>},
      {"firmware", nullptr, "Firmware revision", "Firmware revision of the drive.", Shape::kText,
       kNeedIdentify, {kFirmware}, Text<kFirmware>},
      {"capacity_bytes", nullptr, "Capacity", "Capacity of the drive in bytes.", Shape::kBytes,
       kNeedIdentify, {kCapacityBytes}, U64<kCapacityBytes>},
      {"capacity_text", nullptr, "Capacity (text)", "Capacity of the drive as text.", Shape::kText,
       kNeedIdentify, {kCapacity}, Text<kCapacity>},
      {"smart_version", nullptr, "SMART version", "SMART version text of the drive.", Shape::kText,
       kNeedSmart, {kSmartVersion}, Text<kSmartVersion>},
      {"average_erase_count", "erase_cycles_average", "Average erase count",
       "Average erase count of the flash blocks (SMART attribute 164).", Shape::kNumber,
       kNeedSmart, {kEraseCount}, U64<kEraseCount>},
      {"pe_cycle_rating", nullptr, "P/E cycle rating",
       "Program/erase cycles the flash is rated for.", Shape::kNumber, kNeedSmart,
       {kPeCycle}, I32<kPeCycle>},
      {"temperature_celsius", nullptr, "Temperature (Celsius)", "Current temperature of the drive in degrees Celsius "
       "(SMART attribute 194).", Shape::kNumber, kNeedSmart, {kTemperature}, U64<kTemperature>},
      {"later_bad_blocks", nullptr, "Later bad blocks",
       "Blocks that went bad in use (SMART attribute 166).", Shape::kNumber, kNeedSmart,
       {kBadBlocks}, U64<kBadBlocks>},
      {"unexpected_power_losses", nullptr, "Unexpected power losses",
       "Unexpected power losses since manufacture (SMART attribute 192).", Shape::kNumber,
       kNeedSmart, {kPowerLosses}, U64<kPowerLosses>},
      {"protect_mode", nullptr, "Protect mode", "Protect mode of the drive (SMART attribute 167); "
       "7 forces the verdict bad.", Shape::kNumber, kNeedSmart, {kProtectMode},
       U64<kProtectMode>},
      {"health_status", nullptr, "Health", "Health verdict: 0 good, 1 warning, 2 bad, -1 IDENTIFY "
       "DEVICE failed, -123 SMART READ DATA failed.", Shape::kVerdict, kNeedNothing,
       {"GetDeviceStatus"}, Status},
      {"vantrel_supported", nullptr, "Workload log", "1 when the drive keeps the Vantrel workload log.",
       Shape::kTruth, kNeedIdentify, {"IsDeviceSupportVantrel"}, Vantrel},
      {"volumes", nullptr, "Volumes", "Drive letters of the volumes on the drive, with mount points.",
       Shape::kText, kNeedNothing, {kLetters}, Volumes},
      {"used_bytes", nullptr, "Used space", "Bytes in use on the drive's lettered volumes.",
       Shape::kBytes, kNeedNothing, {kUsedBytes}, U64<kUsedBytes>},
      {"used_percent", nullptr, "Used space (%)", "Used bytes in percent of the drive's capacity.",
       Shape::kNumber, kNeedIdentify, {kUsedPercent}, I32<kUsedPercent>},
      {"self_encrypting_opal2", nullptr, "Self-encrypting (Opal 2)",
       "1 when the drive implements TCG Opal SSC V2.00.", Shape::kTruth, kNeedIdentify, {kOpal},
       Truth<kOpal>},
      {"lifetime_percent", nullptr, "Lifetime, wear (%)", "Remaining lifetime from the wear "
       "alone: the share of rated erase cycles left, in percent.", Shape::kNumber, kNeedSmart,
       {kLifetime}, I32<kLifetime>},
      {"lifetime_days", "lifetime_remaining_seconds", "Lifetime, wear (days)", "Remaining "
       "lifetime from the wear alone, in whole days, at most a three-year horizon.", Shape::kDays,
       kNeedSmart,
       {"LifeTimeCalculate", kEraseCount, kPeCycle}, StatelessDays},
      {"lifetime_by_workload_percent", nullptr, "Lifetime, rate (%)", "Remaining lifetime "
       "from the wear rate learnt over the days, in percent of a three-year horizon.",
       Shape::kNumber, kNeedSmart | kNeedHistory, {kByWorkload, kSerial}, ByWorkloadPercent},
      {"lifetime_by_workload_days", "lifetime_by_workload_remaining_seconds",
       "Lifetime, rate (days)", "Remaining lifetime from the wear rate learnt over the days, in "
       "whole days.", Shape::kDays,
       kNeedSmart | kNeedHistory, {kByWorkload, kSerial}, ByWorkloadDays},
      {"workload_today", nullptr, "Workload today", "Workload total gained since the first call "
       "today (SMART attribute 241).", Shape::kNumber, kNeedSmart | kNeedHistory,
       {kByWorkload, kSerial}, WorkloadFigure<kTodayKey>},
      {"workload_this_week", nullptr, "Workload this week", "Workload total gained over the "
       "last seven days (SMART attribute 241).", Shape::kNumber, kNeedSmart | kNeedHistory,
       {kByWorkload, kSerial}, WorkloadFigure<kWeekKey>},
      {"power_losses_this_hour", nullptr, "Power losses this hour", "Unexpected power losses "
       "since the first call this hour.", Shape::kNumber, kNeedSmart | kNeedHistory,
       {kLossesHour}, PowerLosses<kLossesHour>},
      {"power_losses_today", nullptr, "Power losses today", "Unexpected power losses since the "
       "first call today.", Shape::kNumber, kNeedSmart | kNeedHistory, {kLossesDay},
       PowerLosses<kLossesDay>},
      {"power_losses_this_week", nullptr, "Power losses this week", "Unexpected power losses "
       "over the last seven days.", Shape::kNumber, kNeedSmart | kNeedHistory, {kLossesWeek},
       PowerLosses<kLossesWeek>},
      {"read_gib_last_hour", nullptr, "Read last hour (GiB)", "GiB (2^30 bytes) read in the last "
       "hour of the workload log (the whole log for a version-1 log).", Shape::kNumber,
       kNeedVantrel, {kWorkload1, kWorkload2}, ReadGib<kLastHour>},
      {"written_gib_last_hour", nullptr, "Written last hour (GiB)", "GiB (2^30 bytes) written in "
       "the last hour of the workload log (the whole log for a version-1 log).", Shape::kNumber,
       kNeedVantrel, {kWorkload1, kWorkload2}, WrittenGib<kLastHour>},
      {"read_gib_last_day", nullptr, "Read last day (GiB)", "GiB (2^30 bytes) read in the last "
       "24 hours of the workload log (the whole log for a version-1 log).", Shape::kNumber,
       kNeedVantrel, {kWorkload1, kWorkload2}, ReadGib<kLastDay>},
      {"written_gib_last_day", nullptr, "Written last day (GiB)", "GiB (2^30 bytes) written in "
       "the last 24 hours of the workload log (the whole log for a version-1 log).", Shape::kNumber,
       kNeedVantrel, {kWorkload1, kWorkload2}, WrittenGib<kLastDay>},
      {"read_gib_last_week", nullptr, "Read last week (GiB)", "GiB (2^30 bytes) read in the 168 "
       "hours of the workload log (the whole log for a version-1 log).", Shape::kNumber,
       kNeedVantrel, {kWorkload1, kWorkload2}, ReadGib<kLastWeek>},
      {"written_gib_last_week", nullptr, "Written last week (GiB)", "GiB (2^30 bytes) written in "
       "the 168 hours of the workload log (the whole log for a version-1 log).", Shape::kNumber,
       kNeedVantrel, {kWorkload1, kWorkload2}, WrittenGib<kLastWeek>},
      {"workload_quads_last_hour", nullptr, "Workload quads, last hour", "GetAlignment4KArrayByHour: "
       "quadA then quadB sums.", Shape::kList, kNeedVantrel, {kWorkload1, kWorkload2}, Quads<kLastHour>},
      {"workload_quads_last_day", nullptr, "Workload quads, last day", "GetAlignment4KArrayByDay: "
       "quadA then quadB sums.", Shape::kList, kNeedVantrel, {kWorkload1, kWorkload2}, Quads<kLastDay>},
      {"workload_quads_last_week", nullptr, "Workload quads, last week", "GetAlignment4KArrayByWeek: "
       "quadA then quadB sums.", Shape::kList, kNeedVantrel, {kWorkload1, kWorkload2}, Quads<kLastWeek>},
      {"workload_octets_last_hour", nullptr, "Workload octets, last hour", "GetReadLenthArrayByHour: "
       "octetA then octetB sums.", Shape::kList, kNeedVantrel, {kWorkload1, kWorkload2}, Octets<kLastHour>},
      {"workload_octets_last_day", nullptr, "Workload octets, last day", "GetReadLenthArrayByDay: "
       "octetA then octetB sums.", Shape::kList, kNeedVantrel, {kWorkload1, kWorkload2}, Octets<kLastDay>},
      {"workload_octets_last_week", nullptr, "Workload octets, last week", "GetReadLenthArrayByWeek: "
       "octetA then octetB sums.", Shape::kList, kNeedVantrel, {kWorkload1, kWorkload2}, Octets<kLastWeek>},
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

DriveReport ReadDrive(const Library& library, const CoreExports& core, const DriveListing& listing,
                      const ReadOptions& options) {
  const std::int32_t device = listing.device;
  DriveReport report;
  report.device = device;
  report.path = listing.path;
  report.supported = listing.supported;

  // Learn which commands the drive accepts before asking for anything else:
  // on a real kernel every aborted command costs tens of milliseconds.
  DriveContext drive;
  drive.device = device;
  drive.mount_point_of = options.mount_point_of;
  drive.state = options.state;
  if (core.device_status != nullptr) {
    drive.status = core.device_status(device);
    drive.identify_ok = *drive.status != kIdentifyFailed;
    drive.smart_ok = drive.identify_ok && *drive.status != kSmartFailed;
  } else {
    std::array<std::uint8_t, 512> page{};
    if (core.identify_page != nullptr)
      drive.identify_ok = core.identify_page(device, page.data()) != 0;
    if (core.smart_page != nullptr) {
      drive.smart_ok = drive.identify_ok && core.smart_page(device, page.data()) != 0;
    }
  }
  if (core.supports_vantrel != nullptr && drive.identify_ok) {
    drive.vantrel_ok = core.supports_vantrel(device) != 0;
  }

  for (const Field& field : ReportFields()) {
    const bool exported =
        std::all_of(field.exports.begin(), field.exports.end(),
                    [&](const char* name) { return library.Symbol(name) != nullptr; });
    if (!exported) continue;
    if (!options.only.empty() &&
        std::find(options.only.begin(), options.only.end(), field.key) == options.only.end()) {
      continue;
    }
    if ((field.needs & kNeedHistory) && options.state == nullptr) continue;
    Entry entry{&field, std::nullopt, {}};
    std::string state_error;
    if ((field.needs & kNeedIdentify) && !drive.identify_ok) {
      entry.reason = "IDENTIFY DEVICE failed";
    } else if ((field.needs & kNeedSmart) && !drive.smart_ok) {
      entry.reason = drive.identify_ok ? "SMART READ DATA failed" : "IDENTIFY DEVICE failed";
    } else if ((field.needs & kNeedVantrel) && !drive.vantrel_ok) {
      entry.reason = "no workload log";
    } else if ((field.needs & kNeedHistory) && !options.state->Prepare(&state_error)) {
      entry.reason = state_error;
    } else {
      try {
        entry.value = field.read(library, drive);
      } catch (const std::runtime_error& e) {
        entry.reason = e.what();
        report.entries.push_back(std::move(entry));
        continue;
      }
      // Texts are bytes from the drive.
      if (auto* text = std::get_if<std::string>(&*entry.value)) *text = SafeDriveText(*text);
    }
    report.entries.push_back(std::move(entry));
  }

  if (options.attributes && drive.smart_ok && core.smart_page != nullptr) {
    std::array<std::uint8_t, 512> page{};
    if (core.smart_page(device, page.data()) != 0) {
      report.attributes = DecodeAttributes(page.data());
    } else {
      drive.smart_ok = false;
    }
  }

  if (!drive.identify_ok) {
    // Support is a matter of the firmware revision, which the drive did not
    // give.
    report.supported = std::nullopt;
    report.error = "IDENTIFY DEVICE failed";
    const std::string why = options.why_failed ? options.why_failed(device) : std::string();
    if (!why.empty()) report.error += ": " + why;
  } else if (!drive.smart_ok) {
    report.error = "SMART READ DATA failed";
    if (!options.smart_hint.empty()) report.error += "; " + options.smart_hint;
  }
  return report;
}

DriveSelection ListDrives(const Library& library, const CoreExports& core, Selection selection,
                          const std::vector<std::int32_t>& named,
                          const std::optional<std::vector<std::int32_t>>& present,
                          const std::function<std::string(std::int32_t)>& path_of) {
  DriveSelection result;
  std::vector<std::int32_t> supported;
  const bool knows_support = core.total_device != nullptr;
  if (knows_support) {
    std::array<std::int32_t, kLastDriveIndex + 1> list{};
    const std::int32_t count = std::clamp(core.total_device(list.data()), 0, kLastDriveIndex + 1);
    supported.assign(list.begin(), list.begin() + count);
  }
  const auto firmware = Find<DriveText>(library, kFirmware);
  auto support_of = [&](std::int32_t d) -> std::optional<bool> {
    if (!knows_support) return std::nullopt;
    if (d >= 0 && d <= kLastDriveIndex) {
      return std::find(supported.begin(), supported.end(), d) != supported.end();
    }
    if (firmware == nullptr) return std::nullopt;
    const char* text = firmware(d);
    return text != nullptr && std::strstr(text, "SF") != nullptr;
  };
  auto listing = [&](std::int32_t d) { return DriveListing{d, support_of(d), path_of(d)}; };
  std::array<std::uint8_t, 512> page{};
  auto answers = [&](std::int32_t d) {
    return core.identify_page != nullptr && core.identify_page(d, page.data()) != 0;
  };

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
    for (std::int32_t d = 0; d <= kLastDriveIndex; ++d) {
      if (answers(d)) candidates.push_back(d);
    }
  }
  if (selection == Selection::kAll) {
    for (std::int32_t d : candidates) result.drives.push_back(listing(d));
    return result;
  }
  // The supported drives, and the drives that cannot even be identified, so
  // that a drive the library cannot read is never left out unseen.
  for (std::int32_t d : supported) {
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
