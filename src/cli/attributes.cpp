/*
 * Renders the attribute table as fixed-width text, pairing each attribute with its threshold
 * condition by index. ConditionOf decides whether a usable condition exists, and its null result
 * drives both last columns: THRESH shows "-" and WHEN_FAILED shows "unknown". A "-" under
 * WHEN_FAILED instead means that a threshold exists and was not reached.
 */
#include "cli/attributes.h"

#include <fmt/format.h>

#include "smart/attribute_table.h"

namespace orvane::cli {

using smart::AttributeName;
using smart::FlagLetters;

namespace {

// The WHEN_FAILED column, as smartctl prints it: "-" never at or below its
// threshold; "unknown" when there is no threshold to compare with.
const char* WhenFailedText(const ata::AttributeCondition* c) {
  using State = ata::AttributeCondition::State;
  if (c == nullptr || c->state == State::kNoThreshold) return "unknown";
  if (c->state == State::kFailingNow) return "FAILING_NOW";
  if (c->state == State::kFailedInPast) return "In_the_past";
  return "-";
}

}  // namespace

// The pointer refers into table.thresholds, so it lasts only as long as that list stays unchanged.
const ata::AttributeCondition* ConditionOf(const AttributeTable& table, std::size_t index) {
  if (!table.thresholds || index >= table.thresholds->size()) return nullptr;
  const ata::AttributeCondition& c = (*table.thresholds)[index];
  // The two lists are matched by position; comparing ids keeps an attribute from being shown with
  // another one's threshold.
  if (index >= table.attributes.size() || c.id != table.attributes[index].id) return nullptr;
  // A non-null result therefore has a threshold, which AttributesText relies on when it
  // dereferences it.
  if (c.state == ata::AttributeCondition::State::kNoThreshold || !c.threshold) return nullptr;
  return &c;
}

std::string RawBytesText(const smart::Attribute& attribute) {
  std::string bytes;
  for (int k = 6; k >= 0; --k) bytes += fmt::format("{:02x}", attribute.raw[k]);
  return bytes;
}

std::string AttributesText(const AttributeTable& table) {
  std::string out =
      fmt::format("{:>3}  {:<30}  {:<6}  {:>6}  {:>5}  {:>7}  {:>16}  {:<14}  {:>6}  {}\n", "ID",
                  "ATTRIBUTE_NAME", "FLAGS", "HEX", "VALUE", "WORST", "RAW_VALUE", "RAW_BYTES",
                  "THRESH", "WHEN_FAILED");
  // RAW_VALUE: raw bytes 0 to 5 as a number; RAW_BYTES: all seven, byte 6
  // first.
  for (std::size_t i = 0; i < table.attributes.size(); ++i) {
    const smart::Attribute& a = table.attributes[i];
    const ata::AttributeCondition* c = ConditionOf(table, i);
    const std::string threshold = c != nullptr ? std::to_string(*c->threshold) : "-";
    // RAW_BYTES has no width here because seven bytes at two digits each already fill the header's
    // 14 columns.
    out += fmt::format("{:>3}  {:<30}  {:<6}  0x{:04x}  {:>5}  {:>7}  {:>16}  {}  {:>6}  {}\n",
                       a.id, AttributeName(a.id), FlagLetters(a.flags), a.flags, a.current, a.worst,
                       a.Raw48(), RawBytesText(a), threshold, WhenFailedText(c));
  }
  if (!table.thresholds) out += "Thresholds absent: " + table.thresholds_absent + "\n";
  return out;
}

}  // namespace orvane::cli
