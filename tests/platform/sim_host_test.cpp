// The simulated backend reaches the machine only through its HostServices:
// over an in-memory host with Windows paths, as OrvaneSim.dll runs, the
// exports read the drive folder, log the commands, take the clock and send
// the debug messages through the host alone.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "orvane/orvane.h"
#include "platform/platform.h"
#include "platform/sim/host_services.h"
#include "platform/sim/sim_platform.h"
#include "vdrive/page_builder.h"

namespace orvane::platform::sim {
namespace {

class MemoryHost final : public HostServices {
 public:
  std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path,
                                                    std::size_t max_size) override {
    reads.push_back(path);
    const auto found = files.find(path);
    if (found == files.end() || found->second.size() > max_size) return std::nullopt;
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  bool IsDirectory(const std::string& path) override { return directories.count(path) > 0; }
  bool AppendToFile(const std::string& path, std::string_view text) override {
    files[path] += text;
    return true;
  }
  char PathSeparator() const override { return '\\'; }
  LocalTime CurrentLocalTime() override { return {2026, 12, 24, 13, 30, 0}; }
  void DebugOutput(std::u16string_view message) override { debug.emplace_back(message); }
  std::unique_ptr<Profile> OpenProfile(const char*) override { return UnavailableProfile(); }

  void Put(const std::string& path, const vdrive::Page& page) {
    files[path] = std::string(page.begin(), page.end());
  }

  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  std::vector<std::string> reads;
  std::vector<std::u16string> debug;
};

TEST(SimHostServices, EverythingGoesThroughTheHost) {
  MemoryHost host;
  host.directories = {"C:\\drives", "C:\\drives\\0", "C:\\drives\\1"};
  host.Put("C:\\drives\\0\\identify.bin",
           vdrive::IdentifyPageBuilder().Model("Host SSD").Firmware("SF1").page());
  host.Put("C:\\drives\\1\\identify.bin", vdrive::IdentifyPageBuilder().Model("Other").page());
  host.files["C:\\drives\\1\\faults"] = "trusted request-fail 50\n";
  host.files["C:\\drives\\volumes"] = "C 0 8 512 100 1000\n";

  SimPlatform sim(host);
  sim.UseDriveDirectory("C:\\drives\\");  // a trailing separator is not doubled
  sim.SetCommandLogFile("C:\\log.txt");
  sim.SetEchoDebug(true);
  ScopedPlatform scope(sim);

  EXPECT_STREQ(GetDeviceModelName(0), "Host SSD");
  EXPECT_STREQ(GetDeviceModelName(2), "");  // no folder: no drive
  EXPECT_EQ(IsDeviceSupportOPAL(1), 0);
  char letters[10] = {};
  int32_t count = 0;
  GetDevicePartitionLetter(0, letters, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(letters[0], 'C');

  EXPECT_EQ(sim.GetLocalTime().hour, 13);
  // The open looks for the NVMe pages too (a drive folder holding one is
  // no ATA drive).
  const std::vector<std::string> expected_reads = {
      "C:\\drives\\0\\faults", "C:\\drives\\0\\nvme-identify.bin", "C:\\drives\\0\\nvme-smart.bin",
      "C:\\drives\\0\\identify.bin"};
  ASSERT_GE(host.reads.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(host.reads.begin(), host.reads.begin() + 4), expected_reads);
  // One line per command, appended through the host.
  const std::string& log = host.files["C:\\log.txt"];
  EXPECT_EQ(log.compare(0, 2, "0 "), 0) << log;
  EXPECT_NE(log.find(" EC / "), std::string::npos) << log;
  // The TRUSTED RECEIVE that was not delivered is told to the host's
  // debugger output.
  ASSERT_EQ(host.debug.size(), 1u);
  EXPECT_NE(host.debug[0].find(u"Error = 50"), std::u16string::npos);
}

}  // namespace
}  // namespace orvane::platform::sim
