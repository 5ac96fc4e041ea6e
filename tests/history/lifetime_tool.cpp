// The lifetime sequence through the POSIX build's history logic and profile
// layer, for the differential test against Orvane.dll under Wine
// (tests/windows/lifetime_differential.sh).
#include <ctime>
#include <memory>

#include "history/lifetime.h"
#include "history/lifetime_sequence.h"
#include "platform/posix/profile.h"

namespace {

using orvane::platform::DriveHandle;
using orvane::platform::LocalTime;

// The clock and the state file of the POSIX build; no drives.
class ToolPlatform final : public orvane::platform::Platform {
 public:
  DriveHandle OpenDrive(std::string_view) override { return orvane::platform::kInvalidDrive; }
  DriveHandle OpenDriveWide(std::u16string_view) override {
    return orvane::platform::kInvalidDrive;
  }
  // With no drive to open, each request is refused and the output counts are left untouched.
  bool DeliverAtaRequest(DriveHandle, std::uint8_t*, std::uint32_t, std::uint32_t*,
                         std::uint32_t*) override {
    return false;
  }
  void CloseDrive(DriveHandle) override {}
  void DebugOutput(std::u16string_view) override {}
  LocalTime GetLocalTime() override {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // std::tm counts years from 1900 and months from 0, so a tm_year of 126 and a tm_mon of 11
    // become 2026 and 12.
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
  }
  std::unique_ptr<orvane::platform::Profile> OpenProfile(const char* path) override {
    return orvane::platform::posix::OpenFileProfile(path);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ToolPlatform platform;
  namespace seq = orvane::lifetime_sequence;
  return seq::Main(
      argc, argv,
      [&](seq::Record* records, const char* section, std::int32_t index, std::uint64_t erase,
          std::int32_t rating, std::uint64_t hours, std::int32_t mode) {
        // The fields are copied by name below, so this guards against a field added to just one of
        // the two structs.
        static_assert(sizeof(seq::Record) == sizeof(orvane::history::LifetimeEstimate));
        // The estimate starts from the record's present values, so whatever the calculation leaves
        // alone goes back unchanged. The index is used as given and must lie within the records.
        orvane::history::LifetimeEstimate estimate{
            records[index].lifetime, records[index].percentage, records[index].overlifetime};
        orvane::history::LifeTimeCalculate(platform, &estimate, section, 0, erase, rating, hours,
                                           mode);
        records[index] = {estimate.lifetime, estimate.percentage, estimate.overlifetime};
      },
      [&](const char* section, const char* key, const char* value) {
        // Each write opens the profile anew and commits before returning, so no pending change is
        // held between two steps. The path is relative, so the history belongs to the directory
        // the tool is started in.
        auto profile = platform.OpenProfile("./Workload.ini");
        profile->WriteText(section, key, value);
        profile->Commit();
      });
}
