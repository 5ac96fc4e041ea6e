// The volumes service of the simulated backend.
#include "platform/sim/volumes.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

#include "platform/printable_text.h"
#include "platform/sim/sim_platform.h"

namespace orvane::platform::sim {
namespace {

// Turns the text of a volumes file into SimVolume records and answers drive-letter queries from
// them. In directory mode CurrentVolumes reads and parses the file anew at each call; otherwise it
// copies the vector given to SetVolumes. The two platform queries and the snapshot start from
// CurrentVolumes and share the same two lookups, so they differ only in how long one reading is
// kept.
char UpperLetter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // The unsigned value is needed because std::isalpha is undefined for a negative char. The 0x7F
  // bound drops letters that a locale may add, and 0 stands for "no letter".
  if (!std::isalpha(u) || u > 0x7F) return 0;
  return static_cast<char>(std::toupper(u));
}

// A decimal 32-bit number, nothing else.
std::optional<std::uint32_t> ParseDecimal(const std::string& word) {
  // Ten digits are the width of 4294967295, so the 64-bit sum cannot overflow and the range test
  // after the loop sees the true value: 4294967296 is refused there. Leading zeros count towards
  // the ten.
  if (word.empty() || word.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<SimVolume> ParseVolumes(std::string_view text, std::vector<std::string>* errors) {
  std::vector<SimVolume> volumes;
  std::istringstream lines{std::string(text)};
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Counted before blank and comment lines are skipped, so that the number in an error is the
    // line's place in the file.
    ++number;
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;
    const auto fail = [&](const std::string& why) {
      if (errors != nullptr) errors->push_back("line " + std::to_string(number) + ": " + why);
    };
    if (words.size() != 6) {
      fail("expected LETTER DISK SPC BPS FREE TOTAL");
      continue;
    }
    SimVolume volume;
    volume.letter = words[0].size() == 1 ? UpperLetter(words[0][0]) : '\0';
    if (volume.letter == 0) {
      fail("not a drive letter: " + words[0]);
      continue;
    }
    // Looks only among the volumes kept so far, so a letter whose earlier line was refused can
    // still be taken by a later line.
    if (FindVolume(volumes, volume.letter) != nullptr) {
      fail(std::string("letter ") + volume.letter + " is named twice");
      continue;
    }
    // "-" leaves the disk empty, which differs from 0, a valid disk number.
    if (words[1] != "-") {
      volume.disk = ParseDecimal(words[1]);
      if (!volume.disk) {
        fail("not a disk number: " + words[1]);
        continue;
      }
    }
    int dashes = 0;
    std::uint32_t figures[4] = {};
    bool readable = true;
    for (int i = 0; i < 4; ++i) {
      const std::string& w = words[2 + i];
      if (w == "-") {
        ++dashes;
      } else if (const auto n = ParseDecimal(w)) {
        figures[i] = *n;
      } else {
        readable = false;
      }
    }
    // The figures stand or fall together: "8 512 - -" counts two dashes and is refused, while "- -
    // - -" counts four and keeps the volume without clusters.
    if (!readable || (dashes != 0 && dashes != 4)) {
      fail("expected four 32-bit cluster figures, or four -");
      continue;
    }
    if (dashes == 0) {
      volume.clusters = ClusterFigures{figures[0], figures[1], figures[2], figures[3]};
    }
    volumes.push_back(volume);
  }
  return volumes;
}

// Stored letters are compared as they are, so they must already be upper case, as ParseVolumes
// makes them. The result points into the vector and is valid only while that lives unchanged.
const SimVolume* FindVolume(const std::vector<SimVolume>& volumes, char letter) {
  const char upper = UpperLetter(letter);
  if (upper == 0) return nullptr;
  for (const SimVolume& v : volumes) {
    if (v.letter == upper) return &v;
  }
  return nullptr;
}

void SimPlatform::SetVolumes(std::vector<SimVolume> volumes) { volumes_ = std::move(volumes); }

std::vector<SimVolume> SimPlatform::CurrentVolumes() const {
  if (!root_) return volumes_;
  const std::string path = JoinHostPath(host_, *root_, "volumes");
  const auto bytes = host_.ReadFile(path, 1 << 20);
  // With no content there are no volumes, so both queries fail for every letter.
  if (!bytes) return {};
  const std::string text(bytes->begin(), bytes->end());
  std::vector<std::string> errors;
  std::vector<SimVolume> volumes = ParseVolumes(text, &errors);
  // Lines that cannot be read are reported once for each content of the
  // file, not at every query.
  const std::lock_guard<HostMutex> lock(mutex_);
  // Only the last content is remembered, so a file changed and then changed back is reported
  // again. The lock keeps two threads from reporting the same content twice.
  if (reported_volumes_ != text) {
    for (const auto& e : errors)
      (void)std::fprintf(stderr, "orvane-sim: %s: %s\n", PrintableText(path).c_str(),
                         PrintableText(e).c_str());
    reported_volumes_ = text;
  }
  return volumes;
}

namespace {

// An unknown letter and a volume without a disk number both give false, and *disk is then left
// untouched.
bool DiskNumberOf(const std::vector<SimVolume>& volumes, char letter, std::uint32_t* disk) {
  const SimVolume* volume = FindVolume(volumes, letter);
  if (volume == nullptr || !volume->disk) return false;
  *disk = *volume->disk;
  return true;
}

bool ClustersOf(const std::vector<SimVolume>& volumes, char letter, ClusterFigures* figures) {
  const SimVolume* volume = FindVolume(volumes, letter);
  if (volume == nullptr || !volume->clusters) return false;
  *figures = *volume->clusters;
  return true;
}

// The volumes as read once, for all the queries of one scope.
class SimVolumeSnapshot final : public VolumeSnapshot {
 public:
  // Owns its volumes and holds no reference to the platform, so later changes to the file or to
  // SetVolumes do not alter its answers.
  explicit SimVolumeSnapshot(std::vector<SimVolume> volumes) : volumes_(std::move(volumes)) {}
  bool GetVolumeDiskNumber(char letter, std::uint32_t* disk) override {
    return DiskNumberOf(volumes_, letter, disk);
  }
  bool GetVolumeClusters(char letter, ClusterFigures* figures) override {
    return ClustersOf(volumes_, letter, figures);
  }

 private:
  std::vector<SimVolume> volumes_;
};

}  // namespace

bool SimPlatform::GetVolumeDiskNumber(char letter, std::uint32_t* disk) {
  // The temporary vector lives until the full expression ends, which keeps the pointer found
  // inside DiskNumberOf valid while it is read.
  return DiskNumberOf(CurrentVolumes(), letter, disk);
}

bool SimPlatform::GetVolumeClusters(char letter, ClusterFigures* figures) {
  return ClustersOf(CurrentVolumes(), letter, figures);
}

std::unique_ptr<VolumeSnapshot> SimPlatform::SnapshotVolumes() {
  return std::make_unique<SimVolumeSnapshot>(CurrentVolumes());
}

}  // namespace orvane::platform::sim
