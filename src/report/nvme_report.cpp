#include "report/nvme_report.h"

#include <cstdio>

namespace orvane::report {

std::string NvmeDeviceName(std::uint32_t controller,
                           const std::vector<platform::NvmeNamespace>& namespaces) {
  std::string name = "nvme" + std::to_string(controller);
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
    NvmeDriveReport r;
    r.controller = controller.number;
    r.node = controller.node;
    r.namespaces = controller.namespaces;
    r.device = NvmeDeviceName(controller.number, controller.namespaces);

    // Each page once per report: the figures below all come from these two.
    platform::NvmeFailure failure;
    platform::NvmeIdentifyPage identify{};
    if (p.ReadNvmeIdentifyController(controller.number, &identify, &failure)) {
      r.identity = nvme::DecodeIdentifyController(identify);
      r.capacity_bytes = nvme::CapacityBytes(*r.identity, controller.namespaces);
    } else {
      r.identify_failure = failure;
    }
    if (parts.health) {
      platform::NvmeHealthPage log{};
      if (p.ReadNvmeHealthLog(controller.number, &log, &failure)) {
        r.health = nvme::DecodeHealthLog(log);
        r.verdict = nvme::HealthVerdict(*r.health);
      } else {
        r.health_failure = failure;
      }
    }
    // The history is the drive's by its serial number: without Identify
    // Controller it could not be told from another drive's.
    if (parts.history && session.keeps_history() && r.identity && r.health) {
      history::NvmeHistory h = history::UpdateNvmeHistory(p, *r.identity, *r.health);
      if (h.lifetime || h.data_units_read || h.data_units_written || h.unsafe_shutdowns) {
        r.history = h;
      }
    }
    drives.push_back(std::move(r));
  }
  return drives;
}

}  // namespace orvane::report
