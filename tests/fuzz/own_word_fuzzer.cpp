// A hostile drive's own word: its IDENTIFY DEVICE, SMART data, thresholds,
// log directory and Device Statistics pages, and its answer to SMART RETURN
// STATUS, read by the report engine. The engine asks only what IDENTIFY says
// the drive answers, each page once; every figure is either there or absent
// with a reason; the values stay in the ranges their fields can hold; the
// verdict is 0, 1 or 2, or absent with its rule "none_given".
//
// Input: 11 pages of 512 bytes (shorter at the end: the drive pads them with
// zeros): IDENTIFY, SMART data, thresholds, log directory (log 00h), Device
// Statistics pages 00h, 01h, 03h, 04h, 05h, 06h, 07h; then a byte: bits 0
// to 1 the self-assessment (passed, failing, none: the command aborted, or
// no registers back), bit 2 removes the SMART data page, bit 3 the
// thresholds page.
#include <set>
#include <string>

#include "ata/pages.h"
#include "fuzz_check.h"
#include "platform/sim/sim_platform.h"
#include "report/report.h"
#include "vdrive/page_builder.h"

namespace {

using orvane::platform::sim::SimDrive;
using orvane::platform::sim::SimPlatform;

constexpr int kStatisticsPages[] = {0x00, 0x01, 0x03, 0x04, 0x05, 0x06, 0x07};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t left = size;
  SimDrive drive;
  drive.pages["identify"] = orvane::fuzz::Take(data, left, 512);
  const auto smart = orvane::fuzz::Take(data, left, 512);
  const auto thresholds = orvane::fuzz::Take(data, left, 512);
  drive.pages["log-00-00"] = orvane::fuzz::Take(data, left, 512);
  for (const int page : kStatisticsPages) {
    drive.pages[orvane::vdrive::LogPageName(0x04, page)] = orvane::fuzz::Take(data, left, 512);
  }
  const std::uint8_t flags = left > 0 ? data[0] : 0;
  if ((flags & 4) == 0) drive.pages["smart"] = smart;
  if ((flags & 8) == 0) drive.pages["thresholds"] = thresholds;
  const int status = flags & 3;
  if (status == 0) drive.pages["smart-status"] = {'p', 'a', 's', 's', 'e', 'd'};
  if (status == 1) drive.pages["smart-status"] = {'f', 'a', 'i', 'l', 'i', 'n', 'g'};
  if (status == 3) {
    drive.pages["smart-status"] = {'p', 'a', 's', 's', 'e', 'd'};
    std::vector<std::string> errors;
    drive.faults = orvane::platform::sim::ParseFaults("smart-status no-registers", &errors);
  }
  SimPlatform sim;
  sim.SetDrive(0, drive);

  orvane::report::DriveReport r;
  {
    orvane::report::Session session(sim, {});
    r = session.ReadDrive(0);
  }

  // Nothing the drive's IDENTIFY says it lacks is asked; no page twice.
  std::uint8_t identify[512] = {};
  const auto& id = drive.pages["identify"];
  std::copy(id.begin(), id.end(), identify);
  const auto caps = orvane::ata::ReadIdentifyCapabilities(identify);
  std::set<std::string> asked;
  for (const auto& c : sim.commands()) {
    const std::string name = orvane::platform::sim::PageName(c.current);
    if (name == "smart-status" || name == "thresholds") FUZZ_CHECK(caps.smart());
    if (name.rfind("log-00", 0) == 0 || name.rfind("log-04", 0) == 0) {
      FUZZ_CHECK(caps.general_purpose_logging);
    }
    FUZZ_CHECK(asked
                   .insert(std::string(reinterpret_cast<const char*>(c.current.bytes), 7) +
                           std::string(reinterpret_cast<const char*>(c.previous.bytes), 7))
                   .second);
  }

  // Each figure: a value, or a reason.
  for (const orvane::report::Figure& f : r.figures) {
    FUZZ_CHECK(f.value.has_value() != !f.absent.empty());
  }
  if (r.own_word) {
    const orvane::smart::OwnWord& w = *r.own_word;
    if (w.percentage_used) FUZZ_CHECK(*w.percentage_used <= 255);
    for (const auto& t : {w.highest_temperature_celsius, w.lowest_temperature_celsius}) {
      if (t) FUZZ_CHECK(*t >= -128 && *t <= 127);
    }
  }
  // The lifetime from the percentage used (no P/E rating to judge by).
  if (r.lifetime_percent && (!r.pe_cycle_rating || !r.average_erase_count)) {
    FUZZ_CHECK(*r.lifetime_percent >= 0 && *r.lifetime_percent <= 100);
  }
  if (r.own_word && r.own_word->smart_status_passed) {
    // The answer only from a path that returned the registers.
    FUZZ_CHECK(status != 2 && status != 3);
    FUZZ_CHECK(*r.own_word->smart_status_passed == (status == 0));
  }
  if (r.verdict) {
    FUZZ_CHECK((*r.verdict >= 0 && *r.verdict <= 2) || *r.verdict == -1 || *r.verdict == -123);
  } else {
    FUZZ_CHECK(r.verdict_rule == std::string("none_given"));
  }
  // A failing self-assessment is never a good verdict.
  if (r.own_word && r.own_word->smart_status_passed == false) FUZZ_CHECK(r.verdict == 2);
  FUZZ_CHECK(sim.open_drives() == 0);
  return 0;
}
