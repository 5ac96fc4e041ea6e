// orvane's side of the library's history file: where it keeps it (a state
// directory of its own, entered only around the calls that use the file),
// how it reads it back without asking a drive (the keys of a drive's
// section), and `orvane history`, the seven-day rings of every drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::cli {

inline constexpr const char* kStateFileName = "Workload.ini";

// The system's own place (%LOCALAPPDATA%\Orvane on Windows), else
// $XDG_STATE_HOME/orvane, else ~/.local/state/orvane; empty when none of
// them is set.
std::string DefaultStateDirectory();

// The state directory, created on first use, as the working directory for
// the lifetime of the object; the previous one is restored afterwards.
class StateDirectory {
 public:
  explicit StateDirectory(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // Creates the directory when needed; false with the reason in *error.
  bool Prepare(std::string* error);

  class Inside {
   public:
    explicit Inside(const std::string& path);
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    bool entered() const { return entered_; }

   private:
    std::string previous_;
    bool entered_ = false;
  };

 private:
  std::string path_;
  bool prepared_ = false;
};

// The history file's text, read as the library's own layer reads it: a
// symbolic link followed only when it is the user's or its folder owner's,
// only a regular file, up to the size it has when opened. nullopt when the
// file is missing, or is refused or cannot be read (the reason in *why).
std::optional<std::string> ReadStateFile(const std::string& path, std::string* why);

// The file's sections as the library reads them: names and keys trimmed of
// spaces and tabs, looked up ignoring ASCII case; of two sections of one
// name the first counts.
struct StateSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
  // The value of `key`, or nullopt.
  std::optional<std::string> Get(const std::string& key) const;
  // Its leading integer, as the library's integer read: nullopt when missing.
  std::optional<long long> Number(const std::string& key) const;
};
std::vector<StateSection> ParseStateFile(const std::string& text);
const StateSection* FindSection(const std::vector<StateSection>& sections, const std::string& name);

// The section of a drive: its serial number with control bytes made '_',
// as the library names it.
std::string SectionOfSerial(const std::string& serial);

// One day of a ring.
struct HistoryDay {
  std::string date;  // YYYY-MM-DD, or empty when the file's dates do not tell
  std::optional<long long> workload;
  std::optional<long long> power_losses;
};
struct DriveHistory {
  std::string section;
  std::vector<HistoryDay> days;  // oldest first
};

// The last `days` days (1 to 7) of each drive's rings, from the file's text.
std::vector<DriveHistory> ReadHistory(const std::string& text, int days);

// A table per drive with a bar per day, each column's bars scaled to its
// largest figure.
std::string RenderHistoryText(const std::string& file, const std::vector<DriveHistory>& drives);

}  // namespace orvane::cli
