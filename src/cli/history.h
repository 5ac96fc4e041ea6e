// orvane's side of the library's history file: where it keeps it (a state
// directory of its own), and `orvane history`'s table of the seven-day
// rings of every drive (history/rings.h reads them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/rings.h"

namespace orvane::cli {

// The system's own place (%LOCALAPPDATA%\Orvane on Windows), else
// $XDG_STATE_HOME/orvane, else ~/.local/state/orvane; empty when none of
// them is set.
std::string DefaultStateDirectory();

// The state directory, created on first use.
class StateDirectory {
 public:
  explicit StateDirectory(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // The history file in it.
  std::string file() const;
  // Creates the directory when needed; false with the reason in *error.
  bool Prepare(std::string* error);

 private:
  std::string path_;
  bool prepared_ = false;
};

// A table per drive with a bar per day, each column's bars scaled to its
// largest figure.
std::string RenderHistoryText(const std::string& file,
                              const std::vector<history::DriveRings>& drives);

}  // namespace orvane::cli
