// A Windows host of Orvane.dll, as an application uses it: LoadLibrary, then
// GetProcAddress. Run under Wine, where "\\.\PhysicalDrive0" opens but
// IOCTL_ATA_PASS_THROUGH fails with error 50 and "\\.\PhysicalDrive1" does not
// open, so drive 0 takes the transport's request-failure path and drive 1
// its open-failure path.
//
// Every export of the generated table is resolved by name and by ordinal; the
// two must give one address, and the second name of a pair the address of its
// first. The exports are then called through their ordinals, with the
// header's own types; an export that the table lists and no call below
// exercises fails the run, so that each new export is called here. Loading
// and unloading alone, in an empty working directory, must leave it empty.
#include <windows.h>
// After windows.h, whose types it uses.
#include <ntddscsi.h>
#include <winioctl.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "checks.h"
#include "orvane/orvane.h"
#include "orvane_export_table.h"
#include "smart/health_cases.h"
#include "vdrive/page_builder.h"

namespace orvane::wintest {
namespace {

// Set by main once CheckLoadLeavesNothing has finished with its own handle. ProcByName and
// ProcByOrdinal read it, so no lookup may run before main has loaded the DLL.
HMODULE dll = nullptr;
// ByOrdinal enters a name here when it resolves the export, and CheckEveryExportCalled compares
// the set with the table at the end. An address fetched through ProcByName or ProcByOrdinal
// directly is not counted.
std::set<std::string> called;

// Exact, case-sensitive search of the table. Null means the name is not listed, which ByOrdinal
// turns into a failed run.
const ExportEntry* FindExport(const char* name) {
  for (const ExportEntry& e : kExports) {
    if (std::strcmp(e.name, name) == 0) return &e;
  }
  return nullptr;
}

// The address is returned as void* so that results for different names and ordinals can be
// compared with ==.
void* ProcByName(const char* name) { return reinterpret_cast<void*>(GetProcAddress(dll, name)); }
void* ProcByOrdinal(int ordinal) {
  // GetProcAddress takes an ordinal in the low word of the name pointer with the rest zero.
  // MAKEINTRESOURCEA builds that form.
  return reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal)));
}

// The export `name` by its ordinal in the table, typed as the header declares
// it; never null (a missing export fails the run before any call).
template <class F>
F ByOrdinal(const char* name) {
  const ExportEntry* entry = FindExport(name);
  // The null test has to come first, since the second half reads the entry's ordinal.
  if (entry == nullptr || ProcByOrdinal(entry->ordinal) == nullptr) {
    std::printf("FAIL %s is not in the export table or does not resolve\n", name);
    std::fflush(stdout);
    // There is no function to hand back for the caller to call, so the process ends here with
    // status 1 instead of counting one more failed check.
    std::exit(1);
  }
  // Recorded under the name asked for, not its alias target: each name of a pair needs a lookup of
  // its own.
  called.insert(name);
  return reinterpret_cast<F>(ProcByOrdinal(entry->ordinal));
}
// decltype takes the pointer type, calling convention included, from the header's declaration
// without evaluating the name, so the host needs no import library. The same token, as a string,
// is the key into the table.
#define ORVANE_BY_ORDINAL(name) ByOrdinal<decltype(&::name)>(#name)

void CheckExportTable() {
  // Collects the largest ordinal of the table, which sets how far the scan for unlisted ordinals
  // goes.
  int highest = 0;
  for (const ExportEntry& e : kExports) {
    void* by_name = ProcByName(e.name);
    void* by_ordinal = ProcByOrdinal(e.ordinal);
    Check(by_name != nullptr, "%s does not resolve by name", e.name);
    Check(by_ordinal != nullptr, "%s does not resolve by ordinal %d", e.name, e.ordinal);
    Check(by_name == by_ordinal, "%s: name and ordinal %d give two addresses", e.name, e.ordinal);
    // A non-null target marks the second name of a pair. The extra null test matters because two
    // names that both fail to resolve would otherwise compare equal.
    if (e.target != nullptr) {
      Check(by_name != nullptr && by_name == ProcByName(e.target), "%s is not an alias of %s",
            e.name, e.target);
    }
    if (e.ordinal > highest) highest = e.ordinal;
  }
  // No ordinal outside the table resolves, and the module entry and the
  // decorated forms of a name are not exported.
  for (int ordinal = 1; ordinal <= highest + 8; ++ordinal) {
    // The scan covers gaps between listed ordinals as well as the eight after the highest: with a
    // highest of 40 it would try 1 to 48.
    bool listed = false;
    for (const ExportEntry& e : kExports) listed = listed || e.ordinal == ordinal;
    if (!listed) Check(ProcByOrdinal(ordinal) == nullptr, "ordinal %d resolves", ordinal);
  }
  // On 32-bit Windows a cdecl name gets a leading underscore and a stdcall name also gets @ and
  // the bytes of its arguments: @8 for two 4-byte arguments, @12 for DllMain's three.
  for (const char* name : {"DllMain", "_TESTSMARTDLL", "TESTSMARTDLL@8", "_DllMain@12"}) {
    Check(ProcByName(name) == nullptr, "%s is exported", name);
  }
  std::printf("export table: %d names, each one address by name and by ordinal\n",
              static_cast<int>(sizeof kExports / sizeof kExports[0]));
}

// What the machine offers: the raw Windows calls, without the library.
void CheckEnvironment() {
  HANDLE drive0 =
      CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // Stays 0 when drive 0 does not open, and the summary line at the end prints it in either case.
  DWORD error = 0;
  if (Check(drive0 != INVALID_HANDLE_VALUE, "PhysicalDrive0 does not open (error %lu)",
            GetLastError())) {
    // One buffer serves as input and output: the ATA_PASS_THROUGH_EX header, 40 bytes in a 32-bit
    // build, followed by the 512-byte sector.
    std::uint8_t block[40 + 512] = {};
    ATA_PASS_THROUGH_EX* header = reinterpret_cast<ATA_PASS_THROUGH_EX*>(block);
    header->Length = sizeof *header;
    header->AtaFlags = ATA_FLAGS_DATA_IN;
    header->DataTransferLength = 512;
    header->TimeOutValue = 30;
    // Offset of the data from the start of the block. It has to agree with the layout above, where
    // the sector follows the header directly.
    header->DataBufferOffset = sizeof *header;
    // Element 6 of the task file is the command register.
    header->CurrentTaskFile[6] = 0xEC;  // IDENTIFY DEVICE
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(drive0, IOCTL_ATA_PASS_THROUGH, block, sizeof block, block,
                              sizeof block, &returned, nullptr);
    // Read straight after the request, because later calls such as CloseHandle may change the
    // thread's last error.
    error = ok ? 0 : GetLastError();
    Check(!ok && error == ERROR_NOT_SUPPORTED,
          "IOCTL_ATA_PASS_THROUGH on PhysicalDrive0: expected error 50, got %s %lu",
          ok ? "success" : "error", error);
    CloseHandle(drive0);
  }
  HANDLE drive1 =
      CreateFileA("\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  Check(drive1 == INVALID_HANDLE_VALUE, "PhysicalDrive1 opens");
  // Reached with a valid handle only when the check above has failed; the handle is still
  // released.
  if (drive1 != INVALID_HANDLE_VALUE) CloseHandle(drive1);
  std::printf(
      "environment: PhysicalDrive0 opens, its IOCTL_ATA_PASS_THROUGH fails with error "
      "%lu; PhysicalDrive1 does not open\n",
      error);
}

void CheckSmokeTest() {
  auto smoke = ORVANE_BY_ORDINAL(TESTSMARTDLL);
  // A start value that differs from the expected 2, so a call that stores nothing is noticed.
  int32_t value = -1;
  std::uint8_t bytes[8];
  // The 0xFF filler shows how far the export writes: five bytes change and the last three must
  // keep it.
  std::memset(bytes, 0xFF, sizeof bytes);
  // Empties the output buffer before the first call into an export, so that the lines printed so
  // far survive if that call crashes.
  std::fflush(stdout);
  smoke(&value, bytes);
  const std::uint8_t expected[8] = {1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF};
  Check(value == 2, "TESTSMARTDLL stored %d, not 2", static_cast<int>(value));
  Check(std::memcmp(bytes, expected, sizeof bytes) == 0,
        "TESTSMARTDLL bytes %02X %02X %02X %02X %02X %02X, not 01 02 03 04 05 FF", bytes[0],
        bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
  std::printf("TESTSMARTDLL: %d, %02X %02X %02X %02X %02X\n", static_cast<int>(value), bytes[0],
              bytes[1], bytes[2], bytes[3], bytes[4]);
}

constexpr int kDrives[] = {0, 1};  // request fails, open fails

void CheckRawPages() {
  const struct {
    const char* name;
    // Both exports must convert to this one pointer type, so a changed signature in the header
    // stops the build here.
    OrvaneBool (*read)(OrvaneDriveIndex, uint8_t*);
  } readers[] = {
      {"GetDeviceIDTable", ORVANE_BY_ORDINAL(GetDeviceIDTable)},
      {"GetDeviceSMART", ORVANE_BY_ORDINAL(GetDeviceSMART)},
  };
  for (int drive : kDrives) {
    for (const auto& [name, read] : readers) {
      std::uint8_t page[512];
      // Neither zeros nor plausible page data, so a reader that clears the page before failing is
      // caught as well as one that fills part of it.
      std::memset(page, 0xA5, sizeof page);
      const OrvaneBool result = read(drive, page);
      bool untouched = true;
      for (std::uint8_t b : page) untouched = untouched && b == 0xA5;
      Check(result == 0, "%s(%d) returned %d", name, drive, result);
      Check(untouched, "%s(%d) wrote into the page", name, drive);
      std::printf("%s(%d): %d, page untouched: %s\n", name, drive, result,
                  untouched ? "yes" : "no");
    }
  }
}

// A text result: the same library-owned buffer at every call, holding
// `expected` and zeros up to the buffer's size.
void CheckText(const char* name, const char* (*text_of)(OrvaneDriveIndex), std::size_t size,
               const char* expected) {
  for (int drive : kDrives) {
    // Two calls for the same drive, with both pointers kept, show whether the buffer is reused.
    // The text is examined only after the second call.
    const char* first = text_of(drive);
    const char* second = text_of(drive);
    // A null result skips the rest for this drive, since strcmp and the loop below would read
    // through the pointer.
    if (!Check(first != nullptr, "%s(%d) returned null", name, drive)) continue;
    Check(first == second, "%s(%d): two calls, two buffers", name, drive);
    Check(std::strcmp(first, expected) == 0, "%s(%d) is \"%s\", not \"%s\"", name, drive, first,
          expected);
    bool cleared = true;
    // Starts at the terminator, not after it. For "0.00 MB" and size 64 it tests bytes 7 to 63;
    // for an empty text it tests the whole buffer. The size must not exceed the buffer the library
    // owns, or the loop reads past its end.
    for (std::size_t i = std::strlen(expected); i < size; ++i) cleared = cleared && first[i] == 0;
    Check(cleared, "%s(%d): the buffer is not zero after the text", name, drive);
    std::printf("%s(%d): \"%s\"\n", name, drive, first);
  }
}

void CheckIdentity() {
  auto total = ORVANE_BY_ORDINAL(GetTotalDevice);
  int32_t list[10];
  // No drive index is negative, so an entry that is written, even with 0, shows up in the
  // comparison below.
  for (int32_t& v : list) v = -7;
  const int32_t found = total(list);
  bool untouched = true;
  for (int32_t v : list) untouched = untouched && v == -7;
  Check(found == 0, "GetTotalDevice found %d drives", static_cast<int>(found));
  Check(untouched, "GetTotalDevice wrote into the list");
  // The list is optional: with null the export must still return its count.
  Check(total(nullptr) == 0, "GetTotalDevice(null) is not 0");
  std::printf("GetTotalDevice: %d\n", static_cast<int>(found));

  // The sizes include the terminating zero: ATA gives the model name 40 characters, the serial
  // number 20 and the firmware revision 8. GetDeviceCapacity is the one text that is not empty on
  // failure.
  CheckText("GetDeviceModelName", ORVANE_BY_ORDINAL(GetDeviceModelName), 41, "");
  CheckText("GetDeviceSerialNumber", ORVANE_BY_ORDINAL(GetDeviceSerialNumber), 21, "");
  CheckText("GetDeviceFirmwareRevision", ORVANE_BY_ORDINAL(GetDeviceFirmwareRevision), 9, "");
  CheckText("GetSMARTVersion", ORVANE_BY_ORDINAL(GetSMARTVersion), 10, "");
  CheckText("GetDeviceCapacity", ORVANE_BY_ORDINAL(GetDeviceCapacity), 64, "0.00 MB");
}

void CheckCounters() {
  const struct {
    const char* name;
    uint64_t (*read)(OrvaneDriveIndex);
  } counters[] = {
      {"GetDeviceCapacity_Byte", ORVANE_BY_ORDINAL(GetDeviceCapacity_Byte)},
      {"GetAverageEraseCount", ORVANE_BY_ORDINAL(GetAverageEraseCount)},
      {"GetCurrentTemp", ORVANE_BY_ORDINAL(GetCurrentTemp)},
      {"GetSSDProtectMode", ORVANE_BY_ORDINAL(GetSSDProtectMode)},
      {"GetTotalLaterBadBlockCount", ORVANE_BY_ORDINAL(GetTotalLaterBadBlockCount)},
      {"GetUnexpectedPowerLossCount", ORVANE_BY_ORDINAL(GetUnexpectedPowerLossCount)},
  };
  // These two are kept out of the table because their expectations are stated separately:
  // GetPECycle gives 0 like the counters, while GetDeviceStatus reports a failed drive as -1.
  auto pe_cycle = ORVANE_BY_ORDINAL(GetPECycle);
  auto status = ORVANE_BY_ORDINAL(GetDeviceStatus);
  for (int drive : kDrives) {
    for (const auto& c : counters) {
      const uint64_t value = c.read(drive);
      Check(value == 0, "%s(%d) is %llu, not 0", c.name, drive,
            static_cast<unsigned long long>(value));
    }
    Check(pe_cycle(drive) == 0, "GetPECycle(%d) is not 0", drive);
    const int32_t verdict = status(drive);
    Check(verdict == ORVANE_IDENTIFY_FAILED, "GetDeviceStatus(%d) is %d, not -1", drive,
          static_cast<int>(verdict));
    std::printf("drive %d: the six 64-bit counters 0, GetPECycle 0, GetDeviceStatus %d\n", drive,
                static_cast<int>(verdict));
  }
}

void CheckHealthVerdicts() {
  // This export works on a page passed by the caller, so the shared verdict cases can run through
  // the DLL although no drive answers.
  auto calculate = ORVANE_BY_ORDINAL(HealthStatusCalculate);
  int cases = 0;
  for (const health_cases::Case& c : health_cases::kCases) {
    // auto makes the page a local object of its own, so page.data() stays valid during the call,
    // after the temporary builder is gone.
    auto page = vdrive::SmartPageBuilder()
                    .BadBlockLimit(c.in.limit)
                    .BaseCount(c.in.base)
                    .CurrentCount(c.in.current)
                    .page();
    const int32_t verdict = calculate(page.data(), c.in.firmware, c.in.version, c.in.bad,
                                      c.in.erase, c.in.protect, c.in.rating);
    Check(verdict == c.verdict, "HealthStatusCalculate, %s: %d, not %d", c.name,
          static_cast<int>(verdict), static_cast<int>(c.verdict));
    ++cases;
  }
  // With page and both strings null, 5 bad blocks alone do not change the verdict from 0.
  Check(calculate(nullptr, nullptr, nullptr, 5, 0, 0, 3000) == 0,
        "HealthStatusCalculate of null arguments is not 0");
  // The protect mode decides on its own here: page and version are null and the bad block and
  // erase counts are 0, yet the verdict is 2.
  Check(calculate(nullptr, "SFD", nullptr, 0, 0, 7, 3000) == 2,
        "HealthStatusCalculate with protect mode 7 is not 2");
  std::printf("HealthStatusCalculate: %d verdict cases\n", cases);
}

// What the machine's volumes give without the library: the disk number of
// each letter's first extent (-1 when the volume does not open, the query
// fails or it returns no extent) and its cluster figures.
struct RawVolume {
  // Wider than the DWORD disk number, so -1 cannot clash with a real disk.
  long long disk = -1;
  bool has_space = false;
  // Meaningful only when has_space is true; otherwise both remain 0.
  unsigned long long total = 0, free = 0;
};

RawVolume RawVolumeOf(char letter) {
  RawVolume v;
  char path[16];
  // Without a trailing backslash the path names the volume itself, which the extent query needs.
  // With one it would name the root directory.
  std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
  HANDLE volume =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (volume != INVALID_HANDLE_VALUE) {
    // Has room for one extent. For a volume spread over several, Windows fails the query with
    // ERROR_MORE_DATA, and the disk stays -1.
    VOLUME_DISK_EXTENTS extents{};
    DWORD returned = 0;
    // Wine answers with no extent at all (NumberOfDiskExtents 0): then the
    // volume lies on no disk.
    if (DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents,
                        sizeof extents, &returned, nullptr) &&
        extents.NumberOfDiskExtents >= 1) {
      v.disk = extents.Extents[0].DiskNumber;
    }
    CloseHandle(volume);
  }
  char root[8];
  // GetDiskFreeSpaceA wants the root directory, so here the backslash is required.
  std::snprintf(root, sizeof root, "%c:\\", letter);
  DWORD spc = 0, bps = 0, free_clusters = 0, total_clusters = 0;
  if (GetDiskFreeSpaceA(root, &spc, &bps, &free_clusters, &total_clusters)) {
    v.has_space = true;
    // The leading 1ull makes the whole product 64-bit. With 8 sectors of 512 bytes and 2,000,000
    // clusters it is 8,192,000,000, which would overflow a DWORD.
    v.total = 1ull * spc * bps * total_clusters;
    v.free = 1ull * spc * bps * free_clusters;
  }
  return v;
}

void CheckVolumes() {
  auto letters_of = ORVANE_BY_ORDINAL(GetDevicePartitionLetter);
  auto space_of = ORVANE_BY_ORDINAL(GetFreeUseSpace);
  auto total_of = ORVANE_BY_ORDINAL(GetTotalFreeUseSpace);
  auto used_of = ORVANE_BY_ORDINAL(GetDeviceUsedCapacity);
  auto percent_of = ORVANE_BY_ORDINAL(GetDeviceUsedPercentage);

  RawVolume raw[26];
  // Taken before the library is asked, with 'A' at index 0 and 'Z' at index 25. Letters without a
  // volume keep disk -1 and so match no drive below.
  for (char letter = 'A'; letter <= 'Z'; ++letter) raw[letter - 'A'] = RawVolumeOf(letter);
  const RawVolume& c = raw['C' - 'A'];
  std::printf("Wine's C: extent query %s, GetDiskFreeSpaceA %s, total %llu, free %llu\n",
              c.disk >= 0 ? "succeeds" : "fails", c.has_space ? "succeeds" : "fails", c.total,
              c.free);

  // The figures of a letter are the platform's; free space may move between
  // two calls on a busy machine, the total does not.
  uint64_t total = 7, free = 7;
  // Both outputs start at 7, which tells a value that was written from one left alone.
  space_of('C', &total, &free);
  if (c.has_space) {
    Check(total == c.total, "GetFreeUseSpace('C') total %llu, not %llu",
          static_cast<unsigned long long>(total), c.total);
    Check(free != 7, "GetFreeUseSpace('C') left the free space alone");
  } else {
    Check(total == 7 && free == 7, "GetFreeUseSpace('C') wrote its outputs on failure");
  }
  std::printf("GetFreeUseSpace('C'): total %llu, free %llu\n",
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(free));
  total = free = 7;
  // Not a drive letter, so the call must fail and leave both outputs as they were.
  space_of('!', &total, &free);
  Check(total == 7 && free == 7, "GetFreeUseSpace('!') wrote its outputs");

  for (int drive : kDrives) {
    std::string expected;
    // Builds what the export should return: letters in alphabetical order, starting at B, and ten
    // at most. A volume on A is therefore not expected in the answer.
    for (char letter = 'B'; letter <= 'Z' && expected.size() < 10; ++letter) {
      if (raw[letter - 'A'].disk == drive) expected += letter;
    }
    char letters[12];
    // The array is two bytes longer than the ten the export fills, and the 0x7E filler marks the
    // spare ones. For letters "CD", bytes 0 and 1 hold them, 2 to 9 are zero and byte 10 is still
    // 0x7E.
    std::memset(letters, 0x7E, sizeof letters);
    int32_t count = -1;
    letters_of(drive, letters, &count);
    Check(count == static_cast<int32_t>(expected.size()) &&
              std::memcmp(letters, expected.c_str(), expected.size()) == 0,
          "GetDevicePartitionLetter(%d): %d letters, not \"%s\"", drive, static_cast<int>(count),
          expected.c_str());
    bool zeros = true;
    for (std::size_t i = expected.size(); i < 10; ++i) zeros = zeros && letters[i] == 0;
    Check(zeros && letters[10] == 0x7E, "GetDevicePartitionLetter(%d): not 10 bytes", drive);
    uint64_t sum_total = 7, sum_free = 7;
    total_of(drive, &sum_total, &sum_free);
    const uint64_t used = used_of(drive);
    const int32_t percent = percent_of(drive);
    // Exact sums are expected only when no letter lies on the drive. With letters, the free space
    // could change between the raw query and this one.
    if (expected.empty()) {
      Check(sum_total == 0 && sum_free == 0 && used == 0,
            "drive %d: no letters, but totals %llu, %llu, used %llu", drive,
            static_cast<unsigned long long>(sum_total), static_cast<unsigned long long>(sum_free),
            static_cast<unsigned long long>(used));
    }
    // No drive answers IDENTIFY DEVICE here: the capacity cannot be read.
    Check(percent == INT32_MIN, "GetDeviceUsedPercentage(%d) is %d", drive,
          static_cast<int>(percent));
    std::printf("drive %d: letters \"%s\", totals %llu, %llu, used %llu, percentage %d\n", drive,
                expected.c_str(), static_cast<unsigned long long>(sum_total),
                static_cast<unsigned long long>(sum_free), static_cast<unsigned long long>(used),
                static_cast<int>(percent));
  }
}

void CheckOpal() {
  auto opal = ORVANE_BY_ORDINAL(IsDeviceSupportOPAL);
  for (int drive : kDrives) {
    const OrvaneBool result = opal(drive);
    Check(result == 0, "IsDeviceSupportOPAL(%d) is %d", drive, result);
    std::printf("IsDeviceSupportOPAL(%d): %d\n", drive, result);
  }
}

// The lifetime and history exports, in a working directory of their own:
// the drive queries fail before the state file is touched; the persistent
// estimate of a new section is the first-run estimate, also when asked again.
void CheckHistory() {
  char temp[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof temp, temp);
  // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small, so both
  // ends are tested.
  if (!Check(length > 0 && length < sizeof temp, "no temporary directory")) return;
  // The temporary path already ends in a backslash. The process id keeps hosts running at the same
  // time in separate directories.
  const std::string dir =
      std::string(temp) + "orvane-history-" + std::to_string(GetCurrentProcessId());
  char before[MAX_PATH];
  GetCurrentDirectoryA(sizeof before, before);
  // Creation also fails if the directory already exists, so a run that goes on starts with an
  // empty one. The return comes before the working directory is changed.
  if (!Check(CreateDirectoryA(dir.c_str(), nullptr) != 0, "cannot create %s", dir.c_str())) return;
  SetCurrentDirectoryA(dir.c_str());

  auto stateless = ORVANE_BY_ORDINAL(GetEstimatedLifetime);
  auto by_workload = ORVANE_BY_ORDINAL(GetEstimatedLifetimeByWorkload);
  const struct {
    const char* name;
    uint64_t (*read)(OrvaneDriveIndex);
  } power_losses[] = {
      {"GetUnexpectedDiffPowerLossCountByDay",
       ORVANE_BY_ORDINAL(GetUnexpectedDiffPowerLossCountByDay)},
      {"GetUnexpectedDiffPowerLossCountByHour",
       ORVANE_BY_ORDINAL(GetUnexpectedDiffPowerLossCountByHour)},
      {"GetUnexpectedDiffPowerLossCountByWeek",
       ORVANE_BY_ORDINAL(GetUnexpectedDiffPowerLossCountByWeek)},
  };
  for (int drive : kDrives) {
    Check(stateless(drive) == ORVANE_IDENTIFY_FAILED, "GetEstimatedLifetime(%d) is not -1", drive);
    Check(by_workload(drive) == ORVANE_IDENTIFY_FAILED,
          "GetEstimatedLifetimeByWorkload(%d) is not -1", drive);
    for (const auto& p : power_losses) {
      // Failure is all bits set here, unlike GetUnexpectedPowerLossCount in CheckCounters, which
      // gives 0 for the same drives.
      Check(p.read(drive) == ~uint64_t{0}, "%s(%d) is not all bits set", p.name, drive);
    }
  }
  // Must run before the persistent calls below, which may create the file. Asking for its
  // attributes serves as a test of existence.
  Check(GetFileAttributesA("Workload.ini") == INVALID_FILE_ATTRIBUTES,
        "a failed drive query created Workload.ini");

  auto calculate = ORVANE_BY_ORDINAL(LifeTimeCalculate);
  // The third argument of the calls below is the index into this array. Record 1 is the target and
  // record 0 shows whether a neighbour is touched.
  OrvaneLifetimeEstimate records[2] = {{-1, -1, 9}, {-1, -1, 9}};
  calculate(records, "WINE1", 1, 1500, 3000, 10, 0);
  // The stateless form leaves overlifetime alone, so the 9 from the initializer must survive; the
  // persistent form below sets it to 0.
  Check(records[1].lifetime == 540 && records[1].percentage == 50 && records[1].overlifetime == 9,
        "LifeTimeCalculate, stateless: %d %d %d, not 540 50 9",
        static_cast<int>(records[1].lifetime), static_cast<int>(records[1].percentage),
        static_cast<int>(records[1].overlifetime));
  Check(records[0].lifetime == -1, "LifeTimeCalculate wrote into another record");
  // The second pass meets the state that the first one left in the working directory, and must
  // give the same figures.
  for (int call = 1; call <= 2; ++call) {
    calculate(records, "WINE1", 1, 1500, 3000, 10, 1);
    Check(records[1].lifetime == 545 && records[1].percentage == 50 && records[1].overlifetime == 0,
          "LifeTimeCalculate, persistent call %d: %d %d %d, not 545 50 0", call,
          static_cast<int>(records[1].lifetime), static_cast<int>(records[1].percentage),
          static_cast<int>(records[1].overlifetime));
  }
  calculate(nullptr, "WINE1", 0, 1500, 3000, 10, 1);  // no records: nothing happens
  std::printf("history: drive queries fail first; LifeTimeCalculate 540 50 9, then 545 50 0\n");

  // The state file has to go before the directory can be removed. Its name is relative, so this
  // must precede the return to the old working directory.
  DeleteFileA("Workload.ini");
  // Windows does not remove a directory that is a process's current one, so the host leaves it
  // first.
  SetCurrentDirectoryA(before);
  Check(RemoveDirectoryA(dir.c_str()) != 0, "the history calls left a file in %s", dir.c_str());
}

// The workload log: no drive answers here, so every read fails. The
// records keep what the host put in them, up to their last byte and beyond
// (the sizes and offsets of the header are static_asserted in this 32-bit
// build as in the DLL's), the queries give 0.0 and the arrays zeros, the
// two names of an array function one buffer.
void CheckWorkloadLog() {
  // 232 is the 8 bytes before pairA plus 28 doubles. A change of packing or field order that moves
  // these figures stops the build instead of giving host and DLL different layouts.
  static_assert(sizeof(VantrelWorkloadRecord) == 232 && sizeof(VantrelWorkloadRecord2) == 9896);
  static_assert(offsetof(VantrelWorkloadRecord, pairA) == 8 && alignof(double) >= 4);
  auto supported = ORVANE_BY_ORDINAL(IsDeviceSupportVantrel);
  auto raw = ORVANE_BY_ORDINAL(GetDeviceVantrel);
  auto calculate = ORVANE_BY_ORDINAL(CalculateVantrelWorkload);
  auto calculate2 = ORVANE_BY_ORDINAL(CalculateVantrelWorkload2);
  const struct {
    const char* name;
    double (*query)(OrvaneDriveIndex);
  } queries[] = {
      {"GetReadWorkloadByHour", ORVANE_BY_ORDINAL(GetReadWorkloadByHour)},
      {"GetReadWorkloadByDay", ORVANE_BY_ORDINAL(GetReadWorkloadByDay)},
      {"GetReadWorkloadByWeek", ORVANE_BY_ORDINAL(GetReadWorkloadByWeek)},
      {"GetWriteWorkloadByHour", ORVANE_BY_ORDINAL(GetWriteWorkloadByHour)},
      {"GetWriteWorkloadByDay", ORVANE_BY_ORDINAL(GetWriteWorkloadByDay)},
      {"GetWriteWorkloadByWeek", ORVANE_BY_ORDINAL(GetWriteWorkloadByWeek)},
  };
  const struct {
    const char* name;
    const float* (*first)(OrvaneDriveIndex);
    const float* (*second)(OrvaneDriveIndex);
    // How many floats the zero test reads from the shared buffer, so it must not be larger than
    // the array the export returns.
    int floats;
  } arrays[] = {
      {"GetAlignment4KArrayByHour", ORVANE_BY_ORDINAL(GetAlignment4KArrayByHour),
       ORVANE_BY_ORDINAL(GetSeqRandReadWriteArrayByHour), 8},
      {"GetAlignment4KArrayByDay", ORVANE_BY_ORDINAL(GetAlignment4KArrayByDay),
       ORVANE_BY_ORDINAL(GetSeqRandReadWriteArrayByDay), 8},
      {"GetAlignment4KArrayByWeek", ORVANE_BY_ORDINAL(GetAlignment4KArrayByWeek),
       ORVANE_BY_ORDINAL(GetSeqRandReadWriteArrayByWeek), 8},
      {"GetReadLenthArrayByHour", ORVANE_BY_ORDINAL(GetReadLenthArrayByHour),
       ORVANE_BY_ORDINAL(GetWriteLenthArrayByHour), 16},
      {"GetReadLenthArrayByDay", ORVANE_BY_ORDINAL(GetReadLenthArrayByDay),
       ORVANE_BY_ORDINAL(GetWriteLenthArrayByDay), 16},
      {"GetReadLenthArrayByWeek", ORVANE_BY_ORDINAL(GetReadLenthArrayByWeek),
       ORVANE_BY_ORDINAL(GetWriteLenthArrayByWeek), 16},
  };
  for (int drive : kDrives) {
    Check(supported(drive) == 0, "IsDeviceSupportVantrel(%d) is not 0", drive);
    std::uint8_t page[512];
    std::memset(page, 0xA5, sizeof page);
    Check(raw(drive, 0x80, 0, page) == 0, "GetDeviceVantrel(%d) did not fail", drive);
    bool untouched = true;
    for (std::uint8_t b : page) untouched = untouched && b == 0xA5;
    Check(untouched, "GetDeviceVantrel(%d) wrote into the page", drive);

    // Each record with 64 guard bytes after it, all 0x5A.
    struct {
      VantrelWorkloadRecord record;
      std::uint8_t guard[64];
    } one;
    // Fills padding as well as fields, which lets the loop below compare record and guard byte by
    // byte in one pass.
    std::memset(&one, 0x5A, sizeof one);
    // CalculateVantrelWorkload takes the address of a record pointer, while
    // CalculateVantrelWorkload2 below takes the record pointer itself.
    VantrelWorkloadRecord* pointer = &one.record;
    Check(calculate(drive, &pointer) == 0, "CalculateVantrelWorkload(%d) did not fail", drive);
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(&one);
    untouched = true;
    for (std::size_t i = 0; i < sizeof one; ++i) untouched = untouched && bytes[i] == 0x5A;
    Check(untouched, "CalculateVantrelWorkload(%d) wrote into the record", drive);
    Check(calculate(drive, nullptr) == 0, "CalculateVantrelWorkload(%d, null) is not 0", drive);

    // Static, so nearly 10 KB stay off the stack. The object is shared by both passes of the loop,
    // which is why it is filled again for each drive.
    static struct {
      VantrelWorkloadRecord2 record;
      std::uint8_t guard[64];
    } two;
    std::memset(&two, 0x5A, sizeof two);
    Check(calculate2(drive, 0, 168, &two.record) == 0, "CalculateVantrelWorkload2(%d) did not fail",
          drive);
    bytes = reinterpret_cast<const std::uint8_t*>(&two);
    untouched = true;
    for (std::size_t i = 0; i < sizeof two; ++i) untouched = untouched && bytes[i] == 0x5A;
    Check(untouched, "CalculateVantrelWorkload2(%d) wrote into the record", drive);

    for (const auto& q : queries) {
      const double value = q.query(drive);
      Check(value == 0.0, "%s(%d) is %g, not 0", q.name, drive, value);
    }
    for (const auto& a : arrays) {
      const float* first = a.first(drive);
      const float* second = a.second(drive);
      // Null is tested along with equality, since two null results would be equal and the loop
      // below reads through the pointer.
      if (!Check(first != nullptr && first == second, "%s(%d): the two names give two buffers",
                 a.name, drive)) {
        continue;
      }
      bool zeros = true;
      for (int i = 0; i < a.floats; ++i) zeros = zeros && first[i] == 0.0f;
      Check(zeros, "%s(%d) is not all zeros", a.name, drive);
    }
    std::printf(
        "drive %d: workload log not supported, page untouched, records (%u and %u bytes) "
        "untouched, six queries 0, arrays zero\n",
        drive, static_cast<unsigned>(sizeof(VantrelWorkloadRecord)),
        static_cast<unsigned>(sizeof(VantrelWorkloadRecord2)));
  }
}

// Loading and unloading touch no file: a fresh working directory stays empty.
void CheckLoadLeavesNothing() {
  char temp[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof temp, temp);
  if (!Check(length > 0 && length < sizeof temp, "no temporary directory")) return;
  const std::string dir =
      std::string(temp) + "orvane-load-" + std::to_string(GetCurrentProcessId());
  char before[MAX_PATH];
  GetCurrentDirectoryA(sizeof before, before);
  if (!Check(CreateDirectoryA(dir.c_str(), nullptr) != 0, "cannot create %s", dir.c_str())) return;
  SetCurrentDirectoryA(dir.c_str());
  // The name has no path, so the loader searches for the DLL, starting in the host's own
  // directory. The new working directory is empty and cannot supply it.
  HMODULE module = LoadLibraryA("Orvane.dll");
  Check(module != nullptr, "LoadLibrary(Orvane.dll) failed: error %lu", GetLastError());
  // This has to drop the last reference for the DLL to be unloaded and its detach code to run, so
  // main calls this check before taking a handle of its own.
  if (module != nullptr) Check(FreeLibrary(module) != 0, "FreeLibrary failed");
  SetCurrentDirectoryA(before);
  // RemoveDirectory fails on a directory that is not empty.
  Check(RemoveDirectoryA(dir.c_str()) != 0, "loading and unloading left a file in %s", dir.c_str());
  std::printf("load and unload: nothing left in the working directory\n");
}

void CheckEveryExportCalled() {
  // Goes by the table, not by the set, so a newly generated entry fails here until some check
  // looks it up with ORVANE_BY_ORDINAL.
  for (const ExportEntry& e : kExports) {
    Check(called.count(e.name) == 1, "%s (@%d) is exported but the host never calls it", e.name,
          e.ordinal);
  }
}

}  // namespace
}  // namespace orvane::wintest

int main() {
  using namespace orvane::wintest;
  CheckLoadLeavesNothing();
  dll = LoadLibraryA("Orvane.dll");
  if (!Check(dll != nullptr, "LoadLibrary(Orvane.dll) failed: error %lu", GetLastError())) {
    // Nothing below can work without the module, so the run ends with the failure already counted.
    return Finish("wine_host");
  }
  CheckExportTable();
  CheckEnvironment();
  CheckSmokeTest();
  CheckRawPages();
  CheckIdentity();
  CheckCounters();
  CheckHealthVerdicts();
  CheckVolumes();
  CheckOpal();
  CheckHistory();
  CheckWorkloadLog();
  // Has to follow the other checks, because they fill the set it reads.
  CheckEveryExportCalled();
  // From here on the addresses obtained from the DLL are no longer valid, so no export may be
  // called and no returned buffer read.
  Check(FreeLibrary(dll) != 0, "FreeLibrary failed");
  return Finish("wine_host");
}
