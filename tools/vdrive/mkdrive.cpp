// orvane-mkdrive: builds virtual drive directories from readable
// descriptions, one file a drive:
//
//   orvane-mkdrive OUTDIR DESCRIPTION...
//
// writes OUTDIR/<N>/identify.bin, smart.bin, thresholds.bin, smart-status,
// faults, the TRUSTED RECEIVE pages and the log pages for each description (N from its
// "drive" line), replacing what the directory held, and OUTDIR/volumes from
// the "volume" lines of all of them (replacing it when there is any). The
// description is one setting a line; "#" starts a comment:
//
//   drive 0                        the drive index N
//   model Orvane Demo SSD          IDENTIFY words 27 to 46
//   serial DEMO0001                IDENTIFY words 10 to 19
//   firmware SFA100                IDENTIFY words 23 to 26
//   sectors48 500118192            48-bit sector count (sets word 83 bit 10)
//   sectors28 268435455            28-bit sector count, words 60 to 61
//   identify-word 80 0x01f0        any IDENTIFY word (applied last, over what
//                                  other lines set)
//   smart-version 2.1              SMART page bytes 388 and 389
//   pe-cycle-field 30              bytes 398 to 401 (below 1000: hundreds)
//   bad-block-limit 100            bytes 408 to 409
//   base-count 100                 bytes 412 to 413
//   current-count 80               bytes 414 to 415
//   attribute 0xA4 120 [VALUE [WORST [FLAGS]]]
//                                  an attribute entry: id, raw value,
//                                  normalised value (default 100), worst value
//                                  (default VALUE), flags (bit 0: pre-failure;
//                                  default 0)
//   no-smart                       no smart.bin: the drive aborts SMART READ DATA
//   threshold 0x05 10              the threshold of an attribute in thresholds.bin
//                                  (SMART READ THRESHOLDS, written with smart.bin:
//                                  an entry for each attribute, 0 unless a
//                                  threshold line gives one)
//   no-thresholds                  no thresholds.bin: the drive aborts SMART READ
//                                  THRESHOLDS
//   smart-status passed            the file smart-status: SMART RETURN STATUS
//                                  says passed, or failing (threshold
//                                  exceeded); without it the drive aborts the
//                                  command
//   device-statistic 7 0x08 12 [FLAGS]
//                                  a Device Statistics statistic: page, byte
//                                  offset, value, flags of bits 63 to 56
//                                  (default 0xC0: Supported, Valid). Writes
//                                  the pages log-04-PP.bin with page 00h
//                                  listing them, the log directory
//                                  log-00-00.bin, and sets General Purpose
//                                  Logging in IDENTIFY words 84 and 87
//   fault smart error 0x04         a line of the drive's faults file
//   opal                           a Level 0 Discovery response naming Opal SSC
//                                  V2.00 (trusted-01-0100.bin), and IDENTIFY
//                                  word 48 0x4001 (Trusted Computing)
//   volume C 8 512 20000 50000     a volume of this drive in OUTDIR/volumes:
//                                  letter, sectors per cluster, bytes per
//                                  sector, free and total clusters (or - - - -)
//
// The workload log (pages log-AA-PP.bin):
//
//   vantrel-log 2 [RING]           a log of layout 1 (18 pages, 72 entries) or
//                                  2 (96 pages, 192 entries) with ring position
//                                  RING (default 0), every page marked valid,
//                                  every entry zero; sets General Purpose
//                                  Logging in IDENTIFY words 84 and 87
//   vantrel-version 3              another version byte; the layout stays
//   vantrel-entry K FIELD V...     entry K (in reading order), one or more
//                                  fields, each followed by its values:
//                                  stamp 1, pairA 2, sectors 2 (read, written,
//                                  in 512-byte sectors), quadA 4, octetA 8,
//                                  octetB 8, quadB 4, seriesA to seriesF 1
//                                  each, sextetA 6, sextetB 6, tag 1 (byte 0)
//   vantrel-entries K1 K2 FIELD V...  the same for entries K1 to K2
//   vantrel-invalid AA PP          page PP of log AA marked invalid (hex)
//
// With ring position 0, entry k is slot k: in a version-2 log entry 167 is
// the newest hour and entries 144 to 167 the last day. Entries 168 to 191
// (log 0x85 pages 4 to 15) lie past the ring.
//
// An NVMe drive (nvme-identify.bin and nvme-smart.bin instead of
// identify.bin and smart.bin; model, serial and firmware go to Identify
// Controller; the ATA page settings are then not written):
//
//   nvme                           the drive is an NVMe drive
//   nvme-capacity 512110190592     TNVMCAP, bytes (Identify bytes 280 to 295)
//   nvme-temperature-thresholds 343 358  WCTEMP and CCTEMP, Kelvin
//   nvme-identify-byte 77 5        any byte of Identify Controller
//   critical-warning 0x04          health log byte 0
//   temperature-kelvin 318         composite temperature (0: not reported)
//   sensor-kelvin 1 320            temperature sensor 1 to 8
//   available-spare 100            byte 3, percent
//   spare-threshold 10             byte 4, percent
//   percentage-used 3              byte 5, percent (up to 255)
//   data-units-read 1000           the 128-bit counters, each up to 2^64 - 1:
//   data-units-written 2000          one data unit is 1,000 x 512 bytes
//   power-cycles 12
//   power-on-hours 1234
//   unsafe-shutdowns 7
//   media-errors 0
//   nvme-smart-byte 6 1            any byte of the health log
//   no-nvme-smart                  no nvme-smart.bin: the log read fails
//
// A fault line of an NVMe drive takes the targets nvme-identify and
// nvme-smart.
//
// Numbers are decimal or 0x hex; the signed fields take negative values.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "vdrive/page_builder.h"

namespace {

namespace fs = std::filesystem;
using orvane::vdrive::DeviceStatisticsBuilder;
using orvane::vdrive::DiscoveryPageBuilder;
using orvane::vdrive::IdentifyPageBuilder;
using orvane::vdrive::LogDirectoryBuilder;
using orvane::vdrive::NvmeHealthBuilder;
using orvane::vdrive::NvmeIdentifyBuilder;
using orvane::vdrive::Page;
using orvane::vdrive::SmartPageBuilder;
using orvane::vdrive::ThresholdsPageBuilder;
using orvane::vdrive::VantrelEntryValues;
using orvane::vdrive::VantrelLogBuilder;

std::optional<std::uint64_t> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0') return std::nullopt;
  return value;
}

// Calls fn with the field of an entry called `name` (a number or an array of
// them); false for a name that is not a field.
template <typename Fn>
bool WithEntryField(VantrelEntryValues& e, const std::string& name, Fn fn) {
  if (name == "stamp")
    fn(e.stamp);
  else if (name == "pairA")
    fn(e.pairA);
  else if (name == "sectors")
    fn(e.sectors);
  else if (name == "quadA")
    fn(e.quadA);
  else if (name == "octetA")
    fn(e.octetA);
  else if (name == "octetB")
    fn(e.octetB);
  else if (name == "quadB")
    fn(e.quadB);
  else if (name == "seriesA")
    fn(e.seriesA);
  else if (name == "seriesB")
    fn(e.seriesB);
  else if (name == "seriesC")
    fn(e.seriesC);
  else if (name == "seriesD")
    fn(e.seriesD);
  else if (name == "seriesE")
    fn(e.seriesE);
  else if (name == "seriesF")
    fn(e.seriesF);
  else if (name == "sextetA")
    fn(e.sextetA);
  else if (name == "sextetB")
    fn(e.sextetB);
  else if (name == "tag")
    fn(e.tag[0]);
  else
    return false;
  return true;
}

// Sets the fields named in words[first..] ("sectors 100 200 stamp 1") of an
// entry; false when a name is unknown or a value is missing or unreadable.
bool SetEntryFields(const std::vector<std::string>& words, std::size_t first,
                    VantrelEntryValues* entry) {
  if (first >= words.size()) return false;
  std::size_t w = first;
  bool ok = true;
  while (ok && w < words.size()) {
    const std::string& name = words[w++];
    auto take = [&](auto& value) {
      const auto n = w < words.size() ? Number(words[w++]) : std::nullopt;
      ok = ok && n.has_value();
      if (n) value = static_cast<std::remove_reference_t<decltype(value)>>(*n);
    };
    const bool known = WithEntryField(*entry, name, [&](auto& field) {
      if constexpr (std::is_array_v<std::remove_reference_t<decltype(field)>>) {
        for (auto& element : field) take(element);
      } else {
        take(field);
      }
    });
    ok = ok && known;
  }
  return ok;
}

// Two hex digits, as in the page file names ("80", "0f").
std::optional<int> HexByte(const std::string& text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 16));
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

template <typename Bytes>
bool WritePage(const fs::path& path, const Bytes& page) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
  return static_cast<bool>(out);
}

// Builds one drive; returns false with a message on stderr when the
// description cannot be read or the files not written.
bool BuildDrive(const fs::path& description, const fs::path& out_root, std::string* volumes) {
  std::ifstream in(description);
  if (!in) {
    std::fprintf(stderr, "orvane-mkdrive: cannot read %s\n", description.c_str());
    return false;
  }
  IdentifyPageBuilder identify;
  SmartPageBuilder smart;
  NvmeIdentifyBuilder nvme_identify;
  NvmeHealthBuilder nvme_health;
  bool nvme = false, nvme_setting = false, has_nvme_smart = true;
  std::optional<std::uint64_t> drive;
  bool has_smart = true;
  bool has_thresholds = true;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> thresholds;  // id, threshold
  std::optional<std::string> smart_status;
  std::optional<DeviceStatisticsBuilder> statistics;
  std::vector<std::pair<int, std::uint16_t>> identify_words;  // applied last
  bool opal = false;
  std::vector<std::string> volume_lines;  // without the disk number
  std::optional<VantrelLogBuilder> log;
  std::string faults;
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    const std::string rest = Trim(line.substr(key.size()));
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    std::vector<std::uint64_t> numbers;
    bool numeric = true;
    for (const auto& a : args) {
      if (const auto n = Number(a))
        numbers.push_back(*n);
      else
        numeric = false;
    }
    // The four cluster figures of a volume line: numbers, or four -.
    auto numeric_tail = [](const std::vector<std::string>& a) {
      for (std::size_t i = 1; i < a.size(); ++i) {
        if (!Number(a[i]) || a[i].find_first_not_of("0123456789") != std::string::npos)
          return false;
      }
      return true;
    };
    auto dashes = [](const std::vector<std::string>& a) {
      for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] != "-") return false;
      }
      return true;
    };
    auto bad = [&] {
      std::fprintf(stderr, "orvane-mkdrive: %s:%d: cannot read \"%s\"\n", description.c_str(),
                   line_number, line.c_str());
      return false;
    };
    const bool one_number = numeric && numbers.size() == 1;
    const bool two_numbers = numeric && numbers.size() == 2;
    const bool one_byte = one_number && numbers[0] <= 0xFF;
    // The 128-bit counters of the health log, by setting name.
    static const std::pair<const char*, int> kCounters[] = {
        {"data-units-read", 32}, {"data-units-written", 48}, {"power-cycles", 112},
        {"power-on-hours", 128}, {"unsafe-shutdowns", 144},  {"media-errors", 160}};
    int counter = -1;
    for (const auto& [name, offset] : kCounters) {
      if (key == name) counter = offset;
    }
    const bool nvme_key = counter >= 0 || key.rfind("nvme-", 0) == 0 || key == "critical-warning" ||
                          key == "temperature-kelvin" || key == "sensor-kelvin" ||
                          key == "available-spare" || key == "spare-threshold" ||
                          key == "percentage-used" || key == "no-nvme-smart";
    if (nvme_key) nvme_setting = true;
    if (key == "drive" && one_number)
      drive = numbers[0];
    else if (key == "model") {
      identify.Model(rest);
      nvme_identify.Model(rest);
    } else if (key == "serial") {
      identify.Serial(rest);
      nvme_identify.Serial(rest);
    } else if (key == "firmware") {
      identify.Firmware(rest);
      nvme_identify.Firmware(rest);
    } else if (key == "nvme" && args.empty())
      nvme = true;
    else if (counter >= 0 && one_number)
      nvme_health.Counter(counter, numbers[0]);
    else if (key == "nvme-capacity" && one_number)
      nvme_identify.TotalCapacity(numbers[0]);
    else if (key == "nvme-temperature-thresholds" && two_numbers && numbers[0] <= 0xFFFF &&
             numbers[1] <= 0xFFFF)
      nvme_identify.TemperatureThresholds(static_cast<std::uint16_t>(numbers[0]),
                                          static_cast<std::uint16_t>(numbers[1]));
    else if (key == "nvme-identify-byte" && two_numbers && numbers[0] < 4096 && numbers[1] <= 0xFF)
      nvme_identify.Byte(static_cast<int>(numbers[0]), static_cast<std::uint8_t>(numbers[1]));
    else if (key == "nvme-smart-byte" && two_numbers && numbers[0] < 512 && numbers[1] <= 0xFF)
      nvme_health.Byte(static_cast<int>(numbers[0]), static_cast<std::uint8_t>(numbers[1]));
    else if (key == "critical-warning" && one_byte)
      nvme_health.CriticalWarning(static_cast<std::uint8_t>(numbers[0]));
    else if (key == "temperature-kelvin" && one_number && numbers[0] <= 0xFFFF)
      nvme_health.TemperatureKelvin(static_cast<std::uint16_t>(numbers[0]));
    else if (key == "sensor-kelvin" && two_numbers && numbers[0] >= 1 && numbers[0] <= 8 &&
             numbers[1] <= 0xFFFF)
      nvme_health.SensorKelvin(static_cast<int>(numbers[0]),
                               static_cast<std::uint16_t>(numbers[1]));
    else if (key == "available-spare" && one_byte)
      nvme_health.AvailableSpare(static_cast<std::uint8_t>(numbers[0]));
    else if (key == "spare-threshold" && one_byte)
      nvme_health.SpareThreshold(static_cast<std::uint8_t>(numbers[0]));
    else if (key == "percentage-used" && one_byte)
      nvme_health.PercentageUsed(static_cast<std::uint8_t>(numbers[0]));
    else if (key == "no-nvme-smart" && args.empty())
      has_nvme_smart = false;
    else if (key == "sectors48" && one_number)
      identify.Sectors48(numbers[0]);
    else if (key == "sectors28" && one_number)
      identify.Sectors28(static_cast<std::uint32_t>(numbers[0]));
    else if (key == "identify-word" && numeric && numbers.size() == 2 && numbers[0] < 256 &&
             numbers[1] <= 0xFFFF)
      identify_words.emplace_back(static_cast<int>(numbers[0]),
                                  static_cast<std::uint16_t>(numbers[1]));
    else if (key == "smart-version" && rest.size() == 3 && rest[1] == '.')
      smart.Version(rest[0], rest[2]);
    else if (key == "pe-cycle-field" && one_number)
      smart.PeCycleField(static_cast<std::uint32_t>(numbers[0]));
    else if (key == "bad-block-limit" && one_number)
      smart.BadBlockLimit(static_cast<std::uint16_t>(numbers[0]));
    else if (key == "base-count" && one_number)
      smart.BaseCount(static_cast<std::uint16_t>(numbers[0]));
    else if (key == "current-count" && one_number)
      smart.CurrentCount(static_cast<std::uint16_t>(numbers[0]));
    else if (key == "attribute" && numeric && numbers.size() >= 2 && numbers.size() <= 5 &&
             numbers[0] <= 0xFF && (numbers.size() < 3 || numbers[2] <= 0xFF) &&
             (numbers.size() < 4 || numbers[3] <= 0xFF) &&
             (numbers.size() < 5 || numbers[4] <= 0xFFFF)) {
      const auto value = static_cast<std::uint8_t>(numbers.size() >= 3 ? numbers[2] : 100);
      smart.Attribute(static_cast<std::uint8_t>(numbers[0]), numbers[1], value,
                      static_cast<std::uint8_t>(numbers.size() >= 4 ? numbers[3] : value),
                      static_cast<std::uint16_t>(numbers.size() == 5 ? numbers[4] : 0));
    } else if (key == "no-smart" && args.empty())
      has_smart = false;
    else if (key == "threshold" && two_numbers && numbers[0] >= 1 && numbers[0] <= 0xFF &&
             numbers[1] <= 0xFF)
      thresholds.emplace_back(static_cast<std::uint8_t>(numbers[0]),
                              static_cast<std::uint8_t>(numbers[1]));
    else if (key == "no-thresholds" && args.empty())
      has_thresholds = false;
    else if (key == "smart-status" && args.size() == 1 &&
             (args[0] == "passed" || args[0] == "failing"))
      smart_status = args[0];
    else if (key == "device-statistic" && numeric && (numbers.size() == 3 || numbers.size() == 4) &&
             numbers[0] >= 1 && numbers[0] <= 0xFF && numbers[1] >= 8 && numbers[1] <= 504 &&
             numbers[1] % 8 == 0 && numbers[2] < (1ull << 56) &&
             (numbers.size() == 3 || numbers[3] <= 0xFF)) {
      if (!statistics) statistics.emplace();
      statistics->Statistic(
          static_cast<int>(numbers[0]), static_cast<int>(numbers[1]), numbers[2],
          static_cast<std::uint8_t>(
              numbers.size() == 4 ? numbers[3] : DeviceStatisticsBuilder::kSupportedValid));
    } else if (key == "fault" && !rest.empty())
      faults += rest + "\n";
    else if (key == "opal" && args.empty())
      opal = true;
    else if (key == "volume" && args.size() == 5 && args[0].size() == 1 &&
             std::isalpha(static_cast<unsigned char>(args[0][0])) &&
             (numeric_tail(args) || dashes(args)))
      volume_lines.push_back(rest);
    else if (key == "vantrel-log" && numeric && (numbers.size() == 1 || numbers.size() == 2) &&
             (numbers[0] == 1 || numbers[0] == 2) && (numbers.size() == 1 || numbers[1] <= 0xFF))
      log.emplace(static_cast<int>(numbers[0]),
                  static_cast<std::uint8_t>(numbers.size() == 2 ? numbers[1] : 0));
    else if (key == "vantrel-version" && log && one_number && numbers[0] <= 0xFF)
      log->VersionByte(static_cast<std::uint8_t>(numbers[0]));
    else if (key == "vantrel-invalid" && log && args.size() == 2 && HexByte(args[0]) &&
             HexByte(args[1]))
      log->Invalid(*HexByte(args[0]), *HexByte(args[1]));
    else if ((key == "vantrel-entry" || key == "vantrel-entries") && log) {
      const std::size_t bounds = key == "vantrel-entry" ? 1 : 2;
      std::optional<std::uint64_t> k1 = args.size() > bounds ? Number(args[0]) : std::nullopt;
      std::optional<std::uint64_t> k2 =
          args.size() > bounds ? Number(args[bounds - 1]) : std::nullopt;
      if (!k1 || !k2 || *k1 > *k2 || *k2 >= static_cast<std::uint64_t>(log->entries()))
        return bad();
      for (std::uint64_t k = *k1; k <= *k2; ++k) {
        if (!SetEntryFields(args, bounds, &log->entry(static_cast<int>(k)))) return bad();
      }
    } else
      return bad();
  }
  if (!drive) {
    std::fprintf(stderr, "orvane-mkdrive: %s: no \"drive N\" line\n", description.c_str());
    return false;
  }
  if (nvme_setting && !nvme) {
    std::fprintf(stderr, "orvane-mkdrive: %s: NVMe settings without an \"nvme\" line\n",
                 description.c_str());
    return false;
  }
  const fs::path dir = out_root / std::to_string(*drive);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  bool ok = !ec;
  // The workload log's pages ("log-AA-PP"), built once: written below, and
  // listed in the log directory.
  const std::map<std::string, Page> log_pages = log ? log->Pages() : std::map<std::string, Page>();
  if (nvme) {
    ok = ok && WritePage(dir / "nvme-identify.bin", nvme_identify.page());
    if (has_nvme_smart) ok = ok && WritePage(dir / "nvme-smart.bin", nvme_health.page());
  } else {
    // A drive that answers TRUSTED RECEIVE says it has Trusted Computing
    // (word 48), one that keeps logs (Device Statistics, the workload log)
    // General Purpose Logging; identify-word lines come last.
    if (opal) identify.Word(48, 0x4001);
    if (statistics || log) identify.GeneralPurposeLogging(true);
    for (const auto& [word, value] : identify_words) identify.Word(word, value);
    ok = ok && WritePage(dir / "identify.bin", identify.page());
    if (has_smart) {
      const Page smart_page = smart.page();
      ok = ok && WritePage(dir / "smart.bin", smart_page);
      if (has_thresholds) {
        // An entry for each attribute, at its position; 0 unless given.
        ThresholdsPageBuilder page;
        for (int slot = 0; slot < 30; ++slot) {
          const std::uint8_t id = smart_page[2 + 12 * slot];
          if (id != 0) page.ThresholdAt(slot, id, 0);
        }
        for (const auto& [id, threshold] : thresholds) page.ThresholdFor(smart_page, id, threshold);
        ok = ok && WritePage(dir / "thresholds.bin", page.page());
      }
    }
    if (smart_status) {
      std::ofstream out(dir / "smart-status");
      out << *smart_status << "\n";
      ok = ok && static_cast<bool>(out);
    }
    if (statistics || log) {
      // A drive with General Purpose Logging answers the log directory,
      // which lists every log it keeps.
      LogDirectoryBuilder directory;
      if (statistics) {
        for (const auto& [name, page] : statistics->Pages()) {
          ok = ok && WritePage(dir / (name + ".bin"), page);
        }
        directory.Log(0x04, static_cast<std::uint16_t>(statistics->PageCount()));
      }
      if (log) {
        // The workload log's pages too.
        std::map<int, int> counts;
        for (const auto& [name, page] : log_pages) {
          const int address = std::stoi(name.substr(4, 2), nullptr, 16);
          const int number = std::stoi(name.substr(7, 2), nullptr, 16);
          counts[address] = std::max(counts[address], number + 1);
        }
        for (const auto& [address, count] : counts) {
          directory.Log(address, static_cast<std::uint16_t>(count));
        }
      }
      ok = ok && WritePage(dir / "log-00-00.bin", directory.page());
    }
  }
  if (opal) {
    DiscoveryPageBuilder discovery;
    discovery.TPer(0x11)
        .Locking(0x01)
        .Geometry(512, 8, 0)
        .DataStore(9, 0x00A00000, 1)
        .OpalV2(0x1000, 1)
        .BlockSid(0, 1);
    ok = ok && WritePage(dir / "trusted-01-0100.bin", discovery.page());
  }
  for (const std::string& v : volume_lines) {
    std::istringstream words(v);
    std::string letter, rest_of_line;
    words >> letter;
    std::getline(words, rest_of_line);
    *volumes += letter + " " + std::to_string(*drive) + rest_of_line + "\n";
  }
  for (const auto& [name, page] : log_pages) ok = ok && WritePage(dir / (name + ".bin"), page);
  if (!faults.empty()) {
    std::ofstream out(dir / "faults");
    out << faults;
    ok = ok && static_cast<bool>(out);
  }
  if (!ok) std::fprintf(stderr, "orvane-mkdrive: cannot write %s\n", dir.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: orvane-mkdrive OUTDIR DESCRIPTION...\n");
    return 64;
  }
  bool ok = true;
  std::string volumes;
  for (int i = 2; i < argc; ++i) ok = BuildDrive(argv[i], argv[1], &volumes) && ok;
  if (!volumes.empty()) {
    std::ofstream out(fs::path(argv[1]) / "volumes");
    out << "# LETTER DISK SPC BPS FREE TOTAL, from the volume lines of the descriptions\n"
        << volumes;
    if (!out) {
      std::fprintf(stderr, "orvane-mkdrive: cannot write %s/volumes\n", argv[1]);
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
