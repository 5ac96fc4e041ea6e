/*
 * Answers ATA and NVMe requests from stored pages, held in memory or read from numbered folders
 * below a root, and alters the answers by the drive's fault rules. An ATA request needs a handle
 * from Open, which loads the drive and its rules; DeliverAtaRequest then classifies the sent
 * registers, looks for a matching rule and copies in the page. NVMe reads take no handle:
 * ReadNvmePage loads the drive anew for each call. The drive table, open counts, handles and logs
 * are shared under mutex_. LoadDrive, IsNvme, FindPage and AppendToLogFile take no lock
 * themselves, so their callers must hold it.
 */
#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/drive_path.h"
#include "platform/printable_text.h"
#include "wire/opcodes.h"
#include "wire/request_block.h"

namespace orvane::platform::sim {
namespace {

using namespace orvane::wire;

// Page and faults files larger than this are not read.
constexpr std::size_t kMaxFileSize = 1 << 20;
constexpr const char* kNvmeIdentifyPage = "nvme-identify";
constexpr const char* kNvmeSmartPage = "nvme-smart";
// The page of SMART RETURN STATUS: not a page but one word, the file
// "smart-status" (no .bin).
constexpr const char* kSmartStatusPage = "smart-status";
// The status of an `error 0` rule: Internal Error.
constexpr std::uint32_t kNvmeInternalError = 0x06;

// Classifies by the Command register and, for SMART, by Features as well. A command or SMART
// feature not handled here gives the default kind, for which PageName returns an empty name and
// the request ends as aborted.
CommandKind KindOf(const wire::AtaTaskFile& current) {
  const std::uint8_t* r = current.bytes;
  switch (r[wire::kCommand]) {
    case wire::kIdentifyDevice:
      return {FaultTarget::kIdentify, -1, -1};
    case wire::kSmart:
      if (r[wire::kFeatures] == wire::kSmartReadDataFeature) return {FaultTarget::kSmart, -1, -1};
      if (r[wire::kFeatures] == wire::kSmartReadThresholdsFeature) {
        return {FaultTarget::kThresholds, -1, -1};
      }
      if (r[wire::kFeatures] == wire::kSmartReturnStatusFeature) {
        return {FaultTarget::kSmartStatus, -1, -1};
      }
      break;
    case wire::kReadLogExt:
      return {FaultTarget::kLog, r[wire::kLbaLow], r[wire::kLbaMid]};
    case wire::kTrustedReceive:
      // LBA Mid is the high byte of the SP-specific value: Mid 0x12 and High 0x34 give 0x1234, so
      // protocol 1 reads the page "trusted-01-1234".
      return {FaultTarget::kTrusted, r[wire::kFeatures],
              (r[wire::kLbaMid] << 8) | r[wire::kLbaHigh]};
    default:
      break;
  }
  return {};
}

// The word of a smart-status page, spaces and line ends around it allowed:
// true for "passed", false for "failing", nothing for anything else.
std::optional<bool> SmartStatusWord(const std::vector<std::uint8_t>& bytes) {
  std::string word(bytes.begin(), bytes.end());
  const auto first = word.find_first_not_of(" \t\r\n");
  const auto last = word.find_last_not_of(" \t\r\n");
  // A blank file leaves first at npos, and substr would throw on that. For "passed\n", first is 0
  // and last is 5, so six characters remain.
  word = first == std::string::npos ? std::string() : word.substr(first, last - first + 1);
  if (word == "passed") return true;
  if (word == "failing") return false;
  return std::nullopt;
}

}  // namespace

// The name is both the key of an in-memory page and the stem of the page file. Hex digits are
// lower case and zero-padded, so log address 0x80, page 0x0a gives "log-80-0a"; keys of in-memory
// pages must be spelled the same way, because FindPage compares them exactly.
std::string PageName(const wire::AtaTaskFile& current) {
  const CommandKind kind = KindOf(current);
  char name[32];
  switch (kind.target) {
    case FaultTarget::kIdentify:
      return "identify";
    case FaultTarget::kSmart:
      return "smart";
    case FaultTarget::kThresholds:
      return "thresholds";
    case FaultTarget::kSmartStatus:
      return kSmartStatusPage;
    case FaultTarget::kLog:
      (void)std::snprintf(name, sizeof name, "log-%02x-%02x", kind.selector_a, kind.selector_b);
      return name;
    case FaultTarget::kTrusted:
      (void)std::snprintf(name, sizeof name, "trusted-%02x-%04x", kind.selector_a, kind.selector_b);
      return name;
    default:
      return {};
  }
}

// Returns nothing unless the whole text is a valid date and time. The length check comes first
// because the offsets in the table below rely on 19 characters being there.
std::optional<LocalTime> ParseClock(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS", each field its digits exactly.
  if (text.size() != 19) return std::nullopt;
  LocalTime t;
  // One row for each field: its offset, its width, where the number goes and the separator that
  // must follow. '\0' marks the last field, which has none.
  const struct {
    std::size_t at, digits;
    int* field;
    char after;
  } fields[] = {{0, 4, &t.year, '-'},  {5, 2, &t.month, '-'},   {8, 2, &t.day, ' '},
                {11, 2, &t.hour, ':'}, {14, 2, &t.minute, ':'}, {17, 2, &t.second, '\0'}};
  for (const auto& f : fields) {
    const char* begin = text.data() + f.at;
    const char* end = begin + f.digits;
    const auto [p, ec] = std::from_chars(begin, end, *f.field);
    // from_chars may stop early, as on "1x", which p != end catches. It also accepts a minus sign,
    // so "-5" would fill a two-digit field and pass without the sign check.
    if (ec != std::errc() || p != end || *begin == '-' || *begin == '+') return std::nullopt;
    if (f.after != '\0' && text[f.at + f.digits] != f.after) return std::nullopt;
  }
  // Second 60 is allowed for a leap second. The month must be checked here, before it indexes
  // kMonthDays.
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60) {
    return std::nullopt;
  }
  // A day the month has (29 February in leap years only).
  static constexpr int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 is not. The table gives February 29 days, so the 29th needs
  // the extra test.
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  if (t.day > kMonthDays[t.month - 1] || (t.month == 2 && t.day == 29 && !leap)) {
    return std::nullopt;
  }
  return t;
}

// A handle that is already open keeps the SimDrive it was opened with through its shared pointer;
// the new one is seen by later opens and by the next NVMe read.
void SimPlatform::SetDrive(std::int32_t index, SimDrive drive) {
  auto shared = std::make_shared<const SimDrive>(std::move(drive));
  const std::lock_guard<HostMutex> lock(mutex_);
  drives_[index] = std::move(shared);
}

// Handles already open on the drive go on working; only later loads fail to find it.
void SimPlatform::RemoveDrive(std::int32_t index) {
  const std::lock_guard<HostMutex> lock(mutex_);
  drives_.erase(index);
}

// Once a root is set, drives given to SetDrive are no longer consulted by new loads. Open handles
// keep the drive or folder they were opened with.
void SimPlatform::UseDriveDirectory(std::string root) {
  const std::lock_guard<HostMutex> lock(mutex_);
  root_ = std::move(root);
}

// Takes precedence over ORVANE_SIM_CLOCK and the host's clock in GetLocalTime.
void SimPlatform::SetClock(LocalTime time) {
  const std::lock_guard<HostMutex> lock(mutex_);
  clock_ = time;
}

// An empty path turns the log file off. It works independently of SetKeepLogs, which governs the
// logs in memory.
void SimPlatform::SetCommandLogFile(std::string path) {
  const std::lock_guard<HostMutex> lock(mutex_);
  log_file_ = std::move(path);
}

void SimPlatform::SetEchoDebug(bool echo) {
  const std::lock_guard<HostMutex> lock(mutex_);
  echo_debug_ = echo;
}

void SimPlatform::SetKeepLogs(bool keep) {
  const std::lock_guard<HostMutex> lock(mutex_);
  keep_logs_ = keep;
}

// Counts handles, not distinct drives: a drive opened twice counts as two.
int SimPlatform::open_drives() const {
  const std::lock_guard<HostMutex> lock(mutex_);
  return static_cast<int>(open_.size());
}

void SimPlatform::ClearLogs() {
  const std::lock_guard<HostMutex> lock(mutex_);
  commands_.clear();
  debug_.clear();
}

// Fills state for the drive, or returns false when there is none. An in-memory drive leaves
// state->directory empty, and IsNvme and FindPage use that to tell the two sources apart.
bool SimPlatform::LoadDrive(std::int32_t index, OpenDriveState* state) {
  if (!root_) {
    const auto found = drives_.find(index);
    if (found == drives_.end()) return false;
    state->drive = found->second;
    state->nvme = IsNvme(*state);
    return true;
  }
  if (index < 0) return false;
  const std::string directory = JoinHostPath(host_, *root_, std::to_string(index));
  if (!host_.IsDirectory(directory)) return false;
  // Only the rules are loaded, and they stay fixed for the life of the handle. The pages stay
  // empty: FindPage reads their files at each request, so a changed page file shows up without a
  // new open.
  auto drive = std::make_shared<SimDrive>();
  const std::string faults = JoinHostPath(host_, directory, "faults");
  if (const auto text = host_.ReadFile(faults, kMaxFileSize)) {
    std::vector<std::string> errors;
    std::string content(text->begin(), text->end());
    drive->faults = ParseFaults(content, &errors);
    // Lines that cannot be read are reported once for each content of the
    // file, not at every open.
    std::string& reported = reported_faults_[faults];
    // Contents without errors are remembered too, so a bad file that is corrected and later broken
    // in the same way is reported again.
    if (reported != content) {
      for (const auto& e : errors) {
        (void)std::fprintf(stderr, "orvane-sim: %s: %s\n", PrintableText(faults).c_str(),
                           PrintableText(e).c_str());
      }
      reported = std::move(content);
    }
  }
  state->drive = std::move(drive);
  state->directory = directory;
  state->nvme = IsNvme(*state);
  return true;
}

// Either of the two NVMe pages is enough to make the drive NVMe. For a folder the file must be
// readable and within kMaxFileSize to count, and state.drive may be null, as it is when ListDrives
// calls this.
bool SimPlatform::IsNvme(const OpenDriveState& state) const {
  if (state.directory.empty()) {
    return state.drive->pages.count(kNvmeIdentifyPage) != 0 ||
           state.drive->pages.count(kNvmeSmartPage) != 0;
  }
  for (const char* name : {kNvmeIdentifyPage, kNvmeSmartPage}) {
    if (host_.ReadFile(JoinHostPath(host_, state.directory, std::string(name) + ".bin"),
                       kMaxFileSize)) {
      return true;
    }
  }
  return false;
}

// An empty name, from a command with no page, finds nothing. Pages are returned as copies.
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
  // Only what follows the first dash is raised, so "log-80-0a" becomes "log-80-0A". For a name
  // without a dash find gives npos and the loop does not run.
  for (std::size_t i = upper.find('-'); i < upper.size(); ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  if (name == kSmartStatusPage) {
    return host_.ReadFile(JoinHostPath(host_, state.directory, name), kMaxFileSize);
  }
  // The lower-case name is tried first and wins when both files exist.
  for (const std::string& candidate : {name, upper}) {
    if (auto bytes = host_.ReadFile(JoinHostPath(host_, state.directory, candidate + ".bin"),
                                    kMaxFileSize)) {
      return bytes;
    }
  }
  return std::nullopt;
}

// A missing or NVMe drive is refused before the count is raised, so such attempts do not shift the
// N of a `fail N` rule. An open that a rule fails does count: with `fail 2` the first open
// succeeds, the second fails and the third succeeds. CloseDrive does not reset the count.
DriveHandle SimPlatform::Open(std::optional<std::int32_t> index, bool wide) {
  if (!index) return kInvalidDrive;
  const std::lock_guard<HostMutex> lock(mutex_);
  OpenDriveState state{*index, wide, nullptr, {}, false};
  if (!LoadDrive(*index, &state)) return kInvalidDrive;
  if (state.nvme) return kInvalidDrive;  // no ATA drive of that number
  const std::uint32_t number = ++open_counts_[*index];
  if (OpenFails(state.drive->faults, number)) return kInvalidDrive;
  // Handles count upwards instead of reusing freed ones, so one kept after CloseDrive does not
  // reach a drive opened later.
  const DriveHandle handle = next_handle_++;
  open_.emplace(handle, std::move(state));
  return handle;
}

DriveHandle SimPlatform::OpenDrive(std::string_view path) {
  return Open(ParsePhysicalDrivePath(path), false);
}

// Differs from OpenDrive only in the wide flag, which each logged SimCommand repeats as wide_path.
DriveHandle SimPlatform::OpenDriveWide(std::u16string_view path) {
  return Open(ParsePhysicalDrivePath(path), true);
}

// Returns false with *error set when the request is not delivered. True means only that the drive
// answered; a command it rejected is also true, with the failure in the status registers. The
// request and its answer share the block, which must hold at least the whole request header, as
// that is read first.
bool SimPlatform::DeliverAtaRequest(DriveHandle handle, std::uint8_t* block, std::uint32_t size,
                                    std::uint32_t* bytes_returned, std::uint32_t* error) {
  const std::lock_guard<HostMutex> lock(mutex_);
  const auto found = open_.find(handle);
  if (found == open_.end()) {
    *error = 6;  // the handle is invalid
    return false;
  }
  const OpenDriveState& state = found->second;
  const wire::RequestHeaderView header{block};

  // Logged before any rule is applied, so requests that a rule keeps from the drive still appear.
  // Only a request on an unknown handle goes unlogged.
  SimCommand command;
  command.drive = state.index;
  command.wide_path = state.wide;
  command.ata_flags = header.ata_flags();
  command.transfer_length = header.data_transfer_length();
  command.timeout_seconds = header.timeout_seconds();
  // Copied out so that the log and the classification hold the registers as sent; the answer goes
  // back into the same block.
  std::memcpy(command.current.bytes, header.current(), 8);
  std::memcpy(command.previous.bytes, header.previous(), 8);
  if (keep_logs_) commands_.push_back(command);
  AppendToLogFile(command);

  const CommandKind kind = KindOf(command.current);
  const FaultRule* fault = FirstMatchingRule(state.drive->faults, kind);
  if (fault != nullptr && fault->action == FaultAction::kRequestFail) {
    *error = fault->value;
    return false;
  }

  *bytes_returned = size;
  const std::uint32_t offset = header.data_buffer_offset();
  const std::uint32_t length = command.transfer_length;
  const bool data_in = (command.ata_flags & wire::kAtaFlagsDataIn) != 0;
  // Subtracting avoids offset + length, which could wrap in 32 bits. With size 560 and offset 48,
  // a length of 512 just fits and 513 is refused. Other requests skip the check because no data is
  // copied for them.
  if (data_in && (offset > size || length > size - offset)) {
    *error = 87;  // the parameter is incorrect
    return false;
  }

  // The drive answers with a failure, so the request itself counts as delivered. The data area is
  // left alone, and only the low 8 bits of the rule's value reach the Error register.
  if (fault != nullptr && fault->action == FaultAction::kError) {
    wire::WriteReturnedStatus(block, wire::kStatusFailed, static_cast<std::uint8_t>(fault->value));
    return true;
  }
  const auto page = FindPage(state, PageName(command.current));
  // SMART RETURN STATUS answers in LBA Mid/High: "passed" or "failing".
  std::optional<bool> passed;
  if (page && kind.target == FaultTarget::kSmartStatus) passed = SmartStatusWord(*page);
  // A drive without the page rejects the command with ABRT. A smart-status file holding any other
  // word is treated like a missing one.
  if (!page || (kind.target == FaultTarget::kSmartStatus && !passed)) {
    wire::WriteReturnedStatus(block, wire::kStatusFailed, wire::kErrorAbrt);
    return true;
  }

  // For SMART RETURN STATUS this also withholds the LBA Mid/High answer, so the caller cannot tell
  // passed from failing. Data pages are still copied below.
  if (fault != nullptr && fault->action == FaultAction::kNoRegisters) {
    wire::WriteStatusWithoutRegisters(block, wire::kStatusSucceeded, 0);
  } else {
    wire::WriteReturnedStatus(block, wire::kStatusSucceeded, 0);
    if (passed) {
      std::uint8_t* returned = block + wire::kHeaderCurrentTaskFile;
      returned[wire::kLbaMid] =
          *passed ? wire::kSmartSignatureMid : wire::kSmartThresholdExceededMid;
      returned[wire::kLbaHigh] =
          *passed ? wire::kSmartSignatureHigh : wire::kSmartThresholdExceededHigh;
    }
  }
  if (data_in && !(fault != nullptr && fault->action == FaultAction::kUntouched)) {
    std::uint8_t* area = block + offset;
    // A longer page is cut to the transfer length and a shorter one padded: 300 bytes for a length
    // of 512 leave 212 zeros. The test for zero keeps memcpy away from the null pointer an empty
    // vector may give.
    const std::size_t copied = std::min<std::size_t>(page->size(), length);
    if (copied > 0) std::memcpy(area, page->data(), copied);
    std::memset(area + copied, 0, length - copied);
  }
  // Only the reported count shrinks, not below 0; the data is already in place. With size 560,
  // `short 1` reports 559.
  if (fault != nullptr && fault->action == FaultAction::kShort) {
    *bytes_returned = fault->value > size ? 0 : size - fault->value;
  }
  return true;
}

void SimPlatform::CloseDrive(DriveHandle drive) {
  const std::lock_guard<HostMutex> lock(mutex_);
  open_.erase(drive);
}

// The host is called with mutex_ held, so its DebugOutput must not call back into this object.
void SimPlatform::DebugOutput(std::u16string_view message) {
  const std::lock_guard<HostMutex> lock(mutex_);
  if (keep_logs_) debug_.emplace_back(message);
  if (echo_debug_) host_.DebugOutput(message);
}

LocalTime SimPlatform::GetLocalTime() {
  {
    // The lock ends with this block because the report of a bad value below takes mutex_ again.
    const std::lock_guard<HostMutex> lock(mutex_);
    if (clock_) return *clock_;
  }
  // Read at every reading, so that a host or a test steps time between calls.
  if (const char* text = std::getenv("ORVANE_SIM_CLOCK")) {
    if (auto time = ParseClock(text)) return *time;
    const std::lock_guard<HostMutex> lock(mutex_);
    // Only the last bad value is remembered, so polling the clock prints one message, and a
    // different bad value prints another.
    if (reported_clock_ != text) {
      reported_clock_ = text;
      const std::string shown = PrintableText(reported_clock_);
      (void)std::fprintf(stderr,
                         "orvane: ORVANE_SIM_CLOCK=\"%s\" is not a local time of the form "
                         "\"YYYY-MM-DD HH:MM:SS\"; using the real clock\n",
                         shown.c_str());
    }
  }
  return host_.CurrentLocalTime();
}

// Writes the drive number, the current registers, a slash, the previous registers, then flags,
// length and timeout. The result of the write is ignored, so a failing log does not disturb the
// request.
void SimPlatform::AppendToLogFile(const SimCommand& command) {
  if (log_file_.empty()) return;
  char field[48];
  (void)std::snprintf(field, sizeof field, "%d", command.drive);
  std::string line = field;
  for (int i = 0; i < wire::kTaskFileRegisters; ++i) {
    (void)std::snprintf(field, sizeof field, " %02X", command.current.bytes[i]);
    line += field;
  }
  line += " /";
  for (int i = 0; i < wire::kTaskFileRegisters; ++i) {
    (void)std::snprintf(field, sizeof field, " %02X", command.previous.bytes[i]);
    line += field;
  }
  (void)std::snprintf(field, sizeof field, " flags=%04X length=%u timeout=%u\n",
                      static_cast<unsigned>(command.ata_flags),
                      static_cast<unsigned>(command.transfer_length),
                      static_cast<unsigned>(command.timeout_seconds));
  line += field;
  host_.AppendToFile(log_file_, line);
}

// Controllers keep their drive number even when there are gaps: folders 0 and 3 give numbers 0 and
// 3. Listing does not raise the open count.
std::vector<NvmeController> SimPlatform::ListNvmeControllers() {
  std::vector<NvmeController> list;
  const std::lock_guard<HostMutex> lock(mutex_);
  for (std::int32_t n = 0; n < kSimNvmeControllers; ++n) {
    OpenDriveState state{n, false, nullptr, {}, false};
    if (!LoadDrive(n, &state) || !state.nvme) continue;
    NvmeController controller;
    controller.number = static_cast<std::uint32_t>(n);
    controller.node = "sim:" + std::to_string(n);
    controller.namespaces.push_back({1, 0});
    list.push_back(std::move(controller));
  }
  return list;
}

// Common path of both NVMe reads. The page is written only on success; otherwise *failure tells at
// which stage the read stopped. Actions without a branch here, such as no-registers, leave the
// answer normal.
bool SimPlatform::ReadNvmePage(std::uint32_t controller, const SimNvmeCommand& command,
                               FaultTarget target, const char* name, std::uint8_t* page,
                               std::size_t size, NvmeFailure* failure) {
  const std::lock_guard<HostMutex> lock(mutex_);
  // Compared while still unsigned, so that a huge number is refused before the cast could make it
  // negative.
  if (controller >= static_cast<std::uint32_t>(kSimNvmeControllers)) {
    *failure = {NvmeFailureKind::kNoController, 0};
    return false;
  }
  const auto index = static_cast<std::int32_t>(controller);
  OpenDriveState state{index, false, nullptr, {}, false};
  if (!LoadDrive(index, &state) || !state.nvme) {
    *failure = {NvmeFailureKind::kNoController, 0};
    return false;
  }
  // Each read stands for an open of its own, so `open fail 2` hits the second page read of the
  // controller. A read failed here is not logged.
  const std::uint32_t number = ++open_counts_[index];
  if (OpenFails(state.drive->faults, number)) {
    *failure = {NvmeFailureKind::kOpenFailed, 5};  // access denied
    return false;
  }
  SimNvmeCommand logged = command;
  logged.drive = index;
  if (keep_logs_) nvme_commands_.push_back(logged);
  if (!log_file_.empty()) {
    char line[96];
    (void)std::snprintf(line, sizeof line, "%d nvme opcode=%02X cdw10=%08X nsid=%08X length=%u\n",
                        index, logged.opcode, static_cast<unsigned>(logged.cdw10),
                        static_cast<unsigned>(logged.nsid), static_cast<unsigned>(size));
    host_.AppendToFile(log_file_, line);
  }

  const CommandKind kind{target, -1, -1};
  const FaultRule* fault = FirstMatchingRule(state.drive->faults, kind);
  if (fault != nullptr && fault->action == FaultAction::kRequestFail) {
    *failure = {NvmeFailureKind::kNotDelivered, fault->value};
    return false;
  }
  // Status 0 means success in NVMe, so a rule with value 0 has to be given a real error code.
  if (fault != nullptr && fault->action == FaultAction::kError) {
    *failure = {NvmeFailureKind::kStatus, fault->value != 0 ? fault->value : kNvmeInternalError};
    return false;
  }
  // Unlike the ATA path, a short NVMe read is a failure and hands over no data. For 512 bytes,
  // `short 1` reports 511 received. This comes before the page lookup, so it applies even when the
  // drive lacks the page.
  if (fault != nullptr && fault->action == FaultAction::kShort) {
    const std::uint32_t received =
        fault->value >= size ? 0 : static_cast<std::uint32_t>(size) - fault->value;
    *failure = {NvmeFailureKind::kShortData, received};
    return false;
  }
  const auto bytes = FindPage(state, name);
  if (!bytes) {
    // The controller does not know the page: Invalid Field in Command.
    *failure = {NvmeFailureKind::kStatus, 0x02};
    return false;
  }
  // Clearing first serves two cases: the padding of a short page, and the untouched rule, which
  // skips the copy.
  std::memset(page, 0, size);
  if (!(fault != nullptr && fault->action == FaultAction::kUntouched)) {
    const std::size_t copied = std::min(bytes->size(), size);
    if (copied > 0) std::memcpy(page, bytes->data(), copied);
  }
  return true;
}

bool SimPlatform::ReadNvmeIdentifyController(std::uint32_t controller, NvmeIdentifyPage* page,
                                             NvmeFailure* failure) {
  // Read into a local first, so the caller's page keeps its content when the read fails.
  NvmeIdentifyPage read;
  if (!ReadNvmePage(controller, {0, 0x06, 0x01, 0}, FaultTarget::kNvmeIdentify, kNvmeIdentifyPage,
                    read.data(), read.size(), failure)) {
    return false;
  }
  *page = read;
  return true;
}

bool SimPlatform::ReadNvmeHealthLog(std::uint32_t controller, NvmeHealthPage* page,
                                    NvmeFailure* failure) {
  NvmeHealthPage read;
  // Get Log Page takes the length in dwords, less one, in the upper half of cdw10 and the log
  // identifier in the low byte. A 512-byte log is 128 dwords, giving 0x007F0002.
  const std::uint32_t dwords = kNvmeHealthLogSize / 4;
  if (!ReadNvmePage(controller, {0, 0x02, ((dwords - 1) << 16) | 0x02, 0xFFFFFFFFu},
                    FaultTarget::kNvmeSmart, kNvmeSmartPage, read.data(), read.size(), failure)) {
    return false;
  }
  *page = read;
  return true;
}

// The simulated machine keeps its history in the real file, as the build
// for its system does.
std::unique_ptr<Profile> SimPlatform::OpenProfile(const char* path) {
  return host_.OpenProfile(path);
}

namespace {

// Physical drive numbers the sim looks for when its host cannot list the
// folder.
constexpr std::int32_t kLastProbedDrive = 63;

// A drive folder's number: decimal digits, no leading zero but for "0",
// within 32 bits.
std::optional<std::int32_t> FolderNumber(std::string_view name) {
  // Refusing leading zeros keeps one name per number, so std::to_string gives back the folder's
  // name: "7" is taken, "07" is not. Ten digits at most fit the 64-bit value, and 2147483648 is
  // then refused by the range check.
  if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0')) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Lists ATA drives only. An empty list means that none were found; nullopt means that the root can
// neither be listed nor is a directory.
std::optional<std::vector<std::int32_t>> SimPlatform::ListDrives() {
  std::vector<std::int32_t> drives;
  const std::lock_guard<HostMutex> lock(mutex_);
  if (!root_) {
    for (const auto& [index, drive] : drives_) {
      if (drive->pages.count(kNvmeIdentifyPage) == 0 && drive->pages.count(kNvmeSmartPage) == 0) {
        drives.push_back(index);
      }
    }
    return drives;
  }
  std::vector<std::int32_t> candidates;
  if (const auto names = host_.ListDirectory(*root_)) {
    for (const std::string& name : *names) {
      if (const auto number = FolderNumber(name)) candidates.push_back(*number);
    }
  } else if (host_.IsDirectory(*root_)) {
    // Numbers 0 to 63 are tried in turn, so a folder numbered 64 or more stays unseen on such a
    // host.
    for (std::int32_t d = 0; d <= kLastProbedDrive; ++d) candidates.push_back(d);
  } else {
    return std::nullopt;
  }
  for (const std::int32_t d : candidates) {
    OpenDriveState state{d, false, nullptr, {}, false};
    const std::string directory = JoinHostPath(host_, *root_, std::to_string(d));
    // Drops probed numbers without a folder, and plain files whose name happens to be a number.
    if (!host_.IsDirectory(directory)) continue;
    // The directory is all IsNvme needs here. Skipping LoadDrive means the faults files are
    // neither read nor reported while listing.
    state.directory = directory;
    if (!IsNvme(state)) drives.push_back(d);
  }
  // A directory listing comes in no fixed order.
  std::sort(drives.begin(), drives.end());
  return drives;
}

// With a root set the name is the path of the drive's folder, whether or not that folder exists.
std::string SimPlatform::DriveName(std::int32_t drive) {
  const std::lock_guard<HostMutex> lock(mutex_);
  if (!root_ || drive < 0) return Platform::DriveName(drive);
  return JoinHostPath(host_, *root_, std::to_string(drive));
}

// A bare number is tried first, then a drive path, then an sd name. The drive need not exist, and
// no lock is taken because no shared state is read.
std::optional<std::int32_t> SimPlatform::DriveOfName(std::string_view name) {
  if (const auto number = FolderNumber(name)) return number;
  if (const auto index = ParseUserDrivePath(name)) return index;
  return ParseUserSdName(name);
}

// The serial is the first line of the folder's "system-serial" file, so "ABC123\r\n" gives
// "ABC123". It is empty when the file cannot be read, when the number is negative and for
// in-memory drives.
std::string SimPlatform::SystemSerial(std::int32_t drive) {
  std::optional<std::vector<std::uint8_t>> bytes;
  {
    const std::lock_guard<HostMutex> lock(mutex_);
    if (!root_ || drive < 0) return {};
    const std::string directory = JoinHostPath(host_, *root_, std::to_string(drive));
    bytes = host_.ReadFile(JoinHostPath(host_, directory, "system-serial"), kMaxFileSize);
  }
  if (!bytes) return {};
  std::string serial(bytes->begin(), bytes->end());
  serial = serial.substr(0, serial.find('\n'));
  if (!serial.empty() && serial.back() == '\r') serial.pop_back();
  return serial;
}

}  // namespace orvane::platform::sim
