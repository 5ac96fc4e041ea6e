// TCG Level 0 Discovery and the Opal check. The drive's discovery response
// is walked from descriptor to descriptor by fixed steps chosen by feature
// code, not by the descriptors' own length bytes, and never past the page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ata/transport.h"
#include "platform/platform.h"

namespace orvane::tcg {

using ata::DriveIndex;

inline constexpr std::size_t kDiscoveryPageSize = 512;
// The walk takes at most this many steps.
inline constexpr int kMaxDiscoverySteps = 32;

// Feature codes the decoder knows.
inline constexpr std::uint16_t kTPerFeature = 0x0001;
inline constexpr std::uint16_t kLockingFeature = 0x0002;
inline constexpr std::uint16_t kGeometryFeature = 0x0003;
inline constexpr std::uint16_t kOpalV1Feature = 0x0200;
inline constexpr std::uint16_t kDataStoreFeature = 0x0202;
inline constexpr std::uint16_t kOpalV2Feature = 0x0203;
inline constexpr std::uint16_t kPyriteV2Feature = 0x0303;
inline constexpr std::uint16_t kBlockSidFeature = 0x0402;
inline constexpr std::uint16_t kFeature0404 = 0x0404;

// Level 0 Discovery: security protocol 0x01, ComID 0x0001.
inline constexpr std::uint8_t kDiscoveryProtocol = 0x01;
inline constexpr std::uint16_t kDiscoverySpSpecific = 0x0100;
inline constexpr std::uint32_t kDiscoveryTimeoutSeconds = 30;

// The feature fields the decoder takes; a field whose descriptor is absent
// stays 0. Flags are 0 or 1.
struct DiscoveryFeatures {
  struct {
    std::uint32_t feature_code, comid_mgmt, streaming, buffer_mgmt, ack_nak, async, sync;
  } tper;
  struct {
    std::uint32_t feature_code, mbr_done, mbr_enabled, media_encryption, locked, locking_enabled,
        locking_supported;
  } locking;
  struct {
    std::uint32_t feature_code, logical_block_size, alignment_granularity,
        lowest_aligned_lba;  // the low 32 bits of the 64-bit fields
  } geometry;
  // Shared by Opal SSC V2.00 and Pyrite SSC V2.00: the later one wins.
  struct {
    std::uint32_t feature_code, base_comid, number_of_comids, range_crossing, admin_authorities,
        user_authorities, initial_cpin_sid, cpin_sid_on_revert;
  } ssc;
  struct {
    std::uint32_t feature_code, max_tables, max_total_size, size_alignment;
  } datastore;
  struct {
    std::uint32_t feature_code, sid_value_state, sid_blocked_state, hardware_reset;
  } block_sid;
};

// The bytes from the cursor to the next descriptor for a feature code: 16
// for a code the decoder does not know.
int DiscoveryStep(std::uint16_t code);

// Walks page (kDiscoveryPageSize bytes) and fills features, which the caller
// zero-fills. When decoded_at is not null, the page offset of each
// descriptor whose fields were taken is stored there in order (room for
// kMaxDiscoverySteps entries) and their number in *decoded_count.
void ParseDiscoveryPage(DiscoveryFeatures* features, const std::uint8_t* page,
                        int* decoded_at = nullptr, int* decoded_count = nullptr);

// Reads the Level 0 Discovery response into page (kDiscoveryPageSize bytes)
// with one TRUSTED RECEIVE; returns its status (0 on success). The page is
// written only on success.
std::int32_t ReadDiscoveryPage(platform::Platform& platform, DriveIndex drive, std::uint8_t* page);

// True when the last SSC descriptor of the drive's discovery response is
// Opal SSC V2.00. A drive that cannot be read answers false.
bool IsDeviceSupportOpal(platform::Platform& platform, DriveIndex drive);

}  // namespace orvane::tcg
