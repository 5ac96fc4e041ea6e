// Drive letters of mounted filesystems on Linux (see volumes.h): the mapping
// alone, which orvane also links to show each letter's mount point.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/drive_path.h"
#include "platform/linux/volumes.h"

namespace orvane::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// C to Z gives 24 letters, so at most 24 volumes are named.
constexpr char kFirstLetter = 'C';
constexpr char kLastLetter = 'Z';
// dm over md over partitions is three levels; a deeper or circular chain of
// slaves is not followed.
constexpr int kMaxSlaveDepth = 8;

struct Mount {
  std::string device_number;  // "8:1"
  std::string mount_point;
};

// Mount points in mountinfo escape space, tab, newline and backslash as
// \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The bound keeps all three digits inside the field; a backslash not followed by three octal
    // digits is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // The digits 040 give 32, a space; the mask cuts a value above octal 377 down to one byte.
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8) & 0xFF));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Reads to the end of the stream instead of asking for a size first, since files under /proc
// report a size of 0.
std::optional<std::string> ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Mount> ReadMounts(const VolumeSystem& system) {
  std::vector<Mount> mounts;
  const auto text = ReadText(system.root + "/proc/self/mountinfo");
  if (!text) return mounts;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    // Splitting on blanks works because blanks inside a mount point are still escaped here;
    // unescaping has to come after the split.
    for (std::string f; in >> f;) fields.push_back(f);
    // id parent major:minor root mount-point options [optional...] - type source super
    if (fields.size() < 7) continue;
    const std::string& number = fields[2];
    const std::size_t colon = number.find(':');
    if (colon == 0 || colon == std::string::npos || colon + 1 == number.size()) continue;
    // The number becomes a path component in DeviceName, so a slash or a dot must not get through.
    if (!std::all_of(number.begin(), number.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == ':'; })) {
      continue;
    }
    mounts.push_back({number, Unescape(fields[4])});
  }
  return mounts;
}

// A name as a directory entry may carry it: no separator, not . or ..
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The block device of a device number, or empty: one readlink. Major 0
// holds the kernel's unnamed devices (tmpfs, proc, btrfs's anonymous
// devices), which are no block devices: not looked up.
std::string DeviceName(const VolumeSystem& system, const std::string& number) {
  if (number.compare(0, 2, "0:") == 0) return {};
  const std::string link = system.root + "/sys/dev/block/" + number;
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
  const std::string name = fs::path(std::string(target, static_cast<std::size_t>(n))).filename();
  return PlainName(name) ? name : std::string();
}

// "sda1" is partition 1 of "sda".
struct SdName {
  std::uint32_t disk = 0;
  std::uint32_t partition = 0;  // 0 for the disk itself
};

std::optional<SdName> ParseSdName(const std::string& name) {
  std::size_t letters_end = 2;
  while (letters_end < name.size() && name[letters_end] >= 'a' && name[letters_end] <= 'z') {
    ++letters_end;
  }
  // This must succeed before the substr below: a name shorter than two characters is turned away
  // here, where substr(letters_end) would throw.
  const auto disk = SdDiskIndex(name.substr(0, letters_end));
  if (!disk) return std::nullopt;
  const std::string digits = name.substr(letters_end);
  // Nine digits at most keep stoul from overflowing and the result within 32 bits.
  if (digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  SdName sd{*disk, 0};
  if (!digits.empty()) {
    // The kernel numbers partitions from 1 without leading zeros, so "sda0" and "sda01" are no
    // partitions, and 0 stays free to mean the whole disk.
    if (digits[0] == '0') return std::nullopt;
    sd.partition = static_cast<std::uint32_t>(std::stoul(digits));
  }
  return sd;
}

// Adds the sd disks under device to *disks; false when some part of it lies
// on something other than an sd disk.
bool DisksUnder(const VolumeSystem& system, const std::string& device, int depth,
                std::set<std::uint32_t>* disks) {
  // An sd name ends the descent, so its own slaves folder is not read. On a false result *disks
  // may already hold some entries, and the caller must drop them.
  if (const auto sd = ParseSdName(device)) {
    disks->insert(sd->disk);
    return true;
  }
  if (depth >= kMaxSlaveDepth) return false;
  std::error_code ec;
  fs::directory_iterator it(fs::path(system.root + "/sys/class/block") / device / "slaves", ec);
  if (ec) return false;
  bool any = false;
  for (const fs::directory_entry& entry : it) {
    const std::string slave = entry.path().filename().string();
    if (!PlainName(slave) || !DisksUnder(system, slave, depth + 1, disks)) return false;
    any = true;
  }
  // A device with an empty slaves folder, such as a loop device, rests on no sd disk and so fails
  // here.
  return any;
}

}  // namespace

std::string DiskName(std::int32_t index) { return SdDiskName(index); }

std::optional<std::uint32_t> SdDiskIndex(const std::string& name) {
  const auto index = platform::SdDiskIndex(std::string_view(name));
  if (!index) return std::nullopt;
  return static_cast<std::uint32_t>(*index);
}

// Works in three passes: collect one candidate per mounted device on sd disks, sort them, then
// hand out letters. Nothing is stored between calls, so a mount or unmount can shift the letters
// of the volumes sorted after it.
std::vector<LetteredVolume> AssignLetters(const VolumeSystem& system) {
  struct Candidate {
    std::uint32_t first_disk;
    int stacked;  // partitions and disks before dm / md devices of the same disk
    std::uint32_t partition;
    std::string device;
    std::string mount_point;
    std::optional<std::uint32_t> disk;
  };
  std::vector<Candidate> candidates;
  std::set<std::string> seen;
  for (const Mount& mount : ReadMounts(system)) {
    const std::string device = DeviceName(system, mount.device_number);
    // Mounts are taken in mountinfo order, so the first mount point of a device is the one kept.
    if (device.empty() || !seen.insert(device).second) continue;
    std::set<std::uint32_t> disks;
    if (!DisksUnder(system, device, 0, &disks) || disks.empty()) continue;
    const auto sd = ParseSdName(device);
    // The set is ordered, so begin() is the lowest disk index: an md device over sdb1 and sdc1
    // sorts under disk 1, after the partitions of sdb.
    Candidate c{*disks.begin(), sd ? 0 : 1,        sd ? sd->partition : 0,
                device,         mount.mount_point, std::nullopt};
    if (disks.size() == 1) c.disk = *disks.begin();
    candidates.push_back(std::move(c));
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // The device name comes last as a tie-breaker. It is unique among the candidates, so the order
    // is the same whatever order the mounts were listed in.
    return std::tie(a.first_disk, a.stacked, a.partition, a.device) <
           std::tie(b.first_disk, b.stacked, b.partition, b.device);
  });
  std::vector<LetteredVolume> volumes;
  char letter = kFirstLetter;
  for (Candidate& c : candidates) {
    // After Z the counter moves one past it, and the remaining candidates go without a letter.
    if (letter > kLastLetter) break;
    volumes.push_back({letter++, std::move(c.device), std::move(c.mount_point), c.disk});
  }
  return volumes;
}

bool ClustersFromStatvfs(const struct statvfs& st, ClusterFigures* figures) {
  std::uint64_t sectors = st.f_frsize / 512;
  std::uint64_t sector_bytes = 512;
  if (st.f_frsize % 512 != 0 || sectors == 0) {  // a cluster not made of 512-byte sectors
    sectors = 1;
    sector_bytes = st.f_frsize;
  }
  std::uint64_t total = st.f_blocks;
  std::uint64_t free = st.f_bavail;
  // Each turn keeps cluster size times count, less at most one odd cluster. With 4096-byte
  // clusters and 6,000,000,000 of them, sectors go from 8 to 16 and the total to 3,000,000,000,
  // which fits.
  while (total > 0xFFFFFFFFull || free > 0xFFFFFFFFull) {
    sectors *= 2;
    total /= 2;
    free /= 2;
  }
  if (sectors > 0xFFFFFFFFull || sector_bytes > 0xFFFFFFFFull) return false;
  *figures =
      ClusterFigures{static_cast<std::uint32_t>(sectors), static_cast<std::uint32_t>(sector_bytes),
                     static_cast<std::uint32_t>(free), static_cast<std::uint32_t>(total)};
  return true;
}

VolumeSystem RealVolumeSystem() { return VolumeSystem{"", ::statvfs}; }

}  // namespace orvane::platform::linux_backend
