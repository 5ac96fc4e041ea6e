#include "cli/workload.h"

#include "cli/exports.h"
#include "orvane/orvane.h"

namespace orvane::cli {
namespace {

using CalculateV1 = std::uint8_t(ORVANE_CALL*)(std::int32_t, VantrelWorkloadRecord**);
using CalculateV2 = std::uint8_t(ORVANE_CALL*)(std::int32_t, std::int32_t, std::int32_t,
                                               VantrelWorkloadRecord2*);

// The first slot of each span's window of the 168 hourly slots.
constexpr std::int32_t kFirstSlot[3] = {167, 144, 0};
constexpr std::int32_t kRingSlots = 168;
constexpr double kBytesPerGib = 1024.0 * 1024 * 1024;

template <class Record>
void TakeSpan(const Record& record, WorkloadFigures& figures, int span) {
  figures.read_gib[span] = record.sectors[0] / kBytesPerGib;
  figures.written_gib[span] = record.sectors[1] / kBytesPerGib;
  auto single = [](double sum) { return static_cast<double>(static_cast<float>(sum)); };
  figures.quads[span].clear();
  figures.octets[span].clear();
  for (double v : record.quadA) figures.quads[span].push_back(single(v));
  for (double v : record.quadB) figures.quads[span].push_back(single(v));
  for (double v : record.octetA) figures.octets[span].push_back(single(v));
  for (double v : record.octetB) figures.octets[span].push_back(single(v));
}

}  // namespace

std::optional<WorkloadFigures> ReadWorkloadFigures(const Library& library, std::int32_t device) {
  const auto v1 = Find<CalculateV1>(library, "CalculateVantrelWorkload");
  const auto v2 = Find<CalculateV2>(library, "CalculateVantrelWorkload2");
  if (v1 == nullptr || v2 == nullptr) return std::nullopt;
  WorkloadFigures figures;
  VantrelWorkloadRecord record{};
  VantrelWorkloadRecord* pointer = &record;
  // Like the library's queries: the version decides, the result is not
  // looked at (a failed read leaves the sums 0).
  v1(device, &pointer);
  for (int span = kLastHour; span <= kLastWeek; ++span) {
    if (record.version == 1) {
      TakeSpan(record, figures, span);  // the whole log for every span
      continue;
    }
    VantrelWorkloadRecord2 record2{};
    v2(device, kFirstSlot[span], kRingSlots, &record2);
    TakeSpan(record2, figures, span);
  }
  return figures;
}

}  // namespace orvane::cli
