// The simulated drive's `faults` file, as anyone may write it: the parser
// keeps only well-formed rules, and the drive then applies them to every
// command exactly as the grammar says. Each command's result is checked
// against that reading: the documented failure or the page itself, the
// caller's buffer untouched on failure, no drive left open. The same text
// goes to the clock parser (ORVANE_SIM_CLOCK).
//
// Input: the text of the faults file.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ata/commands.h"
#include "fuzz_check.h"
#include "orvane/orvane.h"
#include "platform/platform.h"
#include "platform/sim/faults.h"
#include "platform/sim/sim_platform.h"
#include "vdrive/page_builder.h"

namespace {

using namespace orvane::platform::sim;
using orvane::platform::ScopedPlatform;

void CheckRule(const FaultRule& rule) {
  FUZZ_CHECK((rule.target == FaultTarget::kOpen) == (rule.action == FaultAction::kFail));
  const bool selectable = rule.target == FaultTarget::kLog || rule.target == FaultTarget::kTrusted;
  if (!selectable) {
    FUZZ_CHECK(rule.selector_a == -1 && rule.selector_b == -1);
    return;
  }
  FUZZ_CHECK(rule.selector_a >= -1 && rule.selector_a <= 0xFF);
  FUZZ_CHECK(rule.selector_b >= -1 &&
             rule.selector_b <= (rule.target == FaultTarget::kLog ? 0xFF : 0xFFFF));
  FUZZ_CHECK(rule.selector_b == -1 || rule.selector_a != -1);
}

std::vector<std::uint8_t> Pattern(std::uint8_t seed) {
  std::vector<std::uint8_t> page(512);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(seed + i * 7);
  return page;
}

struct Command {
  const char* page;  // the drive's page name, or null: the drive has none
  CommandKind kind;
  std::int32_t (*issue)(orvane::platform::Platform&, std::uint8_t*);
};

const Command kCommands[] = {
    {"identify",
     {FaultTarget::kIdentify, -1, -1},
     [](orvane::platform::Platform& p, std::uint8_t* b) {
       return orvane::ata::AtaIdentifyDevice(p, 0, b);
     }},
    {"smart",
     {FaultTarget::kSmart, -1, -1},
     [](orvane::platform::Platform& p, std::uint8_t* b) {
       return orvane::ata::AtaSmartReadData(p, 0, b);
     }},
    {"thresholds",
     {FaultTarget::kThresholds, -1, -1},
     [](orvane::platform::Platform& p, std::uint8_t* b) {
       return orvane::ata::AtaSmartReadThresholds(p, 0, b);
     }},
    {"log-80-00",
     {FaultTarget::kLog, 0x80, 0x00},
     [](orvane::platform::Platform& p, std::uint8_t* b) {
       return orvane::ata::AtaReadLogExt(p, 0, 0x80, 0, 1, b);
     }},
    {nullptr,
     {FaultTarget::kLog, 0x81, 0x02},
     [](orvane::platform::Platform& p, std::uint8_t* b) {
       return orvane::ata::AtaReadLogExt(p, 0, 0x81, 2, 1, b);
     }},
    {"trusted-01-0100",
     {FaultTarget::kTrusted, 0x01, 0x0100},
     [](orvane::platform::Platform& p, std::uint8_t* b) {
       return orvane::ata::AtaTrustedReceive(p, 0, 0x01, 0x0100, 30, b, 512);
     }},
};

// The status the grammar promises for a command: 0 (the page is returned),
// -1, or a request error code; failures are never 0.
std::int32_t ExpectedStatus(const std::vector<FaultRule>& rules, const Command& command,
                            std::uint32_t open_number) {
  for (const FaultRule& rule : rules) {
    if (rule.target == FaultTarget::kOpen && (rule.value == 0 || rule.value == open_number))
      return -1;
  }
  for (const FaultRule& rule : rules) {
    if (!RuleMatches(rule, command.kind)) continue;
    switch (rule.action) {
      case FaultAction::kRequestFail:
        return rule.value == 0 ? -1 : static_cast<std::int32_t>(rule.value);
      case FaultAction::kShort:
        if (rule.value == 0) break;  // not short at all
        return -1;
      case FaultAction::kFail:
      case FaultAction::kNoRegisters:  // a success; only the registers do not come back
        break;
      case FaultAction::kError:
      case FaultAction::kUntouched:
        return -1;
    }
    break;
  }
  return command.page != nullptr ? 0 : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto clock = ParseClock(text)) {
    FUZZ_CHECK(clock->month >= 1 && clock->month <= 12 && clock->day >= 1 && clock->day <= 31);
    FUZZ_CHECK(clock->hour >= 0 && clock->hour <= 23 && clock->minute >= 0 && clock->minute <= 59 &&
               clock->second >= 0 && clock->second <= 60);
  }

  std::vector<std::string> errors;
  const std::vector<FaultRule> rules = ParseFaults(text, &errors);
  const std::size_t lines =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  FUZZ_CHECK(rules.size() + errors.size() <= lines);
  for (const std::string& e : errors) FUZZ_CHECK(e.rfind("line ", 0) == 0);
  for (const FaultRule& rule : rules) CheckRule(rule);

  SimPlatform sim;
  SimDrive drive;
  drive.faults = rules;
  drive.pages["identify"] = Pattern(1);
  drive.pages["smart"] = Pattern(2);
  drive.pages["thresholds"] = Pattern(5);
  drive.pages["log-80-00"] = Pattern(3);
  drive.pages["trusted-01-0100"] = Pattern(4);
  sim.SetDrive(0, drive);
  ScopedPlatform scope(sim);

  std::uint32_t opens = 0;
  for (const Command& command : kCommands) {
    std::vector<std::uint8_t> buffer(512, 0xA5);
    const std::int32_t status = command.issue(sim, buffer.data());
    FUZZ_CHECK(status == ExpectedStatus(rules, command, ++opens));
    if (status == 0) {
      FUZZ_CHECK(buffer == drive.pages[command.page]);
    } else {
      FUZZ_CHECK(
          std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xA5; }));
    }
    FUZZ_CHECK(sim.open_drives() == 0);
  }

  const std::int32_t status = GetDeviceStatus(0);
  FUZZ_CHECK(status == ORVANE_IDENTIFY_FAILED || status == ORVANE_SMART_READ_FAILED ||
             (status >= 0 && status <= 2));
  FUZZ_CHECK(sim.open_drives() == 0);
  return 0;
}
