/*
 * Turns a drive's SMART page into a good, warning or bad verdict. A health percentage comes from
 * one of two rules, picked by the firmware and version texts, and is clamped at 0 and sorted into
 * bands. In the top band the average erase count can still lower the verdict to warning, and the
 * protect mode can force bad in any band. The calculation keeps no state and sends no requests;
 * the reading function fetches both pages and feeds it.
 */
#include "smart/health.h"

#include <cstring>

#include "ata/commands.h"
#include "ata/pages.h"
#include "smart/counters.h"

namespace orvane::smart {
namespace {

constexpr std::uint64_t kProtectModeBad = 7;
constexpr float kWarningHealth = 30.0f;
constexpr float kBadHealth = 10.0f;
constexpr float kFullHealth = 100.0f;
constexpr double kEraseLimitFactor = 0.95;

// A null page reads as 0, which both rules take as a missing divisor and answer with full health.
std::uint16_t Field(const std::uint8_t* page, std::size_t offset) {
  return page != nullptr ? wire::ReadLe16(page + offset) : 0;
}

// The version test comes first, so "2.0" or "2.1" selects the bad-block rule even for "SFD"
// firmware.
bool UsesRatioRule(const char* firmware, const char* smart_version) {
  const char* version = smart_version != nullptr ? smart_version : "";
  if (std::strcmp(version, "2.0") == 0 || std::strcmp(version, "2.1") == 0) return false;
  return firmware != nullptr && std::strstr(firmware, "SFD") != nullptr;
}

// Health in percent, every step rounded to single precision. volatile keeps
// each intermediate in a float even where the FPU computes wider.
float BadBlockHealth(const std::uint8_t* page, std::uint64_t later_bad_blocks) {
  const std::uint16_t limit = Field(page, ata::kSmartBadBlockLimit);
  if (limit == 0) return kFullHealth;
  // The low 32 bits of the count, read as a signed number.
  const auto bad = static_cast<std::int32_t>(static_cast<std::uint32_t>(later_bad_blocks));
  // With a limit of 200, 50 bad blocks give 75 percent; 250 give -25, which the caller clamps to
  // 0.
  volatile float quotient = static_cast<float>(bad) / static_cast<float>(limit);
  volatile float remaining = 1.0f - quotient;
  volatile float health = remaining * kFullHealth;
  return health;
}

float RatioHealth(const std::uint8_t* page) {
  const std::uint16_t base = Field(page, ata::kSmartBaseCount);
  if (base == 0) return kFullHealth;
  const std::uint16_t current = Field(page, ata::kSmartCurrentCount);
  // Keeps the quotient at 1 or below, so this rule never exceeds 100 percent.
  if (current > base) return kFullHealth;
  volatile float quotient = static_cast<float>(current) / static_cast<float>(base);
  volatile float health = quotient * kFullHealth;
  return health;
}

}  // namespace

std::int32_t HealthStatusCalculate(const std::uint8_t* smart_page, const char* firmware,
                                   const char* smart_version, std::uint64_t later_bad_blocks,
                                   std::uint64_t average_erase_count, std::uint64_t protect_mode,
                                   std::int32_t pe_cycle_rating) {
  float health = UsesRatioRule(firmware, smart_version)
                     ? RatioHealth(smart_page)
                     : BadBlockHealth(smart_page, later_bad_blocks);
  if (health < 0.0f) health = 0.0f;

  // Bad stands unless a band below matches: exactly 30 is a warning, exactly 10 stays bad.
  std::int32_t verdict = kVerdictBad;
  if (health > kWarningHealth && health <= kFullHealth) {
    // The erase limit, compared on 64 bits: a negative limit (from a negative
    // rating) sign-extends to a limit of at least 2^63.
    volatile double limit_real = kEraseLimitFactor * pe_cycle_rating;
    // Truncates toward zero. A rating of 3000 gives 2850, so 2850 erases are good and 2851 a
    // warning; a rating of 0 makes any erase a warning.
    const auto limit = static_cast<std::int32_t>(limit_real);
    const auto limit64 = static_cast<std::uint64_t>(static_cast<std::int64_t>(limit));
    verdict = average_erase_count > limit64 ? kVerdictWarning : kVerdictGood;
  } else if (health > kBadHealth && health <= kWarningHealth) {
    verdict = kVerdictWarning;
  }
  if (protect_mode == kProtectModeBad) verdict = kVerdictBad;
  return verdict;
}

std::int32_t ReadDeviceStatus(platform::Platform& platform, ata::DriveIndex drive) {
  std::uint8_t page[ata::kPageSize] = {};
  if (ata::AtaIdentifyDevice(platform, drive, page) != 0) return kIdentifyFailed;
  char firmware[ata::kFirmwareRevisionTextSize];
  // The text must be taken now, because the SMART read reuses the same buffer.
  ata::FirmwareRevisionText(page, firmware);

  if (ata::AtaSmartReadData(platform, drive, page) != 0) return kSmartReadFailed;
  char version[ata::kSmartVersionTextSize] = {};
  ata::SmartVersionText(page, version);
  // An attribute the page lacks sums to 0, which counts as no bad blocks or no erases.
  return HealthStatusCalculate(page, firmware, version, SumAttributeExact(page, kLaterBadBlocks),
                               SumAttributeExact(page, kAverageEraseCount),
                               SumAttributeExact(page, kProtectMode), PeCycleRating(page));
}

}  // namespace orvane::smart
