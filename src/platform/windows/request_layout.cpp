/*
 * Converts ATA pass-through requests between the portable block of the wire format and the
 * ATA_PASS_THROUGH_EX layout of the running process. In a 64-bit process the native header is
 * larger, so the data area moves and byte counts have to be corrected; in a 32-bit one the sizes
 * agree. ToNativeRequest carries a request over, and FromNativeRequest and PortableBytesReturned
 * bring back its results and their length.
 */
#include "platform/windows/request_layout.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <ntddscsi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "wire/request_block.h"

namespace orvane::platform::windows_backend {
namespace {

constexpr std::uint32_t kNative = sizeof(ATA_PASS_THROUGH_EX);
// A task file's bytes in the header: seven registers and a reserved byte.
constexpr std::size_t kTaskFileBytes = sizeof(ATA_PASS_THROUGH_EX::CurrentTaskFile);
static_assert(kTaskFileBytes == wire::kHeaderCurrentTaskFile - wire::kHeaderPreviousTaskFile);
#ifdef _WIN64
static_assert(kNative == 48, "ATA_PASS_THROUGH_EX is 48 bytes in a 64-bit process");
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataBufferOffset) == 24);
static_assert(sizeof(ATA_PASS_THROUGH_EX::DataBufferOffset) == 8);
static_assert(offsetof(ATA_PASS_THROUGH_EX, PreviousTaskFile) == 32);
static_assert(offsetof(ATA_PASS_THROUGH_EX, CurrentTaskFile) == 40);
#else
static_assert(kNative == wire::kRequestHeaderSize);
#endif

}  // namespace

std::uint32_t NativeHeaderSize() { return kNative; }

// size covers the portable header and data and must be at least kRequestHeaderSize, or the length
// of the last copy wraps. native needs room for kNative bytes plus the data.
void ToNativeRequest(const std::uint8_t* block, std::uint32_t size, std::uint8_t* native) {
  const wire::RequestHeaderView request{block};
  ATA_PASS_THROUGH_EX header{};
  header.Length = static_cast<USHORT>(kNative);
  header.AtaFlags = request.ata_flags();
  header.PathId = request.path_id();
  header.TargetId = request.target_id();
  header.Lun = request.lun();
  header.DataTransferLength = request.data_transfer_length();
  header.TimeOutValue = request.timeout_seconds();
  header.DataBufferOffset = kNative;  // the data area follows the header
  std::memcpy(header.PreviousTaskFile, request.previous(), kTaskFileBytes);
  std::memcpy(header.CurrentTaskFile, request.current(), kTaskFileBytes);
  std::memcpy(native, &header, kNative);
  std::memcpy(native + kNative, block + wire::kRequestHeaderSize, size - wire::kRequestHeaderSize);
}

// Only the task files and the data area are written back; the other header fields of block keep
// their values.
void FromNativeRequest(const std::uint8_t* native, std::uint8_t* block, std::uint32_t size) {
  ATA_PASS_THROUGH_EX header;
  std::memcpy(&header, native, kNative);
  std::memcpy(block + wire::kHeaderPreviousTaskFile, header.PreviousTaskFile, kTaskFileBytes);
  std::memcpy(block + wire::kHeaderCurrentTaskFile, header.CurrentTaskFile, kTaskFileBytes);
  std::memcpy(block + wire::kRequestHeaderSize, native + kNative, size - wire::kRequestHeaderSize);
}

std::uint32_t PortableBytesReturned(std::uint32_t native_bytes) {
  // With headers of 48 and 40 bytes, 560 native bytes become 552. A count that ends inside the
  // native header is capped at the portable header's size, so 44 gives 40.
  if (native_bytes >= kNative) return native_bytes - (kNative - wire::kRequestHeaderSize);
  return std::min(native_bytes, wire::kRequestHeaderSize);
}

}  // namespace orvane::platform::windows_backend
