// The Windows backend and the formatting of the logic, linked in statically as
// Orvane.dll links them, with the same compiler flags. Run under Wine, where
// run_in_wine.sh collects the debugger output and requires it to be exactly
// one message, "IOCTL_ATA_PASS_THROUGH command failed !! Error = 50", from the
// one timed command below whose request fails: the untimed command on the
// same drive and the timed command on a drive that does not open report
// nothing.
#include <windows.h>
// After windows.h, whose types it uses.
#include <ntddscsi.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ata/commands.h"
#include "ata/transport.h"
#include "checks.h"
#include "identity/identity.h"
#include "platform/windows/request_layout.h"
#include "platform/windows/windows_platform.h"
#include "wire/bytes.h"
#include "wire/request_block.h"

namespace orvane::wintest {
namespace {

constexpr std::int32_t kNotSupported = 50;  // ERROR_NOT_SUPPORTED

void CheckTransport() {
  platform::windows_backend::WindowsPlatform windows;
  std::uint8_t page[512];
  std::memset(page, 0xA5, sizeof page);

  // Drive 0 opens and its request fails: the timed variant says so, once.
  const std::int32_t timed0 = ata::AtaTrustedReceive(windows, 0, 0x01, 0x0001, 30, page, 512);
  Check(timed0 == kNotSupported, "timed command on drive 0: status %d, not 50",
        static_cast<int>(timed0));
  // The untimed variant returns the same code and reports nothing.
  const std::int32_t untimed0 = ata::AtaIdentifyDevice(windows, 0, page);
  Check(untimed0 == kNotSupported, "untimed command on drive 0: status %d, not 50",
        static_cast<int>(untimed0));
  // Drive 1 does not open: -1, and no message from either variant.
  const std::int32_t timed1 = ata::AtaTrustedReceive(windows, 1, 0x01, 0x0001, 30, page, 512);
  Check(timed1 == -1, "timed command on drive 1: status %d, not -1", static_cast<int>(timed1));
  bool untouched = true;
  for (std::uint8_t b : page) untouched = untouched && b == 0xA5;
  Check(untouched, "a failed command wrote into the page");
  std::printf("transport: drive 0 timed %d, untimed %d; drive 1 timed %d\n",
              static_cast<int>(timed0), static_cast<int>(untimed0), static_cast<int>(timed1));
}

// The portable block in this process's ATA_PASS_THROUGH_EX and back: 48
// bytes of header in a 64-bit process, 40 in a 32-bit one.
void CheckRequestLayout() {
  namespace win = platform::windows_backend;
  constexpr std::uint32_t kData = 512;
  const std::uint32_t native_header = win::NativeHeaderSize();
  Check(native_header == sizeof(ATA_PASS_THROUGH_EX) && native_header == sizeof(void*) * 2 + 32,
        "native header of %u bytes in a %u-bit process", native_header,
        static_cast<unsigned>(sizeof(void*) * 8));
  std::vector<std::uint8_t> block(wire::kRequestHeaderSize + kData);
  wire::WriteLe16(&block[wire::kHeaderLength], wire::kRequestHeaderSize);
  wire::WriteLe16(&block[wire::kHeaderAtaFlags],
                  wire::kAtaFlagsDataIn | wire::kAtaFlags48BitCommand);
  block[wire::kHeaderPathId] = 1;
  block[wire::kHeaderTargetId] = 2;
  block[wire::kHeaderLun] = 3;
  wire::WriteLe32(&block[wire::kHeaderDataTransferLength], kData);
  wire::WriteLe32(&block[wire::kHeaderTimeOutValue], 30);
  wire::WriteLe32(&block[wire::kHeaderDataBufferOffset], wire::kRequestHeaderSize);
  for (int i = 0; i < 8; ++i) {
    block[wire::kHeaderPreviousTaskFile + i] = static_cast<std::uint8_t>(0x10 + i);
    block[wire::kHeaderCurrentTaskFile + i] = static_cast<std::uint8_t>(0x20 + i);
  }
  block[wire::kRequestHeaderSize] = wire::kMissingDataSentinel;

  std::vector<std::uint8_t> native(native_header + kData, 0xEE);
  win::ToNativeRequest(block.data(), static_cast<std::uint32_t>(block.size()), native.data());
  ATA_PASS_THROUGH_EX header;
  std::memcpy(&header, native.data(), sizeof header);
  Check(header.Length == native_header && header.DataBufferOffset == native_header,
        "native Length %u, DataBufferOffset %llu", header.Length,
        static_cast<unsigned long long>(header.DataBufferOffset));
  Check(header.AtaFlags == (wire::kAtaFlagsDataIn | wire::kAtaFlags48BitCommand) &&
            header.PathId == 1 && header.TargetId == 2 && header.Lun == 3 &&
            header.DataTransferLength == kData && header.TimeOutValue == 30,
        "native header fields: flags 0x%x, ids %u %u %u, length %lu, time-out %lu", header.AtaFlags,
        header.PathId, header.TargetId, header.Lun,
        static_cast<unsigned long>(header.DataTransferLength),
        static_cast<unsigned long>(header.TimeOutValue));
  Check(header.PreviousTaskFile[0] == 0x10 && header.PreviousTaskFile[6] == 0x16 &&
            header.CurrentTaskFile[0] == 0x20 && header.CurrentTaskFile[6] == 0x26,
        "native task files");
  Check(native[native_header] == wire::kMissingDataSentinel && native[native_header + 1] == 0 &&
            native[native.size() - 1] == 0,
        "native data area");

  // The answer: the drive's registers and a page.
  ATA_PASS_THROUGH_EX answer = header;
  answer.CurrentTaskFile[6] = 0x50;  // Status
  answer.PreviousTaskFile[1] = 0x99;
  std::memcpy(native.data(), &answer, sizeof answer);
  for (std::uint32_t i = 0; i < kData; ++i)
    native[native_header + i] = static_cast<std::uint8_t>(i);
  win::FromNativeRequest(native.data(), block.data(), static_cast<std::uint32_t>(block.size()));
  Check(block[wire::kHeaderCurrentTaskFile + 6] == 0x50 &&
            block[wire::kHeaderPreviousTaskFile + 1] == 0x99,
        "registers of the answer not in the portable block");
  Check(block[wire::kRequestHeaderSize + 0] == 0 && block[wire::kRequestHeaderSize + 511] == 255,
        "data of the answer not in the portable block");
  Check(wire::ReadLe32(&block[wire::kHeaderDataBufferOffset]) == wire::kRequestHeaderSize,
        "the portable header changed beyond its registers");

  const struct {
    std::uint32_t native;
    std::uint32_t portable;
  } counts[] = {
      {native_header + kData, wire::kRequestHeaderSize + kData},
      {native_header, wire::kRequestHeaderSize},
      {native_header - 1,
       native_header - 1 < wire::kRequestHeaderSize ? native_header - 1 : wire::kRequestHeaderSize},
      {0, 0},
  };
  for (const auto& c : counts) {
    Check(win::PortableBytesReturned(c.native) == c.portable,
          "%u bytes returned count as %u, not %u", c.native, win::PortableBytesReturned(c.native),
          c.portable);
  }
  std::printf("request layout: %u-byte native header\n", native_header);
}

void CheckClock() {
  platform::windows_backend::WindowsPlatform windows;
  const platform::LocalTime t = windows.GetLocalTime();
  Check(t.year >= 2000 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
            t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
            t.second <= 60,
        "GetLocalTime gave %04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
        t.second);
}

// printf-family formatting must round as the C standard says: an exact
// binary tie goes to the even digit (glibc does this; the old msvcrt rounds
// it away from zero). The capacity text is formatted with "%.2f".
void CheckFormatting() {
  const struct {
    double value;
    const char* text;
  } ties[] = {
      {1.125, "1.12"}, {0.375, "0.38"}, {2.5, "2.50"}, {1.005, "1.00"}, {0.125, "0.12"},
  };
  for (const auto& t : ties) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", t.value);
    Check(std::strcmp(text, t.text) == 0, "%%.2f of %.17g gives %s, not %s", t.value, text, t.text);
  }
  const struct {
    std::uint64_t bytes;
    const char* text;
  } capacities[] = {
      {0, "0.00 MB"},
      {1152ull << 20, "1.12 GB"},                // 1.125 GB, a tie
      {1920ull << 20, "1.88 GB"},                // 1.875 GB, a tie
      {(1048576ull + 131072) << 20, "1.12 TB"},  // 1.125 TB
      {256060514304ull, "238.47 GB"},
  };
  for (const auto& c : capacities) {
    char text[identity::kCapacityTextSize] = {};
    identity::FormatCapacity(c.bytes, text);
    Check(std::strcmp(text, c.text) == 0, "capacity of %llu bytes is \"%s\", not \"%s\"",
          static_cast<unsigned long long>(c.bytes), text, c.text);
  }
  std::printf("formatting: %.2f %.2f\n", 1.125, 0.375);
}

// A host that set a locale with a decimal comma still gets the capacity text
// with its point.
void CheckLocale() {
  const char* set = std::setlocale(LC_ALL, "German_Germany.1252");
  if (!Check(set != nullptr, "setlocale(LC_ALL, \"German_Germany.1252\") failed")) return;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 1.5);
  Check(std::strcmp(text, "1,50") == 0, "the German locale formats 1.5 as %s, not 1,50", text);
  char capacity[identity::kCapacityTextSize] = {};
  identity::FormatCapacity(256060514304ull, capacity);
  Check(std::strcmp(capacity, "238.47 GB") == 0, "under the German locale the capacity is \"%s\"",
        capacity);
  std::setlocale(LC_ALL, "C");
  std::printf("locale: %s gives %s\n", set, capacity);
}

}  // namespace
}  // namespace orvane::wintest

int main() {
  using namespace orvane::wintest;
  CheckTransport();
  CheckRequestLayout();
  CheckClock();
  CheckFormatting();
  CheckLocale();
  return Finish("backend_test");
}
