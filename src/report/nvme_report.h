// The NVMe drives of a report: each controller the platform lists, its
// Identify Controller page and its SMART / Health Information log read once
// per report, decoded, and its history brought up to date inside the
// session's one unit of work on the state file.
//
//   report::Session session(platform, options);
//   ... the ATA drives ...
//   std::vector<report::NvmeDriveReport> nvme = report::ReadNvmeDrives(session);
//   session.Finish();
//
// Every figure is optional: absent when its page could not be read, when the
// drive does not report it, or (history) when no state file is kept.
// WhyAbsent tells why, by the figure's name (docs/figures.md has the table).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/nvme_history.h"
#include "nvme/pages.h"
#include "platform/platform.h"
#include "report/figures.h"
#include "report/report.h"

namespace orvane::report {

struct NvmeDriveReport {
  std::uint32_t controller = 0;  // the controller's number on its platform
  std::string node;              // "/dev/nvme0", "\\.\PhysicalDrive1", "sim:5"
  // The device name of the drive, as the system's disk statistics name it:
  // "nvme0n1" (its first namespace), or "nvme0" when it lists none.
  std::string device;
  std::vector<platform::NvmeNamespace> namespaces;

  // Why a page gave nothing; absent when it was read (or not asked).
  std::optional<platform::NvmeFailure> identify_failure;
  std::optional<platform::NvmeFailure> health_failure;

  // Identify Controller; absent when it could not be read.
  std::optional<nvme::ControllerIdentity> identity;
  // TNVMCAP, or the namespaces' sizes; absent when neither is reported.
  std::optional<nvme::Counter128> capacity_bytes;
  // The health log; absent when it could not be read.
  std::optional<nvme::HealthLog> health;
  std::optional<nvme::Verdict> verdict;  // with the health log
  // The data read and written in bytes (data units x 512,000); absent
  // without the health log, or for a count beyond 2^128 bytes.
  std::optional<nvme::Counter128> data_read_bytes, data_written_bytes;
  // The lifetime from the wear alone, as the ATA drives' one: the share of
  // the rated endurance left (100 - percentage used, at least 0) and as many
  // hundredths of the three-year horizon in whole days.
  std::optional<std::int32_t> lifetime_percent;
  std::optional<std::int32_t> lifetime_days;

  // The history; absent without a state file, without both pages, or with
  // a blank serial number (see UpdateNvmeHistory).
  std::optional<history::NvmeHistory> history;

  // Why each absent figure is absent, by the figure's name, where the
  // engine knows more than the pages the figure rests on (NvmeWhyAbsent).
  std::map<std::string, std::string, std::less<>> absent;

  // Every figure of the drive, in report order (figures.h).
  std::vector<Figure> figures;
};

// The reason `figure` is absent ("" when it is there, or was not asked):
// "Identify Controller failed", "health log failed", "no temperature
// reading", "no wear rate learnt yet", "no state file", ...
std::string NvmeWhyAbsent(const NvmeDriveReport& drive, std::string_view figure);

struct NvmeParts {
  bool health = true;   // the health log (and the verdict)
  bool history = true;  // the history figures, when the session keeps a state file
  // The controllers to read, by number; every one when absent (a named
  // drive costs its own pages only).
  std::optional<std::vector<std::uint32_t>> only;
};

// "nvme0n1" for controller 0 with namespace 1 first, else "nvme0".
std::string NvmeDeviceName(std::uint32_t controller,
                           const std::vector<platform::NvmeNamespace>& namespaces);

// The reason a read failed, for the user: "the controller reported status
// 0x0002", "OS error 13", ...
std::string NvmeFailureText(const platform::NvmeFailure& failure);

// Every NVMe controller of the session's platform, in its order.
std::vector<NvmeDriveReport> ReadNvmeDrives(Session& session, const NvmeParts& parts = NvmeParts());

}  // namespace orvane::report
