// The workload-log exports: the support check, the raw page, the two
// aggregations, the six workload queries and the six array functions, each
// array function exported under two names that share one buffer.
#include <algorithm>
#include <iterator>

#include "api/export_guard.h"
#include "orvane/orvane.h"
#include "platform/platform.h"
#include "workloadlog/aggregation.h"
#include "workloadlog/queries.h"
#include "workloadlog/support.h"

using orvane::api::Guarded;
using orvane::api::GuardedCall;
using orvane::platform::CurrentPlatform;
namespace workloadlog = orvane::workloadlog;
using workloadlog::Direction;
using workloadlog::Span;

namespace {

// Shared body of the six workload queries; span and direction are all that tells them apart. The
// literal 0.0 also fixes the guard's result type as double, and a throw therefore reads as no
// workload.
double Workload(OrvaneDriveIndex drive, Span span, Direction direction) {
  return Guarded(0.0, [&] {
    return workloadlog::ReadWorkload(CurrentPlatform(), drive, span, direction,
                                     workloadlog::ModuleVantrelTables());
  });
}

// One buffer per array function, by span.
float quad_arrays[3][workloadlog::kQuadArrayFloats];
// These buffers belong to the library and last as long as it is loaded. They are kept by span and
// not by drive, so asking for drive 1 by hour overwrites what the host got for drive 0 by hour. A
// host that needs both must copy the first before the second call.
float octet_arrays[3][workloadlog::kOctetArrayFloats];

// N is deduced from the buffer, so one template serves both array sizes. The fill function
// receives a bare pointer, so it must be the one that matches the buffer's size; QuadArray and
// OctetArray keep that pairing.
template <std::size_t N>
const float* SpanArray(float (&out)[N], OrvaneDriveIndex drive, Span span,
                       void (*fill)(const workloadlog::SpanSums&, float*)) {
  // Clearing comes first so that old floats from an earlier call, perhaps for another drive,
  // cannot show up as this drive's result.
  std::fill(std::begin(out), std::end(out), 0.0f);
  GuardedCall([&] {
    // The aggregation finishes before fill starts, so a throw while the log is being aggregated
    // leaves the array all zeros.
    fill(workloadlog::AggregateSpan(CurrentPlatform(), drive, span,
                                    workloadlog::ModuleVantrelTables()),
         out);
  });
  // Returned after a throw as well, so the host gets a pointer that is not null and cannot
  // recognise a failure by it.
  return out;
}

const float* QuadArray(OrvaneDriveIndex drive, Span span) {
  // The span's numeric value picks the row, so the three Span enumerators must stay distinct and
  // within 0 to 2. A further span needs a further row in both tables.
  return SpanArray(quad_arrays[static_cast<int>(span)], drive, span, workloadlog::FillQuadArray);
}

const float* OctetArray(OrvaneDriveIndex drive, Span span) {
  return SpanArray(octet_arrays[static_cast<int>(span)], drive, span, workloadlog::FillOctetArray);
}

}  // namespace

extern "C" OrvaneBool ORVANE_CALL IsDeviceSupportVantrel(OrvaneDriveIndex drive) {
  return Guarded<OrvaneBool>(
      0, [&] { return workloadlog::IsDeviceSupportVantrel(CurrentPlatform(), drive) ? 1 : 0; });
}

// log_address and page_number are passed on as given; READ LOG EXT in src/ata sends only their low
// 8 bits.
extern "C" OrvaneBool ORVANE_CALL GetDeviceVantrel(OrvaneDriveIndex drive, int32_t log_address,
                                                   int32_t page_number, uint8_t* page) {
  if (page == nullptr) return 0;
  return Guarded<OrvaneBool>(0, [&] {
    return workloadlog::ReadVantrelPage(CurrentPlatform(), drive, log_address, page_number, page)
               ? 1
               : 0;
  });
}

extern "C" OrvaneBool ORVANE_CALL CalculateVantrelWorkload(OrvaneDriveIndex drive,
                                                           VantrelWorkloadRecord** record) {
  // The outer pointer is tested first because the second test reads through it. The caller
  // supplies the record itself: a pointer to a null pointer gives 0, not a new record.
  if (record == nullptr || *record == nullptr) return 0;
  return Guarded<OrvaneBool>(0, [&] {
    return workloadlog::CalculateVantrelWorkload(CurrentPlatform(), drive, *record,
                                                 workloadlog::ModuleVantrelTables())
               ? 1
               : 0;
  });
}

// Takes the record by a single pointer, where CalculateVantrelWorkload takes a pointer to a
// pointer; the two signatures are not interchangeable for a host.
extern "C" OrvaneBool ORVANE_CALL CalculateVantrelWorkload2(OrvaneDriveIndex drive, int32_t first,
                                                            int32_t end,
                                                            VantrelWorkloadRecord2* record) {
  if (record == nullptr) return 0;
  return Guarded<OrvaneBool>(0, [&] {
    return workloadlog::CalculateVantrelWorkload2(CurrentPlatform(), drive, first, end, record,
                                                  workloadlog::ModuleVantrelTables())
               ? 1
               : 0;
  });
}

extern "C" double ORVANE_CALL GetReadWorkloadByHour(OrvaneDriveIndex drive) {
  return Workload(drive, Span::kHour, Direction::kRead);
}
extern "C" double ORVANE_CALL GetReadWorkloadByDay(OrvaneDriveIndex drive) {
  return Workload(drive, Span::kDay, Direction::kRead);
}
extern "C" double ORVANE_CALL GetReadWorkloadByWeek(OrvaneDriveIndex drive) {
  return Workload(drive, Span::kWeek, Direction::kRead);
}
extern "C" double ORVANE_CALL GetWriteWorkloadByHour(OrvaneDriveIndex drive) {
  return Workload(drive, Span::kHour, Direction::kWrite);
}
extern "C" double ORVANE_CALL GetWriteWorkloadByDay(OrvaneDriveIndex drive) {
  return Workload(drive, Span::kDay, Direction::kWrite);
}
extern "C" double ORVANE_CALL GetWriteWorkloadByWeek(OrvaneDriveIndex drive) {
  return Workload(drive, Span::kWeek, Direction::kWrite);
}

// The result is the shared hourly buffer, so the next hourly call under either of its names clears
// and refills it.
extern "C" const float* ORVANE_CALL GetAlignment4KArrayByHour(OrvaneDriveIndex drive) {
  return QuadArray(drive, Span::kHour);
}
extern "C" const float* ORVANE_CALL GetAlignment4KArrayByDay(OrvaneDriveIndex drive) {
  return QuadArray(drive, Span::kDay);
}
extern "C" const float* ORVANE_CALL GetAlignment4KArrayByWeek(OrvaneDriveIndex drive) {
  return QuadArray(drive, Span::kWeek);
}
extern "C" const float* ORVANE_CALL GetReadLenthArrayByHour(OrvaneDriveIndex drive) {
  return OctetArray(drive, Span::kHour);
}
extern "C" const float* ORVANE_CALL GetReadLenthArrayByDay(OrvaneDriveIndex drive) {
  return OctetArray(drive, Span::kDay);
}
extern "C" const float* ORVANE_CALL GetReadLenthArrayByWeek(OrvaneDriveIndex drive) {
  return OctetArray(drive, Span::kWeek);
}

// The second names of the pairs. Orvane.dll's .def file makes each an alias
// of its first name; elsewhere the linker gives it the first name's address.
#if !defined(_WIN32)
#define ORVANE_SECOND_NAME(name, first) \
  extern "C" const float* ORVANE_CALL name(OrvaneDriveIndex drive) __attribute__((alias(#first)))
// The alias attribute needs its target defined in this same file and named by its unmangled
// symbol, so the first names must stay here and stay extern "C".
ORVANE_SECOND_NAME(GetSeqRandReadWriteArrayByHour, GetAlignment4KArrayByHour);
ORVANE_SECOND_NAME(GetSeqRandReadWriteArrayByDay, GetAlignment4KArrayByDay);
ORVANE_SECOND_NAME(GetSeqRandReadWriteArrayByWeek, GetAlignment4KArrayByWeek);
// The write name returns the very pointer of the read name, with the whole octet array behind it,
// not a separate write array.
ORVANE_SECOND_NAME(GetWriteLenthArrayByHour, GetReadLenthArrayByHour);
ORVANE_SECOND_NAME(GetWriteLenthArrayByDay, GetReadLenthArrayByDay);
ORVANE_SECOND_NAME(GetWriteLenthArrayByWeek, GetReadLenthArrayByWeek);
#endif
