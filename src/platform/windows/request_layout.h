// The request block in the layout of this process's ATA_PASS_THROUGH_EX.
//
// The portable transport builds the block with the header of a 32-bit
// process: 40 bytes, DataBufferOffset a ULONG at 20, the task files at 24 and
// 32. In a 64-bit process DataBufferOffset is a ULONG_PTR, so the header is
// 48 bytes, with DataBufferOffset at 24 and the task files at 32 and 40.
// Orvane.dll for 32-bit Windows hands the block to DeviceIoControl as it is;
// the 64-bit one copies it into a native request before and the answer back
// after, and counts the bytes returned as the 32-bit request would, so the
// portable logic (byte-count test, sentinel, registers) stays the same on
// both.
#pragma once

#include <cstdint>

namespace orvane::platform::windows_backend {

// sizeof(ATA_PASS_THROUGH_EX) in this process: 40 (32-bit) or 48 (64-bit).
std::uint32_t NativeHeaderSize();

// Writes the native request for the portable block (size bytes: the header
// and the data area) into native, which holds NativeHeaderSize() + size - 40
// bytes: the header's fields one by one, Length and DataBufferOffset the
// native header's size, then the data area.
void ToNativeRequest(const std::uint8_t* block, std::uint32_t size, std::uint8_t* native);

// Copies the answer of a native request back into the portable block: both
// task files and the data area. The other header fields stay as sent.
void FromNativeRequest(const std::uint8_t* native, std::uint8_t* block, std::uint32_t size);

// The bytes returned by a native request, counted as for the portable block:
// a whole native header counts as 40 bytes; a part of one as at most 40.
std::uint32_t PortableBytesReturned(std::uint32_t native_bytes);

}  // namespace orvane::platform::windows_backend
