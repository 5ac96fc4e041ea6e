// The NVMe decoder: Identify Controller and the SMART / Health Information
// log, field by field, on pages built byte by byte and on the pages of QEMU's
// emulated controller (tests/fixtures/nvme); the verdict mapping; the
// 128-bit counters kept exact.
#include "nvme/pages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vdrive/page_builder.h"

namespace orvane::nvme {
namespace {

using vdrive::NvmeHealthBuilder;
using vdrive::NvmeIdentifyBuilder;

// Pages are built with the vdrive builders, or loaded from hex fixtures, and passed through the
// decoder; the tests then compare the decoded structures field by field. Values a controller does
// not report come out as empty optionals, so many cases check absence as well as numbers. Counters
// stay 128 bits wide until a caller asks for a decimal text or a saturated 64-bit value. The
// verdict tests take the same path from page to decoded log, so they also cover how absent figures
// affect the result.
platform::NvmeIdentifyPage Identify(const NvmeIdentifyBuilder& b) { return b.page(); }
platform::NvmeHealthPage Health(const NvmeHealthBuilder& b) { return b.page(); }

// Serial, model and firmware start at bytes 4, 24 and 64. The patched bytes are written after the
// setters so that they survive. Byte 27 is the "a" of "Orvane" and becomes a question mark, while
// the NUL at the serial's end is cut like padding. The odd byte at the firmware's end also becomes
// a question mark, so the two padding spaces before it are now inside the text and stay.
TEST(NvmeIdentify, TextsAreCutAndMadePrintable) {
  NvmeIdentifyBuilder b;
  b.Model("Orvane NVMe 1TB").Serial("  SN-0001").Firmware("FW1.0").VendorId(0x1B36);
  b.Byte(24 + 3, 0x1B);  // ESC inside the model
  b.Byte(4 + 19, 0x00);  // NUL padding at the serial's end
  b.Byte(64 + 7, 0xC3);  // a byte above ASCII at the firmware's end
  const ControllerIdentity id = DecodeIdentifyController(Identify(b));
  EXPECT_EQ(id.model, "Orv?ne NVMe 1TB");
  EXPECT_EQ(id.serial, "SN-0001");
  EXPECT_EQ(id.firmware, "FW1.0  ?");
  EXPECT_EQ(id.vendor_id, 0x1B36);
}

// Each text is one character longer than its field of 40, 20 or 8 bytes, and the X must vanish.
// The fields touch, so a serial written one byte too far would overwrite the model's first
// character, and a decoder that looks for a terminator would run on into the next field.
TEST(NvmeIdentify, FieldsFillingTheirWholeWidthStayWhole) {
  NvmeIdentifyBuilder b;
  b.Model("M123456789012345678901234567890123456789X").Serial("S1234567890123456789X");
  b.Firmware("F1234567X");
  const ControllerIdentity id = DecodeIdentifyController(Identify(b));
  EXPECT_EQ(id.model, "M123456789012345678901234567890123456789");
  EXPECT_EQ(id.serial, "S1234567890123456789");
  EXPECT_EQ(id.firmware, "F1234567");
}

TEST(NvmeIdentify, CapacityAndTemperatureThresholds) {
  // A page with nothing set holds zero in these fields, and zero means not reported; it must not
  // turn into a capacity of 0 or a threshold of -273.
  const ControllerIdentity none = DecodeIdentifyController(Identify(NvmeIdentifyBuilder()));
  EXPECT_FALSE(none.total_capacity_bytes) << "TNVMCAP 0: not reported";
  EXPECT_FALSE(none.warning_temperature_celsius);
  EXPECT_FALSE(none.critical_temperature_celsius);

  NvmeIdentifyBuilder b;
  // The thresholds are in kelvin: 343 - 273 = 70 and 358 - 273 = 85.
  b.TotalCapacity(1'000'204'886'016ULL).TemperatureThresholds(343, 358).NamespaceCount(32);
  const ControllerIdentity id = DecodeIdentifyController(Identify(b));
  ASSERT_TRUE(id.total_capacity_bytes);
  EXPECT_EQ(id.total_capacity_bytes->Decimal(), "1000204886016");
  EXPECT_EQ(id.warning_temperature_celsius, 70);
  EXPECT_EQ(id.critical_temperature_celsius, 85);
  EXPECT_EQ(id.namespace_count, 32u);

  // A capacity in the high 64 bits is kept exact.
  b.TotalCapacity(0, 1);
  // The builder takes the low half first, so 0 and 1 stand for 2^64, one more than 64 bits can
  // hold.
  EXPECT_EQ(DecodeIdentifyController(Identify(b)).total_capacity_bytes->Decimal(),
            "18446744073709551616");
}

// The controller's own total wins when it is present; otherwise the namespace sizes are added up.
// With no namespace, or only sizes of zero, the result is absent and not 0.
TEST(NvmeCapacity, TotalCapacityElseTheNamespaces) {
  ControllerIdentity id;
  EXPECT_FALSE(CapacityBytes(id, {}));
  EXPECT_FALSE(CapacityBytes(id, {{1, 0}})) << "no size from the OS either";
  // The pairs are namespace number and size in bytes. The zero size adds nothing and does not void
  // the sum: 1000 + 0 + 24 = 1024.
  EXPECT_EQ(CapacityBytes(id, {{1, 1000}, {2, 0}, {3, 24}})->Decimal(), "1024");
  // Two namespaces whose sizes add past 64 bits stay exact.
  EXPECT_EQ(CapacityBytes(id, {{1, ~0ULL}, {2, 1}})->Decimal(), "18446744073709551616");
  // The reported total of 5 is taken although the namespace list says 1000; the two are not added
  // or compared.
  id.total_capacity_bytes = Counter128{5, 0};
  EXPECT_EQ(CapacityBytes(id, {{1, 1000}})->Decimal(), "5");
}

// Zero kelvin is the mark for no reading, so it must not become -273. Every other value is
// converted as it stands, without a plausibility limit: 1 gives -272 and 0xFFFF gives 65262.
TEST(NvmeHealth, TemperatureIsKelvinAndAbsentWhenZero) {
  struct Case {
    std::uint16_t kelvin;
    std::optional<int> celsius;
  } cases[] = {{0, std::nullopt}, {1, -272}, {273, 0}, {318, 45}, {0xFFFF, 65262}};
  for (const Case& c : cases) {
    const HealthLog log = DecodeHealthLog(Health(NvmeHealthBuilder().TemperatureKelvin(c.kelvin)));
    EXPECT_EQ(log.temperature_celsius, c.celsius) << c.kelvin << " K";
  }
  // Builder sensors count from 1 and the decoded array from 0. Setting the first and last of eight
  // checks both ends, and the unset second sensor stays absent.
  const HealthLog log =
      DecodeHealthLog(Health(NvmeHealthBuilder().SensorKelvin(1, 300).SensorKelvin(8, 310)));
  EXPECT_EQ(log.sensor_celsius[0], 27);
  EXPECT_FALSE(log.sensor_celsius[1]);
  EXPECT_EQ(log.sensor_celsius[7], 37);
}

// Spare figures are percentages, so 101 and 255 are dropped as impossible. Both ends of the range
// are real values: unlike a temperature, a threshold of 0 is kept.
TEST(NvmeHealth, SpareFiguresAboveHundredAreAbsent) {
  const HealthLog log =
      DecodeHealthLog(Health(NvmeHealthBuilder().AvailableSpare(101).SpareThreshold(255)));
  EXPECT_FALSE(log.available_spare);
  EXPECT_FALSE(log.spare_threshold);
  const HealthLog ok =
      DecodeHealthLog(Health(NvmeHealthBuilder().AvailableSpare(100).SpareThreshold(0)));
  EXPECT_EQ(ok.available_spare, 100);
  EXPECT_EQ(ok.spare_threshold, 0);
}

TEST(NvmeHealth, CountersAreReadAtTheirOffsetsExact) {
  NvmeHealthBuilder b;
  b.DataUnitsRead(0x0102030405060708ULL).DataUnitsWritten(1).PowerCycles(12).PowerOnHours(34);
  // Counter takes a byte offset in the log for the fields without a named setter: 64 and 80 are
  // the host read and write commands, 96 the busy minutes and 176 the error log entries.
  b.UnsafeShutdowns(56).MediaErrors(78).Counter(176, 9).Counter(64, 10).Counter(80, 11);
  b.Counter(96, 12).PercentageUsed(255).CriticalWarning(0xFF);
  const HealthLog log = DecodeHealthLog(Health(b));
  // The eight bytes all differ, so a wrong byte order or a shifted offset changes the number, and
  // the high half must be zero.
  EXPECT_EQ(log.data_units_read, (Counter128{0x0102030405060708ULL, 0}));
  EXPECT_EQ(log.data_units_written.Saturated(), 1u);
  EXPECT_EQ(log.power_cycles.Saturated(), 12u);
  EXPECT_EQ(log.power_on_hours.Saturated(), 34u);
  EXPECT_EQ(log.unsafe_shutdowns.Saturated(), 56u);
  EXPECT_EQ(log.media_errors.Saturated(), 78u);
  EXPECT_EQ(log.error_log_entries.Saturated(), 9u);
  EXPECT_EQ(log.host_read_commands.Saturated(), 10u);
  EXPECT_EQ(log.host_write_commands.Saturated(), 11u);
  EXPECT_EQ(log.controller_busy_minutes.Saturated(), 12u);
  // Unlike the spare figures, percentage used may exceed 100 and is passed on uncapped.
  EXPECT_EQ(log.percentage_used, 255);
  EXPECT_EQ(log.critical_warning, 0xFF);
}

// Saturated gives the low half when the high half is zero, and otherwise the largest 64-bit value.
// So {0, 1} yields the maximum, not the 0 in its low half. 2^64 - 1 itself gives that same
// maximum, and only FitsIn64 tells the two apart. The powers of ten check that the decimal text
// keeps all its zeros.
TEST(NvmeCounter, NeverWrapsSilently) {
  struct Case {
    Counter128 value;
    const char* decimal;
    std::uint64_t saturated;
  } cases[] = {
      {{0, 0}, "0", 0},
      {{~0ULL, 0}, "18446744073709551615", ~0ULL},
      {{0, 1}, "18446744073709551616", ~0ULL},
      {{1'000'000'000ULL, 0}, "1000000000", 1'000'000'000ULL},
      {{~0ULL, ~0ULL}, "340282366920938463463374607431768211455", ~0ULL},
      {{0x098A'2240'0000'0000ULL, 0x4B3B'4CA8'5A86'C47AULL},
       "100000000000000000000000000000000000000",
       ~0ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.Decimal(), c.decimal);
    EXPECT_EQ(c.value.Saturated(), c.saturated) << c.decimal;
    EXPECT_EQ(c.value.FitsIn64(), c.value.high == 0) << c.decimal;
  }
}

TEST(NvmeCounter, DataUnitsToBytes) {
  // One data unit is 1000 blocks of 512 bytes, so 2 units are 1,024,000 bytes.
  EXPECT_EQ(DataUnitsToBytes({2, 0})->Decimal(), "1024000");
  // 2^64 units are 512,000 x 2^64 bytes, past 64 bits but exact.
  EXPECT_EQ(DataUnitsToBytes({0, 1})->Decimal(), "9444732965739290427392000");
  EXPECT_FALSE(DataUnitsToBytes({~0ULL, ~0ULL})) << "beyond 128 bits: no figure, no wrap";
  // 2^21 units x 512,000 bytes / 2^30 = 1000 exactly.
  EXPECT_DOUBLE_EQ(DataUnitsToGiB({2'097'152, 0}), 1000.0);
}

// Bad is decided first, by any of the bits 0x01, 0x04, 0x08, 0x10 and 0x20 or by a spare strictly
// below its threshold. Then bit 0x02 or at least 100 percent used gives a warning. Hence 9 against
// 10 is bad while 10 against 10 is good, and 0x06 is bad although it also holds the temperature
// bit.
TEST(NvmeVerdict, Mapping) {
  struct Case {
    std::uint8_t warning, spare, threshold, used;
    Verdict verdict;
    const char* why;
  } cases[] = {
      {0x00, 100, 10, 0, Verdict::kGood, "a new drive"},
      {0x00, 100, 10, 99, Verdict::kGood, "worn, within its rating"},
      {0x00, 100, 10, 100, Verdict::kWarning, "rated endurance consumed"},
      {0x00, 100, 10, 255, Verdict::kWarning, "far past its rating"},
      {0x02, 100, 10, 0, Verdict::kWarning, "a temperature beyond its threshold"},
      {0x01, 100, 10, 0, Verdict::kBad, "the spare bit"},
      {0x00, 9, 10, 0, Verdict::kBad, "spare under threshold without the bit"},
      {0x00, 10, 10, 0, Verdict::kGood, "spare at threshold"},
      {0x00, 200, 10, 0, Verdict::kGood, "spare not reported"},
      {0x04, 100, 10, 0, Verdict::kBad, "reliability degraded"},
      {0x08, 100, 10, 0, Verdict::kBad, "read-only"},
      {0x10, 100, 10, 0, Verdict::kBad, "volatile memory backup failed"},
      {0x20, 100, 10, 0, Verdict::kBad, "persistent memory region read-only"},
      {0xC0, 100, 10, 0, Verdict::kGood, "reserved bits are not read"},
      {0x06, 100, 10, 100, Verdict::kBad, "bad outranks warning"},
  };
  for (const Case& c : cases) {
    // The figures go through a page and the decoder, so a spare of 200 arrives as absent and the
    // threshold comparison is skipped.
    NvmeHealthBuilder b;
    b.CriticalWarning(c.warning).AvailableSpare(c.spare).SpareThreshold(c.threshold);
    b.PercentageUsed(c.used);
    EXPECT_EQ(HealthVerdict(DecodeHealthLog(Health(b))), c.verdict) << c.why;
  }
}

// The pages of QEMU's emulated NVMe controller, as the guest of tests/vm
// read them through the Linux backend (tests/fixtures/nvme/README).
template <std::size_t N>
std::array<std::uint8_t, N> HexPage(const std::string& hex) {
  // The page starts zeroed and the size check does not stop the test, so the loop has its own
  // bound: a short text fills what it can and the rest stays zero.
  std::array<std::uint8_t, N> page{};
  EXPECT_EQ(hex.size(), 2 * N);
  for (std::size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i) {
    // Two hex digits make one byte: "1b36" gives 0x1B, then 0x36.
    page[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return page;
}

std::map<std::string, std::string> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(ORVANE_FIXTURES_DIR) + "/nvme/" + name);
  EXPECT_TRUE(in) << name;
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    // Only the first space separates key and value, so a model name keeps its inner spaces. Lines
    // without a space are skipped, and a repeated key keeps its last value.
    if (space != std::string::npos) values[line.substr(0, space)] = line.substr(space + 1);
  }
  return values;
}

// An absent figure becomes a word, so it can be compared with the fixture's text and cannot be
// mistaken for 0.
std::string Text(const std::optional<int>& v) { return v ? std::to_string(*v) : "absent"; }

TEST(NvmeQemuPages, DecodeAsThePeersRead) {
  for (const char* name : {"qemu-7.2-plain.txt", "qemu-7.2-warning.txt"}) {
    SCOPED_TRACE(name);
    // Not const, because operator[] inserts an empty text for a missing key; a missing page then
    // fails HexPage's length check.
    auto f = ReadFixture(name);
    const auto identify = HexPage<4096>(f["nvme0.identify.hex"]);
    const auto health = HexPage<512>(f["nvme0.smart.hex"]);
    const ControllerIdentity id = DecodeIdentifyController(identify);
    const HealthLog log = DecodeHealthLog(health);
    // What smartctl -x -j and nvme smart-log / id-ctrl -o json said of the
    // same controller in the same guest (tests/vm compares them live).
    EXPECT_EQ(id.model, f["peer.model"]);
    EXPECT_EQ(id.serial, f["peer.serial"]);
    EXPECT_EQ(id.firmware, f["peer.firmware"]);
    EXPECT_EQ(std::to_string(log.critical_warning), f["peer.critical_warning"]);
    EXPECT_EQ(Text(log.temperature_celsius), f["peer.temperature"]);
    EXPECT_EQ(Text(log.available_spare), f["peer.available_spare"]);
    EXPECT_EQ(Text(log.spare_threshold), f["peer.spare_threshold"]);
    EXPECT_EQ(std::to_string(log.percentage_used), f["peer.percentage_used"]);
    // Counters are compared as decimal text, which keeps all 128 bits where a saturated value
    // could hide a difference.
    EXPECT_EQ(log.data_units_read.Decimal(), f["peer.data_units_read"]);
    EXPECT_EQ(log.data_units_written.Decimal(), f["peer.data_units_written"]);
    EXPECT_EQ(log.power_on_hours.Decimal(), f["peer.power_on_hours"]);
    EXPECT_EQ(log.power_cycles.Decimal(), f["peer.power_cycles"]);
    EXPECT_EQ(log.unsafe_shutdowns.Decimal(), f["peer.unsafe_shutdowns"]);
    EXPECT_EQ(log.media_errors.Decimal(), f["peer.media_errors"]);
    EXPECT_EQ(log.host_read_commands.Decimal(), f["peer.host_read_commands"]);
    EXPECT_EQ(log.host_write_commands.Decimal(), f["peer.host_write_commands"]);
    // Indexed by the enum's numeric value, so the names must stay in the order of the Verdict
    // enumerators.
    const char* verdicts[] = {"good", "warning", "bad"};
    EXPECT_EQ(verdicts[static_cast<int>(HealthVerdict(log))], f["expected.verdict"]);
  }
}

}  // namespace
}  // namespace orvane::nvme
