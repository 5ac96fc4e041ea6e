#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "wire/opcodes.h"
#include "wire/request_block.h"
#include "platform/drive_path.h"
#include "platform/posix/profile.h"
#include "platform/posix/services.h"

namespace orvane::platform::sim {
namespace {

namespace fs = std::filesystem;
using namespace orvane::wire;

constexpr std::uint8_t kReadyStatus = 0x50;
constexpr std::uint8_t kErrorStatus = 0x51;

CommandKind KindOf(const wire::AtaTaskFile& current) {
  const std::uint8_t* r = current.bytes;
  switch (r[wire::kCommand]) {
    case wire::kIdentifyDevice:
      return {FaultTarget::kIdentify, -1, -1};
    case wire::kSmart:
      if (r[wire::kFeatures] == wire::kSmartReadDataFeature) return {FaultTarget::kSmart, -1, -1};
      break;
    case wire::kReadLogExt:
      return {FaultTarget::kLog, r[wire::kLbaLow], r[wire::kLbaMid]};
    case wire::kTrustedReceive:
      return {FaultTarget::kTrusted, r[wire::kFeatures], (r[wire::kLbaMid] << 8) | r[wire::kLbaHigh]};
    default:
      break;
  }
  return {};
}

std::optional<std::vector<std::uint8_t>> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string PageName(const wire::AtaTaskFile& current) {
  const CommandKind kind = KindOf(current);
  char name[32];
  switch (kind.target) {
    case FaultTarget::kIdentify:
      return "identify";
    case FaultTarget::kSmart:
      return "smart";
    case FaultTarget::kLog:
      std::snprintf(name, sizeof name, "log-%02x-%02x", kind.selector_a, kind.selector_b);
      return name;
    case FaultTarget::kTrusted:
      std::snprintf(name, sizeof name, "trusted-%02x-%04x", kind.selector_a, kind.selector_b);
      return name;
    default:
      return {};
  }
}

std::optional<LocalTime> ParseClock(std::string_view text) {
  LocalTime t;
  char tail = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month,
                  &t.day, &t.hour, &t.minute, &t.second, &tail) != 6) {
    return std::nullopt;
  }
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour < 0 ||
      t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 ||
      t.second > 60) {
    return std::nullopt;
  }
  // A day the month has (29 February in leap years only).
  static constexpr int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  if (t.day > kMonthDays[t.month - 1] || (t.month == 2 && t.day == 29 && !leap)) {
    return std::nullopt;
  }
  return t;
}

void SimPlatform::SetDrive(std::int32_t index, SimDrive drive) {
  drives_[index] = std::make_shared<const SimDrive>(std::move(drive));
}

void SimPlatform::RemoveDrive(std::int32_t index) { drives_.erase(index); }

void SimPlatform::UseDriveDirectory(std::string root) { root_ = std::move(root); }

void SimPlatform::ClearLogs() {
  commands_.clear();
  debug_.clear();
}

bool SimPlatform::LoadDrive(std::int32_t index, OpenDriveState* state) {
  if (!root_) {
    const auto found = drives_.find(index);
    if (found == drives_.end()) return false;
    state->drive = found->second;
    return true;
  }
  if (index < 0) return false;
  const fs::path directory = fs::path(*root_) / std::to_string(index);
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return false;
  auto drive = std::make_shared<SimDrive>();
  const fs::path faults = directory / "faults";
  if (const auto text = ReadFile(faults)) {
    std::vector<std::string> errors;
    drive->faults = ParseFaults(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), &errors);
    for (const auto& e : errors) {
      std::fprintf(stderr, "orvane-sim: %s: %s\n", faults.c_str(), e.c_str());
    }
  }
  state->drive = std::move(drive);
  state->directory = directory.string();
  return true;
}

std::optional<std::vector<std::uint8_t>> SimPlatform::FindPage(const OpenDriveState& state,
                                                               const std::string& name) const {
  if (name.empty()) return std::nullopt;
  if (state.directory.empty()) {
    const auto found = state.drive->pages.find(name);
    if (found == state.drive->pages.end()) return std::nullopt;
    return found->second;
  }
  // Hex digits of the file name in either case: log-80-0a.bin or log-80-0A.bin.
  std::string upper = name;
  for (std::size_t i = upper.find('-'); i < upper.size(); ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  for (const std::string& candidate : {name, upper}) {
    if (auto bytes = ReadFile(fs::path(state.directory) / (candidate + ".bin"))) return bytes;
  }
  return std::nullopt;
}

DriveHandle SimPlatform::Open(std::optional<std::int32_t> index, bool wide) {
  if (!index) return kInvalidDrive;
  OpenDriveState state{*index, wide, nullptr, {}};
  if (!LoadDrive(*index, &state)) return kInvalidDrive;
  const std::uint32_t number = ++open_counts_[*index];
  for (const FaultRule& rule : state.drive->faults) {
    if (rule.target == FaultTarget::kOpen &&
        (rule.value == 0 || rule.value == number)) {
      return kInvalidDrive;
    }
  }
  const DriveHandle handle = next_handle_++;
  open_.emplace(handle, std::move(state));
  return handle;
}

DriveHandle SimPlatform::OpenDrive(std::string_view path) {
  return Open(ParsePhysicalDrivePath(path), false);
}

DriveHandle SimPlatform::OpenDriveWide(std::u16string_view path) {
  return Open(ParsePhysicalDrivePath(path), true);
}

bool SimPlatform::DeliverAtaRequest(DriveHandle handle, std::uint8_t* block,
                                    std::uint32_t size,
                                    std::uint32_t* bytes_returned,
                                    std::uint32_t* error) {
  const auto found = open_.find(handle);
  if (found == open_.end()) {
    *error = 6;  // the handle is invalid
    return false;
  }
  const OpenDriveState& state = found->second;
  const wire::RequestHeaderView header{block};

  SimCommand command;
  command.drive = state.index;
  command.wide_path = state.wide;
  command.ata_flags = header.ata_flags();
  command.transfer_length = header.data_transfer_length();
  command.timeout_seconds = header.timeout_seconds();
  std::memcpy(command.current.bytes, header.current(), 8);
  std::memcpy(command.previous.bytes, header.previous(), 8);
  if (keep_logs_) commands_.push_back(command);
  AppendToLogFile(command);

  const CommandKind kind = KindOf(command.current);
  const FaultRule* fault = nullptr;
  for (const FaultRule& rule : state.drive->faults) {
    if (RuleMatches(rule, kind)) {
      fault = &rule;
      break;
    }
  }
  if (fault != nullptr && fault->action == FaultAction::kRequestFail) {
    *error = fault->value;
    return false;
  }

  std::uint8_t* current = block + wire::kHeaderCurrentTaskFile;
  *bytes_returned = size;
  const std::uint32_t offset = header.data_buffer_offset();
  const std::uint32_t length = command.transfer_length;
  const bool data_in = (command.ata_flags & wire::kAtaFlagsDataIn) != 0;
  if (data_in && (offset > size || length > size - offset)) {
    *error = 87;  // the parameter is incorrect
    return false;
  }

  if (fault != nullptr && fault->action == FaultAction::kError) {
    current[wire::kStatus] = kErrorStatus;
    current[wire::kError] = static_cast<std::uint8_t>(fault->value);
    return true;
  }
  const auto page = FindPage(state, PageName(command.current));
  if (!page) {
    current[wire::kStatus] = kErrorStatus;
    current[wire::kError] = wire::kErrorAbrt;
    return true;
  }

  current[wire::kStatus] = kReadyStatus;
  current[wire::kError] = 0;
  if (data_in && !(fault != nullptr && fault->action == FaultAction::kUntouched)) {
    std::uint8_t* area = block + offset;
    const std::size_t copied = std::min<std::size_t>(page->size(), length);
    std::memcpy(area, page->data(), copied);
    std::memset(area + copied, 0, length - copied);
  }
  if (fault != nullptr && fault->action == FaultAction::kShort) {
    *bytes_returned = fault->value > size ? 0 : size - fault->value;
  }
  return true;
}

void SimPlatform::CloseDrive(DriveHandle drive) { open_.erase(drive); }

void SimPlatform::DebugOutput(std::u16string_view message) {
  if (keep_logs_) debug_.emplace_back(message);
  if (echo_debug_) posix::WriteDebugMessage(message);
}

LocalTime SimPlatform::GetLocalTime() {
  if (clock_) return *clock_;
  // Read at every reading, so that a host or a test steps time between calls.
  if (const char* text = std::getenv("ORVANE_SIM_CLOCK")) {
    if (auto time = ParseClock(text)) return *time;
    if (reported_clock_ != text) {
      reported_clock_ = text;
      std::string shown;  // bytes outside printable ASCII as \xNN
      for (const char c : reported_clock_) {
        const auto byte = static_cast<unsigned char>(c);
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        shown += byte >= 0x20 && byte < 0x7F && byte != '\\' ? std::string(1, c) : std::string(hex);
      }
      std::fprintf(stderr,
                   "orvane: ORVANE_SIM_CLOCK=\"%s\" is not a local time of the form "
                   "\"YYYY-MM-DD HH:MM:SS\"; using the real clock\n",
                   shown.c_str());
    }
  }
  return posix::CurrentLocalTime();
}

void SimPlatform::AppendToLogFile(const SimCommand& command) {
  if (log_file_.empty()) return;
  std::FILE* out = std::fopen(log_file_.c_str(), "a");
  if (out == nullptr) return;
  std::fprintf(out, "%d", command.drive);
  for (int i = 0; i < wire::kTaskFileRegisters; ++i) std::fprintf(out, " %02X", command.current.bytes[i]);
  std::fprintf(out, " /");
  for (int i = 0; i < wire::kTaskFileRegisters; ++i) std::fprintf(out, " %02X", command.previous.bytes[i]);
  std::fprintf(out, " flags=%04X length=%u timeout=%u\n", command.ata_flags,
               command.transfer_length, command.timeout_seconds);
  std::fclose(out);
}

// The simulated machine keeps its history in the real file, as the Linux
// build does.
std::unique_ptr<Profile> SimPlatform::OpenProfile(const char* path) {
  return posix::OpenFileProfile(path);
}

}  // namespace orvane::platform::sim
