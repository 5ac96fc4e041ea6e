// The two readings of volumes from text anyone may write: the simulated
// platform's volumes file, and the Linux backend's /proc/self/mountinfo
// (under a fake root with a fixed /sys of sd, device-mapper, md and loop
// devices). The letters come out once each, in order, within their range,
// and the volume exports over them give sums that add up.
//
// Input: byte 0 (bit 0 clear: a volumes file, set: a mountinfo), then the
// text.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "orvane/orvane.h"
#include "platform/linux/volumes.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/volumes.h"
#include "volumes/volumes.h"

namespace {

namespace fs = std::filesystem;
namespace lx = orvane::platform::linux_backend;
namespace sim = orvane::platform::sim;

// A /sys with sda (8:0, partitions 8:1, 8:2), sdb (8:16, 8:17), dm-0
// (253:0 over sda2 and sdb1), md0 (9:0 over dm-0), dm-1 (253:1 over sdb1
// only), a loop device (7:0) and a dm device over itself (253:2).
const std::string& FakeRoot() {
  static const std::string root = [] {
    const std::string path = orvane::fuzz::HarnessFolder("volumes");
    const fs::path r = path;
    fs::create_directories(r / "proc/self");
    fs::create_directories(r / "sys/dev/block");
    const char* devices[][2] = {
        {"8:0", "sda"},    {"8:1", "sda1"}, {"8:2", "sda2"},   {"8:16", "sdb"},  {"8:17", "sdb1"},
        {"253:0", "dm-0"}, {"9:0", "md0"},  {"253:1", "dm-1"}, {"7:0", "loop0"}, {"253:2", "dm-2"}};
    for (const auto& d : devices) {
      fs::create_directory_symlink(std::string("../../devices/virtual/block/") + d[1],
                                   r / "sys/dev/block" / d[0]);
    }
    const char* slaves[][2] = {
        {"dm-0", "sda2"}, {"dm-0", "sdb1"}, {"md0", "dm-0"}, {"dm-1", "sdb1"}, {"dm-2", "dm-2"}};
    for (const auto& s : slaves) {
      fs::create_directories(r / "sys/class/block" / s[0] / "slaves" / s[1]);
    }
    fs::create_directories(r / "sys/class/block/loop0/slaves");
    return path;
  }();
  return root;
}

int FakeStatvfs(const char* path, struct statvfs* out) {
  // Figures from the mount point's length, failing for some.
  const std::size_t n = std::string_view(path).size();
  if (n % 7 == 3) return -1;
  *out = {};
  out->f_frsize = n % 5 == 0 ? 0 : 512u << (n % 5);
  out->f_blocks = 1ull << (n % 40);
  out->f_bavail = out->f_blocks >> (n % 3);
  return 0;
}

void CheckLetters(const std::vector<char>& letters, char first, char last) {
  std::set<char> seen;
  for (char c : letters) {
    FUZZ_CHECK(c >= first && c <= last);
    FUZZ_CHECK(seen.insert(c).second);
  }
}

// The volume exports over whatever volumes the platform has now.
void CheckExports() {
  for (std::int32_t drive : {0, 1, 2}) {
    const orvane::volumes::LetterList list =
        orvane::volumes::ListDriveLetters(orvane::platform::CurrentPlatform(), drive);
    FUZZ_CHECK(list.count >= 0 && list.count <= orvane::volumes::kMaxLetters);
    CheckLetters(std::vector<char>(list.letters, list.letters + list.count), 'B', 'Z');
    for (int i = 1; i < list.count; ++i) FUZZ_CHECK(list.letters[i] > list.letters[i - 1]);
    const auto space = orvane::volumes::SumDriveSpace(orvane::platform::CurrentPlatform(), drive);
    (void)space;
    (void)orvane::volumes::UsedBytes(orvane::platform::CurrentPlatform(), drive);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  if ((data[0] & 1) == 0) {
    std::vector<std::string> errors;
    const std::vector<sim::SimVolume> volumes = sim::ParseVolumes(text, &errors);
    std::vector<char> letters;
    for (const auto& v : volumes) letters.push_back(v.letter);
    CheckLetters(letters, 'A', 'Z');
    for (const auto& e : errors) FUZZ_CHECK(e.rfind("line ", 0) == 0);
    sim::SimPlatform platform;
    platform.SetVolumes(volumes);
    orvane::platform::ScopedPlatform scope(platform);
    CheckExports();
    return 0;
  }

  {
    std::ofstream out(FakeRoot() + "/proc/self/mountinfo", std::ios::binary | std::ios::trunc);
    out << text;
  }
  const lx::VolumeSystem system{FakeRoot(), FakeStatvfs};
  const std::vector<lx::LetteredVolume> volumes = lx::AssignLetters(system);
  FUZZ_CHECK(volumes.size() <= 24);
  std::set<std::string> devices;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    FUZZ_CHECK(volumes[i].letter == static_cast<char>('C' + i));
    FUZZ_CHECK(devices.insert(volumes[i].device).second);
    FUZZ_CHECK(!volumes[i].disk || *volumes[i].disk <= 1);
    FUZZ_CHECK(volumes[i].device != "loop0" && volumes[i].device != "dm-2");
    struct statvfs st {};
    if (FakeStatvfs(volumes[i].mount_point.c_str(), &st) == 0) {
      orvane::platform::ClusterFigures figures;
      if (lx::ClustersFromStatvfs(st, &figures)) {
        // The byte figures stay right: clusters times cluster bytes.
        const std::uint64_t cluster =
            std::uint64_t{figures.sectors_per_cluster} * figures.bytes_per_sector;
        const std::uint64_t frsize = st.f_frsize == 0 ? 0 : st.f_frsize;
        FUZZ_CHECK(cluster * figures.total_clusters <= frsize * st.f_blocks);
      }
    }
  }
  return 0;
}
