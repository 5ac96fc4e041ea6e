/*
 * Gathers the updates of many history calls into one commit of the state file. OpenProfile hands
 * out a View for the requested path, and each View passes its reads and writes to the single
 * profile that profile() opens on first use. A View's Commit saves nothing: Finish commits the
 * shared profile once, and the views refuse writes from then on. The transaction must outlive its
 * views, which hold a reference to it.
 */
#include "report/history_transaction.h"

#include <cstring>

namespace orvane::report {

// One history call's profile: reads and writes go to the shared profile;
// its Commit only ends the view (the shared one commits at Finish), after
// which the view refuses writes, as a committed profile does.
class HistoryTransaction::View final : public platform::Profile {
 public:
  explicit View(HistoryTransaction& owner) : owner_(owner) {}

  std::int32_t ReadInt(const char* section, const char* key, std::int32_t default_value) override {
    return owner_.profile().ReadInt(section, key, default_value);
  }
  std::uint32_t ReadText(const char* section, const char* key, const char* default_text,
                         char* buffer, std::uint32_t size) override {
    return owner_.profile().ReadText(section, key, default_text, buffer, size);
  }
  bool WriteText(const char* section, const char* key, const char* value) override {
    // A write after Finish would change the shared profile with no commit left to save it, so it
    // is refused even on a view that has not committed.
    if (committed_ || owner_.finished_) {
      refused_ = true;
      return false;
    }
    const bool written = owner_.profile().WriteText(section, key, value);
    // Stays set once a write fails, so a later good write cannot hide the earlier refusal from
    // Commit.
    refused_ = refused_ || !written;
    return written;
  }
  bool Commit() override {
    committed_ = true;
    return !refused_ && !owner_.profile().Failed();
  }
  bool Failed() const override { return owner_.profile().Failed(); }
  std::string ReadFailure() const override { return owner_.profile().ReadFailure(); }
  std::string WriteFailure() const override { return owner_.profile().WriteFailure(); }
  std::vector<std::string> SectionNames() override { return owner_.profile().SectionNames(); }

 private:
  HistoryTransaction& owner_;
  bool committed_ = false;
  bool refused_ = false;
};

HistoryTransaction::HistoryTransaction(platform::Platform& target, std::string state_file,
                                       std::string requested)
    : PlatformWrapper(target),
      state_file_(std::move(state_file)),
      requested_(std::move(requested)) {}

HistoryTransaction::~HistoryTransaction() = default;

platform::Profile& HistoryTransaction::profile() {
  if (shared_ == nullptr) shared_ = target().OpenProfile(state_file_.c_str());
  return *shared_;
}

std::unique_ptr<platform::Profile> HistoryTransaction::OpenProfile(const char* path) {
  // Null is sorted out first, because comparing a std::string with a null pointer is undefined.
  if (path == nullptr || requested_ != path) return target().OpenProfile(path);
  return std::make_unique<View>(*this);
}

std::string HistoryTransaction::Failure() {
  if (shared_ == nullptr) return {};
  if (std::string why = shared_->ReadFailure(); !why.empty()) return kUnreadable + why;
  if (std::string why = shared_->WriteFailure(); !why.empty()) return kNotWritten + why;
  return {};
}

bool HistoryTransaction::Finish() {
  // A second call returns the first result without committing again.
  if (finished_) return result_;
  finished_ = true;
  if (shared_ != nullptr) result_ = shared_->Commit();
  return result_;
}

}  // namespace orvane::report
