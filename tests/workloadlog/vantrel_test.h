// Virtual drives with a workload log, for the workload-log tests.
#pragma once

#include <string>

#include "support/sim_test.h"
#include "vdrive/page_builder.h"

namespace orvane::testing {

using vdrive::VantrelEntryValues;
using vdrive::VantrelLogBuilder;

class VantrelTest : public SimTest {
 protected:
  // Drive `index` with this log, its other logs aborted.
  void SetLog(int index, const VantrelLogBuilder& log) {
    AddDrive(index, IdentifyPageBuilder().Model("Log drive").Firmware("SF01").page());
    for (const auto& [name, page] : log.Pages()) SetPage(index, name, page);
  }

  // The READ LOG EXT commands the drives received since the last call.
  int TakeLogReads() {
    int reads = 0;
    for (const auto& c : sim_.commands()) reads += c.current.bytes[6] == 0x2F ? 1 : 0;
    sim_.ClearLogs();
    return reads;
  }
};

// An entry with a nonzero stamp and the given sectors read and written.
inline VantrelEntryValues SectorsEntry(std::int32_t read, std::int32_t written,
                                       std::int32_t stamp = 1) {
  VantrelEntryValues e;
  e.stamp = stamp;
  e.sectors[0] = read;
  e.sectors[1] = written;
  return e;
}

}  // namespace orvane::testing
