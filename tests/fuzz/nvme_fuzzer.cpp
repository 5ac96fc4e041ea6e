// The NVMe pages as a hostile drive may send them, through the sim's NVMe
// reads, the decoder and the history: no crash and no read past the pages;
// the texts printable and within their fields; a temperature only when the
// drive gives one; the 128-bit counters exact (their decimal text read back
// gives the same value); the verdict as the mapping says.
//
// Input: Identify Controller (first 4,096 bytes), then the SMART / Health
// Information log (next 512 bytes), then the sim page files' lengths are cut
// at what is left: a short input gives short page files, padded by the sim.
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "history/nvme_history.h"
#include "nvme/pages.h"
#include "platform/sim/sim_platform.h"

namespace {

using orvane::nvme::Counter128;

// The value of a decimal text of up to 39 digits, as four 32-bit limbs.
Counter128 FromDecimal(const std::string& text) {
  std::uint32_t limbs[4] = {};  // least significant first
  for (char c : text) {
    std::uint64_t carry = static_cast<std::uint64_t>(c - '0');
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t v = static_cast<std::uint64_t>(limb) * 10 + carry;
      limb = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
  }
  return {(static_cast<std::uint64_t>(limbs[1]) << 32) | limbs[0],
          (static_cast<std::uint64_t>(limbs[3]) << 32) | limbs[2]};
}

void CheckText(const std::string& text, std::size_t field) {
  FUZZ_CHECK(text.size() <= field);
  for (char c : text) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  FUZZ_CHECK(text.empty() || (text.front() != ' ' && text.back() != ' '));
}

void CheckCounter(const Counter128& value) {
  const std::string text = value.Decimal();
  FUZZ_CHECK(!text.empty() && text.size() <= 39);
  FUZZ_CHECK(text.size() == 1 || text[0] != '0');
  FUZZ_CHECK(FromDecimal(text) == value);
  FUZZ_CHECK(value.Saturated() == (value.high == 0 ? value.low : ~std::uint64_t{0}));
}

// The state file is not touched: every write fails, every read gives its
// default, as for a machine without one.
class NoStatePlatform : public orvane::platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  std::unique_ptr<orvane::platform::Profile> OpenProfile(const char*) override {
    return orvane::platform::UnavailableProfile();
  }
  orvane::platform::LocalTime GetLocalTime() override { return {2026, 12, 26, 12, 0, 0}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nvme = orvane::nvme;
  namespace platform = orvane::platform;
  std::size_t left = size;
  const std::vector<std::uint8_t> identify_bytes =
      orvane::fuzz::Take(data, left, platform::kNvmeIdentifySize);
  const std::vector<std::uint8_t> health_bytes =
      orvane::fuzz::Take(data, left, platform::kNvmeHealthLogSize);

  platform::sim::SimPlatform sim;
  sim.SetKeepLogs(false);
  platform::sim::SimDrive drive;
  drive.pages["nvme-identify"] = identify_bytes;
  drive.pages["nvme-smart"] = health_bytes;
  sim.SetDrive(0, drive);

  platform::NvmeIdentifyPage identify;
  platform::NvmeHealthPage health;
  platform::NvmeFailure failure;
  FUZZ_CHECK(sim.ReadNvmeIdentifyController(0, &identify, &failure));
  FUZZ_CHECK(sim.ReadNvmeHealthLog(0, &health, &failure));
  FUZZ_CHECK(identify_bytes.empty() ||
             std::memcmp(identify.data(), identify_bytes.data(), identify_bytes.size()) == 0);

  const nvme::ControllerIdentity id = nvme::DecodeIdentifyController(identify);
  CheckText(id.model, nvme::kModelSize);
  CheckText(id.serial, nvme::kSerialSize);
  CheckText(id.firmware, nvme::kFirmwareSize);
  if (id.total_capacity_bytes) CheckCounter(*id.total_capacity_bytes);
  const auto capacity = nvme::CapacityBytes(id, {{1, ~0ULL}, {2, ~0ULL}, {3, 512}});
  FUZZ_CHECK(capacity.has_value());

  const nvme::HealthLog log = nvme::DecodeHealthLog(health);
  const std::uint16_t kelvin = static_cast<std::uint16_t>(health[1] | (health[2] << 8));
  FUZZ_CHECK(log.temperature_celsius.has_value() == (kelvin != 0));
  if (kelvin != 0) FUZZ_CHECK(*log.temperature_celsius == kelvin - 273);
  FUZZ_CHECK(!log.available_spare || *log.available_spare <= 100);
  FUZZ_CHECK(!log.spare_threshold || *log.spare_threshold <= 100);
  for (const Counter128* c :
       {&log.data_units_read, &log.data_units_written, &log.host_read_commands,
        &log.host_write_commands, &log.controller_busy_minutes, &log.power_cycles,
        &log.power_on_hours, &log.unsafe_shutdowns, &log.media_errors, &log.error_log_entries}) {
    CheckCounter(*c);
  }
  const auto bytes = nvme::DataUnitsToBytes(log.data_units_written);
  // (2^128 - 1) / 512,000 is the most units whose bytes fit 128 bits.
  constexpr Counter128 kMostUnits{0xF7CED916872B020CULL, 0x20C49BA5E353ULL};
  const Counter128& units = log.data_units_written;
  FUZZ_CHECK(bytes.has_value() == (units.high < kMostUnits.high ||
                                   (units.high == kMostUnits.high && units.low <= kMostUnits.low)));

  // The mapping, read again from the bytes.
  const std::uint8_t w = health[0];
  const bool spare_low =
      (w & 0x01) != 0 || (health[3] <= 100 && health[4] <= 100 && health[3] < health[4]);
  nvme::Verdict expected = nvme::Verdict::kGood;
  if ((w & 0x3C) != 0 || spare_low) {
    expected = nvme::Verdict::kBad;
  } else if ((w & 0x02) != 0 || health[5] >= 100) {
    expected = nvme::Verdict::kWarning;
  }
  FUZZ_CHECK(nvme::HealthVerdict(log) == expected);

  NoStatePlatform state(sim);
  const orvane::history::NvmeHistory history = orvane::history::UpdateNvmeHistory(state, id, log);
  FUZZ_CHECK(history.lifetime.has_value() == !id.serial.empty());
  if (history.lifetime) {
    FUZZ_CHECK(history.lifetime->percentage >= 0 && history.lifetime->percentage <= 100);
    FUZZ_CHECK(history.lifetime->lifetime >= 0);
  }
  return 0;
}
