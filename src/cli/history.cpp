#include "cli/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "cli/system.h"
#include "cli/text.h"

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

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::chrono::sys_days> DateOf(const StateSection& s, const std::string& year,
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
std::map<std::chrono::sys_days, long long> RingByDate(const StateSection& s,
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

std::string Bar(std::optional<long long> value, long long largest) {
  if (!value || *value <= 0 || largest <= 0) return std::string(kBarWidth, ' ');
  const long long n = std::max<long long>(1, *value * kBarWidth / largest);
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
  fs::create_directories(Utf8Path(path_), ec);
  if (ec || !fs::is_directory(Utf8Path(path_), ec)) {
    *error = "cannot create the state directory " + path_ + ": " +
             (ec ? ec.message() : std::string("not a directory"));
    return false;
  }
  prepared_ = true;
  return true;
}

StateDirectory::Inside::Inside(const std::string& path) {
  std::error_code ec;
  previous_ = fs::current_path(ec).string();
  if (ec) return;
  fs::current_path(Utf8Path(path), ec);
  entered_ = !ec;
}

StateDirectory::Inside::~Inside() {
  if (!entered_) return;
  std::error_code ec;
  fs::current_path(Utf8Path(previous_), ec);
}

std::optional<std::string> StateSection::Get(const std::string& key) const {
  for (const auto& [k, v] : keys) {
    if (SameName(k, key)) return v;
  }
  return std::nullopt;
}

std::optional<long long> StateSection::Number(const std::string& key) const {
  const auto value = Get(key);
  if (!value) return std::nullopt;
  return std::atoll(value->c_str());
}

std::vector<StateSection> ParseStateFile(const std::string& text) {
  std::vector<StateSection> sections;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(at, end - at));
    at = end;
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
    if (!line.empty() && line[0] == '[') {
      const auto close = line.find(']');
      sections.push_back(
          {Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Keys before any section line form the section of the empty name, as
    // the library reads them (a drive with an empty serial number).
    if (sections.empty()) sections.push_back({"", {}});
    sections.back().keys.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  return sections;
}

const StateSection* FindSection(const std::vector<StateSection>& sections,
                                const std::string& name) {
  for (const StateSection& s : sections) {
    if (SameName(s.name, name)) return &s;
  }
  return nullptr;
}

std::string SectionOfSerial(const std::string& serial) {
  std::string section = serial;
  for (char& c : section) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  return section;
}

std::vector<DriveHistory> ReadHistory(const std::string& text, int days) {
  days = std::clamp(days, 1, kRingSlots);
  const std::vector<StateSection> sections = ParseStateFile(text);
  std::vector<DriveHistory> drives;
  for (const StateSection& s : sections) {
    if (FindSection(sections, s.name) != &s) continue;  // only the first of a name counts
    const auto workload = RingByDate(s, "");
    const auto power = RingByDate(s, "_PowerLossCount");
    if (workload.empty() && power.empty()) continue;
    std::map<std::chrono::sys_days, HistoryDay> by_date;
    for (const auto& [date, value] : workload) by_date[date].workload = value;
    for (const auto& [date, value] : power) by_date[date].power_losses = value;
    DriveHistory drive{s.name, {}};
    for (auto& [date, day] : by_date) {
      day.date = DateText(date);
      drive.days.push_back(day);
    }
    if (drive.days.size() > static_cast<std::size_t>(days)) {
      drive.days.erase(drive.days.begin(), drive.days.end() - days);
    }
    drives.push_back(std::move(drive));
  }
  return drives;
}

std::string RenderHistoryText(const std::string& file, const std::vector<DriveHistory>& drives) {
  std::string out = fmt::format("{} drive{} in {}\n", drives.size(), drives.size() == 1 ? "" : "s",
                                SafeSystemText(file));
  for (const DriveHistory& drive : drives) {
    long long most_work = 0, most_losses = 0;
    for (const HistoryDay& d : drive.days) {
      most_work = std::max(most_work, d.workload.value_or(0));
      most_losses = std::max(most_losses, d.power_losses.value_or(0));
    }
    auto number = [](std::optional<long long> v) {
      return v ? std::to_string(*v) : std::string("-");
    };
    out += fmt::format("\nDrive {}\n", drive.section.empty() ? std::string("(empty serial number)")
                                                             : SafeDriveText(drive.section));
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
