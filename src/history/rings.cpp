#include "history/rings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_set>

#include "history/daily_history.h"
#include "history/nvme_history.h"
#include "history/statistics_history.h"
#include "nvme/pages.h"
#include "platform/profile_document.h"

namespace orvane::history {
namespace {

using Day = std::chrono::sys_days;

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The keys of one section, read through the profile.
class SectionKeys {
 public:
  SectionKeys(platform::Profile& profile, std::string name)
      : profile_(profile), name_(std::move(name)) {}
  // The value of `key`, or nullopt.
  std::optional<std::string> Get(const std::string& key) const {
    char buffer[64] = {};
    // "\n" is no value a file can hold: the key is missing.
    profile_.ReadText(name_.c_str(), key.c_str(), "\n", buffer, sizeof buffer);
    if (std::string(buffer) == "\n") return std::nullopt;
    return std::string(buffer);
  }
  // Its leading integer, as the library's integer read: nullopt when missing.
  std::optional<long long> Number(const std::string& key) const {
    const auto value = Get(key);
    if (!value) return std::nullopt;
    return std::atoll(value->c_str());
  }

 private:
  platform::Profile& profile_;
  std::string name_;
};

std::optional<Day> DateOf(const SectionKeys& s, const std::string& year, const std::string& month,
                          const std::string& day) {
  const auto y = s.Number(year), m = s.Number(month), d = s.Number(day);
  if (!y || !m || !d || *y < 1 || *y > 9999 || *m < 1 || *m > 12 || *d < 1 || *d > 31) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*y)),
                                         std::chrono::month(static_cast<unsigned>(*m)),
                                         std::chrono::day(static_cast<unsigned>(*d))};
  if (!date.ok()) return std::nullopt;
  return Day(date);
}

// The ring of one history by date: while its day count is below 7, slot d
// holds day d after the first run's date; from 7 on, slot 6 holds the
// latest day processed and the others the days before it.
std::map<Day, long long> RingByDate(const SectionKeys& s, const HistoryKeys& keys) {
  std::map<Day, long long> ring;
  const auto count = s.Number(keys.total_day_count).value_or(0);
  const auto first = DateOf(s, keys.ini_year, keys.ini_month, keys.ini_day);
  const auto last = DateOf(s, keys.last_year, keys.last_month, keys.last_day);
  for (int j = 0; j < kRingSlots; ++j) {
    const auto value = s.Get(keys.Ring(j));
    if (!value) continue;
    std::optional<Day> date;
    if (count < kRingSlots) {
      if (first && j <= count) date = *first + std::chrono::days(j);
    } else if (last) {
      date = *last - std::chrono::days(kRingSlots - 1 - j);
    }
    if (!date) continue;
    ring[*date] = std::atoll(Trim(*value).c_str());
  }
  return ring;
}

std::string DateText(Day day) {
  const std::chrono::year_month_day date(day);
  char text[16] = {};
  (void)std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

}  // namespace

std::vector<DriveRings> ReadRings(platform::Profile& profile, int days) {
  days = std::clamp(days, 1, kRingSlots);
  std::vector<DriveRings> drives;
  // Only the first section of a name counts (a backend may list them all).
  std::unordered_set<std::string> seen;
  for (const std::string& name : profile.SectionNames()) {
    if (!seen.insert(platform::FoldedProfileName(name)).second) continue;
    const SectionKeys s(profile, name);
    for (const bool nvme : {false, true}) {
      std::map<Day, RingDay> by_date;
      if (!nvme) {
        for (const auto& [date, value] : RingByDate(s, WorkloadKeys())) {
          by_date[date].workload = value;
        }
        for (const auto& [date, value] : RingByDate(s, PowerLossKeys())) {
          by_date[date].power_losses = value;
        }
        for (const auto& [date, value] : RingByDate(s, AtaSectorsReadKeys())) {
          by_date[date].sectors_read = value;
        }
        for (const auto& [date, value] : RingByDate(s, AtaSectorsWrittenKeys())) {
          by_date[date].sectors_written = value;
        }
      } else {
        // Data units per day, in GiB; unsafe shutdowns per day.
        for (const auto& [date, value] : RingByDate(s, NvmeDataReadKeys())) {
          by_date[date].read_gib = static_cast<double>(value) * nvme::kGiBPerDataUnit;
        }
        for (const auto& [date, value] : RingByDate(s, NvmeDataWrittenKeys())) {
          by_date[date].written_gib = static_cast<double>(value) * nvme::kGiBPerDataUnit;
        }
        for (const auto& [date, value] : RingByDate(s, NvmeUnsafeShutdownKeys())) {
          by_date[date].power_losses = value;
        }
      }
      if (by_date.empty()) continue;
      DriveRings drive{name, {}, nvme};
      for (auto& [date, day] : by_date) {
        day.date = DateText(date);
        drive.days.push_back(day);
      }
      if (drive.days.size() > static_cast<std::size_t>(days)) {
        drive.days.erase(drive.days.begin(), drive.days.end() - days);
      }
      drives.push_back(std::move(drive));
    }
  }
  return drives;
}

}  // namespace orvane::history
