/*
 * Turns the two raw NVMe pages into typed figures and derives a verdict and a capacity from them.
 * The two Decode functions read fields at fixed offsets through small helpers that clean text and
 * map unreported values to nullopt. Counters stay as two 64-bit halves, so sums, products and
 * decimal output are worked out here by hand with explicit carries. The functions keep no state:
 * HealthVerdict and CapacityBytes work only on what the caller passes in.
 */
#include "nvme/pages.h"

#include "wire/bytes.h"

namespace orvane::nvme {
namespace {

// An ASCII field of Identify Controller: blanks (and NULs, which some
// controllers pad with) cut at both ends; any byte outside printable ASCII
// shown as '?', so that no control byte reaches a report or a section name.
std::string FieldText(const std::uint8_t* p, std::size_t size) {
  // The two ends close in on each other and stop when they meet, so a field of only blanks and
  // NULs gives an empty string. Blanks inside the text are kept.
  std::size_t begin = 0, end = size;
  while (begin < end && (p[begin] == ' ' || p[begin] == 0)) ++begin;
  while (end > begin && (p[end - 1] == ' ' || p[end - 1] == 0)) --end;
  std::string text;
  text.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t c = p[i];
    text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  return text;
}

// Whole-degree conversion: 300 K gives 27. A reading of 0 means not reported and must not turn
// into -273.
std::optional<int> Celsius(std::uint16_t kelvin) {
  if (kelvin == 0) return std::nullopt;
  return static_cast<int>(kelvin) - 273;
}

std::optional<int> Percent(std::uint8_t value) {
  if (value > 100) return std::nullopt;
  return value;
}

// Adds `value` to the 128-bit sum; false when the sum overflows.
bool Add(Counter128* sum, const Counter128& value) {
  // Unsigned addition wraps, so a sum smaller than one of its operands shows that a carry left the
  // low half.
  const std::uint64_t low = sum->low + value.low;
  const std::uint64_t carry = low < sum->low ? 1 : 0;
  const std::uint64_t high = sum->high + value.high;
  if (high < sum->high) return false;
  const std::uint64_t high_carried = high + carry;
  // The carry can overflow on its own: a high half of 2^64 - 1 passes the test above and wraps to
  // 0 here. The sum is stored only after both tests, so a failed Add leaves it unchanged.
  if (high_carried < high) return false;
  *sum = {low, high_carried};
  return true;
}

}  // namespace

// Each pass divides the whole number by 10^9 and takes the remainder as the next nine digits,
// lowest first. For 2^64 the passes yield 709551616, 446744073 and 18, which are put together as
// 18446744073709551616.
std::string Counter128::Decimal() const {
  if (high == 0) return std::to_string(low);
  // Long division of four 32-bit limbs by 10^9, most significant first.
  std::uint32_t limbs[4] = {static_cast<std::uint32_t>(high >> 32),
                            static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(low >> 32),
                            static_cast<std::uint32_t>(low)};
  std::string digits;
  for (;;) {
    std::uint64_t remainder = 0;
    bool zero = true;
    for (std::uint32_t& limb : limbs) {
      // The remainder is below 10^9, so the shifted value fits 64 bits and the quotient fits back
      // into its 32-bit limb.
      const std::uint64_t current = (remainder << 32) | limb;
      limb = static_cast<std::uint32_t>(current / 1'000'000'000u);
      remainder = current % 1'000'000'000u;
      if (limb != 0) zero = false;
    }
    std::string chunk = std::to_string(remainder);
    // Lower chunks need their leading zeros: a remainder of 42 with more digits to come must read
    // 000000042. The topmost chunk is left unpadded.
    if (!zero) chunk.insert(0, 9 - chunk.size(), '0');
    digits.insert(0, chunk);
    if (zero) break;
  }
  return digits;
}

double Counter128::ToDouble() const {
  // The factor is 2^64, the weight of the high half, and is exact as a double.
  return static_cast<double>(high) * 18446744073709551616.0 + static_cast<double>(low);
}

Counter128 ReadCounter128(const std::uint8_t* p) {
  return {wire::ReadLe64(p), wire::ReadLe64(p + 8)};
}

std::optional<Counter128> Multiply(const Counter128& value, std::uint32_t factor) {
  // Four 32-bit limbs, least significant first, times a 32-bit factor.
  const std::uint32_t limbs[4] = {
      static_cast<std::uint32_t>(value.low), static_cast<std::uint32_t>(value.low >> 32),
      static_cast<std::uint32_t>(value.high), static_cast<std::uint32_t>(value.high >> 32)};
  std::uint32_t out[4];
  std::uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    // Cannot overflow: the largest product, (2^32 - 1)^2, plus a carry of at most 2^32 - 1 is
    // still below 2^64.
    const std::uint64_t product = static_cast<std::uint64_t>(limbs[i]) * factor + carry;
    out[i] = static_cast<std::uint32_t>(product);
    carry = product >> 32;
  }
  // A carry left after the top limb is the part of the product beyond 128 bits.
  if (carry != 0) return std::nullopt;
  return Counter128{(static_cast<std::uint64_t>(out[1]) << 32) | out[0],
                    (static_cast<std::uint64_t>(out[3]) << 32) | out[2]};
}

std::optional<Counter128> DataUnitsToBytes(const Counter128& units) {
  return Multiply(units, kDataUnitBytes);
}

double DataUnitsToGiB(const Counter128& units) { return units.ToDouble() * kGiBPerDataUnit; }

ControllerIdentity DecodeIdentifyController(const platform::NvmeIdentifyPage& page) {
  const std::uint8_t* p = page.data();
  ControllerIdentity id;
  id.vendor_id = wire::ReadLe16(p);
  id.serial = FieldText(p + kSerialOffset, kSerialSize);
  id.model = FieldText(p + kModelOffset, kModelSize);
  id.firmware = FieldText(p + kFirmwareOffset, kFirmwareSize);
  const Counter128 capacity = ReadCounter128(p + kTotalCapacityOffset);
  // The optional stays empty for a zero capacity, which is what sends CapacityBytes to the
  // namespace sum.
  if (capacity != Counter128{}) id.total_capacity_bytes = capacity;
  id.warning_temperature_celsius = Celsius(wire::ReadLe16(p + kWarningTemperatureOffset));
  id.critical_temperature_celsius = Celsius(wire::ReadLe16(p + kCriticalTemperatureOffset));
  id.namespace_count = wire::ReadLe32(p + kNamespaceCountOffset);
  return id;
}

HealthLog DecodeHealthLog(const platform::NvmeHealthPage& page) {
  const std::uint8_t* p = page.data();
  HealthLog log;
  log.critical_warning = p[kCriticalWarningOffset];
  log.temperature_celsius = Celsius(wire::ReadLe16(p + kCompositeTemperatureOffset));
  for (int i = 0; i < kTemperatureSensors; ++i) {
    log.sensor_celsius[i] =
        Celsius(wire::ReadLe16(p + kTemperatureSensorsOffset + 2 * static_cast<std::size_t>(i)));
  }
  log.available_spare = Percent(p[kAvailableSpareOffset]);
  log.spare_threshold = Percent(p[kSpareThresholdOffset]);
  // Stored without Percent, because values above 100 are meaningful here and HealthVerdict tests
  // for them.
  log.percentage_used = p[kPercentageUsedOffset];
  log.data_units_read = ReadCounter128(p + kDataUnitsReadOffset);
  log.data_units_written = ReadCounter128(p + kDataUnitsWrittenOffset);
  log.host_read_commands = ReadCounter128(p + kHostReadCommandsOffset);
  log.host_write_commands = ReadCounter128(p + kHostWriteCommandsOffset);
  log.controller_busy_minutes = ReadCounter128(p + kControllerBusyTimeOffset);
  log.power_cycles = ReadCounter128(p + kPowerCyclesOffset);
  log.power_on_hours = ReadCounter128(p + kPowerOnHoursOffset);
  log.unsafe_shutdowns = ReadCounter128(p + kUnsafeShutdownsOffset);
  log.media_errors = ReadCounter128(p + kMediaErrorsOffset);
  log.error_log_entries = ReadCounter128(p + kErrorLogEntriesOffset);
  return log;
}

bool SpareBelowThreshold(const HealthLog& log) {
  if ((log.critical_warning & kWarningSpare) != 0) return true;
  // Both figures must be present to be compared; if either was dropped as out of range, only the
  // warning bit counts. Equal figures are not below the threshold.
  return log.available_spare && log.spare_threshold && *log.available_spare < *log.spare_threshold;
}

Verdict HealthVerdict(const HealthLog& log) {
  constexpr std::uint8_t kBadBits =
      kWarningReliability | kWarningReadOnly | kWarningVolatileBackup | kWarningPersistentMemory;
  // Tested before the warning conditions, so a drive that is both hot and read-only is reported as
  // bad.
  if ((log.critical_warning & kBadBits) != 0 || SpareBelowThreshold(log)) return Verdict::kBad;
  if ((log.critical_warning & kWarningTemperature) != 0 || log.percentage_used >= 100) {
    return Verdict::kWarning;
  }
  return Verdict::kGood;
}

std::optional<Counter128> CapacityBytes(const ControllerIdentity& identity,
                                        const std::vector<platform::NvmeNamespace>& namespaces) {
  if (identity.total_capacity_bytes) return identity.total_capacity_bytes;
  Counter128 sum;
  bool any = false;
  for (const auto& ns : namespaces) {
    // Namespaces of size 0 do not set `any`, so a list holding only such entries gives an absent
    // capacity rather than 0.
    if (ns.size_bytes == 0) continue;
    // A total that overflows is given as absent instead of as a partial sum.
    if (!Add(&sum, Counter128{ns.size_bytes, 0})) return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  return sum;
}

}  // namespace orvane::nvme
