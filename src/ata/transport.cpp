/*
 * Sends one ATA command to a physical drive and brings back its registers and data. The two public
 * functions choose a path width, a time-out and whether failures are reported, then hand over to
 * Issue, which sizes and allocates the block, opens the drive, fills in data and header, delivers
 * the block and reads the answer out of it. The same block carries the request out and the answer
 * back. The checks on the answer must stay in order: delivery, then the ERR bit, then the data,
 * since the caller's memory is written only once the step before has passed.
 */
#include "ata/transport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "wire/request_block.h"

namespace orvane::ata {
namespace {

using platform::DriveHandle;
using platform::kInvalidDrive;
using platform::Platform;

constexpr std::size_t kPathBufferSize = 128;
constexpr std::size_t kMessageBufferSize = 128;

enum class PathWidth { kNarrow, kWide };

// What sets the two public functions apart. Issue reads these fields instead of having a copy of
// its logic for each.
struct Variant {
  PathWidth width;
  std::uint32_t timeout_seconds;
  bool reports;  // emits the debug messages
};

// "\\.\PhysicalDrive%i" in fixed buffers, as 8-bit and as UTF-16 text: the
// transport allocates nothing but the request block.
struct DrivePath {
  explicit DrivePath(DriveIndex drive) {
    // snprintf returns the length the full text would have, which can exceed the buffer, or a
    // negative value on failure. The next line therefore clamps it, leaving room for the
    // terminator. Drive 3 gives 18 characters.
    const int n = std::snprintf(narrow, sizeof narrow, "\\\\.\\PhysicalDrive%i", drive);
    length = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), kPathBufferSize - 1);
    for (std::size_t i = 0; i < length; ++i) {
      // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a
      // different UTF-16 unit.
      wide[i] = static_cast<char16_t>(static_cast<unsigned char>(narrow[i]));
    }
  }
  std::string_view narrow_view() const { return {narrow, length}; }
  std::u16string_view wide_view() const { return {wide, length}; }

  char narrow[kPathBufferSize] = {};
  char16_t wide[kPathBufferSize] = {};
  std::size_t length = 0;
};

// Widens the message to UTF-16 on the stack and cuts it at 127 characters. Does nothing for a
// variant that doesn't report.
void Report(Platform& platform, const Variant& variant, const char* message) {
  if (!variant.reports) return;
  char16_t wide[kMessageBufferSize] = {};
  std::size_t length = 0;
  for (const char* p = message; *p != '\0' && length < kMessageBufferSize - 1; ++p) {
    wide[length++] = static_cast<char16_t>(static_cast<unsigned char>(*p));
  }
  platform.DebugOutput(std::u16string_view(wide, length));
}

// Owns the request block and the drive handle of one call, and releases both
// on every return path.
class Request {
 public:
  // calloc zeroes the block, so bytes that are not filled in later go out as 0. The allocation may
  // fail: Issue tests block() before using it.
  Request(Platform& platform, std::uint32_t size)
      : platform_(platform), block_(static_cast<std::uint8_t*>(std::calloc(size, 1))) {}
  ~Request() {
    if (drive_ != kInvalidDrive) platform_.CloseDrive(drive_);
    std::free(block_);
  }
  // A copy would close the same handle and free the same block a second time.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::uint8_t* block() { return block_; }
  // A reference, so that Issue can store the opened handle here and the destructor closes it.
  DriveHandle& drive() { return drive_; }

 private:
  Platform& platform_;
  std::uint8_t* block_;
  DriveHandle drive_ = kInvalidDrive;
};

std::int32_t Issue(Platform& platform, const Variant& variant, DriveIndex drive,
                   wire::AtaTaskFile* current, wire::AtaTaskFile* previous, std::uint8_t* data,
                   std::int32_t length, std::uint32_t* bytes_returned) {
  // The magnitude of the length, formed without overflow for INT32_MIN.
  const std::uint32_t transfer =
      length >= 0 ? static_cast<std::uint32_t>(length)
                  : static_cast<std::uint32_t>(-(static_cast<std::int64_t>(length)));
  // Without this test the sum below could wrap around and allocate a block smaller than the data
  // copied into it. A length of -512 gives a transfer of 512 bytes.
  if (transfer > UINT32_MAX - wire::kRequestHeaderSize) return -1;
  const std::uint32_t size = wire::kRequestHeaderSize + transfer;

  Request request(platform, size);
  std::uint8_t* block = request.block();
  if (block == nullptr) return -1;

  const DrivePath path(drive);
  request.drive() = variant.width == PathWidth::kNarrow ? platform.OpenDrive(path.narrow_view())
                                                        : platform.OpenDriveWide(path.wide_view());
  if (request.drive() == kInvalidDrive) return -1;

  // The opcode must be read here, since ReadTaskFiles later overwrites *current with the returned
  // registers.
  std::uint16_t flags = AtaCommandFlags(current->bytes[wire::kCommand]);
  std::uint8_t* area = block + wire::kRequestHeaderSize;
  if (length > 0) {
    flags |= wire::kAtaFlagsDataIn;
    // Marked before sending, so that after delivery an area the drive never filled can be told
    // from real data.
    wire::MarkDataAreaUnanswered(area, transfer);
  } else if (length < 0) {
    flags |= wire::kAtaFlagsDataOut;
    std::memcpy(area, data, transfer);
  }
  wire::WriteRequestHeader(block, flags, transfer, variant.timeout_seconds, *current, *previous);

  std::uint32_t error = 0;
  // The block is both input and output, so its full size is passed, and a complete data-in answer
  // must report that same size.
  if (!platform.DeliverAtaRequest(request.drive(), block, size, bytes_returned, &error)) {
    char message[kMessageBufferSize];
    (void)std::snprintf(message, sizeof message,
                        "IOCTL_ATA_PASS_THROUGH command failed !! Error = %d",
                        static_cast<int>(error));
    Report(platform, variant, message);
    // A request that was not delivered is never a success, even when the OS
    // gives no code for it.
    return error != 0 ? static_cast<std::int32_t>(error) : -1;
  }

  // Reached only after delivery, which is why a failed delivery leaves the caller's task files as
  // they were.
  wire::ReadTaskFiles(block, current, previous);

  if ((current->bytes[wire::kStatus] & wire::kStatusErr) != 0) {
    Report(platform, variant, "IOCTL_ATA_PASS_THROUGH command failed !!");
    return -1;
  }

  if (length > 0) {
    // Both tests are needed: the byte count catches a short answer, the marking catches a full
    // count with no data behind it. For 512 bytes the count must be exactly the header size plus
    // 512.
    if (*bytes_returned != size || wire::DataAreaUnanswered(area, transfer)) {
      Report(platform, variant, "IOCTL_ATA_PASS_THROUGH output data missing !!");
      return -1;
    }
    std::memcpy(data, area, transfer);
  }
  return 0;
}

}  // namespace

std::int32_t IssueAtaCommand(Platform& platform, DriveIndex drive, wire::AtaTaskFile* current,
                             wire::AtaTaskFile* previous, std::uint8_t* data, std::int32_t length,
                             std::uint32_t* bytes_returned) {
  const Variant variant{PathWidth::kNarrow, kDefaultTimeoutSeconds, false};
  return Issue(platform, variant, drive, current, previous, data, length, bytes_returned);
}

std::int32_t IssueAtaCommandWideWithDebug(Platform& platform, DriveIndex drive,
                                          wire::AtaTaskFile* current, wire::AtaTaskFile* previous,
                                          std::uint8_t* data, std::int32_t length,
                                          std::uint32_t* bytes_returned,
                                          std::uint32_t timeout_seconds) {
  const Variant variant{PathWidth::kWide, timeout_seconds, true};
  return Issue(platform, variant, drive, current, previous, data, length, bytes_returned);
}

// Gives only the flags that depend on the opcode; Issue adds the direction from the sign of the
// length. For example, 0x25 gives both flags, while 0xEC is not listed and gives 0.
std::uint16_t AtaCommandFlags(std::uint8_t opcode) {
  switch (opcode) {
    // DMA only.
    case 0x06:
    case 0x2A:
    case 0x3A:
    case 0xC7:
    case 0xC8:
    case 0xCA:
    case 0xCC:
      return wire::kAtaFlagsUseDma;
    // 48-bit only.
    case 0x24:
    case 0x27:
    case 0x29:
    case 0x2F:
    case 0x34:
    case 0x37:
    case 0x39:
    case 0x42:
    case 0xCE:
    case 0xEA:
      return wire::kAtaFlags48BitCommand;
    // Both.
    case 0x25:
    case 0x26:
    case 0x35:
    case 0x36:
    case 0x3D:
    case 0x3E:
    case 0x60:
    case 0x61:
      return wire::kAtaFlagsUseDma | wire::kAtaFlags48BitCommand;
    default:
      return 0;
  }
}

}  // namespace orvane::ata
