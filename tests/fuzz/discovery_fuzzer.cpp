// The drive's TCG Level 0 Discovery response, as a hostile drive may send
// it: the walk never reads past the page, takes at most its steps, keeps
// every flag 0 or 1, and the Opal check through a virtual drive agrees with
// the walk of the page the transport hands on.
//
// Input: the response page (512 bytes, shorter inputs padded with zeros as
// the drive pads them).
#include <algorithm>
#include <vector>

#include "fuzz_check.h"
#include "orvane/orvane.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "tcg/discovery.h"

namespace {

namespace tcg = orvane::tcg;
using orvane::platform::ScopedPlatform;
using orvane::platform::sim::SimDrive;
using orvane::platform::sim::SimPlatform;

bool Flag(std::uint32_t v) { return v == 0 || v == 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> page(tcg::kDiscoveryPageSize, 0);
  std::copy(data, data + std::min(size, page.size()), page.begin());

  tcg::DiscoveryFeatures features{};
  int decoded_at[tcg::kMaxDiscoverySteps];
  int decoded = -1;
  tcg::ParseDiscoveryPage(&features, page.data(), decoded_at, &decoded);
  FUZZ_CHECK(decoded >= 0 && decoded <= tcg::kMaxDiscoverySteps);
  for (int i = 0; i < decoded; ++i) {
    FUZZ_CHECK(decoded_at[i] >= 0 && decoded_at[i] % 4 == 0 &&
               decoded_at[i] + 2 <= static_cast<int>(page.size()));
    FUZZ_CHECK(i == 0 || decoded_at[i] > decoded_at[i - 1]);
  }
  const auto& t = features.tper;
  FUZZ_CHECK(Flag(t.comid_mgmt) && Flag(t.streaming) && Flag(t.buffer_mgmt) && Flag(t.ack_nak) &&
             Flag(t.async) && Flag(t.sync));
  const auto& l = features.locking;
  FUZZ_CHECK(Flag(l.mbr_done) && Flag(l.mbr_enabled) && Flag(l.media_encryption) &&
             Flag(l.locked) && Flag(l.locking_enabled) && Flag(l.locking_supported));
  FUZZ_CHECK(Flag(features.ssc.range_crossing));
  const auto& b = features.block_sid;
  FUZZ_CHECK(Flag(b.sid_value_state) && Flag(b.sid_blocked_state) && Flag(b.hardware_reset));

  // Through the export: the same page from a virtual drive, unless the
  // transport takes it for data that never came (0xCF and zeros), when the
  // check sees zeros and answers 0.
  SimPlatform sim;
  SimDrive drive;
  drive.pages["trusted-01-0100"] =
      std::vector<std::uint8_t>(data, data + std::min<std::size_t>(size, 512));
  if (drive.pages["trusted-01-0100"].empty()) drive.pages["trusted-01-0100"].push_back(0);
  sim.SetDrive(0, drive);
  ScopedPlatform scope(sim);
  const bool missing = page[0] == 0xCF && std::all_of(page.begin() + 1, page.end(),
                                                      [](std::uint8_t x) { return x == 0; });
  const OrvaneBool opal = IsDeviceSupportOPAL(0);
  FUZZ_CHECK(opal == (!missing && features.ssc.feature_code == tcg::kOpalV2Feature ? 1 : 0));
  FUZZ_CHECK(sim.open_drives() == 0);
  return 0;
}
