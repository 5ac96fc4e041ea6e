// The drive's workload log (Vantrel) as a hostile drive may hand it: any set
// of pages of logs 0x80 to 0x85, through both aggregations and the
// workload exports. A read that fails leaves the caller's record untouched,
// every figure is a finite number, and no table is read or written outside
// its bounds (ASan).
//
// Input: byte 0 bit 0: pages beyond the input are absent (the drive aborts
// them) rather than zero pages; bytes 1-4 and 5-8 the version-2 window's
// first and end slot (little-endian); then the pages, 512 bytes each, in
// the order log 0x80 pages 0 to 15, log 0x81 pages 0 to 15, ...
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "orvane/orvane.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "wire/bytes.h"
#include "workloadlog/aggregation.h"

namespace {

using orvane::platform::ScopedPlatform;
using orvane::platform::sim::SimDrive;
using orvane::platform::sim::SimPlatform;

constexpr int kLogPages = 96;

template <typename T>
bool Finite(const T* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

bool Untouched(const void* record, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(record);
  return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0xA5; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const bool absent_beyond = (data[0] & 1) != 0;
  const auto first = static_cast<std::int32_t>(orvane::wire::ReadLe32(data + 1));
  const auto end = static_cast<std::int32_t>(orvane::wire::ReadLe32(data + 5));
  const std::uint8_t* pages = data + 9;
  const std::size_t page_bytes = size - 9;

  SimDrive drive;
  std::vector<bool> readable(kLogPages, false);
  for (int k = 0; k < kLogPages; ++k) {
    const std::size_t at = static_cast<std::size_t>(k) * 512;
    if (at >= page_bytes && absent_beyond) continue;
    std::vector<std::uint8_t> page(512, 0);
    if (at < page_bytes) {
      std::copy(pages + at, pages + std::min(page_bytes, at + 512), page.begin());
    }
    // 0xCF and zeros is a page the transport takes for one that never came.
    readable[k] = !(page[0] == 0xCF && std::all_of(page.begin() + 1, page.end(),
                                                   [](std::uint8_t b) { return b == 0; }));
    char name[16];
    std::snprintf(name, sizeof name, "log-%02x-%02x", 0x80 + k / 16, k % 16);
    drive.pages[name] = std::move(page);
  }
  SimPlatform sim;
  sim.SetKeepLogs(false);
  sim.SetDrive(0, drive);
  ScopedPlatform scope(sim);
  // The module's tables carry the newest-entry index from call to call:
  // every input starts from the tables of a freshly loaded library.
  std::memset(&orvane::workloadlog::ModuleVantrelTables(), 0,
              sizeof(orvane::workloadlog::VantrelTables));

  const bool page0 = readable[0];
  const std::uint8_t version = page0 ? drive.pages["log-80-00"][0] : 0;
  FUZZ_CHECK(IsDeviceSupportVantrel(0) == (page0 && (version == 1 || version == 2) ? 1 : 0));

  const bool v1_readable =
      std::all_of(readable.begin(), readable.begin() + 18, [](bool r) { return r; });
  const bool v2_readable = std::all_of(readable.begin(), readable.end(), [](bool r) { return r; });

  auto record = std::make_unique<VantrelWorkloadRecord>();
  std::memset(record.get(), 0xA5, sizeof *record);
  VantrelWorkloadRecord* pointer = record.get();
  const OrvaneBool v1 = CalculateVantrelWorkload(0, &pointer);
  FUZZ_CHECK(v1 == (v1_readable ? 1 : 0));
  FUZZ_CHECK(pointer == record.get());
  if (page0) {
    FUZZ_CHECK(record->version == version);
  } else {
    FUZZ_CHECK(Untouched(record.get(), sizeof *record));
  }
  if (v1 == 1) {
    FUZZ_CHECK(Finite(record->pairA, 2) && Finite(record->sectors, 2) && Finite(record->quadA, 4) &&
               Finite(record->octetA, 8) && Finite(record->octetB, 8) && Finite(record->quadB, 4));
  }

  auto record2 = std::make_unique<VantrelWorkloadRecord2>();
  std::memset(record2.get(), 0xA5, sizeof *record2);
  const OrvaneBool v2 = CalculateVantrelWorkload2(0, first, end, record2.get());
  FUZZ_CHECK(v2 == (v2_readable ? 1 : 0));
  if (v2 == 1) {
    FUZZ_CHECK(Finite(record2->sectors, 2) && Finite(record2->seriesD, 168) &&
               Finite(record2->stamps, 168) && Finite(record2->sextetB, 6));
    // An empty or reversed window sums nothing.
    const std::int32_t a = std::clamp(first, 0, 168), b = std::clamp(end, 0, 168);
    if (a >= b) FUZZ_CHECK(record2->sectors[0] == 0 && record2->sectors[1] == 0);
  } else {
    FUZZ_CHECK(Untouched(record2.get(), sizeof *record2));
  }

  for (double w : {GetReadWorkloadByHour(0), GetWriteWorkloadByWeek(0)})
    FUZZ_CHECK(std::isfinite(w));
  const float* quad = GetAlignment4KArrayByDay(0);
  const float* octet = GetReadLenthArrayByWeek(0);
  FUZZ_CHECK(quad != nullptr && octet != nullptr);
  FUZZ_CHECK(Finite(quad, 8) && Finite(octet, 16));
  FUZZ_CHECK(sim.open_drives() == 0);
  return 0;
}
