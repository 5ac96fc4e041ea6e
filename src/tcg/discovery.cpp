#include "tcg/discovery.h"

#include <cstring>

#include "ata/commands.h"
#include "wire/bytes.h"

namespace orvane::tcg {
namespace {

using wire::ReadBe16;
using wire::ReadBe32;

std::uint32_t Bit(std::uint8_t byte, int bit) { return (byte >> bit) & 1u; }

// The bytes of a descriptor its fields reach (feature code included), for
// the codes whose fields are taken; 0 for a code with nothing to take.
std::size_t FieldExtent(std::uint16_t code) {
  switch (code) {
    case kTPerFeature:
    case kLockingFeature:
      return 5;
    case kGeometryFeature:
      return 32;
    case kDataStoreFeature:
      return 16;
    case kOpalV2Feature:
    case kPyriteV2Feature:
      return 15;
    case kBlockSidFeature:
      return 6;
    default:
      return 0;
  }
}

void Decode(DiscoveryFeatures* f, std::uint16_t code, const std::uint8_t* d) {
  switch (code) {
    case kTPerFeature:
      f->tper = {code,         Bit(d[4], 6), Bit(d[4], 4), Bit(d[4], 3),
                 Bit(d[4], 2), Bit(d[4], 1), Bit(d[4], 0)};
      break;
    case kLockingFeature:
      f->locking = {code,         Bit(d[4], 5), Bit(d[4], 4), Bit(d[4], 3),
                    Bit(d[4], 2), Bit(d[4], 1), Bit(d[4], 0)};
      break;
    case kGeometryFeature:
      f->geometry = {code, ReadBe32(d + 12), ReadBe32(d + 20), ReadBe32(d + 28)};
      break;
    case kDataStoreFeature:
      f->datastore = {code, ReadBe16(d + 6), ReadBe32(d + 8), ReadBe32(d + 12)};
      break;
    case kOpalV2Feature:
      f->ssc = {code,
                ReadBe16(d + 4),
                ReadBe16(d + 6),
                Bit(d[8], 0),
                ReadBe16(d + 9),
                ReadBe16(d + 11),
                d[13],
                d[14]};
      break;
    case kPyriteV2Feature:
      // Leaves the three Opal-only fields as an earlier descriptor set them.
      f->ssc.feature_code = code;
      f->ssc.base_comid = ReadBe16(d + 4);
      f->ssc.number_of_comids = ReadBe16(d + 6);
      f->ssc.initial_cpin_sid = d[13];
      f->ssc.cpin_sid_on_revert = d[14];
      break;
    case kBlockSidFeature:
      f->block_sid = {code, Bit(d[4], 0), Bit(d[4], 1), Bit(d[5], 0)};
      break;
    default:
      break;
  }
}

}  // namespace

int DiscoveryStep(std::uint16_t code) {
  switch (code) {
    case kGeometryFeature:
      return 32;
    case kOpalV1Feature:
    case kOpalV2Feature:
    case kPyriteV2Feature:
    case kFeature0404:
      return 20;
    default:
      return 16;
  }
}

void ParseDiscoveryPage(DiscoveryFeatures* features, const std::uint8_t* page, int* decoded_at,
                        int* decoded_count) {
  int decoded = 0;
  std::size_t cursor = 0;
  // The cursor only moves by multiples of 4, so a feature code always fits
  // before the end of the page.
  for (int step = 0; step < kMaxDiscoverySteps && cursor + 2 <= kDiscoveryPageSize; ++step) {
    const std::uint16_t code = ReadBe16(page + cursor);
    const std::size_t extent = FieldExtent(code);
    if (extent != 0) {
      if (cursor + extent > kDiscoveryPageSize) break;  // its fields lie past the page
      Decode(features, code, page + cursor);
      if (decoded_at != nullptr) decoded_at[decoded] = static_cast<int>(cursor);
      ++decoded;
    }
    cursor += static_cast<std::size_t>(DiscoveryStep(code));
  }
  if (decoded_count != nullptr) *decoded_count = decoded;
}

std::int32_t ReadDiscoveryPage(platform::Platform& platform, DriveIndex drive, std::uint8_t* page) {
  return ata::AtaTrustedReceive(platform, drive, kDiscoveryProtocol, kDiscoverySpSpecific,
                                kDiscoveryTimeoutSeconds, page,
                                static_cast<std::int32_t>(kDiscoveryPageSize));
}

bool IsDeviceSupportOpal(platform::Platform& platform, DriveIndex drive) {
  std::uint8_t page[kDiscoveryPageSize] = {};
  DiscoveryFeatures features{};
  // The status is not needed: a failed read leaves the page all zeros,
  // which decodes to no SSC at all.
  ReadDiscoveryPage(platform, drive, page);
  ParseDiscoveryPage(&features, page);
  return features.ssc.feature_code == kOpalV2Feature;
}

}  // namespace orvane::tcg
