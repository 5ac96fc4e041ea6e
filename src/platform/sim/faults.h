// Fault injection of a virtual drive: one rule per line of its `faults` file.
//
//   <target> <action> [argument]
//
//   target   open | identify | smart | thresholds | smart-status | log [AA [PP]]
//            | trusted [PP [SSSS]] | any
//            | nvme-identify | nvme-smart (an NVMe drive's Identify Controller
//            and SMART / Health Information log; `any` matches these too)
//            (smart is SMART READ DATA, thresholds SMART READ THRESHOLDS,
//            smart-status SMART RETURN STATUS)
//            (AA, PP, SSSS in hex, as in the page file names; a target without
//            them matches every log page or every trusted request)
//   action   fail [N]          open only: the open fails (only the N-th open
//                              of the drive, counting from 1, when N is given)
//            request-fail CODE the request is not delivered; OS error CODE
//            error ERR         the drive sets ERR in Status, Error register ERR
//                              (NVMe: completes with status field ERR; 6 if 0)
//            short [N]         the byte count comes back N bytes short (1)
//            untouched         the data area comes back as it was sent (NVMe:
//                              the page is delivered as zeros)
//            no-registers      the command succeeds but no register comes
//                              back besides Status: Count, LBA and Device
//                              are 0, as through a bridge that ignores
//                              CK_COND
//            not-ata           the request is not delivered: the drive rejects
//                              the ATA pass-through itself (kErrorNotAtaDevice),
//                              as a disk that speaks no ATA does
//
// Numbers are decimal, or hex with 0x. '#' starts a comment. The first rule
// that matches a command applies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform::sim {

enum class FaultTarget {
  kOpen,
  kIdentify,
  kSmart,
  kThresholds,
  kSmartStatus,
  kLog,
  kTrusted,
  kAny,
  kNvmeIdentify,
  kNvmeSmart
};
enum class FaultAction { kFail, kRequestFail, kError, kShort, kUntouched, kNoRegisters };

struct FaultRule {
  FaultTarget target = FaultTarget::kAny;
  int selector_a = -1;  // log address or security protocol, -1 for any
  int selector_b = -1;  // log page or SP-specific value, -1 for any
  FaultAction action = FaultAction::kFail;
  std::uint32_t value = 0;  // N, CODE or ERR
};

// What the drive is asked, as the fault rules see it.
struct CommandKind {
  FaultTarget target = FaultTarget::kAny;  // kAny: a command the drive does not know
  int selector_a = -1;
  int selector_b = -1;
};

// Parses a faults file. Lines that cannot be read are skipped and described
// in *errors ("line 3: ...").
std::vector<FaultRule> ParseFaults(std::string_view text, std::vector<std::string>* errors);

bool RuleMatches(const FaultRule& rule, const CommandKind& command);

// The first rule that matches `command`, nullptr when none does.
const FaultRule* FirstMatchingRule(const std::vector<FaultRule>& rules, const CommandKind& command);

// Whether a rule fails the `number`th open of the drive (1 the first).
bool OpenFails(const std::vector<FaultRule>& rules, std::uint32_t number);

}  // namespace orvane::platform::sim
