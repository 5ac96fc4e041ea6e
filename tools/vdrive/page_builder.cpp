/*
 * Fills zero-initialised byte arrays with ATA, SMART, TCG Discovery and NVMe fields at fixed
 * offsets, so that callers describe a drive's answers in plain values. Setters return the builder
 * for chaining, and where two calls write the same byte the later one wins. The SMART data,
 * thresholds and Discovery builders finish their checksum or length in page(), so call it after
 * the last setter. The statistics and workload log builders cover several pages and hand them over
 * as a map keyed by LogPageName. Numbers are stored least significant byte first, except in
 * Discovery pages, which are big-endian.
 */
#include "vdrive/page_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvane::vdrive {

IdentifyPageBuilder::IdentifyPageBuilder() {
  // A general-purpose ATA device with the integrity signature word 255 left
  // 0; words 83, 84 and 87 marked valid (bits 15:14 = 01b), SMART supported
  // and enabled.
  Serial("");
  Firmware("");
  Model("");
  Word(83, 0x4000);
  Word(84, 0x4000);
  Word(87, 0x4000);
  // Smart() changes one bit in each of words 82 and 85, while Word() replaces all 16, so a later
  // Word() on either must include the SMART bit again.
  Smart(true, true);
}

namespace {
std::uint16_t WithBit(std::uint16_t word, std::uint16_t bit, bool set) {
  // The operands are promoted to int, so ~bit also has its high bits set; the cast brings the
  // result back to 16 bits.
  return static_cast<std::uint16_t>(set ? (word | bit) : (word & ~bit));
}
}  // namespace

IdentifyPageBuilder& IdentifyPageBuilder::GeneralPurposeLogging(bool supported) {
  for (int w : {84, 87}) {
    // The word is read back from its two bytes so that its other bits survive: the constructor's
    // 0x4000 becomes 0x4020, still marked valid.
    Word(w, WithBit(static_cast<std::uint16_t>(page_[2 * w] | (page_[2 * w + 1] << 8)), 0x0020,
                    supported));
  }
  return *this;
}

IdentifyPageBuilder& IdentifyPageBuilder::Smart(bool supported, bool enabled) {
  Word(82, WithBit(static_cast<std::uint16_t>(page_[164] | (page_[165] << 8)), 0x0001, supported));
  Word(85, WithBit(static_cast<std::uint16_t>(page_[170] | (page_[171] << 8)), 0x0001, enabled));
  return *this;
}

// Words 117 and 118 hold the size in 16-bit words, low half first: 4096 bytes give 2048, so word
// 117 is 0x0800 and word 118 is 0. With 512 both are cleared, which undoes an earlier call with a
// larger size.
IdentifyPageBuilder& IdentifyPageBuilder::LogicalSectorSize(std::uint32_t bytes) {
  const std::uint32_t words = bytes / 2;
  Word(106, bytes == 512 ? 0x4000 : 0x5000);
  Word(117, static_cast<std::uint16_t>(bytes == 512 ? 0 : words));
  Word(118, static_cast<std::uint16_t>(bytes == 512 ? 0 : words >> 16));
  return *this;
}

// Writes exactly 2 * words characters: longer text is cut, shorter text padded.
IdentifyPageBuilder& IdentifyPageBuilder::Text(int word, int words, std::string_view text) {
  for (int i = 0; i < 2 * words; ++i) {
    const char c = i < static_cast<int>(text.size()) ? text[i] : ' ';
    // The first character of each pair goes to the word's high byte.
    page_[2 * word + (i ^ 1)] = static_cast<std::uint8_t>(c);
  }
  return *this;
}

IdentifyPageBuilder& IdentifyPageBuilder::Serial(std::string_view text) {
  return Text(10, 10, text);
}
IdentifyPageBuilder& IdentifyPageBuilder::Firmware(std::string_view text) {
  return Text(23, 4, text);
}
IdentifyPageBuilder& IdentifyPageBuilder::Model(std::string_view text) {
  return Text(27, 20, text);
}

// Leaves the 28-bit count in words 60 and 61 alone; a drive that reports both needs both calls.
IdentifyPageBuilder& IdentifyPageBuilder::Sectors48(std::uint64_t sectors) {
  // Adds bit 10 to what word 83 already holds, 0x4000 becoming 0x4400. A Word(83, ...) after this
  // call would lose it.
  Word(83, static_cast<std::uint16_t>((page_[166] | (page_[167] << 8)) | (1u << 10)));
  for (int i = 0; i < 8; ++i) page_[200 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
  return *this;
}

IdentifyPageBuilder& IdentifyPageBuilder::Sectors28(std::uint32_t sectors) {
  for (int i = 0; i < 4; ++i) page_[120 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
  return *this;
}

// `word` must be 0 to 255, as the index is not checked.
IdentifyPageBuilder& IdentifyPageBuilder::Word(int word, std::uint16_t value) {
  page_[2 * word] = static_cast<std::uint8_t>(value);
  page_[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

IdentifyPageBuilder& IdentifyPageBuilder::Byte(int offset, std::uint8_t value) {
  page_[offset] = value;
  return *this;
}

SmartPageBuilder::SmartPageBuilder() {
  page_[0] = 0x10;  // data structure revision
}

// Uses `value` for both the current and the worst value and leaves the flag bytes as they are.
// Once the 30 slots are used up, further entries are dropped without an error.
SmartPageBuilder& SmartPageBuilder::Attribute(std::uint8_t id, std::uint64_t raw,
                                              std::uint8_t value) {
  if (next_slot_ >= 30) return *this;
  // The address is taken before AttributeAt, which advances next_slot_; taken afterwards it would
  // point at the following slot. Slot 0 starts at byte 2, slot 29 at byte 350.
  std::uint8_t* entry = page_.data() + 2 + 12 * next_slot_;
  AttributeAt(next_slot_, id, raw);  // moves next_slot_ on
  entry[3] = value;
  entry[4] = value;
  return *this;
}

SmartPageBuilder& SmartPageBuilder::Attribute(std::uint8_t id, std::uint64_t raw,
                                              std::uint8_t value, std::uint8_t worst,
                                              std::uint16_t flags) {
  // Needed here as well as in the shorter overload: that one would drop the entry, but the writes
  // below would still land in byte 362 and on, past the table.
  if (next_slot_ >= 30) return *this;
  std::uint8_t* entry = page_.data() + 2 + 12 * next_slot_;
  Attribute(id, raw, value);
  entry[1] = static_cast<std::uint8_t>(flags);
  entry[2] = static_cast<std::uint8_t>(flags >> 8);
  // Must follow the Attribute call, which has just stored `value` in this byte.
  entry[4] = worst;
  return *this;
}

// Writes only the id and the raw value, so flags, value and worst keep their contents, zero in a
// fresh slot. Bits 63 to 56 of `raw` do not fit and are dropped.
SmartPageBuilder& SmartPageBuilder::AttributeAt(int slot, std::uint8_t id, std::uint64_t raw) {
  std::uint8_t* entry = page_.data() + 2 + 12 * slot;
  entry[0] = id;
  for (int k = 0; k < 7; ++k) entry[5 + k] = static_cast<std::uint8_t>(raw >> (8 * k));
  // Appending goes on after the highest slot used and never moves back: after slot 5 in an empty
  // table the next Attribute takes slot 6, and slots 0 to 4 stay empty.
  if (slot >= next_slot_) next_slot_ = slot + 1;
  return *this;
}

SmartPageBuilder& SmartPageBuilder::Version(char first, char second) {
  page_[388] = static_cast<std::uint8_t>(first);
  page_[389] = static_cast<std::uint8_t>(second);
  return *this;
}

// Least significant byte first: 0x01020304 puts 0x04 in byte 398 and 0x01 in byte 401.
SmartPageBuilder& SmartPageBuilder::PeCycleField(std::uint32_t value) {
  for (int i = 0; i < 4; ++i) page_[398 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return *this;
}

SmartPageBuilder& SmartPageBuilder::BadBlockLimit(std::uint16_t value) {
  page_[408] = static_cast<std::uint8_t>(value);
  page_[409] = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

SmartPageBuilder& SmartPageBuilder::BaseCount(std::uint16_t value) {
  page_[412] = static_cast<std::uint8_t>(value);
  page_[413] = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

SmartPageBuilder& SmartPageBuilder::CurrentCount(std::uint16_t value) {
  page_[414] = static_cast<std::uint8_t>(value);
  page_[415] = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

// A value written to byte 511 does not last, since page() computes that byte anew.
SmartPageBuilder& SmartPageBuilder::Byte(int offset, std::uint8_t value) {
  page_[offset] = value;
  return *this;
}

namespace {
// Sets byte 511 of a SMART data or thresholds page so that the page sums to
// 0 modulo 256.
const Page& WithChecksum(Page& page) {
  std::uint8_t sum = 0;
  // Byte 511 is left out of the sum, so calling this again on an unchanged page gives the same
  // result. A page with only byte 0 set to 0x10 sums to 0x10 and gets 0xF0.
  for (int i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + page[i]);
  page[511] = static_cast<std::uint8_t>(-sum);
  return page;
}
}  // namespace

// Returns the builder's own page, not a copy. A setter called later shows through the reference,
// but the checksum matches again only after another page() call.
const Page& SmartPageBuilder::page() { return WithChecksum(page_); }

ThresholdsPageBuilder::ThresholdsPageBuilder() {
  page_[0] = 0x10;  // data structure revision, as the data page's
}

ThresholdsPageBuilder& ThresholdsPageBuilder::ThresholdAt(int slot, std::uint8_t id,
                                                          std::uint8_t threshold) {
  if (slot < 0 || slot >= 30) return *this;
  page_[2 + 12 * slot] = id;
  page_[3 + 12 * slot] = threshold;
  return *this;
}

// Positions are read from `smart_page` at the time of the call, so add its attributes first. If an
// id occurs twice there, the first slot is used.
ThresholdsPageBuilder& ThresholdsPageBuilder::ThresholdFor(const Page& smart_page, std::uint8_t id,
                                                           std::uint8_t threshold) {
  for (int slot = 0; slot < 30; ++slot) {
    if (smart_page[2 + 12 * slot] == id) return ThresholdAt(slot, id, threshold);
  }
  for (int slot = 0; slot < 30; ++slot) {
    // The slot must be empty on both pages, or the threshold would sit at the position of another
    // attribute. If there is none, nothing is written.
    if (page_[2 + 12 * slot] == 0 && smart_page[2 + 12 * slot] == 0) {
      return ThresholdAt(slot, id, threshold);
    }
  }
  return *this;
}

ThresholdsPageBuilder& ThresholdsPageBuilder::Byte(int offset, std::uint8_t value) {
  page_[offset] = value;
  return *this;
}

const Page& ThresholdsPageBuilder::page() { return WithChecksum(page_); }

namespace {
// A Device Statistics page with its header: revision 1, its number.
Page StatisticsPage(int number) {
  Page page{};
  page[0] = 0x01;
  page[2] = static_cast<std::uint8_t>(number);
  return page;
}
}  // namespace

DeviceStatisticsBuilder& DeviceStatisticsBuilder::EmptyPage(int page) {
  if (page < 1 || page > 255) return *this;
  // try_emplace leaves an existing page and its statistics untouched, which lets Statistic call
  // this each time. Page 0 is refused above because Pages() builds it as the list.
  pages_.try_emplace(page, StatisticsPage(page));
  return *this;
}

DeviceStatisticsBuilder& DeviceStatisticsBuilder::Statistic(int page, int offset,
                                                            std::uint64_t value,
                                                            std::uint8_t flags) {
  // The offset range keeps the 8 bytes of the statistic clear of the 8-byte header and within the
  // page: 504 + 8 = 512.
  if (page < 1 || page > 255 || offset < 8 || offset > 504) return *this;
  EmptyPage(page);
  Page& p = pages_.at(page);
  // The value is cut to 56 bits so that it cannot spill into the flags. Value 5 with flags 0xC0 is
  // stored as 05 00 00 00 00 00 00 C0.
  const std::uint64_t qword = (value & ((1ull << 56) - 1)) | (std::uint64_t{flags} << 56);
  for (int i = 0; i < 8; ++i) p[offset + i] = static_cast<std::uint8_t>(qword >> (8 * i));
  return *this;
}

std::map<std::string, Page> DeviceStatisticsBuilder::Pages() const {
  std::map<std::string, Page> out;
  Page list = StatisticsPage(0);
  // The count includes the list page itself, whose number 0 is the first entry. With pages 1 and
  // 7, bytes 8 to 11 are 03 00 01 07.
  list[8] = static_cast<std::uint8_t>(pages_.size() + 1);
  list[9] = 0x00;
  int at = 10;
  // std::map iterates in key order, which keeps the list ascending whatever the order of the
  // calls.
  for (const auto& [number, page] : pages_) {
    list[at++] = static_cast<std::uint8_t>(number);
    out[LogPageName(0x04, number)] = page;
  }
  out[LogPageName(0x04, 0)] = list;
  return out;
}

// Gaps count too: pages 1 and 7 give 8, although Pages() returns only three. With no statistics
// the list page alone gives 1.
int DeviceStatisticsBuilder::PageCount() const {
  return pages_.empty() ? 1 : pages_.rbegin()->first + 1;
}

LogDirectoryBuilder::LogDirectoryBuilder() { page_[0] = 0x01; }

LogDirectoryBuilder& LogDirectoryBuilder::Log(int log_address, std::uint16_t pages) {
  // Address 0 is refused because its word holds the directory version.
  if (log_address < 1 || log_address > 255) return *this;
  page_[2 * log_address] = static_cast<std::uint8_t>(pages);
  page_[2 * log_address + 1] = static_cast<std::uint8_t>(pages >> 8);
  return *this;
}

// `length` counts the body only, so a first descriptor of length 12 takes bytes 48 to 63 and the
// next starts at 64. One that does not fit leaves next_, and with it the header's length,
// unchanged.
DiscoveryPageBuilder& DiscoveryPageBuilder::Descriptor(std::uint16_t code, std::uint8_t length) {
  last_ = next_;
  if (next_ + 4 + length > static_cast<int>(page_.size())) return *this;  // no room: dropped
  page_[next_] = static_cast<std::uint8_t>(code >> 8);
  page_[next_ + 1] = static_cast<std::uint8_t>(code);
  page_[next_ + 2] = 0x10;  // version 1 in the high nibble
  page_[next_ + 3] = length;
  next_ += 4 + length;
  return *this;
}

// Offsets count from the descriptor's header, so the body starts at 4. Call it before appending
// another descriptor, which moves last_.
DiscoveryPageBuilder& DiscoveryPageBuilder::Set(int offset,
                                                std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) Byte(last_ + offset++, b);
  return *this;
}

namespace {
// Takes the 8 bits from `shift` upwards; falling shifts give big-endian order, so 0x0200 with
// shifts 8 and 0 yields 02 00.
std::uint8_t B(std::uint64_t v, int shift) { return static_cast<std::uint8_t>(v >> shift); }
}  // namespace

DiscoveryPageBuilder& DiscoveryPageBuilder::TPer(std::uint8_t flags) {
  return Descriptor(0x0001, 12).Set(4, {flags});
}

DiscoveryPageBuilder& DiscoveryPageBuilder::Locking(std::uint8_t flags) {
  return Descriptor(0x0002, 12).Set(4, {flags});
}

// Bytes 4 to 11 of the descriptor stay zero unless a Set after this call fills them. The two
// 64-bit fields end at byte 31, the last of the 4 + 28.
DiscoveryPageBuilder& DiscoveryPageBuilder::Geometry(std::uint32_t block_size,
                                                     std::uint64_t granularity,
                                                     std::uint64_t lowest_aligned) {
  Descriptor(0x0003, 28)
      .Set(12, {B(block_size, 24), B(block_size, 16), B(block_size, 8), B(block_size, 0)});
  for (int i = 0; i < 8; ++i) {
    Set(16 + i, {B(granularity, 56 - 8 * i)});
    Set(24 + i, {B(lowest_aligned, 56 - 8 * i)});
  }
  return *this;
}

DiscoveryPageBuilder& DiscoveryPageBuilder::DataStore(std::uint16_t tables,
                                                      std::uint32_t total_size,
                                                      std::uint32_t alignment) {
  // Starts at byte 6, leaving the first two body bytes zero; the three numbers then fill the body
  // to its end at byte 15.
  return Descriptor(0x0202, 12)
      .Set(6, {B(tables, 8), B(tables, 0), B(total_size, 24), B(total_size, 16), B(total_size, 8),
               B(total_size, 0), B(alignment, 24), B(alignment, 16), B(alignment, 8),
               B(alignment, 0)});
}

DiscoveryPageBuilder& DiscoveryPageBuilder::OpalV2(std::uint16_t base_comid, std::uint16_t comids) {
  // Only the first four body bytes are filled; the other twelve stay zero and can be written with
  // Set.
  return Descriptor(0x0203, 16)
      .Set(4, {B(base_comid, 8), B(base_comid, 0), B(comids, 8), B(comids, 0)});
}

DiscoveryPageBuilder& DiscoveryPageBuilder::PyriteV2(std::uint16_t base_comid,
                                                     std::uint16_t comids) {
  return Descriptor(0x0303, 16)
      .Set(4, {B(base_comid, 8), B(base_comid, 0), B(comids, 8), B(comids, 0)});
}

DiscoveryPageBuilder& DiscoveryPageBuilder::BlockSid(std::uint8_t states,
                                                     std::uint8_t hardware_reset) {
  return Descriptor(0x0402, 12).Set(4, {states, hardware_reset});
}

DiscoveryPageBuilder& DiscoveryPageBuilder::Byte(int offset, std::uint8_t value) {
  // Offsets off the page are ignored, so a Set that runs past the end is cut there.
  if (offset >= 0 && offset < static_cast<int>(page_.size())) page_[offset] = value;
  return *this;
}

const Page& DiscoveryPageBuilder::page() {
  // The length of the parameter data follows its own 4 bytes.
  const std::uint32_t length = static_cast<std::uint32_t>(next_ - 4);
  // Recomputed from next_ at each call, so descriptors may be added after one. With no descriptor
  // the length is 48 - 4 = 44; one of 16 bytes makes it 60. Values put in bytes 0 to 3 or 7 with
  // Byte are overwritten.
  for (int i = 0; i < 4; ++i) page_[i] = B(length, 24 - 8 * i);
  page_[7] = 1;  // data structure revision 1
  return page_;
}

namespace {

void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// N comes from the array's type, so the declared size of a field decides how many bytes are
// written; enlarging one would run into the next offset in Entry. Negative values keep their two's
// complement bits: -1 is stored as FF FF FF FF.
template <std::size_t N, typename T>
void PutArray32(std::uint8_t* p, const T (&values)[N]) {
  for (std::size_t i = 0; i < N; ++i) PutLe32(p + 4 * i, static_cast<std::uint32_t>(values[i]));
}

// Both sizes leave byte 511 free for the valid mark: 2 + 4 * 124 = 498 and 2 + 2 * 254 = 510.
constexpr int kV1EntrySize = 124;
constexpr int kV2EntrySize = 254;

}  // namespace

VantrelPageBuilder::VantrelPageBuilder(int layout_version) : v2_(layout_version != 1) {
  page_[511] = 1;
}

VantrelPageBuilder& VantrelPageBuilder::Header(std::uint8_t version, std::uint8_t ring_position) {
  page_[0] = version;
  page_[1] = ring_position;
  return *this;
}

VantrelPageBuilder& VantrelPageBuilder::Valid(bool valid) {
  page_[511] = valid ? 1 : 0;
  return *this;
}

VantrelPageBuilder& VantrelPageBuilder::Entry(int j, const VantrelEntryValues& v) {
  const int entries = v2_ ? 2 : 4;
  if (j < 0 || j >= entries) return *this;
  // In the second layout entry 1 starts at 2 + 254 = 256. The fields up to byte 119 have the same
  // offsets in both layouts; bytes 4 to 7 are not written.
  std::uint8_t* e = page_.data() + 2 + (v2_ ? kV2EntrySize : kV1EntrySize) * j;
  PutLe32(e + 0, static_cast<std::uint32_t>(v.stamp));
  PutArray32(e + 8, v.pairA);
  PutArray32(e + 16, v.sectors);
  PutArray32(e + 24, v.quadA);
  PutArray32(e + 40, v.octetA);
  PutArray32(e + 72, v.octetB);
  PutArray32(e + 104, v.quadB);
  // Must come before the fields below: a version-1 entry is 124 bytes long, so they would
  // overwrite the next entry.
  if (!v2_) return *this;
  PutLe16(e + 120, v.seriesA);
  PutLe16(e + 122, v.seriesB);
  PutLe16(e + 124, v.seriesC);
  PutLe32(e + 126, v.seriesD);
  PutLe32(e + 130, v.seriesE);
  PutLe16(e + 134, v.seriesF);
  for (int i = 0; i < 6; ++i) PutLe16(e + 136 + 2 * i, v.sextetA[i]);
  // The tag is copied as raw bytes in array order; its 12 bytes end where sextetB starts, at 160.
  std::memcpy(e + 148, v.tag, sizeof v.tag);
  PutArray32(e + 160, v.sextetB);
  return *this;
}

VantrelPageBuilder& VantrelPageBuilder::Byte(int offset, std::uint8_t value) {
  page_[offset] = value;
  return *this;
}

// v2_ is declared before entries_ and so is set before it chooses the size: 96 pages of 2 entries
// or 18 pages of 4.
VantrelLogBuilder::VantrelLogBuilder(int layout_version, std::uint8_t ring_position)
    : v2_(layout_version != 1),
      version_(static_cast<std::uint8_t>(layout_version)),
      ring_position_(ring_position),
      entries_(v2_ ? 192 : 72) {}

// Changes only the byte written to the first page; the layout stays as the constructor chose it,
// so the two can differ.
VantrelLogBuilder& VantrelLogBuilder::VersionByte(std::uint8_t version) {
  version_ = version;
  return *this;
}

VantrelLogBuilder& VantrelLogBuilder::RingPosition(std::uint8_t n) {
  ring_position_ = n;
  return *this;
}

VantrelLogBuilder& VantrelLogBuilder::Entry(int k, const VantrelEntryValues& values) {
  // at() throws std::out_of_range for a bad k, where VantrelPageBuilder::Entry ignores a bad j.
  entries_.at(k) = values;
  return *this;
}

// Only notes the page; Pages() applies it. A repeated pair changes nothing more, and one outside
// the log has no effect.
VantrelLogBuilder& VantrelLogBuilder::Invalid(int log_address, int page) {
  invalid_.emplace_back(log_address, page);
  return *this;
}

std::map<std::string, Page> VantrelLogBuilder::Pages() const {
  std::map<std::string, Page> pages;
  const int per_page = v2_ ? 2 : 4;
  const int count = static_cast<int>(entries_.size()) / per_page;
  for (int i = 0; i < count; ++i) {
    // Sixteen pages go to each log address. In version 1 the last page, i = 17, is log 0x81 page 1
    // and holds entries 68 to 71.
    const int log_address = 0x80 + i / 16;
    const int page_number = i % 16;
    VantrelPageBuilder page(v2_ ? 2 : 1);
    // Only the first page of the whole log carries the version and ring position; in the others
    // these bytes stay zero.
    if (i == 0) page.Header(version_, ring_position_);
    for (int j = 0; j < per_page; ++j) page.Entry(j, entries_[per_page * i + j]);
    const bool invalid = std::find(invalid_.begin(), invalid_.end(),
                                   std::make_pair(log_address, page_number)) != invalid_.end();
    page.Valid(!invalid);
    pages[LogPageName(log_address, page_number)] = page.page();
  }
  return pages;
}

std::string LogPageName(int log_address, int page) {
  char name[16];
  // The masks keep each number to two lower-case hex digits, so the name is 9 characters and fits
  // the buffer.
  std::snprintf(name, sizeof name, "log-%02x-%02x", log_address & 0xFF, page & 0xFF);
  return name;
}

// Characters go in reading order, without the pair swap of the ATA strings. Longer text is cut; a
// field that is never set keeps zero bytes, not spaces.
NvmeIdentifyBuilder& NvmeIdentifyBuilder::Text(int offset, int size, std::string_view text) {
  for (int i = 0; i < size; ++i) {
    page_[static_cast<std::size_t>(offset + i)] =
        static_cast<std::uint8_t>(static_cast<std::size_t>(i) < text.size() ? text[i] : ' ');
  }
  return *this;
}

NvmeIdentifyBuilder& NvmeIdentifyBuilder::Serial(std::string_view text) {
  return Text(4, 20, text);
}
NvmeIdentifyBuilder& NvmeIdentifyBuilder::Model(std::string_view text) {
  return Text(24, 40, text);
}
NvmeIdentifyBuilder& NvmeIdentifyBuilder::Firmware(std::string_view text) {
  return Text(64, 8, text);
}

NvmeIdentifyBuilder& NvmeIdentifyBuilder::VendorId(std::uint16_t id) {
  page_[0] = static_cast<std::uint8_t>(id);
  page_[1] = static_cast<std::uint8_t>(id >> 8);
  return *this;
}

NvmeIdentifyBuilder& NvmeIdentifyBuilder::TotalCapacity(std::uint64_t low, std::uint64_t high) {
  for (int i = 0; i < 8; ++i) {
    page_[static_cast<std::size_t>(280 + i)] = static_cast<std::uint8_t>(low >> (8 * i));
    page_[static_cast<std::size_t>(288 + i)] = static_cast<std::uint8_t>(high >> (8 * i));
  }
  return *this;
}

// Takes kelvin and converts nothing: 343 K (about 70 °C) is 0x0157, stored as 57 01.
NvmeIdentifyBuilder& NvmeIdentifyBuilder::TemperatureThresholds(std::uint16_t warning_kelvin,
                                                                std::uint16_t critical_kelvin) {
  page_[266] = static_cast<std::uint8_t>(warning_kelvin);
  page_[267] = static_cast<std::uint8_t>(warning_kelvin >> 8);
  page_[268] = static_cast<std::uint8_t>(critical_kelvin);
  page_[269] = static_cast<std::uint8_t>(critical_kelvin >> 8);
  return *this;
}

NvmeIdentifyBuilder& NvmeIdentifyBuilder::NamespaceCount(std::uint32_t count) {
  for (int i = 0; i < 4; ++i) {
    page_[static_cast<std::size_t>(516 + i)] = static_cast<std::uint8_t>(count >> (8 * i));
  }
  return *this;
}

NvmeIdentifyBuilder& NvmeIdentifyBuilder::Byte(int offset, std::uint8_t value) {
  page_.at(static_cast<std::size_t>(offset)) = value;
  return *this;
}

// Replaces the whole byte, so pass all wanted bits in one call.
NvmeHealthBuilder& NvmeHealthBuilder::CriticalWarning(std::uint8_t bits) { return Byte(0, bits); }

NvmeHealthBuilder& NvmeHealthBuilder::TemperatureKelvin(std::uint16_t kelvin) {
  page_[1] = static_cast<std::uint8_t>(kelvin);
  page_[2] = static_cast<std::uint8_t>(kelvin >> 8);
  return *this;
}

NvmeHealthBuilder& NvmeHealthBuilder::AvailableSpare(std::uint8_t percent) {
  return Byte(3, percent);
}
NvmeHealthBuilder& NvmeHealthBuilder::SpareThreshold(std::uint8_t percent) {
  return Byte(4, percent);
}
NvmeHealthBuilder& NvmeHealthBuilder::PercentageUsed(std::uint8_t percent) {
  return Byte(5, percent);
}

// Both halves are written every time, so leaving out `high` clears it. The 16 bytes must fit,
// which makes 496 the last offset; beyond it at() throws, possibly after some bytes have been
// written.
NvmeHealthBuilder& NvmeHealthBuilder::Counter(int offset, std::uint64_t low, std::uint64_t high) {
  for (int i = 0; i < 8; ++i) {
    page_.at(static_cast<std::size_t>(offset + i)) = static_cast<std::uint8_t>(low >> (8 * i));
    page_.at(static_cast<std::size_t>(offset + 8 + i)) = static_cast<std::uint8_t>(high >> (8 * i));
  }
  return *this;
}

NvmeHealthBuilder& NvmeHealthBuilder::SensorKelvin(int sensor, std::uint16_t kelvin) {
  // Sensors count from 1: sensor 1 is at byte 200 and sensor 8 at 214. The caller keeps to that
  // range, as at() checks only the end of the page.
  const auto at = static_cast<std::size_t>(200 + 2 * (sensor - 1));
  page_.at(at) = static_cast<std::uint8_t>(kelvin);
  page_.at(at + 1) = static_cast<std::uint8_t>(kelvin >> 8);
  return *this;
}

NvmeHealthBuilder& NvmeHealthBuilder::Byte(int offset, std::uint8_t value) {
  page_.at(static_cast<std::size_t>(offset)) = value;
  return *this;
}

}  // namespace orvane::vdrive
