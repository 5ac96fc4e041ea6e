// The figures of an NVMe controller, decoded from its Identify Controller
// page (4,096 bytes) and its SMART / Health Information log (log page 02h,
// 512 bytes). Portable: pages in, figures out. Every byte of both pages is
// the drive's word and is treated as hostile: texts are cut at their field
// and made printable, counters are read byte-exact, and a field the drive
// leaves at its "not reported" value is absent, never 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace orvane::nvme {

// Identify Controller layout (byte offsets).
inline constexpr std::size_t kSerialOffset = 4, kSerialSize = 20;
inline constexpr std::size_t kModelOffset = 24, kModelSize = 40;
inline constexpr std::size_t kFirmwareOffset = 64, kFirmwareSize = 8;
inline constexpr std::size_t kWarningTemperatureOffset = 266;   // WCTEMP, Kelvin, 2 bytes
inline constexpr std::size_t kCriticalTemperatureOffset = 268;  // CCTEMP, Kelvin, 2 bytes
inline constexpr std::size_t kTotalCapacityOffset = 280;        // TNVMCAP, bytes, 16 bytes
inline constexpr std::size_t kNamespaceCountOffset = 516;       // NN, 4 bytes

// SMART / Health Information layout (byte offsets).
inline constexpr std::size_t kCriticalWarningOffset = 0;
inline constexpr std::size_t kCompositeTemperatureOffset = 1;  // Kelvin, 2 bytes
inline constexpr std::size_t kAvailableSpareOffset = 3;
inline constexpr std::size_t kSpareThresholdOffset = 4;
inline constexpr std::size_t kPercentageUsedOffset = 5;
inline constexpr std::size_t kDataUnitsReadOffset = 32;  // each counter 16 bytes
inline constexpr std::size_t kDataUnitsWrittenOffset = 48;
inline constexpr std::size_t kHostReadCommandsOffset = 64;
inline constexpr std::size_t kHostWriteCommandsOffset = 80;
inline constexpr std::size_t kControllerBusyTimeOffset = 96;
inline constexpr std::size_t kPowerCyclesOffset = 112;
inline constexpr std::size_t kPowerOnHoursOffset = 128;
inline constexpr std::size_t kUnsafeShutdownsOffset = 144;
inline constexpr std::size_t kMediaErrorsOffset = 160;
inline constexpr std::size_t kErrorLogEntriesOffset = 176;
inline constexpr std::size_t kTemperatureSensorsOffset = 200;  // eight, 2 bytes each
inline constexpr int kTemperatureSensors = 8;

// Critical warning bits.
inline constexpr std::uint8_t kWarningSpare = 0x01;           // available spare below threshold
inline constexpr std::uint8_t kWarningTemperature = 0x02;     // a temperature beyond its threshold
inline constexpr std::uint8_t kWarningReliability = 0x04;     // NVM subsystem reliability degraded
inline constexpr std::uint8_t kWarningReadOnly = 0x08;        // media placed in read-only mode
inline constexpr std::uint8_t kWarningVolatileBackup = 0x10;  // volatile memory backup failed
inline constexpr std::uint8_t kWarningPersistentMemory =
    0x20;  // persistent memory region read-only
inline constexpr std::uint8_t kWarningDefinedBits = 0x3F;

// A 128-bit little-endian counter of the health log, kept exact.
struct Counter128 {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  bool FitsIn64() const { return high == 0; }
  // The value, or 2^64 - 1 when it does not fit 64 bits.
  std::uint64_t Saturated() const { return high == 0 ? low : ~std::uint64_t{0}; }
  // The exact value in decimal digits (up to 39).
  std::string Decimal() const;
  // The value as a double (nearest; exact up to 2^53).
  double ToDouble() const;
  bool operator==(const Counter128&) const = default;
};

// Reads 16 bytes at p, little-endian.
Counter128 ReadCounter128(const std::uint8_t* p);

// value x factor, or nullopt when the product does not fit 128 bits.
std::optional<Counter128> Multiply(const Counter128& value, std::uint32_t factor);

// One data unit of the health log is 1,000 blocks of 512 bytes.
inline constexpr std::uint32_t kDataUnitBytes = 512'000;
// The bytes of `units` data units; nullopt when they do not fit 128 bits
// (a drive reporting more than 2^128 / 512,000 units).
std::optional<Counter128> DataUnitsToBytes(const Counter128& units);
// The same in GiB (2^30 bytes), as a double.
double DataUnitsToGiB(const Counter128& units);
// GiB per data unit, for the history's figures (which are doubles of units).
inline constexpr double kGiBPerDataUnit = static_cast<double>(kDataUnitBytes) / 1073741824.0;

struct ControllerIdentity {
  std::string model;     // trailing blanks cut; bytes outside printable ASCII as '?'
  std::string serial;    // likewise
  std::string firmware;  // likewise
  std::uint16_t vendor_id = 0;
  // TNVMCAP: the NVM capacity of the controller in bytes; absent when the
  // controller reports 0 (it need not report it).
  std::optional<Counter128> total_capacity_bytes;
  // WCTEMP / CCTEMP in °C; absent when 0.
  std::optional<int> warning_temperature_celsius;
  std::optional<int> critical_temperature_celsius;
  std::uint32_t namespace_count = 0;  // NN
};

ControllerIdentity DecodeIdentifyController(const platform::NvmeIdentifyPage& page);

enum class Verdict { kGood, kWarning, kBad };

struct HealthLog {
  std::uint8_t critical_warning = 0;  // the byte as reported, reserved bits included
  // Composite temperature in °C (Kelvin - 273); absent when the drive reports 0 K.
  std::optional<int> temperature_celsius;
  // Temperature sensors 1 to 8 in °C; each absent when its field is 0.
  std::optional<int> sensor_celsius[kTemperatureSensors];
  // Available spare and its threshold, percent; absent when above 100
  // (values the drive may not report).
  std::optional<int> available_spare;
  std::optional<int> spare_threshold;
  // Percentage used: an estimate of the rated life consumed; may exceed 100
  // (up to 255).
  int percentage_used = 0;
  Counter128 data_units_read, data_units_written;
  Counter128 host_read_commands, host_write_commands;
  Counter128 controller_busy_minutes, power_cycles;
  Counter128 power_on_hours, unsafe_shutdowns, media_errors, error_log_entries;
};

HealthLog DecodeHealthLog(const platform::NvmeHealthPage& page);

// True when available spare is below its threshold, by the critical warning
// bit or by the two figures (a drive may fail to set the bit).
bool SpareBelowThreshold(const HealthLog& log);

// The health verdict:
//   bad      reliability degraded, media read-only, volatile memory backup
//            failed or persistent memory region read-only (critical warning
//            bits 2, 3, 4, 5), or available spare below its threshold (bit 0,
//            or the spare figure under the threshold figure): the drive
//            already lost, or is about to lose, data or writability;
//   warning  a temperature beyond its threshold (bit 1, which clears once the
//            drive cools down), or percentage used at 100 or more (the rated
//            endurance is consumed, the drive still works);
//   good     otherwise. Reserved bits 6 and 7 are not read.
Verdict HealthVerdict(const HealthLog& log);

// The capacity to report: TNVMCAP when the controller reports it, else the
// sum of the namespace sizes the OS reported (absent when none does).
std::optional<Counter128> CapacityBytes(const ControllerIdentity& identity,
                                        const std::vector<platform::NvmeNamespace>& namespaces);

}  // namespace orvane::nvme
