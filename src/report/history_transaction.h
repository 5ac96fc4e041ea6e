// Every history update of one report in one unit of work on the state file:
// a platform whose profiles of the state file are all views onto one
// profile, opened at the first of them (one lock, one read of the file),
// whose Commit is deferred to Finish (at most one write, flush and rename).
// A history call made through it reads what the calls before it wrote, as
// it would have read the file they committed, so the file Finish leaves is
// the one the calls would have left committing one by one, in the same
// order at the same clock.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace orvane::report {

class HistoryTransaction final : public platform::PlatformWrapper {
 public:
  // The history logic opens `requested` (history::kStateFilePath); the
  // transaction opens `state_file` in its place, through target. Other
  // paths go to target as they are.
  HistoryTransaction(platform::Platform& target, std::string state_file,
                     std::string requested = "./Workload.ini");
  ~HistoryTransaction() override;
  HistoryTransaction(const HistoryTransaction&) = delete;
  HistoryTransaction& operator=(const HistoryTransaction&) = delete;

  std::unique_ptr<platform::Profile> OpenProfile(const char* path) override;

  // The state file's profile itself, opened when not yet (for reading what
  // the updates left).
  platform::Profile& profile();

  // Commits the one profile, once; true when the file holds every value
  // written (also when nothing was opened or changed). Later opens read the
  // committed profile and may not write.
  bool Finish();
  bool finished() const { return finished_; }

  // Why the history figures cannot be had, once the file was looked at:
  // "state file unreadable: FILE: why" when it exists and could not be
  // read, "state file not written: FILE: why" when a write was refused or
  // Finish could not replace it; empty otherwise.
  std::string Failure();
  static constexpr const char* kUnreadable = "state file unreadable: ";
  static constexpr const char* kNotWritten = "state file not written: ";

 private:
  class View;

  std::string state_file_;
  std::string requested_;
  std::unique_ptr<platform::Profile> shared_;
  bool finished_ = false;
  bool result_ = true;
};

}  // namespace orvane::report
