// The Windows backend's NVMe service over a fake DeviceIoControl: which
// physical drives are NVMe, the protocol-specific queries as Windows
// receives them, and each malformed reply failing with the page untouched.
#include <windows.h>
// After windows.h, whose types it uses.
#include <winioctl.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "platform/windows/nvme.h"

namespace orvane::wintest {
namespace {

namespace win = platform::windows_backend;
using platform::NvmeFailure;
using platform::NvmeFailureKind;

// How drive N of the fake machine answers.
struct FakeDrive {
  bool present = false;
  bool admin_only = false;  // opening for reading and writing is refused
  // Reported in the device descriptor; this is what sets an NVMe drive apart from a SATA one.
  DWORD bus = BusTypeNvme;
  std::uint64_t length = 0;
  // The reply to a protocol-specific query: how to spoil it.
  enum Spoil { kNone, kShort, kVersion, kOffset, kDataLength, kFail } spoil = kNone;
};
// Indexed by physical drive number and shared by all the checks: CheckListing fills it, and the
// later checks use the same drives.
FakeDrive drives[win::kNvmePhysicalDrives];
// Runs parallel to protocol_queries: entry i of both comes from the same call. Device property
// queries are answered before the recording and do not appear here.
std::vector<STORAGE_PROPERTY_QUERY> queries;
std::vector<STORAGE_PROTOCOL_SPECIFIC_DATA> protocol_queries;
// Successful opens minus closes, so a leaked handle leaves it above 0 and a double close below.
int open_handles = 0;

HANDLE FakeCreateFile(const char* path, DWORD access) {
  const std::string prefix = "\\\\.\\PhysicalDrive";
  const std::string p = path;
  if (p.compare(0, prefix.size(), prefix) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The drive number is what follows the prefix; std::stoul throws if no digit is there.
  const unsigned n = static_cast<unsigned>(std::stoul(p.substr(prefix.size())));
  if (n >= win::kNvmePhysicalDrives || !drives[n].present) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Only write access is refused, so a caller reaches such a drive by opening it again without
  // GENERIC_WRITE.
  if (drives[n].admin_only && (access & GENERIC_WRITE) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  ++open_handles;
  // The handle carries the drive number for FakeIoControl: drive 2 gives 0x102. The 0x100 keeps
  // drive 0 from looking like a null handle.
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x100 + n));
}

BOOL FakeClose(HANDLE) {
  --open_handles;
  return TRUE;
}

BOOL FakeIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                   DWORD* returned) {
  // Undoes the encoding of FakeCreateFile; a handle from elsewhere would index outside drives.
  const FakeDrive& d = drives[reinterpret_cast<std::intptr_t>(device) - 0x100];
  if (code == IOCTL_DISK_GET_LENGTH_INFO) {
    GET_LENGTH_INFORMATION info{};
    info.Length.QuadPart = static_cast<LONGLONG>(d.length);
    if (out_size < sizeof info) return FALSE;
    std::memcpy(out, &info, sizeof info);
    *returned = sizeof info;
    return TRUE;
  }
  if (code != IOCTL_STORAGE_QUERY_PROPERTY || in_size < sizeof(STORAGE_PROPERTY_QUERY) - 1) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  STORAGE_PROPERTY_QUERY query;
  // Copies just the fields before AdditionalParameters, so the checks may read PropertyId and
  // QueryType of a recorded query but nothing after them.
  std::memcpy(&query, in, offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
  if (query.PropertyId == StorageDeviceProperty) {
    STORAGE_DEVICE_DESCRIPTOR descriptor{};
    descriptor.Version = descriptor.Size = sizeof descriptor;
    descriptor.BusType = static_cast<STORAGE_BUS_TYPE>(d.bus);
    std::memcpy(out, &descriptor, sizeof descriptor);
    *returned = sizeof descriptor;
    return TRUE;
  }
  queries.push_back(query);
  // The protocol-specific data overlays AdditionalParameters, at byte 8 of the input, and not the
  // end of the padded structure. The input must therefore hold 8 + 40 bytes.
  STORAGE_PROTOCOL_SPECIFIC_DATA data;
  std::memcpy(
      &data,
      static_cast<const std::uint8_t*>(in) + offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters),
      sizeof data);
  protocol_queries.push_back(data);
  // The query is already recorded here, so a refused one still counts in both vectors.
  if (d.spoil == FakeDrive::kFail) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The reply as Windows writes it: the descriptor, then the data at
  // ProtocolDataOffset from the protocol-specific data.
  STORAGE_PROTOCOL_DATA_DESCRIPTOR reply{};
  reply.Version = reply.Size = sizeof reply;
  reply.ProtocolSpecificData = data;
  // Spoiling changes the reply header alone. The local data keeps the requested offset and length,
  // so the payload below is still written where a good reply has it, and the caller has to notice
  // the header.
  if (d.spoil == FakeDrive::kVersion) reply.Version = 1;
  if (d.spoil == FakeDrive::kOffset) reply.ProtocolSpecificData.ProtocolDataOffset = out_size;
  if (d.spoil == FakeDrive::kDataLength) reply.ProtocolSpecificData.ProtocolDataLength = 100;
  auto* bytes = static_cast<std::uint8_t*>(out);
  // The offset counts from ProtocolSpecificData, not from the start of the buffer: 8 + 40 = 48 for
  // the offset the checks expect. A 512-byte log page then needs a buffer of 560 bytes.
  const DWORD data_at =
      offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData) + data.ProtocolDataOffset;
  if (data_at + data.ProtocolDataLength > out_size) return FALSE;
  std::memset(bytes + data_at, 0x5A, data.ProtocolDataLength);
  // The first byte names the data type, so a check can tell an identify page from a log page and
  // see that copying began at the data and not at the header.
  bytes[data_at] = static_cast<std::uint8_t>(data.DataType);
  // With data at byte 48 the 48-byte header ends just before it. For a log page the count returned
  // is 560, or 58 when the reply is to be short.
  std::memcpy(bytes, &reply, sizeof reply);
  *returned = d.spoil == FakeDrive::kShort ? data_at + 10 : data_at + data.ProtocolDataLength;
  return TRUE;
}

const win::NvmeIo kFakeIo{FakeCreateFile, FakeIoControl, FakeClose};

// Must run first, since it sets up the drives: 0 is SATA and must be left out, 1 refuses write
// access yet must be listed with its length, and 2 is plain NVMe.
void CheckListing() {
  drives[0] = {true, false, BusTypeSata, 0};
  drives[1] = {true, true, BusTypeNvme, 512110190592ULL};
  drives[2] = {true, false, BusTypeNvme, 1024};
  win::WindowsNvmePlatform platform(kFakeIo);
  const auto list = platform.ListNvmeControllers();
  Check(list.size() == 2, "NVMe drives listed: %u, not 2", static_cast<unsigned>(list.size()));
  if (list.size() == 2) {
    Check(list[0].number == 1 && list[0].node == "\\\\.\\PhysicalDrive1", "first: drive 1");
    Check(list[0].namespaces.size() == 1 && list[0].namespaces[0].size_bytes == 512110190592ULL,
          "drive 1's length");
    Check(list[1].number == 2, "second: drive 2");
  }
  Check(open_handles == 0, "every handle closed (%d open)", open_handles);
}

void CheckQueries() {
  win::WindowsNvmePlatform platform(kFakeIo);
  // Both vectors are global, so whatever earlier checks recorded is dropped before the counts and
  // indexes below.
  queries.clear();
  protocol_queries.clear();
  platform::NvmeIdentifyPage identify;
  platform::NvmeHealthPage health;
  NvmeFailure failure;
  Check(platform.ReadNvmeIdentifyController(1, &identify, &failure),
        "Identify Controller of drive 1 (opened without write access)");
  Check(platform.ReadNvmeHealthLog(1, &health, &failure), "health log of drive 1");
  // The first byte holds the data type and the last one the filler, so together they show that the
  // page was copied from its start to its end.
  Check(identify[0] == NVMeDataTypeIdentify && identify[4095] == 0x5A, "the identify data");
  Check(health[0] == NVMeDataTypeLogPage && health[511] == 0x5A, "the log data");
  // The indexes below rely on exactly two queries, in call order: identify, then log.
  if (protocol_queries.size() == 2) {
    Check(queries[0].PropertyId == StorageAdapterProtocolSpecificProperty, "identify: adapter");
    Check(queries[1].PropertyId == StorageDeviceProtocolSpecificProperty, "log: device");
    for (const auto& q : protocol_queries) {
      Check(q.ProtocolType == ProtocolTypeNvme, "ProtocolTypeNvme");
      // The data must start right after the 40-byte protocol-specific structure, from whose start
      // the offset is counted.
      Check(q.ProtocolDataOffset == sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA), "data offset");
    }
    Check(protocol_queries[0].DataType == NVMeDataTypeIdentify &&
              protocol_queries[0].ProtocolDataRequestValue == 1 &&
              protocol_queries[0].ProtocolDataLength == 4096,
          "Identify, CNS 01h, 4,096 bytes");
    Check(protocol_queries[1].DataType == NVMeDataTypeLogPage &&
              protocol_queries[1].ProtocolDataRequestValue == 2 &&
              protocol_queries[1].ProtocolDataLength == 512,
          "log page 02h, 512 bytes");
  } else {
    Check(false, "%u protocol queries, not 2", static_cast<unsigned>(protocol_queries.size()));
  }
  // Drive 0 opens but has another bus type, and drive 5 cannot be opened at all; both must end in
  // the same failure kind.
  Check(!platform.ReadNvmeHealthLog(0, &health, &failure) &&
            failure.kind == NvmeFailureKind::kNoController,
        "a SATA drive is no NVMe controller");
  Check(!platform.ReadNvmeHealthLog(5, &health, &failure) &&
            failure.kind == NvmeFailureKind::kNoController,
        "no drive 5");
  Check(open_handles == 0, "every handle closed (%d open)", open_handles);
}

void CheckMalformedReplies() {
  // Too little data, by the returned count (58 of 560) or by the stated length (100 of 512), is
  // kShortData. A refused query or a header that cannot be used is kNotDelivered.
  const struct {
    FakeDrive::Spoil spoil;
    NvmeFailureKind kind;
    const char* what;
  } cases[] = {
      {FakeDrive::kShort, NvmeFailureKind::kShortData, "fewer bytes returned than the page"},
      {FakeDrive::kVersion, NvmeFailureKind::kNotDelivered, "a descriptor of another version"},
      {FakeDrive::kOffset, NvmeFailureKind::kNotDelivered, "data offset past the reply"},
      {FakeDrive::kDataLength, NvmeFailureKind::kShortData, "data length under the page"},
      {FakeDrive::kFail, NvmeFailureKind::kNotDelivered, "the query refused"},
  };
  win::WindowsNvmePlatform platform(kFakeIo);
  for (const auto& c : cases) {
    drives[2].spoil = c.spoil;
    platform::NvmeHealthPage health;
    // 0xA5 differs from the fake's 0x5A filler and from the data type in the first byte, so even a
    // partial copy into the page would show.
    health.fill(0xA5);
    NvmeFailure failure;
    const bool read = platform.ReadNvmeHealthLog(2, &health, &failure);
    bool untouched = true;
    for (std::uint8_t b : health) untouched = untouched && b == 0xA5;
    Check(!read && failure.kind == c.kind && untouched, "%s: fails (kind %d), page untouched",
          c.what, static_cast<int>(failure.kind));
  }
  // The drives are shared, so drive 2 is left answering properly again.
  drives[2].spoil = FakeDrive::kNone;
  Check(open_handles == 0, "every handle closed (%d open)", open_handles);
}

}  // namespace
}  // namespace orvane::wintest

// The order matters: CheckListing sets up the drives that the other two read.
int main() {
  orvane::wintest::CheckListing();
  orvane::wintest::CheckQueries();
  orvane::wintest::CheckMalformedReplies();
  return orvane::wintest::Finish("nvme_backend_test");
}
