// The drive's own word: what any ATA drive says of itself through the
// standard commands (SMART RETURN STATUS, SMART READ THRESHOLDS, the Device
// Statistics log), and the verdict that follows from it for a drive the
// library's own rules are not made for.
//
// Only what the drive's IDENTIFY DEVICE says it answers is asked: SMART
// when the feature set is supported and enabled, the logs when it supports
// General Purpose Logging and the log directory lists pages of the log,
// and of the Device Statistics only the pages page 00h lists. Each figure
// is absent (with the reason, by its name in `absent`) when the drive does
// not give it, never 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ata/pages.h"
#include "ata/standard_pages.h"
#include "ata/transport.h"
#include "platform/platform.h"

namespace orvane::smart {

struct OwnWord {
  // SMART RETURN STATUS: true when no threshold is exceeded.
  std::optional<bool> smart_status_passed;
  // The attribute table against SMART READ THRESHOLDS.
  std::optional<std::vector<ata::AttributeCondition>> attribute_conditions;

  // Device Statistics, each only with its Supported and Valid flags set.
  std::optional<std::uint32_t> percentage_used;  // 0 to 255; 100: rated endurance used up
  std::optional<std::uint64_t> power_on_hours;
  std::optional<std::uint64_t> logical_sectors_written;
  std::optional<std::uint64_t> logical_sectors_read;
  // The two above times the logical sector size of IDENTIFY DEVICE.
  std::optional<std::uint64_t> data_written_bytes;
  std::optional<std::uint64_t> data_read_bytes;
  std::optional<std::int32_t> temperature_celsius;  // current
  std::optional<std::int32_t> highest_temperature_celsius;
  std::optional<std::int32_t> lowest_temperature_celsius;
  std::optional<std::uint64_t> reallocated_sectors;  // reallocated logical sectors
  std::optional<std::uint64_t> reported_uncorrectable_errors;
  std::optional<std::uint64_t> pending_errors;
  std::optional<std::uint64_t> interface_crc_errors;

  // Why each absent figure is absent, by the names above
  // ("smart_status_passed", "attribute_conditions", "percentage_used", ...).
  std::map<std::string, std::string, std::less<>> absent;
};

// Every figure name of OwnWord, in its order.
const std::vector<std::string_view>& OwnWordFigures();

// Why no SMART command is sent to a drive whose IDENTIFY DEVICE says so
// ("the drive says it does not support SMART", "... SMART is disabled"), or
// null when it may be.
const char* SmartNotAnswered(const ata::IdentifyCapabilities& caps);
// Why no log is read of a drive whose IDENTIFY DEVICE says it has no
// General Purpose Logging.
inline constexpr const char* kNoGeneralPurposeLogging =
    "the drive says it does not support General Purpose Logging";

// Reads the drive's own word. identify_page is the drive's IDENTIFY DEVICE
// page; smart_page its SMART data page, or null when there is none (then
// SMART READ THRESHOLDS is not asked and the attribute conditions are
// absent with no_smart_page_reason).
OwnWord ReadOwnWord(platform::Platform& platform, ata::DriveIndex drive,
                    const std::uint8_t* identify_page, const std::uint8_t* smart_page,
                    std::string_view no_smart_page_reason);

// The attribute table against SMART READ THRESHOLDS alone (what ReadOwnWord
// gives as attribute_conditions), or nullopt with the reason in why_absent:
// the command is asked only when IDENTIFY says SMART is supported and
// enabled and smart_page (null: no page, no_smart_page_reason) adds up.
std::optional<std::vector<ata::AttributeCondition>> ReadAttributeConditions(
    platform::Platform& platform, ata::DriveIndex drive, const std::uint8_t* identify_page,
    const std::uint8_t* smart_page, std::string_view no_smart_page_reason, std::string* why_absent);

// Which rule decided a verdict.
enum class VerdictRule {
  kLibrary,                       // the library's own rule (a drive it supports)
  kLibrarySelfAssessmentFailing,  // the library's rule made worse by the drive's
  kSelfAssessmentFailing,         // SMART RETURN STATUS: threshold exceeded
  kAttributeFailingNow,           // a pre-failure attribute at or below its threshold
  kAttributeFailedInPast,         // an attribute's worst value at or below its threshold
  kEnduranceUsedUp,               // percentage used 100 or more
  kErrorCounters,                 // reallocated, uncorrectable or pending errors
  kNothingFailing,                // the drive's word, and nothing of the above
  kNoneGiven,                     // the drive gives none of these: no verdict
};

// The rule's name as the outputs give it ("self_assessment_failing").
const char* VerdictRuleName(VerdictRule rule);

struct OwnVerdict {
  // 0 good, 1 warning, 2 bad; absent when the drive gives nothing to decide
  // on (the reason in `why_absent`). For a supported drive the library's
  // codes (including its failures, -1 and -123) pass through.
  std::optional<std::int32_t> verdict;
  VerdictRule rule = VerdictRule::kNoneGiven;
  // What decided, in a few words ("attribute 10 at 0, threshold 36").
  std::string detail;
  std::string why_absent;
};

// The verdict of a drive the library does not support, from its own word:
// bad when RETURN STATUS says a threshold is exceeded, or a pre-failure
// attribute is at or below its non-zero threshold now; warning when an
// attribute's worst value was at or below its threshold, when the
// percentage used is 100 or more, or when the reallocated logical sectors,
// reported uncorrectable errors or pending errors are not 0; good
// otherwise; absent when the drive gives none of these.
OwnVerdict VerdictOfOwnWord(const OwnWord& word);

// The verdict of a drive the library supports: the library's, made worse
// (never better) by a failing self-assessment.
OwnVerdict WorsenedLibraryVerdict(std::int32_t library_verdict, const OwnWord& word);

}  // namespace orvane::smart
