// HealthStatusCalculate on arbitrary pages, texts and counters, as a host
// may call it: the verdict is 0, 1 or 2 and equals a second reading of the
// rule written here, in the same single-precision steps.
//
// Input: the SMART page (first 512 bytes, zero-padded), then the firmware
// and SMART version texts and the four numbers (FuzzedDataProvider).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "orvane/orvane.h"

namespace {

std::int32_t Reference(const std::uint8_t* page, const char* firmware, const char* version,
                       std::uint64_t bad_blocks, std::uint64_t erase_count,
                       std::uint64_t protect_mode, std::int32_t rating) {
  auto field = [&](std::size_t at) -> std::uint16_t {
    return page == nullptr ? 0 : static_cast<std::uint16_t>(page[at] | (page[at + 1] << 8));
  };
  const std::string v = version != nullptr ? version : "";
  const bool ratio =
      v != "2.0" && v != "2.1" && firmware != nullptr && std::strstr(firmware, "SFD") != nullptr;
  volatile float health = 100.0f;
  if (ratio) {
    const std::uint16_t base = field(412);
    const std::uint16_t current = field(414);
    if (base != 0 && current <= base) {
      volatile float q = static_cast<float>(current) / static_cast<float>(base);
      health = q * 100.0f;
    }
  } else if (const std::uint16_t limit = field(408); limit != 0) {
    const auto b = static_cast<std::int32_t>(static_cast<std::uint32_t>(bad_blocks));
    volatile float q = static_cast<float>(b) / static_cast<float>(limit);
    volatile float r = 1.0f - q;
    health = r * 100.0f;
  }
  float h = health;
  if (h < 0.0f) h = 0.0f;
  std::int32_t verdict = 2;
  if (h > 30.0f && h <= 100.0f) {
    volatile double limit = 0.95 * rating;
    const auto t = static_cast<std::int64_t>(static_cast<std::int32_t>(limit));
    verdict = erase_count > static_cast<std::uint64_t>(t) ? 1 : 0;
  } else if (h > 10.0f && h <= 30.0f) {
    verdict = 1;
  }
  return protect_mode == 7 ? 2 : verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::array<std::uint8_t, 512> page{};
  const auto bytes = input.ConsumeBytes<std::uint8_t>(page.size());
  std::copy(bytes.begin(), bytes.end(), page.begin());
  const std::string firmware = input.ConsumeRandomLengthString(64);
  const std::string version = input.ConsumeRandomLengthString(16);
  const auto bad_blocks = input.ConsumeIntegral<std::uint64_t>();
  const auto erase_count = input.ConsumeIntegral<std::uint64_t>();
  // Protect mode 7 forces the verdict: let it come up often.
  const auto protect_mode = input.ConsumeBool() ? 7 : input.ConsumeIntegral<std::uint64_t>();
  const auto rating = input.ConsumeIntegral<std::int32_t>();
  const std::uint8_t nulls = input.ConsumeIntegral<std::uint8_t>();

  // A null page reads as zeros and a null text as empty.
  const std::uint8_t* page_arg = (nulls & 1) ? nullptr : page.data();
  const char* firmware_arg = (nulls & 2) ? nullptr : firmware.c_str();
  const char* version_arg = (nulls & 4) ? nullptr : version.c_str();

  const std::int32_t verdict = HealthStatusCalculate(page_arg, firmware_arg, version_arg,
                                                     bad_blocks, erase_count, protect_mode, rating);
  FUZZ_CHECK(verdict >= 0 && verdict <= 2);
  FUZZ_CHECK(protect_mode != 7 || verdict == 2);
  FUZZ_CHECK(verdict == Reference(page_arg, firmware_arg, version_arg, bad_blocks, erase_count,
                                  protect_mode, rating));
  return 0;
}
