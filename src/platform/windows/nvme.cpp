/*
 * Finds the NVMe drives among the machine's physical drives and reads their controller and health
 * pages through storage property queries. Every system call on a drive goes through the NvmeIo
 * table, so another table can take the place of Windows. Listing and reading each open the drive,
 * confirm its bus and close the handle again, so no handle is kept between calls. The two page
 * readers differ in what they ask of Query, which builds the request and leaves the checking of
 * the reply to ReadProtocolReply.
 */
#include "platform/windows/nvme.h"

#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace orvane::platform::windows_backend {
namespace {

constexpr DWORD kCnsController = 1;
constexpr DWORD kLogHealth = 2;
// The offset, not sizeof: the structure ends in a one-byte array and padding, so its size would
// put the protocol-specific data a few bytes too far on.
constexpr DWORD kQueryHeader = offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters);
constexpr DWORD kDescriptorHeader =
    offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData);

HANDLE RealCreateFile(const char* path, DWORD access) {
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

BOOL RealDeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out,
                         DWORD out_size, DWORD* returned) {
  return DeviceIoControl(device, code, in, in_size, out, out_size, returned, nullptr);
}

BOOL RealCloseHandle(HANDLE handle) { return CloseHandle(handle); }

std::string DrivePath(std::uint32_t n) { return "\\\\.\\PhysicalDrive" + std::to_string(n); }

// Opens the drive for reading and writing, else with no access rights.
HANDLE OpenForQuery(const NvmeIo& io, std::uint32_t n, DWORD* error) {
  const std::string path = DrivePath(n);
  HANDLE handle = io.create_file(path.c_str(), GENERIC_READ | GENERIC_WRITE);
  if (handle != INVALID_HANDLE_VALUE) return handle;
  *error = GetLastError();
  // Only a refusal of rights is worth a second try; another error, such as a missing drive, goes
  // back for Query to classify. After a successful second open *error still holds the first
  // failure, so callers must go by the handle.
  if (*error != ERROR_ACCESS_DENIED) return INVALID_HANDLE_VALUE;
  handle = io.create_file(path.c_str(), 0);
  if (handle == INVALID_HANDLE_VALUE) *error = GetLastError();
  return handle;
}

// True when the drive's device descriptor names the NVMe bus.
bool IsNvmeDrive(const NvmeIo& io, HANDLE handle) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  alignas(8) std::uint8_t reply[1024] = {};
  DWORD returned = 0;
  if (!io.device_io_control(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, reply,
                            sizeof reply, &returned)) {
    return false;
  }
  constexpr DWORD kBusTypeEnd = offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(DWORD);
  // The reply must reach to the end of BusType, 32 bytes in, or the zeroes of the buffer would be
  // taken for a bus type. A failed or short reply makes the drive count as not NVMe.
  if (returned < kBusTypeEnd || returned > sizeof reply) return false;
  DWORD bus = 0;
  std::memcpy(&bus, reply + offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType), sizeof bus);
  return bus == BusTypeNvme;
}

// The length in bytes, or 0 when it cannot be had; the drive is listed all the same.
std::uint64_t DriveLength(const NvmeIo& io, HANDLE handle) {
  GET_LENGTH_INFORMATION length{};
  DWORD returned = 0;
  if (!io.device_io_control(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                            &returned) ||
      returned != sizeof length || length.Length.QuadPart < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(length.Length.QuadPart);
}

}  // namespace

const NvmeIo& RealNvmeIo() {
  // Static because each platform object keeps only a reference to its table; any other table must
  // likewise outlive the platform that uses it.
  static const NvmeIo io{RealCreateFile, RealDeviceIoControl, RealCloseHandle};
  return io;
}

bool ReadProtocolReply(const std::uint8_t* reply, DWORD returned, std::uint32_t length,
                       std::uint8_t* page, NvmeFailure* failure) {
  // Must come first: it lets the descriptor be copied whole and keeps the subtraction of
  // kDescriptorHeader below from wrapping.
  if (returned < sizeof(STORAGE_PROTOCOL_DATA_DESCRIPTOR)) {
    *failure = {NvmeFailureKind::kShortData, 0};
    return false;
  }
  STORAGE_PROTOCOL_DATA_DESCRIPTOR descriptor;
  std::memcpy(&descriptor, reply, sizeof descriptor);
  if (descriptor.Version != sizeof descriptor || descriptor.Size != sizeof descriptor) {
    *failure = {NvmeFailureKind::kNotDelivered, ERROR_INVALID_DATA};
    return false;
  }
  const STORAGE_PROTOCOL_SPECIFIC_DATA& data = descriptor.ProtocolSpecificData;
  // The data lies at ProtocolDataOffset from the start of the
  // protocol-specific data, within the bytes returned.
  const std::uint64_t available = returned - kDescriptorHeader;
  // An offset past the available bytes must be refused here, since the unsigned subtraction that
  // follows would wrap to a huge count.
  if (data.ProtocolDataOffset < sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA) ||
      data.ProtocolDataOffset > available) {
    *failure = {NvmeFailureKind::kNotDelivered, ERROR_INVALID_DATA};
    return false;
  }
  // Takes the smaller of what the descriptor claims and what came back. With 348 bytes returned,
  // 340 follow the 8-byte header, and an offset of 40 leaves 300: too few for a 512-byte page, so
  // the failure carries 300.
  const std::uint64_t carried =
      std::min<std::uint64_t>(data.ProtocolDataLength, available - data.ProtocolDataOffset);
  if (carried < length) {
    *failure = {NvmeFailureKind::kShortData, static_cast<std::uint32_t>(carried)};
    return false;
  }
  std::memcpy(page, reply + kDescriptorHeader + data.ProtocolDataOffset, length);
  return true;
}

bool WindowsNvmePlatform::Query(std::uint32_t controller, bool adapter, DWORD data_type,
                                DWORD request_value, std::uint8_t* page, std::uint32_t length,
                                NvmeFailure* failure) {
  if (controller >= kNvmePhysicalDrives) {
    *failure = {NvmeFailureKind::kNoController, 0};
    return false;
  }
  DWORD error = 0;
  HANDLE handle = OpenForQuery(io_, controller, &error);
  if (handle == INVALID_HANDLE_VALUE) {
    *failure = {error == ERROR_FILE_NOT_FOUND ? NvmeFailureKind::kNoController
                                              : NvmeFailureKind::kOpenFailed,
                error};
    return false;
  }
  // A drive on another bus gives the same failure as a number out of range: no controller, error
  // 0.
  if (!IsNvmeDrive(io_, handle)) {
    io_.close_handle(handle);
    *failure = {NvmeFailureKind::kNoController, 0};
    return false;
  }
  // One buffer for the query and the reply, as Windows documents the call:
  // the query header, the protocol-specific data, then room for the page.
  const DWORD size = kQueryHeader + sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA) + length;
  std::vector<std::uint8_t> buffer(size, 0);
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId =
      adapter ? StorageAdapterProtocolSpecificProperty : StorageDeviceProtocolSpecificProperty;
  query.QueryType = PropertyStandardQuery;
  std::memcpy(buffer.data(), &query, kQueryHeader);
  STORAGE_PROTOCOL_SPECIFIC_DATA data{};
  data.ProtocolType = ProtocolTypeNvme;
  data.DataType = data_type;
  data.ProtocolDataRequestValue = request_value;
  data.ProtocolDataRequestSubValue = 0;
  // Counted from the start of this structure, not of the buffer, so the page is to follow the
  // structure directly.
  data.ProtocolDataOffset = sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA);
  data.ProtocolDataLength = length;
  std::memcpy(buffer.data() + kQueryHeader, &data, sizeof data);
  DWORD returned = 0;
  const BOOL ok = io_.device_io_control(handle, IOCTL_STORAGE_QUERY_PROPERTY, buffer.data(), size,
                                        buffer.data(), size, &returned);
  // Taken before the handle is closed, because closing may replace the thread's last error.
  const DWORD query_error = ok ? 0 : GetLastError();
  io_.close_handle(handle);
  if (!ok) {
    *failure = {NvmeFailureKind::kNotDelivered, query_error};
    return false;
  }
  // ReadProtocolReply trusts this count as the bound of its reads, so it must not exceed the
  // buffer.
  if (returned > size) returned = size;
  return ReadProtocolReply(buffer.data(), returned, length, page, failure);
}

std::vector<NvmeController> WindowsNvmePlatform::ListNvmeControllers() {
  std::vector<NvmeController> list;
  for (std::uint32_t n = 0; n < kNvmePhysicalDrives; ++n) {
    const std::string path = DrivePath(n);
    HANDLE handle = io_.create_file(path.c_str(), GENERIC_READ);
    // Any failure leads to the second try here, unlike in OpenForQuery. The length query needs
    // read access, so a drive opened without rights is listed with length 0.
    if (handle == INVALID_HANDLE_VALUE) handle = io_.create_file(path.c_str(), 0);
    // Drive numbers can have gaps, so a missing one does not end the search.
    if (handle == INVALID_HANDLE_VALUE) continue;
    if (IsNvmeDrive(io_, handle)) {
      NvmeController controller;
      controller.number = n;
      controller.node = path;
      controller.namespaces.push_back({0, DriveLength(io_, handle)});
      list.push_back(std::move(controller));
    }
    io_.close_handle(handle);
  }
  return list;
}

bool WindowsNvmePlatform::ReadNvmeIdentifyController(std::uint32_t controller,
                                                     NvmeIdentifyPage* page, NvmeFailure* failure) {
  // Read into a local page, so the caller's page stays unchanged on failure.
  NvmeIdentifyPage read;
  if (!Query(controller, true, NVMeDataTypeIdentify, kCnsController, read.data(),
             static_cast<std::uint32_t>(read.size()), failure)) {
    return false;
  }
  *page = read;
  return true;
}

bool WindowsNvmePlatform::ReadNvmeHealthLog(std::uint32_t controller, NvmeHealthPage* page,
                                            NvmeFailure* failure) {
  NvmeHealthPage read;
  if (!Query(controller, false, NVMeDataTypeLogPage, kLogHealth, read.data(),
             static_cast<std::uint32_t>(read.size()), failure)) {
    return false;
  }
  *page = read;
  return true;
}

}  // namespace orvane::platform::windows_backend
