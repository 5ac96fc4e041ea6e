#include "cli/history.h"

#include <fmt/format.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>
#include <unordered_set>

#include "cli/system.h"
#include "cli/text.h"
#include "nvme/pages.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kRingSlots = 7;
constexpr int kBarWidth = 24;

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

std::optional<std::chrono::sys_days> DateOf(const SectionKeys& s, const std::string& year,
                                            const std::string& month, const std::string& day) {
  const auto y = s.Number(year), m = s.Number(month), d = s.Number(day);
  if (!y || !m || !d || *y < 1 || *y > 9999 || *m < 1 || *m > 12 || *d < 1 || *d > 31) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*y)),
                                         std::chrono::month(static_cast<unsigned>(*m)),
                                         std::chrono::day(static_cast<unsigned>(*d))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

// The ring of one history (suffix "" or "_PowerLossCount") by date: while
// TotalDayCnt is below 7, slot d holds day d after the first run's date;
// from 7 on, slot 6 holds the latest day processed and the others the days
// before it.
std::map<std::chrono::sys_days, long long> RingByDate(const SectionKeys& s,
                                                      const std::string& suffix) {
  std::map<std::chrono::sys_days, long long> ring;
  const auto count = s.Number("TotalDayCnt" + suffix).value_or(0);
  const auto first = DateOf(s, "iniYear" + suffix, "iniMonth" + suffix, "iniDay" + suffix);
  const auto last = DateOf(s, "lastYear" + suffix, "lastMonth" + suffix, "lastDay" + suffix);
  for (int j = 0; j < kRingSlots; ++j) {
    const auto value = s.Get("WorkLoadOfDay" + suffix + std::to_string(j));
    if (!value) continue;
    std::optional<std::chrono::sys_days> date;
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

std::string DateText(std::chrono::sys_days day) {
  const std::chrono::year_month_day date(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// value / largest of the bar's width, at least one mark, without forming
// value * width (which overflows for a stored value near 2^63): the most
// marks n with n * largest / width <= value, that quotient rounded up.
std::string Bar(std::optional<long long> value, long long largest) {
  if (!value || *value <= 0 || largest <= 0) return std::string(kBarWidth, ' ');
  const long long whole = largest / kBarWidth;
  const long long rest = largest % kBarWidth;
  long long n = 1;
  for (long long k = kBarWidth; k > 1; --k) {
    if (*value >= whole * k + (rest * k + kBarWidth - 1) / kBarWidth) {
      n = k;
      break;
    }
  }
  return std::string(static_cast<std::size_t>(n), '#') +
         std::string(static_cast<std::size_t>(kBarWidth - n), ' ');
}

}  // namespace

std::string DefaultStateDirectory() {
  if (std::string system = SystemStateDirectory(); !system.empty()) return system;
  if (const std::string xdg = EnvironmentVariable("XDG_STATE_HOME"); !xdg.empty()) {
    return (Utf8Path(xdg) / "orvane").string();
  }
  if (const std::string home = EnvironmentVariable("HOME"); !home.empty()) {
    return (Utf8Path(home) / ".local" / "state" / "orvane").string();
  }
  return {};
}

bool StateDirectory::Prepare(std::string* error) {
  if (prepared_) return true;
  std::error_code ec;
#ifdef _WIN32
  fs::create_directories(Utf8Path(path_), ec);
#else
  // Nothing is made in, or read from, a folder another user could swap
  // under us (sudo -E keeps the user's HOME and XDG_STATE_HOME).
  if (const std::string why = StateDirectoryRefusal(path_); !why.empty()) {
    *error = "state directory " + path_ + " refused: " + why;
    if (::geteuid() == 0) *error += "; sudo -E keeps a user's HOME: use sudo without -E";
    return false;
  }
  // Each folder made here is the user's alone (0700), as the history and its
  // lock are: no other user may open the lock, plant a link or a file in it.
  fs::path made;
  for (const fs::path& part : fs::path(path_)) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      ec.assign(errno, std::generic_category());
      break;
    }
  }
#endif
  if (ec || !fs::is_directory(Utf8Path(path_), ec)) {
    *error = "cannot create the state directory " + path_ + ": " +
             (ec ? ec.message() : std::string("not a directory"));
    return false;
  }
  prepared_ = true;
  return true;
}

std::string StateDirectory::file() const { return (Utf8Path(path_) / kStateFileName).string(); }

std::vector<DriveHistory> ReadHistory(platform::Profile& profile, int days) {
  days = std::clamp(days, 1, kRingSlots);
  std::vector<DriveHistory> drives;
  // Only the first section of a name counts (a backend may list them all).
  std::unordered_set<std::string> seen;
  for (const std::string& name : profile.SectionNames()) {
    std::string folded = name;
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!seen.insert(folded).second) continue;
    const SectionKeys s(profile, name);
    for (const bool nvme : {false, true}) {
      std::map<std::chrono::sys_days, HistoryDay> by_date;
      if (!nvme) {
        for (const auto& [date, value] : RingByDate(s, "")) by_date[date].workload = value;
        for (const auto& [date, value] : RingByDate(s, "_PowerLossCount")) {
          by_date[date].power_losses = value;
        }
      } else {
        // Data units per day, in GiB; unsafe shutdowns per day.
        for (const auto& [date, value] : RingByDate(s, "_NvmeDataUnitsRead")) {
          by_date[date].read_gib = static_cast<double>(value) * nvme::kGiBPerDataUnit;
        }
        for (const auto& [date, value] : RingByDate(s, "_NvmeDataUnitsWritten")) {
          by_date[date].written_gib = static_cast<double>(value) * nvme::kGiBPerDataUnit;
        }
        for (const auto& [date, value] : RingByDate(s, "_NvmeUnsafeShutdowns")) {
          by_date[date].power_losses = value;
        }
      }
      if (by_date.empty()) continue;
      DriveHistory drive{name, {}, nvme};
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

std::string RenderHistoryText(const std::string& file, const std::vector<DriveHistory>& drives) {
  std::string out = fmt::format("{} drive{} in {}\n", drives.size(), drives.size() == 1 ? "" : "s",
                                SafeSystemText(file));
  for (const DriveHistory& drive : drives) {
    long long most_work = 0, most_losses = 0;
    double most_written = 0;
    for (const HistoryDay& d : drive.days) {
      most_work = std::max(most_work, d.workload.value_or(0));
      most_losses = std::max(most_losses, d.power_losses.value_or(0));
      most_written = std::max(most_written, d.written_gib.value_or(0));
    }
    auto number = [](std::optional<long long> v) {
      return v ? std::to_string(*v) : std::string("-");
    };
    auto gib = [](std::optional<double> v) {
      return v ? fmt::format("{:.2f}", *v) : std::string("-");
    };
    const std::string name =
        drive.section.empty() ? std::string("(empty serial number)") : SafeDriveText(drive.section);
    if (drive.nvme) {
      // The bars of the GiB written in whole hundredths, as the column shows them.
      auto hundredths = [](std::optional<double> v) -> std::optional<long long> {
        if (!v || !(*v > 0) || *v > 9e16) return std::nullopt;
        return static_cast<long long>(*v * 100);
      };
      const long long largest = hundredths(most_written).value_or(0);
      out += fmt::format("\nNVMe drive {}\n", name);
      out += fmt::format("  {:<10}  {:>12}  {:>13}  {:<{}}  {:>12}\n", "Date", "Read (GiB)",
                         "Written (GiB)", "", kBarWidth, "Power losses");
      for (const HistoryDay& d : drive.days) {
        std::string line =
            fmt::format("  {:<10}  {:>12}  {:>13}  {}  {:>12}  {}", d.date, gib(d.read_gib),
                        gib(d.written_gib), Bar(hundredths(d.written_gib), largest),
                        number(d.power_losses), Bar(d.power_losses, most_losses));
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
      }
      continue;
    }
    out += fmt::format("\nDrive {}\n", name);
    out += fmt::format("  {:<10}  {:>12}  {:<{}}  {:>12}\n", "Date", "Workload", "", kBarWidth,
                       "Power losses");
    for (const HistoryDay& d : drive.days) {
      std::string line = fmt::format("  {:<10}  {:>12}  {}  {:>12}  {}", d.date, number(d.workload),
                                     Bar(d.workload, most_work), number(d.power_losses),
                                     Bar(d.power_losses, most_losses));
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
  }
  return out;
}

}  // namespace orvane::cli
