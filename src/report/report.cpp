#include "report/report.h"

#include <algorithm>
#include <cstdlib>

#include "ata/commands.h"
#include "history/drive_history.h"
#include "history/lifetime.h"
#include "history/section_name.h"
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

constexpr std::int64_t kSecondsPerDay = 86400;
// The first slot of each span's window of the 168 hourly slots.
constexpr std::int32_t kFirstSlot[3] = {167, 144, 0};
constexpr std::int32_t kRingSlots = 168;
constexpr double kBytesPerGib = 1024.0 * 1024 * 1024;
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

// A key of the drive's section as text; "\n" (which no stored value holds)
// when it is missing.
std::string KeyText(platform::Profile& profile, const std::string& section, const char* key) {
  char buffer[64] = {};
  profile.ReadText(section.c_str(), key, "\n", buffer, sizeof buffer);
  return buffer;
}

std::optional<long long> KeyNumber(platform::Profile& profile, const std::string& section,
                                   const char* key) {
  const std::string text = KeyText(profile, section, key);
  if (text == "\n") return std::nullopt;
  return std::atoll(text.c_str());
}

HistoryFigures ReadHistory(platform::Platform& p, HistoryTransaction& transaction,
                           std::int32_t drive) {
  HistoryFigures figures;
  figures.lifetime_by_workload_percent = history::EstimatedLifetimeByWorkload(p, drive);
  // The drive's section as that update left it.
  const std::string section = StateSectionOf(
      TextOf<identity::kSerialNumberSize>(p, drive, identity::IdentityText::kSerialNumber));
  platform::Profile& state = transaction.profile();
  // The stored estimate is in seconds. A recomputation for a drive worn past
  // its rating reports 0 and leaves the stored estimate: then 0 days too.
  if (KeyNumber(state, section, "percentage").value_or(-1) ==
      figures.lifetime_by_workload_percent) {
    figures.lifetime_by_workload_days =
        KeyNumber(state, section, "lifetime").value_or(0) / kSecondsPerDay;
  }
  if (KeyText(state, section, "startTodayTime") != KeyText(state, section, "curTodayTime")) {
    figures.workload_today = KeyNumber(state, section, "TodayWorkLoad").value_or(0);
    figures.workload_this_week = KeyNumber(state, section, "WeekWorkLoad").value_or(0);
  }
  figures.power_losses_this_hour =
      history::PowerLossDifference(p, drive, history::PowerLossSpan::kHour);
  figures.power_losses_today = history::PowerLossDifference(p, drive, history::PowerLossSpan::kDay);
  figures.power_losses_this_week =
      history::PowerLossDifference(p, drive, history::PowerLossSpan::kWeek);
  return figures;
}

}  // namespace

std::string StateSectionOf(const std::string& serial) {
  return history::SerialNumberSection(serial);
}

Session::Session(platform::Platform& platform, SessionOptions options) : cache_(platform) {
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
  // What the drive accepts first: every command it aborts costs time.
  r.health_status = smart::ReadDeviceStatus(p, drive);
  r.identify_read = r.health_status != kIdentifyFailed;
  r.smart_read = r.identify_read && r.health_status != kSmartFailed;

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
    if (parts.workload || parts.identity) {
      r.workload_log = workloadlog::IsDeviceSupportVantrel(p, drive);
    }
  }
  if (r.smart_read && parts.smart) {
    char version[identity::kSmartVersionSize] = {};
    identity::ReadSmartVersion(p, drive, version);
    version[sizeof version - 1] = '\0';
    r.smart_version = version;
    r.average_erase_count =
        smart::ReadAttributeCounter(p, drive, smart::kAverageEraseCount, kCounterBytes);
    r.pe_cycle_rating = smart::ReadPeCycleRating(p, drive);
    r.temperature_celsius =
        smart::ReadAttributeCounter(p, drive, smart::kTemperature, kTemperatureBytes);
    r.later_bad_blocks =
        smart::ReadAttributeCounter(p, drive, smart::kLaterBadBlocks, kCounterBytes);
    r.unexpected_power_losses =
        smart::ReadAttributeCounter(p, drive, smart::kUnexpectedPowerLoss, kCounterBytes);
    r.protect_mode = smart::ReadAttributeCounter(p, drive, smart::kProtectMode, kCounterBytes);
  }
  if (parts.volumes) {
    const volumes::LetterList list = volumes::ListDriveLetters(p, drive);
    const int count = std::clamp<std::int32_t>(list.count, 0, volumes::kMaxLetters);
    r.letters = std::vector<char>(list.letters, list.letters + count);
    r.used_bytes = volumes::UsedBytes(p, drive);
    if (r.identify_read) r.used_percent = volumes::ReadUsedPercentage(p, drive);
  }
  if (r.identify_read && parts.opal) r.opal2 = tcg::IsDeviceSupportOpal(p, drive);
  if (r.smart_read && parts.smart) {
    r.lifetime_percent = history::EstimatedLifetime(p, drive);
    history::LifetimeEstimate estimate{0, 0, 0};
    history::LifeTimeCalculate(p, &estimate, "", 0, *r.average_erase_count, *r.pe_cycle_rating, 0,
                               0);
    r.lifetime_days = estimate.lifetime;
  }
  if (r.smart_read && parts.history && history_ != nullptr) {
    r.history = ReadHistory(p, *history_, drive);
  }
  if (r.workload_log.value_or(false) && parts.workload) r.workload = ReadWorkload(p, drive);
  if (r.smart_read && parts.attributes) {
    std::array<std::uint8_t, 512> page{};
    if (ata::ReadSmartDataPage(p, drive, page.data())) {
      r.smart_page = page;
    } else {
      r.smart_read = false;
    }
  }
  cache_.Release(drive);
  return r;
}

bool Session::Finish() { return history_ == nullptr || history_->Finish(); }

}  // namespace orvane::report
