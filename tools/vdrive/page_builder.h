// Builders of the 512-byte pages a virtual drive answers with, for tests and
// the example drive generator: readable descriptions in, drive bytes out.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::vdrive {

using Page = std::array<std::uint8_t, 512>;

class IdentifyPageBuilder {
 public:
  // A drive with the SMART feature set supported and enabled (words 82 and
  // 85 bit 0, with words 83 and 87 marked valid) and word 84 marked valid.
  IdentifyPageBuilder();

  // Character fields, padded with spaces and stored two characters a word,
  // the first in the high byte, as the drive sends them.
  IdentifyPageBuilder& Serial(std::string_view text);    // words 10 to 19
  IdentifyPageBuilder& Firmware(std::string_view text);  // words 23 to 26
  IdentifyPageBuilder& Model(std::string_view text);     // words 27 to 46
  // Sector counts: 48-bit sets word 83 bit 10 and words 100 to 103;
  // 28-bit sets words 60 to 61.
  IdentifyPageBuilder& Sectors48(std::uint64_t sectors);
  IdentifyPageBuilder& Sectors28(std::uint32_t sectors);
  IdentifyPageBuilder& Word(int word, std::uint16_t value);
  IdentifyPageBuilder& Byte(int offset, std::uint8_t value);
  // General Purpose Logging supported (words 84 and 87 bit 5) or not.
  IdentifyPageBuilder& GeneralPurposeLogging(bool supported);
  // SMART supported (word 82 bit 0) and enabled (word 85 bit 0).
  IdentifyPageBuilder& Smart(bool supported, bool enabled);
  // The logical sector size in bytes (word 106 bit 12, words 117 to 118);
  // 512 clears bit 12.
  IdentifyPageBuilder& LogicalSectorSize(std::uint32_t bytes);

  const Page& page() const { return page_; }

 private:
  IdentifyPageBuilder& Text(int word, int words, std::string_view text);
  Page page_{};
};

class SmartPageBuilder {
 public:
  SmartPageBuilder();

  // Appends an attribute entry with a 7-byte raw value (least significant
  // byte first); at most 30.
  SmartPageBuilder& Attribute(std::uint8_t id, std::uint64_t raw, std::uint8_t value = 100);
  // Appends an entry with its worst value and flags (bit 0: pre-failure).
  SmartPageBuilder& Attribute(std::uint8_t id, std::uint64_t raw, std::uint8_t value,
                              std::uint8_t worst, std::uint16_t flags);
  // Places an entry at table position `slot` (0 to 29).
  SmartPageBuilder& AttributeAt(int slot, std::uint8_t id, std::uint64_t raw);
  SmartPageBuilder& Version(char first, char second);    // bytes 388, 389
  SmartPageBuilder& PeCycleField(std::uint32_t value);   // bytes 398 to 401
  SmartPageBuilder& BadBlockLimit(std::uint16_t value);  // bytes 408 to 409
  SmartPageBuilder& BaseCount(std::uint16_t value);      // bytes 412 to 413
  SmartPageBuilder& CurrentCount(std::uint16_t value);   // bytes 414 to 415
  SmartPageBuilder& Byte(int offset, std::uint8_t value);

  // Sets the checksum byte so that the page sums to 0 modulo 256.
  const Page& page();

 private:
  Page page_{};
  int next_slot_ = 0;
};

// SMART READ THRESHOLDS: entries of 12 bytes from byte 2 (id, threshold) at
// the attribute table's positions; the checksum in byte 511.
class ThresholdsPageBuilder {
 public:
  ThresholdsPageBuilder();
  // The entry at table position `slot` (0 to 29).
  ThresholdsPageBuilder& ThresholdAt(int slot, std::uint8_t id, std::uint8_t threshold);
  // An entry at the position attribute `id` has on a SMART data page (or,
  // when the page has no such attribute, at the first free position).
  ThresholdsPageBuilder& ThresholdFor(const Page& smart_page, std::uint8_t id,
                                      std::uint8_t threshold);
  ThresholdsPageBuilder& Byte(int offset, std::uint8_t value);
  // Sets the checksum byte so that the page sums to 0 modulo 256.
  const Page& page();

 private:
  Page page_{};
};

// The Device Statistics log (log 04h): its pages, each with its header
// (revision 1, page number), page 00h listing the pages in number order.
class DeviceStatisticsBuilder {
 public:
  // Supported and Valid, the flags of a statistic that has a value.
  static constexpr std::uint8_t kSupportedValid = 0xC0;

  // The statistic at byte `offset` (8 to 504) of page `page` (1 to 255):
  // `value` in the low bits, `flags` in bits 63 to 56.
  DeviceStatisticsBuilder& Statistic(int page, int offset, std::uint64_t value,
                                     std::uint8_t flags = kSupportedValid);
  // A page that lists nothing yet (its header only).
  DeviceStatisticsBuilder& EmptyPage(int page);
  // Pages by the names of a virtual drive's page files ("log-04-07"),
  // page 00h included.
  std::map<std::string, Page> Pages() const;
  // One more than the highest page: the directory's page count of log 04h.
  int PageCount() const;

 private:
  std::map<int, Page> pages_;
};

// The General Purpose Log Directory (log 00h page 0): version 1 in word 0,
// the page count of log N in word N.
class LogDirectoryBuilder {
 public:
  LogDirectoryBuilder();
  LogDirectoryBuilder& Log(int log_address, std::uint16_t pages);
  const Page& page() const { return page_; }

 private:
  Page page_{};
};

// A TCG Level 0 Discovery response: the 48-byte header (revision 1) and
// feature descriptors appended in order, big-endian, each a 4-byte header
// (code, version 1, length of what follows) and its body.
class DiscoveryPageBuilder {
 public:
  DiscoveryPageBuilder() = default;

  // A descriptor with a zero body of `length` bytes.
  DiscoveryPageBuilder& Descriptor(std::uint16_t code, std::uint8_t length);
  // Bytes of the last descriptor, from its byte `offset`.
  DiscoveryPageBuilder& Set(int offset, std::initializer_list<std::uint8_t> bytes);
  // Descriptors of their TCG lengths.
  DiscoveryPageBuilder& TPer(std::uint8_t flags);     // 0x0001, 16 bytes
  DiscoveryPageBuilder& Locking(std::uint8_t flags);  // 0x0002, 16 bytes
  DiscoveryPageBuilder& Geometry(std::uint32_t block_size, std::uint64_t granularity,
                                 std::uint64_t lowest_aligned);  // 0x0003, 32 bytes
  DiscoveryPageBuilder& DataStore(std::uint16_t tables, std::uint32_t total_size,
                                  std::uint32_t alignment);                      // 0x0202, 16 bytes
  DiscoveryPageBuilder& OpalV2(std::uint16_t base_comid, std::uint16_t comids);  // 0x0203, 20
  DiscoveryPageBuilder& PyriteV2(std::uint16_t base_comid, std::uint16_t comids);    // 0x0303, 20
  DiscoveryPageBuilder& BlockSid(std::uint8_t states, std::uint8_t hardware_reset);  // 0x0402, 16
  // Any byte of the page.
  DiscoveryPageBuilder& Byte(int offset, std::uint8_t value);

  // Where the last descriptor starts.
  int last_offset() const { return last_; }
  // The page, with the header's length of parameter data set.
  const Page& page();

 private:
  Page page_{};
  int next_ = 48;
  int last_ = 48;
};

// The fields of one entry of the drive's workload log (Vantrel), in the
// drive's own element order (the library keeps the quads as 0, 2, 1, 3).
// Fields of the second layout only are ignored in a version-1 entry.
struct VantrelEntryValues {
  std::int32_t stamp = 0;
  std::int32_t pairA[2] = {};
  std::int32_t sectors[2] = {};  // sectors read, written
  std::int32_t quadA[4] = {};
  std::int32_t octetA[8] = {};
  std::int32_t octetB[8] = {};
  std::int32_t quadB[4] = {};
  std::uint16_t seriesA = 0, seriesB = 0, seriesC = 0;
  std::uint32_t seriesD = 0, seriesE = 0;
  std::uint16_t seriesF = 0;
  std::uint16_t sextetA[6] = {};
  std::uint8_t tag[12] = {};
  std::uint32_t sextetB[6] = {};
};

// One 512-byte page of the workload log: entries of 124 bytes (four a page,
// version 1) or 254 bytes (two a page, version 2) from byte 2, the version
// and ring position in bytes 0 and 1, the page-valid byte 511 (set).
class VantrelPageBuilder {
 public:
  explicit VantrelPageBuilder(int layout_version);

  VantrelPageBuilder& Header(std::uint8_t version, std::uint8_t ring_position);
  VantrelPageBuilder& Valid(bool valid);
  // Entry j of the page (0 to 3, or 0 and 1).
  VantrelPageBuilder& Entry(int j, const VantrelEntryValues& values);
  VantrelPageBuilder& Byte(int offset, std::uint8_t value);

  const Page& page() const { return page_; }

 private:
  bool v2_;
  Page page_{};
};

// A whole workload log: the 18 pages of version 1 (log 0x80 pages 0 to 15,
// log 0x81 pages 0 and 1) or the 96 of version 2 (logs 0x80 to 0x85, 16
// pages each), every page marked valid, entries numbered in reading order.
class VantrelLogBuilder {
 public:
  // layout_version 1 gives the first layout, anything else the second; the
  // version byte is layout_version unless VersionByte says otherwise.
  explicit VantrelLogBuilder(int layout_version, std::uint8_t ring_position = 0);

  VantrelLogBuilder& VersionByte(std::uint8_t version);
  VantrelLogBuilder& RingPosition(std::uint8_t n);
  VantrelLogBuilder& Entry(int k, const VantrelEntryValues& values);
  VantrelLogBuilder& Invalid(int log_address, int page);

  int entries() const { return static_cast<int>(entries_.size()); }
  VantrelEntryValues& entry(int k) { return entries_.at(k); }

  // The pages by the names of a virtual drive's page files ("log-80-00").
  std::map<std::string, Page> Pages() const;

 private:
  bool v2_;
  std::uint8_t version_;
  std::uint8_t ring_position_;
  std::vector<VantrelEntryValues> entries_;
  std::vector<std::pair<int, int>> invalid_;
};

// "log-AA-PP", the page file name of page PP of log AA.
std::string LogPageName(int log_address, int page);

// Identify Controller (4,096 bytes) of an NVMe drive.
class NvmeIdentifyBuilder {
 public:
  using Bytes = std::array<std::uint8_t, 4096>;
  // ASCII fields, padded with spaces: serial bytes 4 to 23, model 24 to 63,
  // firmware 64 to 71.
  NvmeIdentifyBuilder& Serial(std::string_view text);
  NvmeIdentifyBuilder& Model(std::string_view text);
  NvmeIdentifyBuilder& Firmware(std::string_view text);
  NvmeIdentifyBuilder& VendorId(std::uint16_t id);  // bytes 0 to 1
  // TNVMCAP, bytes 280 to 295 (low and high 64 bits).
  NvmeIdentifyBuilder& TotalCapacity(std::uint64_t low, std::uint64_t high = 0);
  NvmeIdentifyBuilder& TemperatureThresholds(std::uint16_t warning_kelvin,
                                             std::uint16_t critical_kelvin);
  NvmeIdentifyBuilder& NamespaceCount(std::uint32_t count);  // bytes 516 to 519
  NvmeIdentifyBuilder& Byte(int offset, std::uint8_t value);
  const Bytes& page() const { return page_; }

 private:
  NvmeIdentifyBuilder& Text(int offset, int size, std::string_view text);
  Bytes page_{};
};

// SMART / Health Information log (512 bytes) of an NVMe drive.
class NvmeHealthBuilder {
 public:
  NvmeHealthBuilder& CriticalWarning(std::uint8_t bits);       // byte 0
  NvmeHealthBuilder& TemperatureKelvin(std::uint16_t kelvin);  // bytes 1 to 2
  NvmeHealthBuilder& AvailableSpare(std::uint8_t percent);     // byte 3
  NvmeHealthBuilder& SpareThreshold(std::uint8_t percent);     // byte 4
  NvmeHealthBuilder& PercentageUsed(std::uint8_t percent);     // byte 5
  // A 128-bit counter at `offset` (32 data units read, 48 written, 112 power
  // cycles, 128 power-on hours, 144 unsafe shutdowns, 160 media errors).
  NvmeHealthBuilder& Counter(int offset, std::uint64_t low, std::uint64_t high = 0);
  NvmeHealthBuilder& DataUnitsRead(std::uint64_t units) { return Counter(32, units); }
  NvmeHealthBuilder& DataUnitsWritten(std::uint64_t units) { return Counter(48, units); }
  NvmeHealthBuilder& PowerCycles(std::uint64_t count) { return Counter(112, count); }
  NvmeHealthBuilder& PowerOnHours(std::uint64_t hours) { return Counter(128, hours); }
  NvmeHealthBuilder& UnsafeShutdowns(std::uint64_t count) { return Counter(144, count); }
  NvmeHealthBuilder& MediaErrors(std::uint64_t count) { return Counter(160, count); }
  NvmeHealthBuilder& SensorKelvin(int sensor, std::uint16_t kelvin);  // sensor 1 to 8
  NvmeHealthBuilder& Byte(int offset, std::uint8_t value);
  const Page& page() const { return page_; }

 private:
  Page page_{};
};

}  // namespace orvane::vdrive
