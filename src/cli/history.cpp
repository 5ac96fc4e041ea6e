#include "cli/history.h"

#include <fmt/format.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cli/system.h"
#include "cli/text.h"
#include "history/state_file.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kBarWidth = 24;

// value / largest of the bar's width, at least one mark, without forming
// value * width (which overflows for a stored value near 2^63): the most
// marks n with n * largest / width <= value, that quotient rounded up.
std::string Bar(std::optional<long long> value, long long largest) {
  // Still returns the full width in blanks, so the columns after the bar stay aligned.
  if (!value || *value <= 0 || largest <= 0) return std::string(kBarWidth, ' ');
  // Splitting largest into quotient and remainder keeps the products small: whole * k never
  // exceeds largest, and rest * k is at most 23 * 24.
  const long long whole = largest / kBarWidth;
  const long long rest = largest % kBarWidth;
  long long n = 1;
  for (long long k = kBarWidth; k > 1; --k) {
    // The loop goes from the full bar down, so the first match is the longest. With largest 100,
    // whole and rest are both 4; a value of 50 fails at k = 13, which needs 55, and passes at k =
    // 12, which needs 50, giving 12 marks.
    if (*value >= whole * k + (rest * k + kBarWidth - 1) / kBarWidth) {
      n = k;
      break;
    }
  }
  return std::string(static_cast<std::size_t>(n), '#') +
         std::string(static_cast<std::size_t>(kBarWidth - n), ' ');
}

}  // namespace

// The first source that is set wins: the system's directory, then XDG_STATE_HOME, then HOME. An
// empty result means none of them was set.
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
  bool there = false;  // a directory that was there needs no second look
#ifdef _WIN32
  fs::create_directories(Utf8Path(path_), ec);
#else
  // Nothing is made in, or read from, a folder another user could swap
  // under us (sudo -E keeps the user's HOME and XDG_STATE_HOME).
  bool reached = false;  // the check walked into it: it is there
  if (const std::string why = StateDirectoryRefusal(path_, &reached); !why.empty()) {
    *error = "state directory " + path_ + " refused: " + why;
    if (::geteuid() == 0) *error += "; sudo -E keeps a user's HOME: use sudo without -E";
    return false;
  }
  // Each folder made here is the user's alone (0700), as the history and its
  // lock are: no other user may open the lock, plant a link or a file in it.
  // A directory that is there already (every run but the first) costs no
  // further system call.
  there = reached || fs::is_directory(path_, ec);
  ec.clear();
  fs::path made;
  for (const fs::path& part : there ? fs::path() : fs::path(path_)) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      ec.assign(errno, std::generic_category());
      break;
    }
  }
#endif
  if (ec || (!there && !fs::is_directory(Utf8Path(path_), ec))) {
    *error = "cannot create the state directory " + path_ + ": " +
             (ec ? ec.message() : std::string("not a directory"));
    return false;
  }
  prepared_ = true;
  return true;
}

std::string StateDirectory::file() const {
  return (Utf8Path(path_) / history::kStateFileName).string();
}

std::string RenderHistoryText(const std::string& file,
                              const std::vector<history::DriveRings>& drives) {
  std::string out = fmt::format("{} drive{} in {}\n", drives.size(), drives.size() == 1 ? "" : "s",
                                SafeSystemText(file));
  for (const history::DriveRings& drive : drives) {
    long long most_work = 0, most_losses = 0, most_sectors = 0;
    double most_written = 0;
    for (const history::RingDay& d : drive.days) {
      most_work = std::max(most_work, d.workload.value_or(0));
      most_losses = std::max(most_losses, d.power_losses.value_or(0));
      most_sectors = std::max(most_sectors, d.sectors_written.value_or(0));
      most_written = std::max(most_written, d.written_gib.value_or(0));
    }
    auto number = [](std::optional<long long> v) {
      return v ? std::to_string(*v) : std::string("-");
    };
    auto gib = [](std::optional<double> v) {
      return v ? fmt::format("{:.2f}", *v) : std::string("-");
    };
    const std::string name = drive.section.empty() ? std::string("(empty serial number)")
                                                   : text::PrintableText(drive.section);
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
      for (const history::RingDay& d : drive.days) {
        std::string line =
            fmt::format("  {:<10}  {:>12}  {:>13}  {}  {:>12}  {}", d.date, gib(d.read_gib),
                        gib(d.written_gib), Bar(hundredths(d.written_gib), largest),
                        number(d.power_losses), Bar(d.power_losses, most_losses));
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
      }
      continue;
    }
    // The Device Statistics' rings after the exports' columns, when the
    // drive keeps them: in logical sectors, as the file keeps no sector size.
    const bool sectors = std::any_of(drive.days.begin(), drive.days.end(), [](const auto& d) {
      return d.sectors_read || d.sectors_written;
    });
    out += fmt::format("\nDrive {}\n", name);
    std::string header = fmt::format("  {:<10}  {:>12}  {:<{}}  {:>12}", "Date", "Workload", "",
                                     kBarWidth, "Power losses");
    if (sectors) {
      header +=
          fmt::format("  {:<{}}  {:>12}  {:>15}", "", kBarWidth, "Sectors read", "Sectors written");
    }
    out += header + "\n";
    for (const history::RingDay& d : drive.days) {
      std::string line = fmt::format("  {:<10}  {:>12}  {}  {:>12}  {}", d.date, number(d.workload),
                                     Bar(d.workload, most_work), number(d.power_losses),
                                     Bar(d.power_losses, most_losses));
      if (sectors) {
        line += fmt::format("  {:>12}  {:>15}  {}", number(d.sectors_read),
                            number(d.sectors_written), Bar(d.sectors_written, most_sectors));
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    if (sectors) {
      out += "  (logical sectors: the history file does not keep the drive's sector size)\n";
    }
  }
  return out;
}

}  // namespace orvane::cli
