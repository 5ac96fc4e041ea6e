// The NVMe probe of the end-to-end test: lists the guest's NVMe controllers
// through the Linux backend, reads Identify Controller and the SMART / Health
// Information log of each, and prints the raw pages (hex) and the decoded
// figures as "<key> <value>" lines, for tests/vm/checks.sh to compare with
// smartctl and nvme-cli in the same guest.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "nvme/pages.h"
#include "platform/platform.h"

namespace {

using orvane::platform::NvmeFailure;

// Each returned word is printed in the .identify or .smart line of a failed read, so changing a
// spelling changes the probe's output. The switch has no default, which lets a compiler warn when
// an enumerator has no case here.
const char* KindName(orvane::platform::NvmeFailureKind kind) {
  switch (kind) {
    case orvane::platform::NvmeFailureKind::kNoController:
      return "no-controller";
    case orvane::platform::NvmeFailureKind::kOpenFailed:
      return "open-failed";
    case orvane::platform::NvmeFailureKind::kNotDelivered:
      return "not-delivered";
    case orvane::platform::NvmeFailureKind::kStatus:
      return "status";
    case orvane::platform::NvmeFailureKind::kShortData:
      return "short-data";
  }
  // Reached only when kind holds a value that none of the cases names.
  return "?";
}

// A template because the Identify and health pages are passed as their own types. The range loop
// takes the length from the page itself and prints two digits per byte without separators, so the
// bytes 0x0a 0xff come out as "0aff".
template <typename Page>
void PrintHex(const std::string& key, const Page& page) {
  std::printf("%s ", key.c_str());
  for (std::uint8_t b : page) std::printf("%02x", b);
  std::printf("\n");
}

// The word "absent" keeps a value the page does not report apart from a real 0.
std::string Optional(const std::optional<int>& value) {
  return value ? std::to_string(*value) : "absent";
}

const char* VerdictName(orvane::nvme::Verdict verdict) {
  switch (verdict) {
    case orvane::nvme::Verdict::kGood:
      return "good";
    case orvane::nvme::Verdict::kWarning:
      return "warning";
    case orvane::nvme::Verdict::kBad:
      return "bad";
  }
  return "?";
}

}  // namespace

// A failed read becomes an output line and does not change the exit status, which is 0 even with
// no controllers at all.
int main() {
  auto& platform = orvane::platform::DefaultPlatform();
  std::printf("uid %d\n", static_cast<int>(getuid()));
  const auto controllers = platform.ListNvmeControllers();
  std::printf("controllers %zu\n", controllers.size());
  for (const auto& c : controllers) {
    // The key uses the controller's own number, the same one passed to both reads, and not its
    // position in the list.
    const std::string p = "nvme" + std::to_string(c.number);
    std::printf("%s.node %s\n", p.c_str(), c.node.c_str());
    std::string namespaces;
    for (const auto& ns : c.namespaces) {
      // The separator goes before each entry but the first: namespace 1 of 1000 bytes and
      // namespace 2 of 2000 bytes give "1:1000 2:2000". Without namespaces the value stays empty.
      namespaces += (namespaces.empty() ? "" : " ") + std::to_string(ns.id) + ":" +
                    std::to_string(ns.size_bytes);
    }
    std::printf("%s.namespaces %s\n", p.c_str(), namespaces.c_str());

    orvane::platform::NvmeIdentifyPage identify;
    // A known pattern in the buffer lets the failure branch tell whether the failed read wrote to
    // the page.
    identify.fill(0xA5);
    // Shared by both reads of this controller; its fields are looked at only after a read has
    // returned false.
    NvmeFailure failure;
    if (!platform.ReadNvmeIdentifyController(c.number, &identify, &failure)) {
      bool untouched = true;
      // One differing byte is enough to make the page count as written.
      for (std::uint8_t b : identify) untouched = untouched && b == 0xA5;
      std::printf("%s.identify %s %u %s\n", p.c_str(), KindName(failure.kind),
                  static_cast<unsigned>(failure.code), untouched ? "untouched" : "written");
    } else {
      std::printf("%s.identify ok\n", p.c_str());
      PrintHex(p + ".identify.hex", identify);
      // Decodes the same bytes that were just printed as hex, so the raw and decoded lines
      // describe a single read.
      const auto id = orvane::nvme::DecodeIdentifyController(identify);
      std::printf("%s.model %s\n", p.c_str(), id.model.c_str());
      std::printf("%s.serial %s\n", p.c_str(), id.serial.c_str());
      std::printf("%s.firmware %s\n", p.c_str(), id.firmware.c_str());
      std::printf("%s.vendor_id %u\n", p.c_str(), static_cast<unsigned>(id.vendor_id));
      // The string made by Decimal() lives until the end of the full expression, so its c_str()
      // stays valid while printf runs.
      std::printf("%s.total_capacity %s\n", p.c_str(),
                  id.total_capacity_bytes ? id.total_capacity_bytes->Decimal().c_str() : "absent");
      const auto capacity = orvane::nvme::CapacityBytes(id, c.namespaces);
      std::printf("%s.capacity %s\n", p.c_str(), capacity ? capacity->Decimal().c_str() : "absent");
      std::printf("%s.warning_temperature %s\n", p.c_str(),
                  Optional(id.warning_temperature_celsius).c_str());
      std::printf("%s.critical_temperature %s\n", p.c_str(),
                  Optional(id.critical_temperature_celsius).c_str());
      std::printf("%s.namespace_count %u\n", p.c_str(), static_cast<unsigned>(id.namespace_count));
    }

    // The health log is read even when Identify failed, so each controller gets a .smart line
    // either way.
    orvane::platform::NvmeHealthPage health;
    health.fill(0xA5);
    if (!platform.ReadNvmeHealthLog(c.number, &health, &failure)) {
      bool untouched = true;
      for (std::uint8_t b : health) untouched = untouched && b == 0xA5;
      std::printf("%s.smart %s %u %s\n", p.c_str(), KindName(failure.kind),
                  static_cast<unsigned>(failure.code), untouched ? "untouched" : "written");
      // Without a page there is nothing to decode, so this controller prints no counters and no
      // verdict; the loop goes on with the next one.
      continue;
    }
    std::printf("%s.smart ok\n", p.c_str());
    PrintHex(p + ".smart.hex", health);
    const auto log = orvane::nvme::DecodeHealthLog(health);
    std::printf("%s.critical_warning %u\n", p.c_str(), static_cast<unsigned>(log.critical_warning));
    std::printf("%s.temperature %s\n", p.c_str(), Optional(log.temperature_celsius).c_str());
    std::printf("%s.available_spare %s\n", p.c_str(), Optional(log.available_spare).c_str());
    std::printf("%s.spare_threshold %s\n", p.c_str(), Optional(log.spare_threshold).c_str());
    std::printf("%s.percentage_used %d\n", p.c_str(), log.percentage_used);
    // Pairs each key suffix with a reference into log, which outlives the table. The values go
    // through Decimal() because printf has no standard conversion for a 128-bit counter.
    const struct {
      const char* name;
      const orvane::nvme::Counter128& value;
    } counters[] = {{"data_units_read", log.data_units_read},
                    {"data_units_written", log.data_units_written},
                    {"host_read_commands", log.host_read_commands},
                    {"host_write_commands", log.host_write_commands},
                    {"controller_busy_minutes", log.controller_busy_minutes},
                    {"power_cycles", log.power_cycles},
                    {"power_on_hours", log.power_on_hours},
                    {"unsafe_shutdowns", log.unsafe_shutdowns},
                    {"media_errors", log.media_errors},
                    {"error_log_entries", log.error_log_entries}};
    for (const auto& counter : counters) {
      std::printf("%s.%s %s\n", p.c_str(), counter.name, counter.value.Decimal().c_str());
    }
    std::printf("%s.verdict %s\n", p.c_str(), VerdictName(orvane::nvme::HealthVerdict(log)));
  }
  return 0;
}
