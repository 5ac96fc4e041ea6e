#include "platform/sim/faults.h"

#include <charconv>
#include <optional>
#include <sstream>

#include "platform/platform.h"

namespace orvane::platform::sim {
namespace {

// The whole of text as an unsigned number in base, or nothing. Read with
// from_chars, which no locale affects.
template <typename T>
std::optional<T> ParseWhole(std::string_view text, int base) {
  T value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value, base);
  // Text left over fails too, as does a number too large for T: "12x" stops at the x and gives
  // nothing.
  if (text.empty() || ec != std::errc() || p != end) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> ParseNumber(const std::string& word) {
  std::string_view digits = word;
  int base = 10;
  // The prefix goes because from_chars does not take it in base 16. A bare "0x" stays decimal and
  // fails at the x; "010" is ten, not octal.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  return ParseWhole<std::uint32_t>(digits, base);
}

// The exact width tells a selector from the word after it: with two digits "04" is read as 4,
// while "4" and "004" give nothing.
std::optional<int> ParseHex(const std::string& word, std::size_t digits) {
  if (word.size() != digits) return std::nullopt;
  const auto value = ParseWhole<std::uint32_t>(word, 16);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<FaultTarget> ParseTarget(const std::string& word) {
  if (word == "open") return FaultTarget::kOpen;
  if (word == "identify") return FaultTarget::kIdentify;
  if (word == "smart") return FaultTarget::kSmart;
  if (word == "thresholds") return FaultTarget::kThresholds;
  if (word == "smart-status") return FaultTarget::kSmartStatus;
  if (word == "log") return FaultTarget::kLog;
  if (word == "trusted") return FaultTarget::kTrusted;
  if (word == "any") return FaultTarget::kAny;
  if (word == "nvme-identify") return FaultTarget::kNvmeIdentify;
  if (word == "nvme-smart") return FaultTarget::kNvmeSmart;
  return std::nullopt;
}

std::optional<FaultAction> ParseAction(const std::string& word) {
  if (word == "fail") return FaultAction::kFail;
  if (word == "request-fail") return FaultAction::kRequestFail;
  if (word == "error") return FaultAction::kError;
  if (word == "short") return FaultAction::kShort;
  if (word == "untouched") return FaultAction::kUntouched;
  if (word == "no-registers") return FaultAction::kNoRegisters;
  if (word == "not-ata") return FaultAction::kRequestFail;  // with its own code
  return std::nullopt;
}

// Parses one rule; returns a description of what is wrong, or empty.
std::string ParseRule(std::vector<std::string> words, FaultRule* rule) {
  // The first word is read unchecked, so words must not be empty; ParseFaults skips blank lines.
  std::size_t at = 0;
  const auto target = ParseTarget(words[at++]);
  if (!target) return "unknown target '" + words[0] + "'";
  rule->target = *target;

  // Optional selectors of log and trusted targets.
  const std::size_t widths[2] = {2, static_cast<std::size_t>(*target == FaultTarget::kLog ? 2 : 4)};
  if (*target == FaultTarget::kLog || *target == FaultTarget::kTrusted) {
    for (int s = 0; s < 2 && at < words.size(); ++s) {
      const auto value = ParseHex(words[at], widths[s]);
      // A word that is no selector is left for the action. In "log 04 untouched" the first
      // selector becomes 4 and the second stays unset; the second cannot be given without the
      // first.
      if (!value) break;
      (s == 0 ? rule->selector_a : rule->selector_b) = *value;
      ++at;
    }
  }
  if (at >= words.size()) return "missing action";
  const auto action = ParseAction(words[at++]);
  if (!action) return "unknown action '" + words[at - 1] + "'";
  rule->action = *action;
  // Both sides must agree, so "open error 4" and "identify fail" are both refused.
  if ((*action == FaultAction::kFail) != (*target == FaultTarget::kOpen)) {
    return "'fail' goes with 'open', and 'open' only with 'fail'";
  }
  if (words[at - 1] == "not-ata") {
    rule->value = platform::kErrorNotAtaDevice;
    return at < words.size() ? "unexpected '" + words[at] + "'" : std::string();
  }

  const bool needs_value = *action == FaultAction::kRequestFail || *action == FaultAction::kError;
  const bool takes_value =
      needs_value || *action == FaultAction::kFail || *action == FaultAction::kShort;
  // Value when no number follows: "short" gets 1, and "fail" gets 0, which OpenFails takes as
  // every open.
  rule->value = *action == FaultAction::kShort ? 1 : 0;
  if (at < words.size()) {
    if (!takes_value) return "unexpected '" + words[at] + "'";
    const auto value = ParseNumber(words[at++]);
    if (!value) return "bad number '" + words[at - 1] + "'";
    rule->value = *value;
  } else if (needs_value) {
    return "missing number";
  }
  if (at < words.size()) return "unexpected '" + words[at] + "'";
  return {};
}

}  // namespace

std::vector<FaultRule> ParseFaults(std::string_view text, std::vector<std::string>* errors) {
  std::vector<FaultRule> rules;
  std::istringstream lines{std::string(text)};
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream split(line);
    std::vector<std::string> words;
    for (std::string word; split >> word;) words.push_back(word);
    if (words.empty()) continue;
    FaultRule rule;
    // The rule is new for each line, so what a bad line had already filled in is dropped with it.
    const std::string problem = ParseRule(words, &rule);
    if (problem.empty()) {
      rules.push_back(rule);
    } else if (errors != nullptr) {
      errors->push_back("line " + std::to_string(number) + ": " + problem);
    }
  }
  return rules;
}

bool RuleMatches(const FaultRule& rule, const CommandKind& command) {
  if (rule.target == FaultTarget::kOpen) return false;
  if (rule.target == FaultTarget::kAny) return true;
  if (rule.target != command.target) return false;
  // A negative selector in the rule means any value.
  if (rule.selector_a >= 0 && rule.selector_a != command.selector_a) return false;
  if (rule.selector_b >= 0 && rule.selector_b != command.selector_b) return false;
  return true;
}

// The result points into rules and is valid only while that vector is unchanged. An "any" rule
// hides every rule after it.
const FaultRule* FirstMatchingRule(const std::vector<FaultRule>& rules,
                                   const CommandKind& command) {
  for (const FaultRule& rule : rules) {
    if (RuleMatches(rule, command)) return &rule;
  }
  return nullptr;
}

bool OpenFails(const std::vector<FaultRule>& rules, std::uint32_t number) {
  for (const FaultRule& rule : rules) {
    // "open fail 3" fails only the open numbered 3; "open fail" fails them all.
    if (rule.target == FaultTarget::kOpen && (rule.value == 0 || rule.value == number)) return true;
  }
  return false;
}

}  // namespace orvane::platform::sim
