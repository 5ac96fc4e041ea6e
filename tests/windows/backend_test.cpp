// The Windows backend and the formatting of the logic, linked in statically as
// Orvane.dll links them, with the same compiler flags. Run under Wine, where
// run_in_wine.sh collects the debugger output and requires it to be exactly
// one message, "IOCTL_ATA_PASS_THROUGH command failed !! Error = 50", from the
// one timed command below whose request fails (Wine's drives take neither
// ATA nor SCSI pass-through): the untimed command on the same drive and the
// timed command on a drive that does not open report nothing. The SAT
// fallback's one timed command whose data does not arrive adds "output data
// missing".
#include <windows.h>
// After windows.h, whose types it uses.
#include <ntddscsi.h>
#include <winioctl.h>

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ata/commands.h"
#include "ata/transport.h"
#include "checks.h"
#include "identity/identity.h"
#include "platform/sat/sat.h"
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
  wire::AtaTaskFile current;
  wire::AtaTaskFile previous;
  for (int i = 0; i < 8; ++i) {
    previous.bytes[i] = static_cast<std::uint8_t>(0x10 + i);
    current.bytes[i] = static_cast<std::uint8_t>(0x20 + i);
  }
  wire::WriteRequestHeader(block.data(), wire::kAtaFlagsDataIn | wire::kAtaFlags48BitCommand, kData,
                           30, current, previous);
  // The fields the transport leaves as zeros, and the reserved register
  // bytes, carry across as well.
  block[wire::kHeaderPathId] = 1;
  block[wire::kHeaderTargetId] = 2;
  block[wire::kHeaderLun] = 3;
  block[wire::kHeaderPreviousTaskFile + wire::kReserved] = previous.bytes[wire::kReserved];
  block[wire::kHeaderCurrentTaskFile + wire::kReserved] = current.bytes[wire::kReserved];
  wire::MarkDataAreaUnanswered(&block[wire::kRequestHeaderSize], kData);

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
  answer.CurrentTaskFile[wire::kStatus] = wire::kStatusSucceeded;
  answer.PreviousTaskFile[1] = 0x99;
  std::memcpy(native.data(), &answer, sizeof answer);
  for (std::uint32_t i = 0; i < kData; ++i)
    native[native_header + i] = static_cast<std::uint8_t>(i);
  win::FromNativeRequest(native.data(), block.data(), static_cast<std::uint32_t>(block.size()));
  const wire::RequestHeaderView answered{block.data()};
  Check(answered.status() == wire::kStatusSucceeded && answered.previous()[wire::kCount] == 0x99,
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

// A driver that refuses IOCTL_ATA_PASS_THROUGH and answers
// IOCTL_SCSI_PASS_THROUGH_DIRECT as a SCSI translation layer would: the
// backend must then send the command as the Linux backend sends it, SAT
// ATA PASS-THROUGH (16), and read the answer back as the Linux backend does.
class SatDriver final : public platform::windows_backend::WindowsPlatform {
 public:
  // What the driver answers to the SCSI request.
  struct Answer {
    std::uint8_t scsi_status = 0;
    std::vector<std::uint8_t> data;  // moved to the host (data in)
    std::vector<std::uint8_t> sense;
    std::uint32_t error = 0;  // nonzero: the SCSI IOCTL fails with it
  };
  std::uint32_t ata_error = 50;  // ERROR_NOT_SUPPORTED
  Answer answer;

  // What the driver was sent.
  int ata_calls = 0;
  int scsi_calls = 0;
  std::uint32_t scsi_size = 0;
  SCSI_PASS_THROUGH_DIRECT sent{};
  std::vector<std::uint8_t> sent_data;  // the data buffer as it came
  bool buffer_aligned = false;
  bool sense_inside = false;

  platform::DriveHandle OpenDrive(std::string_view) override { return 0x40; }
  platform::DriveHandle OpenDriveWide(std::u16string_view) override { return 0x40; }
  void CloseDrive(platform::DriveHandle) override {}

 protected:
  bool Control(platform::DriveHandle, std::uint32_t code, void* buffer, std::uint32_t size,
               std::uint32_t* returned, std::uint32_t* error) override {
    *returned = 0;
    if (code == IOCTL_ATA_PASS_THROUGH) {
      ++ata_calls;
      *error = ata_error;
      return false;
    }
    if (code != IOCTL_SCSI_PASS_THROUGH_DIRECT || size < sizeof sent) {
      *error = ERROR_INVALID_FUNCTION;
      return false;
    }
    ++scsi_calls;
    scsi_size = size;
    std::memcpy(&sent, buffer, sizeof sent);
    auto* data = static_cast<std::uint8_t*>(sent.DataBuffer);
    sent_data.assign(data, data + (data != nullptr ? sent.DataTransferLength : 0));
    buffer_aligned = (reinterpret_cast<std::uintptr_t>(data) & 0xFFF) == 0;
    sense_inside =
        sent.SenseInfoOffset >= sizeof sent && sent.SenseInfoOffset + sent.SenseInfoLength <= size;
    if (answer.error != 0) {
      *error = answer.error;
      return false;
    }
    SCSI_PASS_THROUGH_DIRECT back = sent;
    back.ScsiStatus = answer.scsi_status;
    if (data != nullptr && sent.DataIn == SCSI_IOCTL_DATA_IN) {
      const std::size_t n = std::min<std::size_t>(answer.data.size(), sent.DataTransferLength);
      std::memcpy(data, answer.data.data(), n);
      back.DataTransferLength = static_cast<ULONG>(n);
    }
    const std::size_t sense = std::min<std::size_t>(answer.sense.size(), sent.SenseInfoLength);
    if (sense_inside && sense != 0) {
      std::memcpy(static_cast<std::uint8_t*>(buffer) + sent.SenseInfoOffset, answer.sense.data(),
                  sense);
    }
    back.SenseInfoLength = static_cast<UCHAR>(sense);
    std::memcpy(buffer, &back, sizeof back);
    *returned = size;
    return true;
  }
};

std::vector<std::uint8_t> Bytes(const char* hex) {
  std::vector<std::uint8_t> bytes;
  for (const char* p = hex; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return bytes;
}

std::string HexOf(const std::uint8_t* bytes, std::size_t n) {
  std::string text;
  char two[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x ", bytes[i]);
    text += two;
  }
  return text;
}

// A request block as the transport builds it (length > 0 data in, < 0 out).
std::vector<std::uint8_t> Block(std::uint8_t command, std::uint8_t features, std::uint8_t count,
                                std::uint8_t lba_low, std::uint8_t lba_mid, std::uint8_t lba_high,
                                std::int32_t length, std::uint32_t timeout = 30) {
  const std::uint32_t transfer = static_cast<std::uint32_t>(length < 0 ? -length : length);
  std::vector<std::uint8_t> block(wire::kRequestHeaderSize + transfer, 0);
  std::uint16_t flags = ata::AtaCommandFlags(command);
  if (length > 0) flags |= wire::kAtaFlagsDataIn;
  if (length < 0) flags |= wire::kAtaFlagsDataOut;
  wire::AtaTaskFile current;
  current.bytes[wire::kFeatures] = features;
  current.bytes[wire::kCount] = count;
  current.bytes[wire::kLbaLow] = lba_low;
  current.bytes[wire::kLbaMid] = lba_mid;
  current.bytes[wire::kLbaHigh] = lba_high;
  current.bytes[wire::kDevice] = 0;
  current.bytes[wire::kCommand] = command;
  wire::WriteRequestHeader(block.data(), flags, transfer, timeout, current, wire::AtaTaskFile{});
  if (length > 0) wire::MarkDataAreaUnanswered(&block[wire::kRequestHeaderSize], transfer);
  for (std::uint32_t i = 0; length < 0 && i < transfer; ++i) {
    block[wire::kRequestHeaderSize + i] = static_cast<std::uint8_t>(i * 7);
  }
  return block;
}

// The block, byte count and outcome the Linux backend reaches for the same
// request and the same answer from SG_IO.
struct Outcome {
  bool delivered = false;
  std::uint32_t error = 0;
  std::uint32_t bytes_returned = 0;
  std::vector<std::uint8_t> block;
};

Outcome AsLinux(std::vector<std::uint8_t> block, const SatDriver::Answer& answer,
                platform::sat::SatCommand* command) {
  namespace sat = platform::sat;
  Outcome out;
  Check(sat::BuildSatCommand(block.data(), static_cast<std::uint32_t>(block.size()), command),
        "the SAT command of a good block is not built");
  std::size_t moved = 0;
  if (command->direction == sat::Direction::kFromDevice) {
    moved = std::min<std::size_t>(answer.data.size(), command->data_length);
    std::memcpy(command->data, answer.data.data(), moved);
  } else {
    moved = command->data_length;
  }
  sat::SgResult result;
  result.scsi_status = answer.scsi_status;
  result.resid = static_cast<std::int32_t>(command->data_length - moved);
  result.sense = answer.sense.data();
  result.sense_length = answer.sense.size();
  out.delivered =
      sat::ApplySatResult(result, *command, block.data(), &out.bytes_returned, &out.error);
  // Windows names the two errors of a request that did not complete so.
  if (!out.delivered) out.error = out.error == sat::kErrorTimedOut ? 121u : 1117u;
  out.block = std::move(block);
  return out;
}

void CheckSatFallback() {
  using Cdb = std::vector<std::uint8_t>;
  std::vector<std::uint8_t> page(512);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  // Real sense buffers (tests/fixtures/sat/sense_examples.txt, 2, and
  // qemu_kernel61_sense.txt, 1): ILLEGAL REQUEST with the ATA Status Return
  // descriptor, error ABRT; a fixed-format ABORTED COMMAND without it.
  const std::vector<std::uint8_t> aborted_with_registers =
      Bytes("72 05 21 04 00 00 00 0e 09 0c 00 04 00 00 00 00 00 00 00 00 00 51");
  const std::vector<std::uint8_t> recovered_with_registers =
      Bytes("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50");
  const std::vector<std::uint8_t> fixed_aborted =
      Bytes("70 00 0b 00 00 00 00 0a 04 41 00 01 00 00 00 00 80 80");
  const struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    Cdb cdb;  // as the Linux backend sends it (tests/platform/linux_sat_test.cpp)
    UCHAR data_in;
    SatDriver::Answer answer;
  } cases[] = {
      {"IDENTIFY DEVICE, GOOD",
       Block(0xEC, 0, 0, 0, 0, 0, 512),
       {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0},
       SCSI_IOCTL_DATA_IN,
       {0, page, {}, 0}},
      {"SMART READ DATA, GOOD",
       Block(0xB0, 0xD0, 0, 0, 0x4F, 0xC2, 512),
       {0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0},
       SCSI_IOCTL_DATA_IN,
       {0, page, {}, 0}},
      {"READ LOG EXT, 48-bit, GOOD",
       [] {
         auto b = Block(0x2F, 0, 1, 0x80, 0x03, 0, 512);
         std::fill(&b[wire::kHeaderPreviousTaskFile], &b[wire::kHeaderPreviousTaskFile + 8], 0);
         return b;
       }(),
       {0x85, 0x09, 0x0E, 0, 0, 0, 1, 0, 0x80, 0, 0x03, 0, 0, 0, 0x2F, 0},
       SCSI_IOCTL_DATA_IN,
       {0, page, {}, 0}},
      {"TRUSTED RECEIVE, 10-second time-out, half the page",
       Block(0x5C, 0x01, 1, 0, 0x01, 0, 512, 10),
       {0x85, 0x08, 0x0E, 0, 0x01, 0, 1, 0, 0, 0, 0x01, 0, 0, 0, 0x5C, 0},
       SCSI_IOCTL_DATA_IN,
       {0, std::vector<std::uint8_t>(page.begin(), page.begin() + 256), {}, 0}},
      {"SMART READ LOG aborted, the drive's registers in the sense",
       Block(0xB0, 0xD5, 1, 0x09, 0x4F, 0xC2, 512),
       {0x85, 0x08, 0x0E, 0, 0xD5, 0, 1, 0, 0x09, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0},
       SCSI_IOCTL_DATA_IN,
       {2, {}, aborted_with_registers, 0}},
      {"READ LOG EXT, ABORTED COMMAND in fixed-format sense",
       Block(0x2F, 0, 1, 0x80, 0, 0, 512),
       {0x85, 0x09, 0x0E, 0, 0, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0x2F, 0},
       SCSI_IOCTL_DATA_IN,
       {2, {}, fixed_aborted, 0}},
      {"non-data SMART RETURN STATUS, registers in the sense",
       Block(0xB0, 0xDA, 0, 0, 0x4F, 0xC2, 0),
       {0x85, 0x06, 0x20, 0, 0xDA, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0},
       SCSI_IOCTL_DATA_UNSPECIFIED,
       {2, {}, recovered_with_registers, 0}},
      {"data out",
       Block(0x5E, 0x01, 1, 0, 0x01, 0, -512),
       {0x85, 0x0A, 0x06, 0, 0x01, 0, 1, 0, 0, 0, 0x01, 0, 0, 0, 0x5E, 0},
       SCSI_IOCTL_DATA_OUT,
       {0, {}, {}, 0}},
  };
  for (const std::uint32_t refusal : {1u, 50u, 87u}) {
    for (const Case& c : cases) {
      SatDriver driver;
      driver.ata_error = refusal;
      driver.answer = c.answer;
      std::vector<std::uint8_t> block = c.block;
      std::uint32_t returned = 0xFFFFFFFF, error = 0;
      const bool delivered = driver.DeliverAtaRequest(
          0x40, block.data(), static_cast<std::uint32_t>(block.size()), &returned, &error);
      platform::sat::SatCommand command;
      const Outcome linux = AsLinux(c.block, c.answer, &command);
      Check(driver.ata_calls == 1 && driver.scsi_calls == 1,
            "%s, ATA refused with %u: %d ATA and %d SCSI requests, not 1 and 1", c.name, refusal,
            driver.ata_calls, driver.scsi_calls);
      if (driver.scsi_calls != 1) continue;
      const SCSI_PASS_THROUGH_DIRECT& sent = driver.sent;
      Check(sent.CdbLength == 16 && std::memcmp(sent.Cdb, c.cdb.data(), 16) == 0 &&
                std::memcmp(sent.Cdb, command.cdb, 16) == 0,
            "%s: CDB %s", c.name, HexOf(sent.Cdb, sent.CdbLength).c_str());
      const std::uint32_t length = wire::ReadLe32(&c.block[wire::kHeaderDataTransferLength]);
      Check(sent.Length == sizeof(SCSI_PASS_THROUGH_DIRECT) && sent.DataIn == c.data_in &&
                sent.DataTransferLength == length &&
                sent.TimeOutValue == wire::ReadLe32(&c.block[wire::kHeaderTimeOutValue]) &&
                sent.SenseInfoLength >= 32 && driver.sense_inside,
            "%s: Length %u, DataIn %u, length %lu, time-out %lu, sense %u at %lu of %u", c.name,
            sent.Length, sent.DataIn, static_cast<unsigned long>(sent.DataTransferLength),
            static_cast<unsigned long>(sent.TimeOutValue), sent.SenseInfoLength,
            static_cast<unsigned long>(sent.SenseInfoOffset), driver.scsi_size);
      Check(length == 0 ? sent.DataBuffer == nullptr
                        : driver.buffer_aligned &&
                              std::memcmp(driver.sent_data.data(),
                                          c.block.data() + wire::kRequestHeaderSize, length) == 0,
            "%s: the data buffer is not the data area as sent, page-aligned", c.name);
      Check(delivered == linux.delivered && returned == linux.bytes_returned &&
                (delivered || error == linux.error),
            "%s: delivered %d, %u bytes, error %u; the Linux backend: %d, %u bytes, error %u",
            c.name, delivered, returned, error, linux.delivered, linux.bytes_returned, linux.error);
      Check(!delivered || block == linux.block, "%s: the block differs from the Linux backend's",
            c.name);
    }
  }

  // Through the transport: the pages and statuses the exports see.
  {
    SatDriver driver;
    driver.answer = {0, page, {}, 0};
    std::vector<std::uint8_t> got(512, 0);
    Check(ata::AtaIdentifyDevice(driver, 0, got.data()) == 0 && got == page,
          "IDENTIFY DEVICE through SAT: not the drive's page");
    driver.answer = {2, {}, aborted_with_registers, 0};
    std::vector<std::uint8_t> untouched(512, 0xA5);
    got = untouched;
    Check(ata::AtaReadLogExt(driver, 0, 0x04, 0, 1, got.data()) == -1 && got == untouched,
          "an aborted READ LOG EXT through SAT is not -1 with the page untouched");
    driver.answer = {0, {}, {}, 0};  // GOOD, but no data moved
    Check(ata::AtaTrustedReceive(driver, 0, 0x01, 0x0001, 30, got.data(), 512) == -1 &&
              got == untouched,
          "a TRUSTED RECEIVE that moved nothing is not -1");
  }

  // The fallback is only for a refused IOCTL; an error of the command's own
  // goes back as it is, and a path that takes neither IOCTL fails as the
  // ATA one did. IDENTIFY DEVICE whose SAT command the SCSI side refuses as
  // an invalid CDB is a disk that is not an ATA device.
  const std::vector<std::uint8_t> invalid_opcode =
      Bytes("70 00 05 00 00 00 00 0a 00 00 00 00 20 00");
  const std::vector<std::uint8_t> invalid_field = Bytes("72 05 24 00 00 00 00 00");
  const struct {
    std::uint8_t command;
    std::uint32_t ata_error;
    std::uint32_t scsi_error;
    std::uint8_t scsi_status;
    const std::vector<std::uint8_t>* sense;
    int scsi_calls;
    std::uint32_t error;
  } errors[] = {
      {0xEC, 5, 0, 0, nullptr, 0, 5},         // ERROR_ACCESS_DENIED
      {0xEC, 1117, 0, 0, nullptr, 0, 1117},   // ERROR_IO_DEVICE
      {0xEC, 121, 0, 0, nullptr, 0, 121},     // ERROR_SEM_TIMEOUT
      {0xEC, 50, 1, 0, nullptr, 1, 50},       // both refused
      {0xEC, 1, 50, 0, nullptr, 1, 1},        // both refused
      {0xB0, 50, 1, 0, nullptr, 1, 50},       // both refused, SMART
      {0x2F, 1, 50, 0, nullptr, 1, 1},        // both refused, READ LOG EXT
      {0xEC, 87, 121, 0, nullptr, 1, 121},    // the SCSI request timed out
      {0xEC, 50, 1117, 0, nullptr, 1, 1117},  // the SCSI request failed
      {0xEC, 50, 0, 2, &invalid_opcode, 1, platform::kErrorNotAtaDevice},  // no such CDB
      {0xEC, 50, 0, 2, &invalid_field, 1, platform::kErrorNotAtaDevice},   // nor such a field
  };
  for (const auto& e : errors) {
    SatDriver driver;
    driver.ata_error = e.ata_error;
    driver.answer = {e.scsi_status, e.sense != nullptr ? std::vector<std::uint8_t>{} : page,
                     e.sense != nullptr ? *e.sense : std::vector<std::uint8_t>{}, e.scsi_error};
    std::vector<std::uint8_t> block =
        Block(e.command, e.command == 0xB0 ? 0xD0 : 0, 1, e.command == 0x2F ? 0x04 : 0,
              e.command == 0xB0 ? 0x4F : 0, e.command == 0xB0 ? 0xC2 : 0, 512);
    std::uint32_t returned = 0, error = 0;
    const bool delivered = driver.DeliverAtaRequest(
        0x40, block.data(), static_cast<std::uint32_t>(block.size()), &returned, &error);
    Check(!delivered && error == e.error && driver.scsi_calls == e.scsi_calls,
          "command 0x%02X, ATA error %u, SCSI error %u, status %u: delivered %d, error %u, %d SCSI "
          "requests",
          e.command, e.ata_error, e.scsi_error, e.scsi_status, delivered, error, driver.scsi_calls);
  }
  // A SMART READ DATA refused as an invalid CDB is a failed command, as it
  // was: only IDENTIFY DEVICE tells what the disk is.
  {
    SatDriver driver;
    driver.answer = {2, {}, invalid_opcode, 0};
    std::vector<std::uint8_t> got(512, 0);
    Check(ata::AtaSmartReadData(driver, 0, got.data()) != 0,
          "SMART READ DATA refused as an invalid CDB is not a failure");
  }
  std::printf("SAT fallback: %u-byte SCSI_PASS_THROUGH_DIRECT\n",
              static_cast<unsigned>(sizeof(SCSI_PASS_THROUGH_DIRECT)));
}

// A volume whose extent query answers as the table says: the disk number
// comes only from an answer that holds one extent.
class VolumeDriver final : public platform::windows_backend::WindowsPlatform {
 public:
  bool succeeds = true;
  std::uint32_t extents = 1;
  std::uint32_t returned = sizeof(VOLUME_DISK_EXTENTS);
  std::string opened;

  platform::DriveHandle OpenDrive(std::string_view path) override {
    opened = std::string(path);
    return 0x41;
  }
  void CloseDrive(platform::DriveHandle) override {}

 protected:
  bool Control(platform::DriveHandle, std::uint32_t code, void* buffer, std::uint32_t size,
               std::uint32_t* count, std::uint32_t* error) override {
    if (code != IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS || size < sizeof(VOLUME_DISK_EXTENTS)) {
      *error = ERROR_INVALID_FUNCTION;
      return false;
    }
    if (!succeeds) {
      *error = ERROR_MORE_DATA;  // two extents do not fit
      return false;
    }
    VOLUME_DISK_EXTENTS answer{};
    answer.NumberOfDiskExtents = extents;
    answer.Extents[0].DiskNumber = 3;
    std::memcpy(buffer, &answer, sizeof answer);
    *count = returned;
    return true;
  }
};

void CheckVolumeExtents() {
  const struct {
    const char* name;
    bool succeeds;
    std::uint32_t extents;
    std::uint32_t returned;
    bool found;
  } cases[] = {
      {"one extent", true, 1, sizeof(VOLUME_DISK_EXTENTS), true},
      {"no extent", true, 0, sizeof(VOLUME_DISK_EXTENTS), false},
      {"no extent, only the count returned", true, 0, 8, false},
      {"one extent counted, but not returned", true, 1, 8, false},
      {"two extents", false, 2, 0, false},
  };
  for (const auto& c : cases) {
    VolumeDriver volume;
    volume.succeeds = c.succeeds;
    volume.extents = c.extents;
    volume.returned = c.returned;
    std::uint32_t disk = 77;
    const bool found = volume.GetVolumeDiskNumber('E', &disk);
    Check(found == c.found && disk == (c.found ? 3u : 77u), "%s: found %d, disk %u", c.name, found,
          disk);
    Check(volume.opened == "\\\\.\\E:", "%s: opened %s", c.name, volume.opened.c_str());
  }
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
  CheckSatFallback();
  CheckVolumeExtents();
  CheckClock();
  CheckFormatting();
  CheckLocale();
  return Finish("backend_test");
}
