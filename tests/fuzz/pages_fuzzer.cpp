// IDENTIFY DEVICE and SMART READ DATA pages from a hostile drive, decoded
// through the exports: identity texts, capacity, drive list, SMART version,
// the attribute walk and its counters, the P/E cycle rating and the verdict.
// Each result is checked against the documented failure value or a
// reference reading of the page written here from the page layout alone.
//
// Input: the IDENTIFY page (first 512 bytes), the SMART page (next 512
// bytes; either shorter when the input ends early: the drive then pads it
// with zeros), then an optional byte whose bit 0 removes the SMART page and
// bit 1 the IDENTIFY page (the drive aborts the command).
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "orvane/orvane.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"

namespace {

using orvane::platform::ScopedPlatform;
using orvane::platform::sim::SimDrive;
using orvane::platform::sim::SimPlatform;
using Page = std::array<std::uint8_t, 512>;

// The page the transport hands on, or nothing when the command fails: an
// absent page is aborted, and a page the drive sends as 0xCF followed by
// zeros is taken for data that never arrived.
struct Read {
  bool ok = false;
  Page page{};
};

Read ReadOf(const std::vector<std::uint8_t>& bytes, bool present) {
  Read read;
  if (!present) return read;
  std::copy(bytes.begin(), bytes.end(), read.page.begin());
  const bool untouched = read.page[0] == 0xCF && std::all_of(read.page.begin() + 1, read.page.end(),
                                                             [](std::uint8_t b) { return b == 0; });
  read.ok = !untouched;
  return read;
}

// An ATA character field as text: pairs swapped, ended at the first zero,
// spaces removed from both ends.
std::string FieldText(const Page& page, int word, int words) {
  std::string text;
  for (int k = 0; k < words; ++k) {
    text.push_back(static_cast<char>(page[2 * (word + k) + 1]));
    text.push_back(static_cast<char>(page[2 * (word + k)]));
  }
  text = text.substr(0, text.find('\0'));
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::uint64_t Le(const Page& page, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | page[at + k];
  return v;
}

// The walk: entries from byte 2, 12 bytes each, ending at id 0 or after 30.
std::uint64_t AttributeSum(const Page& smart, std::uint8_t id, int raw_bytes) {
  std::uint64_t total = 0;
  for (int i = 0; i < 30; ++i) {
    const std::size_t entry = 2 + 12 * static_cast<std::size_t>(i);
    if (smart[entry] == 0) break;
    if (smart[entry] == id) total += Le(smart, entry + 5, raw_bytes);
  }
  return total;
}

std::int32_t PeCycle(const Page& smart) {
  const std::uint64_t field = Le(smart, 398, 4);
  if (field >= (1ull << 31)) return 0;
  const auto v = static_cast<std::int32_t>(field);
  return v < 1000 ? v * 100 : v;
}

void CheckCounter(std::uint64_t got, bool ok, const Page& smart, std::uint8_t id) {
  if (!ok) {
    FUZZ_CHECK(got == 0);
    return;
  }
  const std::uint64_t exact = AttributeSum(smart, id, 7);
  // Summed in doubles: exact below 2^53, the nearest double above.
  if (exact < (1ull << 53)) {
    FUZZ_CHECK(got == exact);
  } else {
    const std::uint64_t diff = got > exact ? got - exact : exact - got;
    FUZZ_CHECK(diff <= (exact >> 45));
  }
}

void CheckText(const char* got, std::size_t buffer_size, const std::string& expected) {
  FUZZ_CHECK(got != nullptr);
  FUZZ_CHECK(strnlen(got, buffer_size) < buffer_size);
  FUZZ_CHECK(expected == got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t left = size;
  const auto identify_bytes = orvane::fuzz::Take(data, left, 512);
  const auto smart_bytes = orvane::fuzz::Take(data, left, 512);
  const std::uint8_t absent = left > 0 ? data[0] : 0;
  const bool smart_present = (absent & 1) == 0;
  const bool identify_present = (absent & 2) == 0;

  SimPlatform sim;
  SimDrive drive;
  if (identify_present) drive.pages["identify"] = identify_bytes;
  if (smart_present) drive.pages["smart"] = smart_bytes;
  sim.SetDrive(0, drive);
  ScopedPlatform scope(sim);

  const Read id = ReadOf(identify_bytes, identify_present);
  const Read sm = ReadOf(smart_bytes, smart_present);

  // Raw pages: exactly the drive's bytes on success, the caller's untouched
  // on failure, and nothing written past the 512 bytes.
  for (const bool smart : {false, true}) {
    std::vector<std::uint8_t> page(512, 0xA5);
    const OrvaneBool got =
        smart ? GetDeviceSMART(0, page.data()) : GetDeviceIDTable(0, page.data());
    const Read& expected = smart ? sm : id;
    FUZZ_CHECK(got == (expected.ok ? 1 : 0));
    if (expected.ok) {
      FUZZ_CHECK(std::equal(page.begin(), page.end(), expected.page.begin()));
    } else {
      FUZZ_CHECK(std::all_of(page.begin(), page.end(), [](std::uint8_t b) { return b == 0xA5; }));
    }
  }

  // Identity.
  const std::string model = id.ok ? FieldText(id.page, 27, 20) : "";
  const std::string serial = id.ok ? FieldText(id.page, 10, 10) : "";
  const std::string firmware = id.ok ? FieldText(id.page, 23, 4) : "";
  CheckText(GetDeviceModelName(0), 41, model);
  CheckText(GetDeviceSerialNumber(0), 21, serial);
  CheckText(GetDeviceFirmwareRevision(0), 9, firmware);

  std::int32_t list[11];
  std::fill(std::begin(list), std::end(list), -7);
  const bool supported = id.ok && firmware.find("SF") != std::string::npos;
  const std::int32_t count = GetTotalDevice(list);
  FUZZ_CHECK(count == (supported ? 1 : 0));
  FUZZ_CHECK(list[0] == (supported ? 0 : -7));
  FUZZ_CHECK(list[1] == -7 && list[10] == -7);

  std::uint64_t capacity = 0;
  if (id.ok) {
    capacity = (Le(id.page, 166, 2) & (1u << 10)) != 0 ? Le(id.page, 200, 8) << 9
                                                       : Le(id.page, 120, 4) << 9;
  }
  FUZZ_CHECK(GetDeviceCapacity_Byte(0) == capacity);
  const char* capacity_text = GetDeviceCapacity(0);
  const std::size_t capacity_length = strnlen(capacity_text, 64);
  FUZZ_CHECK(capacity_length < 64 && capacity_length >= 7);
  const std::string unit(capacity_text + capacity_length - 3);
  FUZZ_CHECK(unit == " MB" || unit == " GB" || unit == " TB");

  // SMART.
  std::string version;
  if (sm.ok) {
    version = {static_cast<char>(sm.page[388]), '.', static_cast<char>(sm.page[389])};
    version = version.substr(0, version.find('\0'));
  }
  CheckText(GetSMARTVersion(0), 10, version);

  CheckCounter(GetAverageEraseCount(0), sm.ok, sm.page, 0xA4);
  CheckCounter(GetSSDProtectMode(0), sm.ok, sm.page, 0xA7);
  CheckCounter(GetTotalLaterBadBlockCount(0), sm.ok, sm.page, 0xA6);
  CheckCounter(GetUnexpectedPowerLossCount(0), sm.ok, sm.page, 0xC0);
  FUZZ_CHECK(GetCurrentTemp(0) == (sm.ok ? AttributeSum(sm.page, 0xC2, 2) : 0));
  const std::int32_t rating = sm.ok ? PeCycle(sm.page) : 0;
  FUZZ_CHECK(GetPECycle(0) == rating);

  // The verdict from the same inputs, as the host could compute it.
  const std::int32_t status = GetDeviceStatus(0);
  if (!id.ok) {
    FUZZ_CHECK(status == ORVANE_IDENTIFY_FAILED);
  } else if (!sm.ok) {
    FUZZ_CHECK(status == ORVANE_SMART_READ_FAILED);
  } else {
    const std::int32_t verdict = HealthStatusCalculate(
        sm.page.data(), firmware.c_str(), version.c_str(), AttributeSum(sm.page, 0xA6, 7),
        AttributeSum(sm.page, 0xA4, 7), AttributeSum(sm.page, 0xA7, 7), rating);
    FUZZ_CHECK(status == verdict);
    FUZZ_CHECK(status >= 0 && status <= 2);
  }

  FUZZ_CHECK(sim.open_drives() == 0);
  return 0;
}
