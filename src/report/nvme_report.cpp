/*
 * Builds one record per NVMe controller: its identity, its health figures and its history, with a
 * reason for what is absent. ReadNvmeDrives fills a record in dependency order, as capacity needs
 * the decoded identity, the verdict and wear need the health log, and the history needs both
 * pages. A failed page does not stop the drive: the failure is stored and the remaining steps go
 * on without it. The reasons gather in the record's `absent` map, and the figure list is made last
 * from the finished record.
 */
#include "report/nvme_report.h"

#include <algorithm>
#include <cstdio>

#include "history/lifetime.h"

namespace orvane::report {
std::string NvmeDeviceName(std::uint32_t controller,
                           const std::vector<platform::NvmeNamespace>& namespaces) {
  std::string name = "nvme" + std::to_string(controller);
  // A namespace id of 0 gets no suffix, the same as an empty list: controller 2 with first id 3
  // gives "nvme2n3", with first id 0 just "nvme2".
  if (!namespaces.empty() && namespaces.front().id != 0) {
    name += "n" + std::to_string(namespaces.front().id);
  }
  return name;
}

std::string NvmeFailureText(const platform::NvmeFailure& failure) {
  using Kind = platform::NvmeFailureKind;
  char status[16] = {};
  switch (failure.kind) {
    case Kind::kNoController:
      return "no such controller";
    case Kind::kOpenFailed:
      return "cannot open it (OS error " + std::to_string(failure.code) + ")";
    case Kind::kNotDelivered:
      return "not delivered (OS error " + std::to_string(failure.code) + ")";
    // Only the low 16 bits are shown, so a code of 0x12002 prints as 0x2002. The mask also holds
    // the text to six characters, well inside the buffer.
    case Kind::kStatus:
      (void)std::snprintf(status, sizeof status, "0x%04X", failure.code & 0xFFFFu);
      return std::string("the controller reported status ") + status;
    case Kind::kShortData:
      return "short data (" + std::to_string(failure.code) + " bytes)";
  }
  return "failed";
}

std::vector<NvmeDriveReport> ReadNvmeDrives(Session& session, const NvmeParts& parts) {
  platform::Platform& p = session.platform();
  std::vector<NvmeDriveReport> drives;
  for (const platform::NvmeController& controller : p.ListNvmeControllers()) {
    // An absent `only` reads every controller, while a list that is present but empty reads none.
    if (parts.only &&
        std::find(parts.only->begin(), parts.only->end(), controller.number) == parts.only->end())
      continue;
    NvmeDriveReport r;
    r.controller = controller.number;
    r.node = controller.node;
    r.namespaces = controller.namespaces;
    r.device = NvmeDeviceName(controller.number, controller.namespaces);

    auto absent = [&r](const char* figure, const char* why) { r.absent[figure] = why; };
    // Each page once per report: the figures below all come from these two.
    platform::NvmeFailure failure;
    platform::NvmeIdentifyPage identify{};
    if (p.ReadNvmeIdentifyController(controller.number, &identify, &failure)) {
      r.identity = nvme::DecodeIdentifyController(identify);
      r.capacity_bytes = nvme::CapacityBytes(*r.identity, controller.namespaces);
      if (!r.capacity_bytes) absent("capacity_bytes", "capacity unknown");
    } else {
      // Copied into the record at once, because the health read below reuses the same `failure`
      // variable.
      r.identify_failure = failure;
    }
    if (parts.health) {
      platform::NvmeHealthPage log{};
      if (p.ReadNvmeHealthLog(controller.number, &log, &failure)) {
        r.health = nvme::DecodeHealthLog(log);
        const nvme::HealthLog& h = *r.health;
        r.verdict = nvme::HealthVerdict(h);
        if (!h.temperature_celsius) absent("temperature_celsius", "no temperature reading");
        if (!h.available_spare) absent("available_spare_percent", "no spare reading");
        if (!h.spare_threshold) absent("available_spare_threshold_percent", "no spare reading");
        r.data_read_bytes = nvme::DataUnitsToBytes(h.data_units_read);
        r.data_written_bytes = nvme::DataUnitsToBytes(h.data_units_written);
        if (!r.data_read_bytes) absent("data_read_bytes", "beyond 2^128 bytes");
        if (!r.data_written_bytes) absent("data_written_bytes", "beyond 2^128 bytes");
        history::LifetimeEstimate wear{0, 0, 0};
        history::StatelessLifetime(&wear, static_cast<std::uint64_t>(h.percentage_used),
                                   history::kPercentageUsedRating);
        r.lifetime_percent = wear.percentage;
        r.lifetime_days = wear.lifetime;
      } else {
        r.health_failure = failure;
      }
    }
    // The history is the drive's by its serial number: without Identify
    // Controller it could not be told from another drive's.
    if (parts.history && parts.health) {
      // Declared outside the chain because `why` may point into its characters until the loop at
      // the end has copied them.
      std::string failure;
      const char* why = nullptr;
      // The first obstacle met becomes the reason for all the history figures, so a missing state
      // file is reported even when a page failed as well.
      if (!session.keeps_history()) {
        why = "no state file";
      } else if (!r.identity) {
        why = "Identify Controller failed";
      } else if (!r.health) {
        why = "health log failed";
      } else if (r.identity->serial.empty()) {
        why = "no serial number";
      } else {
        history::NvmeHistory h = history::UpdateNvmeHistory(p, *r.identity, *r.health);
        failure = session.HistoryFailure();
        if (!h.kept || !failure.empty()) {
          if (failure.empty()) failure = "state file unreadable";
          why = failure.c_str();
        } else {
          // Without a learnt wear rate the history still counts: just the two figures that need
          // the rate are marked absent.
          if (!h.lifetime_learnt) {
            absent("lifetime_by_workload_percent", "no wear rate learnt yet");
            absent("lifetime_by_workload_days", "no wear rate learnt yet");
          }
          r.history = h;
        }
      }
      if (why != nullptr) {
        for (const char* name : HistoryFigureNames(Protocol::kNvme)) absent(name, why);
      }
    }
    // Must follow every other step, since the figures are drawn from `r` as it stands, and must
    // precede the move that empties it.
    r.figures = NvmeFigures(r, parts.history);
    drives.push_back(std::move(r));
  }
  return drives;
}

}  // namespace orvane::report
