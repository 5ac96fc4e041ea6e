/*
 * Gathers what a drive reports about its own health and derives a verdict from it. ReadOwnWord
 * checks the IDENTIFY capabilities first, then asks for the self-assessment, the thresholds and
 * the Device Statistics, and last computes byte totals from the sector counts. A figure that
 * cannot be had gets its reason in the `absent` member of OwnWord, under the figure's name, so one
 * failed command does not stop the rest. The verdict functions work from a filled OwnWord alone
 * and send no command to the drive.
 */
#include "smart/own_word.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "ata/commands.h"
#include "ata/pages.h"
#include "wire/opcodes.h"

namespace orvane::smart {
namespace {

using ata::StatisticState;

// The Device Statistics the report reads: page, byte offset, value bits.
struct StatisticField {
  // The name is also the key: Store matches it to a member, `absent` files reasons under it and
  // OwnWordFigures lists it, so a change here must be made in Store too.
  const char* figure;
  std::uint8_t page;
  std::size_t offset;
  int bits;
  bool is_signed;  // a two's complement byte (the temperatures)
};

// Rows of one page stay together because ReadDeviceStatistics holds a single page at a time; a row
// moved away from its group would cost another read of that page. A new row also needs its line in
// Store.
constexpr StatisticField kStatistics[] = {
    {"power_on_hours", ata::kStatisticsGeneral, 0x10, 32, false},
    {"logical_sectors_written", ata::kStatisticsGeneral, 0x18, 48, false},
    {"logical_sectors_read", ata::kStatisticsGeneral, 0x28, 48, false},
    {"pending_errors", ata::kStatisticsGeneral, 0x40, 32, false},
    {"reallocated_sectors", ata::kStatisticsRotatingMedia, 0x20, 32, false},
    {"reported_uncorrectable_errors", ata::kStatisticsGeneralErrors, 0x08, 32, false},
    {"temperature_celsius", ata::kStatisticsTemperature, 0x08, 8, true},
    {"highest_temperature_celsius", ata::kStatisticsTemperature, 0x20, 8, true},
    {"lowest_temperature_celsius", ata::kStatisticsTemperature, 0x28, 8, true},
    {"interface_crc_errors", ata::kStatisticsTransport, 0x18, 32, false},
    {"percentage_used", ata::kStatisticsSolidState, 0x08, 8, false},
};

// The figures that come from the logical sector counts.
constexpr std::pair<const char*, const char*> kBytesOf[] = {
    {"data_written_bytes", "logical_sectors_written"},
    {"data_read_bytes", "logical_sectors_read"},
};

// The page number is printed as two hex digits: page 5 with "not kept" gives "Device Statistics
// page 05h not kept".
std::string PageText(const char* what, std::uint8_t page) {
  char text[96];
  (void)std::snprintf(text, sizeof text, "Device Statistics page %02Xh %s", page, what);
  return text;
}

void Store(OwnWord& w, std::string_view figure, std::uint64_t value, bool is_signed) {
  // A two's complement byte.
  const auto low = static_cast<std::int32_t>(value & 0xFF);
  // F6h is 246, and 246 - 256 gives -10; 19h stays 25.
  const std::int32_t as_signed = low >= 0x80 ? low - 0x100 : low;
  if (figure == "power_on_hours") w.power_on_hours = value;
  if (figure == "logical_sectors_written") w.logical_sectors_written = value;
  if (figure == "logical_sectors_read") w.logical_sectors_read = value;
  if (figure == "pending_errors") w.pending_errors = value;
  if (figure == "reallocated_sectors") w.reallocated_sectors = value;
  if (figure == "reported_uncorrectable_errors") w.reported_uncorrectable_errors = value;
  if (figure == "interface_crc_errors") w.interface_crc_errors = value;
  // The narrowing loses nothing, as this figure's row in kStatistics is 8 bits wide.
  if (figure == "percentage_used") w.percentage_used = static_cast<std::uint32_t>(value);
  if (is_signed) {
    if (figure == "temperature_celsius") w.temperature_celsius = as_signed;
    if (figure == "highest_temperature_celsius") w.highest_temperature_celsius = as_signed;
    if (figure == "lowest_temperature_celsius") w.lowest_temperature_celsius = as_signed;
  }
}

// The attribute table against SMART READ THRESHOLDS (the command asked
// only when there is a table to judge), or why not.
std::optional<std::vector<ata::AttributeCondition>> ReadThresholds(
    platform::Platform& p, ata::DriveIndex drive, const std::uint8_t* smart_page,
    std::string_view no_smart_page_reason, std::string* why_absent) {
  // The checks run from cheapest to dearest, so the drive gets no command when the SMART page is
  // missing or damaged. `*why_absent` is written just on the paths that return nullopt.
  if (smart_page == nullptr) {
    *why_absent = std::string(no_smart_page_reason);
    return std::nullopt;
  }
  // A page that does not add up gives no attribute to judge.
  if (!ata::PageChecksumValid(smart_page)) {
    *why_absent = "SMART data page checksum wrong";
    return std::nullopt;
  }
  std::uint8_t thresholds[ata::kPageSize] = {};
  if (ata::AtaSmartReadThresholds(p, drive, thresholds) != 0) {
    *why_absent = "SMART READ THRESHOLDS failed";
    return std::nullopt;
  }
  if (!ata::PageChecksumValid(thresholds)) {
    *why_absent = "thresholds page checksum wrong";
    return std::nullopt;
  }
  // The result counts as present even if the list is empty, which differs from nullopt: the
  // comparison was made.
  return ata::AttributeConditions(smart_page, thresholds);
}

// The self-assessment does not depend on `smart_page`: with a null page the drive is still asked
// for its status, and just the attribute conditions become absent.
void ReadSelfAssessmentAndThresholds(platform::Platform& p, ata::DriveIndex drive,
                                     const std::uint8_t* smart_page,
                                     std::string_view no_smart_page_reason, OwnWord& w) {
  wire::AtaTaskFile returned;
  if (ata::AtaSmartReturnStatus(p, drive, &returned) != 0) {
    w.absent["smart_status_passed"] = "SMART RETURN STATUS failed";
  } else {
    switch (ata::ReadSelfAssessment(returned)) {
      case ata::SelfAssessment::kPassed:
        w.smart_status_passed = true;
        break;
      case ata::SelfAssessment::kThresholdExceeded:
        w.smart_status_passed = false;
        break;
      case ata::SelfAssessment::kNoRegisters:
        // The command succeeded but brought no answer, so the figure stays unset; storing false
        // here would make VerdictOfOwnWord return 2.
        w.absent["smart_status_passed"] = "no registers returned";
        break;
      case ata::SelfAssessment::kUnknownAnswer:
        w.absent["smart_status_passed"] = "SMART RETURN STATUS answer unknown";
        break;
    }
  }

  std::string why;
  w.attribute_conditions = ReadThresholds(p, drive, smart_page, no_smart_page_reason, &why);
  if (!w.attribute_conditions) w.absent["attribute_conditions"] = why;
}

// Used when the trouble comes before any statistics page is read, so that one reason holds for the
// whole table.
void AbsentStatistics(OwnWord& w, const std::string& why) {
  for (const StatisticField& s : kStatistics) w.absent[s.figure] = why;
}

// Goes from the log directory to the list of pages and then to the pages themselves. A failure in
// the first two steps ends the read with one reason for all statistics; a failure on a single page
// costs just the figures of that page.
void ReadDeviceStatistics(platform::Platform& p, ata::DriveIndex drive, OwnWord& w) {
  std::uint8_t directory[ata::kPageSize] = {};
  if (ata::AtaReadLogExt(p, drive, wire::kLogDirectory, 0, 1, directory) != 0) {
    AbsentStatistics(w, "READ LOG EXT of the log directory failed");
    return;
  }
  const std::uint16_t log_pages = ata::LogDirectoryPages(directory, wire::kLogDeviceStatistics);
  if (log_pages == 0) {
    AbsentStatistics(w, "no Device Statistics log");
    return;
  }
  std::uint8_t list_page[ata::kPageSize] = {};
  if (ata::AtaReadLogExt(p, drive, wire::kLogDeviceStatistics, ata::kStatisticsPageList, 1,
                         list_page) != 0) {
    AbsentStatistics(w, PageText("failed", ata::kStatisticsPageList));
    return;
  }
  if (!ata::StatisticsPageHeaderValid(list_page, ata::kStatisticsPageList)) {
    AbsentStatistics(w, PageText("header wrong", ata::kStatisticsPageList));
    return;
  }
  const std::vector<std::uint8_t> listed = ata::StatisticsPagesListed(list_page);

  std::uint8_t page[ata::kPageSize] = {};
  // No page number equals -1, so the first row always loads its page.
  int page_read = -1;  // the page in `page`
  std::string page_failure;
  for (const StatisticField& s : kStatistics) {
    // The outcome is remembered along with the page: if the temperature page fails, its three rows
    // share the one reason and the drive is not asked again.
    if (page_read != s.page) {
      page_read = s.page;
      page_failure.clear();
      // A page has to lie within the length given by the directory and be on the drive's own list;
      // otherwise it is not requested.
      const bool kept =
          s.page < log_pages && std::find(listed.begin(), listed.end(), s.page) != listed.end();
      if (!kept) {
        page_failure = PageText("not kept", s.page);
      } else if (ata::AtaReadLogExt(p, drive, wire::kLogDeviceStatistics, s.page, 1, page) != 0) {
        page_failure = PageText("failed", s.page);
      } else if (!ata::StatisticsPageHeaderValid(page, s.page)) {
        page_failure = PageText("header wrong", s.page);
      }
    }
    // This check keeps ReadStatistic away from a buffer that holds an earlier page or a rejected
    // one.
    if (!page_failure.empty()) {
      w.absent[s.figure] = page_failure;
      continue;
    }
    const ata::Statistic value = ata::ReadStatistic(page, s.offset, s.bits);
    switch (value.state) {
      case StatisticState::kValue:
        Store(w, s.figure, value.value, s.is_signed);
        break;
      case StatisticState::kNotSupported:
        w.absent[s.figure] = "statistic not supported";
        break;
      case StatisticState::kNotValid:
        w.absent[s.figure] = "statistic not valid";
        break;
    }
  }
}

// Has to run after the statistics are settled, because a missing sector count passes its reason on
// to the byte total. With 1000 sectors of 512 bytes the total is 512000.
void DeriveBytes(std::uint32_t sector_size, OwnWord& w) {
  // Both arrays follow the row order of kBytesOf, written then read; the loop pairs all three by
  // index.
  const std::optional<std::uint64_t>* sectors[] = {&w.logical_sectors_written,
                                                   &w.logical_sectors_read};
  std::optional<std::uint64_t>* bytes[] = {&w.data_written_bytes, &w.data_read_bytes};
  for (int k = 0; k < 2; ++k) {
    const char* figure = kBytesOf[k].first;
    if (!*sectors[k]) {
      w.absent[figure] = w.absent[kBytesOf[k].second];
    } else if (sector_size == 0) {
      // Testing for zero first also protects the division in the next condition.
      w.absent[figure] = "logical sector size unknown";
    } else if (**sectors[k] > UINT64_MAX / sector_size) {
      // Dividing the maximum avoids overflow in the test itself. At 512 bytes a sector the limit
      // is 2^55 - 1 sectors, beyond any 48-bit count; such a count can exceed the limit just when
      // sectors are larger than 65536 bytes.
      w.absent[figure] = "too large to count";
    } else {
      *bytes[k] = **sectors[k] * sector_size;
    }
  }
}

// For example "attribute 5 at 10, threshold 36"; a condition without a threshold prints 0 for it.
std::string AttributeText(const char* what, const ata::AttributeCondition& c, int shown) {
  char text[96];
  (void)std::snprintf(text, sizeof text, "attribute %d %s %d, threshold %d", c.id, what, shown,
                      c.threshold.value_or(0));
  return text;
}

OwnVerdict Decided(std::int32_t verdict, VerdictRule rule, std::string detail) {
  OwnVerdict v;
  v.verdict = verdict;
  v.rule = rule;
  v.detail = std::move(detail);
  return v;
}

}  // namespace

// A null result means SMART commands may be sent. Support is tested before enablement, so a drive
// lacking SMART is not reported as having it disabled.
const char* SmartNotAnswered(const ata::IdentifyCapabilities& caps) {
  if (!caps.smart_supported) return "the drive says it does not support SMART";
  if (!caps.smart_enabled) return "the drive says SMART is disabled";
  return nullptr;
}

const std::vector<std::string_view>& OwnWordFigures() {
  // Built once, on the first call. The views point at string literals, so they and the returned
  // reference stay valid for the rest of the program.
  static const std::vector<std::string_view> figures = [] {
    std::vector<std::string_view> names = {"smart_status_passed", "attribute_conditions"};
    for (const StatisticField& s : kStatistics) names.emplace_back(s.figure);
    for (const auto& [bytes, sectors] : kBytesOf) names.emplace_back(bytes);
    return names;
  }();
  return figures;
}

// `smart_page` may be null, in which case `no_smart_page_reason` explains the missing attribute
// conditions. The SMART and logging capabilities are judged separately, so a drive with SMART
// disabled can still give its statistics.
OwnWord ReadOwnWord(platform::Platform& platform, ata::DriveIndex drive,
                    const std::uint8_t* identify_page, const std::uint8_t* smart_page,
                    std::string_view no_smart_page_reason) {
  OwnWord w;
  const ata::IdentifyCapabilities caps = ata::ReadIdentifyCapabilities(identify_page);
  if (const char* why = SmartNotAnswered(caps)) {
    w.absent["smart_status_passed"] = w.absent["attribute_conditions"] = why;
  } else {
    ReadSelfAssessmentAndThresholds(platform, drive, smart_page, no_smart_page_reason, w);
  }
  if (!caps.general_purpose_logging) {
    AbsentStatistics(w, kNoGeneralPurposeLogging);
  } else {
    ReadDeviceStatistics(platform, drive, w);
  }
  DeriveBytes(caps.logical_sector_size, w);
  return w;
}

// Fetches the attribute conditions alone, with the same checks and reasons as ReadOwnWord but
// without the self-assessment or statistics commands.
std::optional<std::vector<ata::AttributeCondition>> ReadAttributeConditions(
    platform::Platform& platform, ata::DriveIndex drive, const std::uint8_t* identify_page,
    const std::uint8_t* smart_page, std::string_view no_smart_page_reason,
    std::string* why_absent) {
  if (const char* why = SmartNotAnswered(ata::ReadIdentifyCapabilities(identify_page))) {
    *why_absent = why;
    return std::nullopt;
  }
  return ReadThresholds(platform, drive, smart_page, no_smart_page_reason, why_absent);
}

const char* VerdictRuleName(VerdictRule rule) {
  switch (rule) {
    case VerdictRule::kLibrary:
      return "library";
    case VerdictRule::kLibrarySelfAssessmentFailing:
      return "library_and_self_assessment_failing";
    case VerdictRule::kSelfAssessmentFailing:
      return "self_assessment_failing";
    case VerdictRule::kAttributeFailingNow:
      return "attribute_failing_now";
    case VerdictRule::kAttributeFailedInPast:
      return "attribute_failed_in_past";
    case VerdictRule::kEnduranceUsedUp:
      return "endurance_used_up";
    case VerdictRule::kErrorCounters:
      return "error_counters";
    case VerdictRule::kNothingFailing:
      return "nothing_failing";
    case VerdictRule::kNoneGiven:
      return "none_given";
  }
  // Reached just for a value outside the enumerators; with no default case, a compiler can warn
  // when a new rule lacks a name.
  return "none_given";
}

// Rules run from gravest to mildest and the first match decides: 2 is bad, 1 a warning, 0 good.
// Moving a milder rule up would hide a graver one.
OwnVerdict VerdictOfOwnWord(const OwnWord& word) {
  using State = ata::AttributeCondition::State;
  // The comparison with false holds just for a stored false; an absent answer does not match,
  // whereas a plain negation would treat it as a failure.
  if (word.smart_status_passed == false) {
    return Decided(2, VerdictRule::kSelfAssessmentFailing,
                   "SMART RETURN STATUS: threshold exceeded");
  }
  // Stands in for absent conditions so that both loops simply find nothing; it must outlive the
  // reference bound on the next line.
  const std::vector<ata::AttributeCondition> none;
  const auto& conditions = word.attribute_conditions ? *word.attribute_conditions : none;
  // The whole list is searched for this rule before the milder one starts, so a failing prefailure
  // attribute late in the table outranks an earlier attribute with a lesser finding.
  for (const ata::AttributeCondition& c : conditions) {
    if (c.prefailure && c.state == State::kFailingNow) {
      return Decided(2, VerdictRule::kAttributeFailingNow, AttributeText("at", c, c.value));
    }
  }
  for (const ata::AttributeCondition& c : conditions) {
    // An attribute failing now can reach this point just when it is not a prefailure one; it
    // shares the rule and the "worst" text with past failures.
    if (c.state == State::kFailingNow || c.state == State::kFailedInPast) {
      return Decided(1, VerdictRule::kAttributeFailedInPast, AttributeText("worst", c, c.worst));
    }
  }
  // The limit is inclusive: 99 passes, 100 gives the warning, and so do values above 100.
  if (word.percentage_used && *word.percentage_used >= 100) {
    return Decided(1, VerdictRule::kEnduranceUsedUp,
                   "percentage used " + std::to_string(*word.percentage_used));
  }
  // The order matters when several counters are nonzero, since the first one is named in the
  // detail.
  const std::pair<const char*, const std::optional<std::uint64_t>*> counters[] = {
      {"reallocated sectors", &word.reallocated_sectors},
      {"reported uncorrectable errors", &word.reported_uncorrectable_errors},
      {"pending errors", &word.pending_errors}};
  for (const auto& [name, value] : counters) {
    // An absent counter reads as 0 and is skipped, so the second dereference below has a value to
    // read: 8 gives "reallocated sectors 8".
    if (value->value_or(0) != 0) {
      return Decided(1, VerdictRule::kErrorCounters,
                     std::string(name) + " " + std::to_string(**value));
    }
  }
  // Separates counters that were read as zero from counters that were not read at all; the first
  // is good news, the second says nothing.
  const bool counted = std::any_of(std::begin(counters), std::end(counters),
                                   [](const auto& c) { return c.second->has_value(); });
  // A good verdict needs at least one piece of evidence, and the detail lists which ones there
  // were, such as "self-assessment passed, endurance left".
  if (word.smart_status_passed || word.attribute_conditions || word.percentage_used || counted) {
    std::string detail;
    auto add = [&detail](const char* part) {
      if (!detail.empty()) detail += ", ";
      detail += part;
    };
    if (word.smart_status_passed) add("self-assessment passed");
    if (word.attribute_conditions) add("no attribute at its threshold");
    if (word.percentage_used) add("endurance left");
    if (counted) add("no error counted");
    return Decided(0, VerdictRule::kNothingFailing, detail);
  }
  // A word holding just temperatures, hours or transfer totals also ends here, as none of these is
  // judged.
  OwnVerdict v;
  v.rule = VerdictRule::kNoneGiven;
  v.why_absent = "the drive gives no self-assessment, thresholds or statistics";
  return v;
}

// Changes the library's verdict in one case, a failed self-assessment, and then to 2 whatever
// other number it was. A verdict already at 2 stays credited to the library. Attributes, endurance
// and error counters play no part here.
OwnVerdict WorsenedLibraryVerdict(std::int32_t library_verdict, const OwnWord& word) {
  if (word.smart_status_passed == false && library_verdict != 2) {
    return Decided(2, VerdictRule::kLibrarySelfAssessmentFailing,
                   "SMART RETURN STATUS: threshold exceeded");
  }
  return Decided(library_verdict, VerdictRule::kLibrary, "");
}

}  // namespace orvane::smart
