#include "report/report.h"

#include <algorithm>

#include "ata/commands.h"
#include "ata/pages.h"
#include "history/drive_history.h"
#include "history/lifetime.h"
#include "history/section_name.h"
#include "history/state_file.h"
#include "history/statistics_history.h"
#include "identity/identity.h"
#include "orvane/orvane.h"
#include "smart/counters.h"
#include "smart/health.h"
#include "tcg/discovery.h"
#include "volumes/volumes.h"
#include "workloadlog/aggregation.h"
#include "workloadlog/support.h"

namespace orvane::report {
namespace {

// The first slot of each span's window of the 168 hourly slots.
constexpr std::int32_t kFirstSlot[3] = {167, 144, 0};
constexpr std::int32_t kRingSlots = 168;
// Counters are summed over all seven raw bytes, the temperature over two.
constexpr int kCounterBytes = 7;
constexpr int kTemperatureBytes = 2;

template <std::size_t N>
std::string TextOf(platform::Platform& p, std::int32_t drive, identity::IdentityText field) {
  char buffer[N] = {};
  identity::ReadIdentityText(p, drive, field, buffer);
  buffer[N - 1] = '\0';
  return buffer;
}

template <class Record>
void TakeSpan(const Record& record, WorkloadFigures& figures, int span) {
  figures.read_gib[span] = record.sectors[0] / kBytesPerGib;
  figures.written_gib[span] = record.sectors[1] / kBytesPerGib;
  auto single = [](double sum) { return static_cast<double>(static_cast<float>(sum)); };
  figures.quads[span].clear();
  figures.octets[span].clear();
  for (double v : record.quadA) figures.quads[span].push_back(single(v));
  for (double v : record.quadB) figures.quads[span].push_back(single(v));
  for (double v : record.octetA) figures.octets[span].push_back(single(v));
  for (double v : record.octetB) figures.octets[span].push_back(single(v));
}

WorkloadFigures ReadWorkload(platform::Platform& p, std::int32_t drive) {
  workloadlog::VantrelTables& tables = workloadlog::ModuleVantrelTables();
  WorkloadFigures figures;
  VantrelWorkloadRecord record{};
  // As the workload queries do: the version decides, the result is not
  // looked at (a failed read leaves the sums 0).
  (void)workloadlog::CalculateVantrelWorkload(p, drive, &record, tables);
  for (int span = kLastHour; span <= kLastWeek; ++span) {
    if (record.version == 1) {
      TakeSpan(record, figures, span);  // the whole log for every span
      continue;
    }
    VantrelWorkloadRecord2 record2{};
    (void)workloadlog::CalculateVantrelWorkload2(p, drive, kFirstSlot[span], kRingSlots, &record2,
                                                 tables);
    TakeSpan(record2, figures, span);
  }
  return figures;
}

bool HasAttribute(const std::uint8_t* smart_page, std::uint8_t id) {
  bool found = false;
  ata::WalkAttributeTable(smart_page, [&](const ata::SmartAttributeEntry& entry) {
    found = found || entry.id() == id;
  });
  return found;
}

// The raw value of the first walked entry with this id, over `bytes` bytes.
std::optional<std::uint64_t> FirstRaw(const std::uint8_t* smart_page, std::uint8_t id, int bytes) {
  std::optional<std::uint64_t> raw;
  ata::WalkAttributeTable(smart_page, [&](const ata::SmartAttributeEntry& entry) {
    if (!raw && entry.id() == id) raw = ata::AttributeRawValue(entry, bytes);
  });
  return raw;
}

constexpr std::uint8_t kAirflowTemperature = 0xBE;  // 190
constexpr int kPowerOnHoursBytes = 4;
constexpr const char* kNoRating = "no P/E rating";
constexpr const char* kStateUnreadable = "state file unreadable";

using Reasons = std::map<std::string, std::string, std::less<>>;

// What the SMART page gives of the drive, for the figures that need it.
struct SmartFacts {
  bool rating = false;  // the drive states a P/E rating
  bool erase_count = false;
  bool workload_total = false;
  bool power_losses = false;
};

// The history of the drive, brought up to date as the history exports
// would, in their order (the lifetime by workload, then the power losses of
// the hour, the day and the week), over the pages the report read, in the
// drive's section of the report's one profile.
HistoryFigures ReadHistory(platform::Platform& p, HistoryTransaction& transaction,
                           const std::uint8_t* identify, const std::uint8_t* smart_page,
                           const SmartFacts& facts, Reasons& absent) {
  HistoryFigures figures;
  platform::Profile& profile = transaction.profile();
  history::StateSection section(profile, history::SectionOfIdentifyPage(identify));
  const platform::LocalTime now = p.GetLocalTime();
  // Every history figure absent for `why`.
  auto forget = [&absent](const std::string& why) {
    for (const char* name : HistoryFigureNames(Protocol::kAta)) absent[name] = why;
  };
  // A file that cannot be read gives no history: every figure would be
  // that of a first run, again at each run.
  if (std::string why = transaction.Failure(); !why.empty() && !profile.ReadFailure().empty()) {
    forget(why);
    return figures;
  }

  const history::WorkloadLifetime update =
      history::UpdateWorkloadLifetime(section, now, smart_page);
  const bool unreadable = profile.Failed();
  if (!facts.rating || !facts.erase_count) {
    const char* why = !facts.rating ? kNoRating : "no erase count attribute";
    absent["lifetime_by_workload_percent"] = absent["lifetime_by_workload_days"] = why;
  } else if (unreadable) {
    absent["lifetime_by_workload_percent"] = absent["lifetime_by_workload_days"] = kStateUnreadable;
  } else if (!update.lifetime.learnt) {
    absent["lifetime_by_workload_percent"] = absent["lifetime_by_workload_days"] =
        "no wear rate learnt yet";
  } else {
    // A recomputation for a drive worn past its rating reports 0 (and
    // leaves the stored estimate): 0 days too.
    figures.lifetime_by_workload_percent = update.lifetime.estimate.percentage;
    figures.lifetime_by_workload_days = update.lifetime.estimate.lifetime;
  }
  if (facts.workload_total) {
    // 0 after a first run, which only took a baseline.
    figures.workload_today = static_cast<std::int64_t>(update.workload.today);
    figures.workload_this_week = static_cast<std::int64_t>(update.workload.week);
  } else {
    absent["workload_today"] = absent["workload_this_week"] = "no workload attribute";
  }

  const history::PowerLosses losses = history::UpdatePowerLosses(
      section, now,
      smart::SumAttributeInDoubles(smart_page, smart::kUnexpectedPowerLoss, kCounterBytes));
  const std::tuple<const char*, std::int64_t, std::optional<std::uint64_t>*> spans[] = {
      {"power_losses_this_hour", losses.hour, &figures.power_losses_this_hour},
      {"power_losses_today", losses.today, &figures.power_losses_today},
      {"power_losses_this_week", losses.week, &figures.power_losses_this_week}};
  for (const auto& [name, count, target] : spans) {
    if (!facts.power_losses) {
      absent[name] = "no power loss attribute";
    } else if (profile.Failed()) {
      absent[name] = kStateUnreadable;
    } else if (count < 0) {
      // The drive's count is below the one the span began with, which
      // another drive of the same serial number (a blank or cloned one)
      // stored. No count to show.
      absent[name] = "the count went back";
    } else {
      *target = static_cast<std::uint64_t>(count);
    }
  }
  // The updates could not be stored (a read-only file or folder, the lock
  // another's): the figures would start from the same baseline at each run.
  if (std::string why = transaction.Failure(); !why.empty()) {
    forget(why);
    return HistoryFigures{};
  }
  return figures;
}

// The drive's own word (read with the SMART figures), and whether the
// library supports the drive, from its IDENTIFY page and its SMART page
// (null when it gave none).
void ReadOwnWordOf(platform::Platform& p, std::int32_t drive, const std::uint8_t* identify,
                   const std::uint8_t* smart_page, const Parts& parts, DriveReport& r) {
  char firmware[ata::kFirmwareRevisionTextSize] = {};
  ata::FirmwareRevisionText(identify, firmware);
  r.supported = identity::IsSupportedFirmware(firmware);
  r.logical_sector_size = ata::ReadIdentifyCapabilities(identify).logical_sector_size;
  if (!parts.smart) return;
  r.own_word = smart::ReadOwnWord(p, drive, identify, smart_page, "SMART READ DATA failed");
  const smart::OwnWord& w = *r.own_word;
  // The reasons of the report's figures of the drive's own word.
  for (const char* figure :
       {"smart_status_passed", "percentage_used", "data_read_bytes", "data_written_bytes",
        "highest_temperature_celsius", "lowest_temperature_celsius", "reallocated_sectors",
        "reported_uncorrectable_errors", "pending_errors", "interface_crc_errors"}) {
    const auto why = w.absent.find(figure);
    if (why != w.absent.end()) r.absent[figure] = why->second;
  }
}

// The report's verdict and the rule that decided it.
void DecideVerdict(DriveReport& r) {
  r.verdict = r.health_status;
  if (!r.identify_read || !r.supported) return;  // the failure codes as they are
  const smart::OwnWord none;
  const smart::OwnWord& word = r.own_word ? *r.own_word : none;
  smart::OwnVerdict v;
  if (*r.supported) {
    v = smart::WorsenedLibraryVerdict(r.health_status, word);
    if (v.detail.empty()) v.detail = "the library's health rule";
  } else {
    v = smart::VerdictOfOwnWord(word);
    // Without the drive's word, what the library could read stands (its
    // failure codes say which page failed).
    if (!v.verdict && r.health_status < 0) v.verdict = r.health_status;
  }
  r.verdict = v.verdict;
  r.verdict_rule = smart::VerdictRuleName(v.rule);
  r.verdict_detail = v.detail;
  if (!v.verdict) {
    r.absent["health_status"] = v.why_absent;
    r.verdict_detail = v.why_absent;
  }
}

// The Device Statistics' history: the logical sectors read and written,
// and the lifetime on the percentage used, for the drive without a P/E
// rating.
void ReadStatisticsHistory(platform::Platform& p, std::int32_t drive, const SmartFacts& facts,
                           DriveReport& r) {
  constexpr const char* kSpanFigures[2][3] = {
      {"read_gib_this_hour", "read_gib_today", "read_gib_this_week"},
      {"written_gib_this_hour", "written_gib_today", "written_gib_this_week"}};
  const smart::OwnWord none;
  const smart::OwnWord& w = r.own_word ? *r.own_word : none;
  history::StatisticsNow now;
  now.sectors_read = w.logical_sectors_read;
  now.sectors_written = w.logical_sectors_written;
  const bool own_lifetime = !(facts.rating && facts.erase_count) && w.percentage_used;
  if (own_lifetime) now.percentage_used = w.percentage_used;
  now.power_on_hours = r.power_on_hours ? r.power_on_hours : w.power_on_hours;
  auto why_of = [&w](const char* figure) {
    const auto found = w.absent.find(figure);
    return found == w.absent.end() ? std::string("not read") : found->second;
  };
  const std::string serial =
      TextOf<identity::kSerialNumberSize>(p, drive, identity::IdentityText::kSerialNumber);
  std::string why;
  if (!now.sectors_read && !now.sectors_written && !now.percentage_used) {
    why = "-";  // each figure its own reason
  } else if (serial.empty()) {
    why = "no serial number";
  } else {
    r.statistics_history = history::UpdateStatisticsHistory(p, serial, now);
    if (!r.statistics_history->kept) why = kStateUnreadable;
  }
  const char* sectors[2] = {"logical_sectors_read", "logical_sectors_written"};
  const bool have[2] = {now.sectors_read.has_value(), now.sectors_written.has_value()};
  for (int k = 0; k < 2; ++k) {
    for (const char* figure : kSpanFigures[k]) {
      if (!have[k]) {
        r.absent[figure] = why_of(sectors[k]);
      } else if (r.logical_sector_size == 0) {
        r.absent[figure] = "logical sector size unknown";
      } else if (!why.empty()) {
        r.absent[figure] = why;
      }
    }
  }
  // The lifetime by the rate of the percentage used, for a drive that
  // states no P/E rating.
  if (!own_lifetime || !r.history) return;
  const char* figures[] = {"lifetime_by_workload_percent", "lifetime_by_workload_days"};
  const history::StatisticsHistory* h = r.statistics_history ? &*r.statistics_history : nullptr;
  if (h != nullptr && h->kept && h->lifetime && h->lifetime_learnt) {
    r.history->lifetime_by_workload_percent = h->lifetime->percentage;
    r.history->lifetime_by_workload_days = h->lifetime->lifetime;
    for (const char* figure : figures) r.absent.erase(figure);
  } else {
    const std::string reason = !why.empty() ? why : "no wear rate learnt yet";
    for (const char* figure : figures) r.absent[figure] = reason;
  }
}

}  // namespace

void ForgetHistoryFigures(std::vector<Figure>& figures, const std::string& why) {
  for (Figure& figure : figures) {
    if (figure.spec == nullptr || (figure.spec->needs & kHistory) == 0) continue;
    figure.value.reset();
    figure.absent = why;
  }
}

std::string StateSectionOf(const std::string& serial) {
  return history::SerialNumberSection(serial);
}

static_assert(Session::kListedDrives == identity::kMaxDrives);

Session::Session(platform::Platform& platform, SessionOptions options) : cache_(platform) {
  if (options.present_drives) cache_.KnowPresentDrives(std::move(*options.present_drives));
  if (!options.state_file.empty()) {
    history_ = std::make_unique<HistoryTransaction>(cache_, std::move(options.state_file),
                                                    history::kStateFilePath);
  }
}

Session::~Session() { Finish(); }

platform::Platform& Session::platform() {
  if (history_ != nullptr) return *history_;
  return cache_;
}

std::vector<std::int32_t> Session::SupportedDrives() {
  std::int32_t list[identity::kMaxDrives] = {};
  const std::int32_t count =
      std::clamp(identity::ListSupportedDrives(platform(), list), 0, identity::kMaxDrives);
  return std::vector<std::int32_t>(list, list + count);
}

// GetTotalDevice lists a drive of its indexes by the same rule, so that a
// drive's support costs its own IDENTIFY DEVICE only.
bool Session::Supported(std::int32_t drive) {
  return identity::IsSupportedFirmware(FirmwareRevision(drive).c_str());
}

bool Session::Identifies(std::int32_t drive) {
  std::uint8_t page[ata::kPageSize] = {};
  return ata::ReadIdentifyPage(platform(), drive, page);
}

std::string Session::FirmwareRevision(std::int32_t drive) {
  return TextOf<identity::kFirmwareRevisionSize>(platform(), drive,
                                                 identity::IdentityText::kFirmwareRevision);
}

DriveReport Session::ReadDrive(std::int32_t drive, const Parts& parts) {
  platform::Platform& p = platform();
  DriveReport r;
  r.drive = drive;
  // What the drive accepts first: every command it aborts costs time. A
  // command the drive does not say it has is not sent at all (the exports
  // send it, and get it aborted).
  std::uint8_t identify[ata::kPageSize] = {};
  r.identify_read = ata::ReadIdentifyPage(p, drive, identify);
  const ata::IdentifyCapabilities caps = ata::ReadIdentifyCapabilities(identify);
  // A command the drive's IDENTIFY DEVICE does not say it has is not sent.
  if (const char* why = smart::SmartNotAnswered(caps); r.identify_read && why != nullptr) {
    r.smart_not_asked = why;
  }
  r.health_status = !r.identify_read             ? kIdentifyFailed
                    : !r.smart_not_asked.empty() ? kSmartFailed
                                                 : smart::ReadDeviceStatus(p, drive);
  r.smart_read = r.identify_read && r.health_status != kSmartFailed;
  r.not_ata = !r.identify_read && cache_.RejectsPassThrough(drive);
  if (!r.identify_read) r.open_failure = cache_.OpenFailure(drive);
  auto absent = [&r](const char* figure, const std::string& why) { r.absent[figure] = why; };

  if (r.identify_read) {
    if (parts.identity) {
      using Field = identity::IdentityText;
      r.model = TextOf<identity::kModelNameSize>(p, drive, Field::kModelName);
      r.serial = TextOf<identity::kSerialNumberSize>(p, drive, Field::kSerialNumber);
      r.firmware = TextOf<identity::kFirmwareRevisionSize>(p, drive, Field::kFirmwareRevision);
      r.capacity_bytes = identity::ReadCapacityBytes(p, drive);
      char capacity[identity::kCapacityTextSize] = {};
      identity::FormatCapacity(*r.capacity_bytes, capacity);
      capacity[sizeof capacity - 1] = '\0';
      r.capacity_text = capacity;
    }
    if ((parts.workload || parts.identity) && !caps.general_purpose_logging) {
      r.workload_log = false;
      r.workload_log_not_asked = smart::kNoGeneralPurposeLogging;
    } else if (parts.workload || parts.identity) {
      r.workload_log = workloadlog::IsDeviceSupportVantrel(p, drive);
    }
  }
  // The page the SMART figures are made of: the drive answered it already.
  std::array<std::uint8_t, ata::kPageSize> page{};
  const bool have_page = r.smart_read && ata::ReadSmartDataPage(p, drive, page.data());
  if (r.identify_read)
    ReadOwnWordOf(p, drive, identify, have_page ? page.data() : nullptr, parts, r);
  const smart::OwnWord* own = r.own_word ? &*r.own_word : nullptr;
  SmartFacts facts;
  if (r.smart_read && parts.smart) {
    auto has = [&](std::uint8_t id) { return have_page && HasAttribute(page.data(), id); };
    char version[identity::kSmartVersionSize] = {};
    identity::ReadSmartVersion(p, drive, version);
    version[sizeof version - 1] = '\0';
    // Page bytes the drive leaves 0 state no version.
    if (version[0] != '\0') {
      r.smart_version = version;
    } else {
      absent("smart_version", "no SMART version");
    }
    facts.erase_count = has(smart::kAverageEraseCount);
    facts.workload_total = has(smart::kWorkloadTotal);
    facts.power_losses = has(smart::kUnexpectedPowerLoss);
    const std::int32_t rating = have_page ? smart::PeCycleRating(page.data()) : 0;
    facts.rating = rating > 0;
    if (facts.rating) {
      r.pe_cycle_rating = rating;
    } else {
      absent("pe_cycle_rating", kNoRating);
    }
    // Each counter only where the page holds its attribute.
    const struct {
      const char* figure;
      std::uint8_t id;
      std::optional<std::uint64_t>* value;
      const char* why;
    } counters[] = {
        {"average_erase_count", smart::kAverageEraseCount, &r.average_erase_count,
         "no erase count attribute"},
        {"later_bad_blocks", smart::kLaterBadBlocks, &r.later_bad_blocks, "no bad block attribute"},
        {"unexpected_power_losses", smart::kUnexpectedPowerLoss, &r.unexpected_power_losses,
         "no power loss attribute"},
        {"protect_mode", smart::kProtectMode, &r.protect_mode, "no protect mode attribute"},
    };
    for (const auto& c : counters) {
      if (has(c.id)) {
        *c.value = smart::SumAttributeInDoubles(page.data(), c.id, kCounterBytes);
      } else {
        absent(c.figure, c.why);
      }
    }
    // The temperature the library reads; else the airflow temperature,
    // whose raw value's low byte is the current one.
    const std::optional<std::uint64_t> airflow =
        has(kAirflowTemperature) ? FirstRaw(page.data(), kAirflowTemperature, 1) : std::nullopt;
    if (has(smart::kTemperature)) {
      r.temperature_celsius =
          smart::SumAttributeInDoubles(page.data(), smart::kTemperature, kTemperatureBytes);
    } else if (airflow.value_or(0) != 0) {
      // A raw 0 is no reading (smartctl shows none for it either).
      r.temperature_celsius = airflow;
    } else if (own != nullptr && own->temperature_celsius && *own->temperature_celsius >= 0) {
      // The Device Statistics' current temperature.
      r.temperature_celsius = static_cast<std::uint64_t>(*own->temperature_celsius);
    } else if (has(kAirflowTemperature)) {
      absent("temperature_celsius", "no temperature reading");
    } else {
      absent("temperature_celsius", "no temperature attribute");
    }
    if (has(smart::kPowerOnHours)) {
      // The low 32 bits: drives keep other counts in the bytes above (the
      // milliseconds, on some).
      r.power_on_hours = FirstRaw(page.data(), smart::kPowerOnHours, kPowerOnHoursBytes);
    } else if (own != nullptr && own->power_on_hours) {
      r.power_on_hours = own->power_on_hours;
    } else {
      absent("power_on_hours", "no power-on hours attribute");
    }
  }
  if (parts.volumes) {
    const volumes::LetterList list = volumes::ListDriveLetters(p, drive);
    const int count = std::clamp<std::int32_t>(list.count, 0, volumes::kMaxLetters);
    r.letters = std::vector<char>(list.letters, list.letters + count);
    if (count == 0) {
      // No lettered volume: no space is in use or free on one, so there is
      // no figure (a 0 would say the drive is empty).
      absent("used_bytes", "no lettered volume");
      absent("used_percent", "no lettered volume");
    } else if (r.used_bytes = volumes::UsedBytes(p, drive); r.identify_read) {
      const std::int32_t percent = volumes::ReadUsedPercentage(p, drive);
      if (percent != volumes::kNoPercentage) {
        r.used_percent = percent;
      } else {
        absent("used_percent", "capacity unknown");
      }
    }
  }
  if (r.identify_read && parts.opal) {
    // Without Trusted Computing there is no Level 0 Discovery to ask for.
    r.opal2 = caps.trusted_computing && tcg::IsDeviceSupportOpal(p, drive);
  }
  if (r.smart_read && parts.smart) {
    // GetEstimatedLifetime's, and LifeTimeCalculate's in mode 0.
    history::LifetimeEstimate wear = history::StatelessLifetimeOf(page.data());
    // Wear against a rating the drive does not state is no lifetime; the
    // percentage used states the wear against the drive's own rating.
    const bool used = own != nullptr && own->percentage_used;
    if (!(facts.rating && facts.erase_count) && used) {
      wear = history::LifetimeEstimate{0, 0, 0};
      history::StatelessLifetime(&wear, *own->percentage_used, history::kPercentageUsedRating);
    }
    if ((facts.rating && facts.erase_count) || used) {
      r.lifetime_percent = wear.percentage;
      r.lifetime_days = wear.lifetime;
    } else {
      const char* why = !facts.rating ? kNoRating : "no erase count attribute";
      absent("lifetime_percent", why);
      absent("lifetime_days", why);
    }
  }
  auto history_absent = [&](const char* why) {
    for (const char* name : HistoryFigureNames(Protocol::kAta)) absent(name, why);
  };
  if (!parts.history_error.empty()) {
    history_absent(parts.history_error.c_str());
  } else if (r.smart_read && parts.history && history_ != nullptr) {
    r.history = ReadHistory(p, *history_, identify, page.data(), facts, r.absent);
  } else if (parts.history && history_ == nullptr) {
    history_absent("no state file");
  }
  if (parts.history_error.empty() && parts.history && history_ != nullptr) {
    ReadStatisticsHistory(p, drive, facts, r);
  }
  if (r.workload_log.value_or(false) && parts.workload) r.workload = ReadWorkload(p, drive);
  if (r.smart_read && parts.attributes) {
    if (have_page) {
      r.smart_page = page;
    } else {
      r.smart_read = false;
    }
  }
  DecideVerdict(r);
  r.figures = AtaFigures(r, parts);
  cache_.Release(drive);
  return r;
}

bool Session::Finish() { return history_ == nullptr || history_->Finish(); }

}  // namespace orvane::report
