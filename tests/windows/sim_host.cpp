// A Windows host of OrvaneSim.dll, as a host developer tests against
// virtual drives: it writes a virtual drive directory (pages built by
// tools/vdrive), names it in ORVANE_SIM_DRIVES as a Windows path, loads the
// DLL and checks what the exports report: the export table (every name at
// the ordinal of Orvane.dll), identity, raw pages, SMART counters, health,
// volumes, the Opal check, the workload log, the power-loss and workload histories in
// ./Workload.ini with ORVANE_SIM_CLOCK stepped, fault rules, the command
// log, and the timed transport's debugger message through
// OutputDebugStringW (counted by run_in_wine.sh).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checks.h"
#include "orvane/orvane.h"
#include "orvane_export_table.h"
#include "vdrive/page_builder.h"

namespace orvane::wintest {
namespace {

using vdrive::DiscoveryPageBuilder;
using vdrive::IdentifyPageBuilder;
using vdrive::Page;
using vdrive::SmartPageBuilder;

// Null until main loads the DLL, so nothing may use SIM before then. After main frees the library
// the handle is stale, which is why the checks that follow FreeLibrary work on files alone.
HMODULE dll = nullptr;

// Looks the name up anew at each use. A missing export ends the process with code 1 instead of
// counting as one more failed check, since the caller would go on to call through a null pointer.
template <class F>
F Export(const char* name) {
  // The step through void* keeps compilers from warning about a cast between unrelated function
  // pointer types.
  auto* proc = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  if (proc == nullptr) {
    std::printf("FAIL OrvaneSim.dll does not export %s\n", name);
    std::fflush(stdout);
    std::exit(1);
  }
  return proc;
}
// Takes the function's type from its declaration in the header. The operand of decltype is not
// evaluated, so the program needs no import library and binds to the DLL at run time.
#define SIM(name) Export<decltype(&::name)>(#name)

// Replaces a file that exists, which CheckHistories relies on to change a drive's page in place.
bool WriteBytes(const std::string& path, const void* data, std::size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, out) == size;
  // fclose stands first so that the file is closed after a short write too. Its result counts
  // because buffered data may fail to reach the disk only at that point.
  return std::fclose(out) == 0 && ok;
}
bool WriteText(const std::string& path, const std::string& text) {
  return WriteBytes(path, text.data(), text.size());
}

// A file that cannot be opened gives an empty string, so the callers' searches fail and report it.
// Binary mode keeps line ends as they are on disk.
std::string ReadText(const std::string& path) {
  std::string text;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
  std::fclose(in);
  return text;
}

// GetFullPathNameA returns 0 on failure and the needed size when the buffer is too small. In both
// cases the path comes back as it was given.
std::string FullPath(const char* path) {
  char full[MAX_PATH] = {};
  const DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
  return n > 0 && n < MAX_PATH ? std::string(full, n) : std::string(path);
}

// WriteDrives fills these before the DLL is loaded, and later checks compare what the exports
// return with them. CheckHistories rewrites drive 0's SMART file but not smart0, so comparisons
// with smart0 must come before it.
Page identify0, smart0, identify2;

// drives\0: a healthy supported drive with an Opal discovery page and two
// volumes; drives\1: SMART READ DATA aborted by a fault rule; drives\2: a
// drive without "SF" in its firmware whose TRUSTED RECEIVE is not
// delivered (error 50); drives\3: IDENTIFY DEVICE not delivered.
bool WriteDrives(const std::string& root) {
  identify0 = IdentifyPageBuilder()
                  .Serial("WSIM0001")
                  .Firmware("SFW1")
                  .Model("Windows Sim SSD 256GB")
                  .Sectors48(500118192)
                  .page();
  // CheckSmartAndHealth expects these values back: 412 from 0xA4, 3 from 0xA6, 17 from 0xC0 and 38
  // from 0xC2. The 30 of PeCycleField is reported as 3000, and the two version characters as
  // "2.1".
  SmartPageBuilder smart;
  smart.Version('2', '1')
      .PeCycleField(30)
      .BadBlockLimit(200)
      .Attribute(0x09, 8760)
      .Attribute(0xA4, 412)
      .Attribute(0xA6, 3)
      .Attribute(0xA7, 0)
      .Attribute(0xC0, 17)
      .Attribute(0xC2, 38);
  smart0 = smart.page();
  const Page discovery = DiscoveryPageBuilder().TPer(0x11).Locking(0x09).OpalV2(0x1000, 1).page();
  identify2 = IdentifyPageBuilder()
                  .Serial("WSIM0002")
                  .Firmware("XT1")
                  .Model("Other")
                  .Sectors48(1000)
                  .page();
  bool ok = true;
  // CreateDirectoryA makes one level at a time, so a parent must precede its children in the list.
  // It also fails on a folder that exists, so main clears leftovers first.
  for (const char* d : {"", "\\0", "\\1", "\\2", "\\3"}) {
    ok = CreateDirectoryA((root + d).c_str(), nullptr) && ok;
  }
  // From here ok is tested first, so the first failed write stops all later ones.
  ok = ok && WriteBytes(root + "\\0\\identify.bin", identify0.data(), identify0.size());
  ok = ok && WriteBytes(root + "\\0\\smart.bin", smart0.data(), smart0.size());
  ok = ok && WriteBytes(root + "\\0\\trusted-01-0100.bin", discovery.data(), discovery.size());
  ok = ok && WriteBytes(root + "\\1\\identify.bin", identify0.data(), identify0.size());
  // The page is present although its read is to fail, so the failure comes from the fault rule and
  // not from a missing file.
  ok = ok && WriteBytes(root + "\\1\\smart.bin", smart0.data(), smart0.size());
  ok = ok && WriteText(root + "\\1\\faults", "smart error 0x04\n");
  ok = ok && WriteBytes(root + "\\2\\identify.bin", identify2.data(), identify2.size());
  ok = ok && WriteBytes(root + "\\2\\trusted-01-0100.bin", discovery.data(), discovery.size());
  ok = ok && WriteText(root + "\\2\\faults", "trusted request-fail 50\n");
  ok = ok && WriteBytes(root + "\\3\\identify.bin", identify0.data(), identify0.size());
  ok = ok && WriteText(root + "\\3\\faults", "identify request-fail 50\n");
  ok = ok &&
       WriteText(root + "\\volumes", "C 0 8 512 20000000 50000000\nE 0 8 512 9000000 12000000\n");
  return ok;
}

// Resolves each entry by name and by ordinal and wants one address from both. The null test is
// needed because two failed lookups would also compare equal. An export that the table does not
// list goes unnoticed.
void CheckExportTable() {
  for (const ExportEntry& e : kExports) {
    void* by_name = reinterpret_cast<void*>(GetProcAddress(dll, e.name));
    // MAKEINTRESOURCEA puts the ordinal in the low word of the pointer, which GetProcAddress takes
    // as a number and not as a string.
    void* by_ordinal = reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal)));
    Check(by_name != nullptr && by_name == by_ordinal, "%s is not at ordinal %d", e.name,
          e.ordinal);
  }
  std::printf("export table: %d names at the ordinals of Orvane.dll\n",
              static_cast<int>(sizeof kExports / sizeof kExports[0]));
}

void CheckIdentity() {
  int32_t list[10];
  // No drive has index -7, so an entry the DLL leaves unwritten cannot pass for drive 0.
  for (int32_t& v : list) v = -7;
  // The three drives are 0, 1 and 4. Drive 4 comes from WriteWorkloadDrive, so a change there
  // changes this count too.
  const int32_t found = SIM(GetTotalDevice)(list);
  // Drive 1 reads as drive 0 does; drive 2 is not supported, drive 3
  // cannot be identified.
  Check(found == 3 && list[0] == 0 && list[1] == 1 && list[2] == 4,
        "GetTotalDevice: %d drives (%d, %d, %d)", static_cast<int>(found),
        static_cast<int>(list[0]), static_cast<int>(list[1]), static_cast<int>(list[2]));
  // Holds function pointers and not results, so each text is fetched and compared before the next
  // call is made. Drive 7 has no folder and stands for an index out of use.
  const struct {
    const char* name;
    const char* (*text_of)(OrvaneDriveIndex);
    int drive;
    const char* expected;
  } texts[] = {
      {"GetDeviceModelName", SIM(GetDeviceModelName), 0, "Windows Sim SSD 256GB"},
      {"GetDeviceSerialNumber", SIM(GetDeviceSerialNumber), 0, "WSIM0001"},
      {"GetDeviceFirmwareRevision", SIM(GetDeviceFirmwareRevision), 0, "SFW1"},
      {"GetDeviceFirmwareRevision", SIM(GetDeviceFirmwareRevision), 2, "XT1"},
      {"GetDeviceCapacity", SIM(GetDeviceCapacity), 0, "238.47 GB"},
      {"GetSMARTVersion", SIM(GetSMARTVersion), 0, "2.1"},
      {"GetDeviceModelName", SIM(GetDeviceModelName), 3, ""},
      {"GetDeviceModelName", SIM(GetDeviceModelName), 7, ""},
  };
  for (const auto& t : texts) {
    const char* text = t.text_of(t.drive);
    // The null test guards strcmp here, and the same test guards the %s below.
    Check(text != nullptr && std::strcmp(text, t.expected) == 0, "%s(%d) is \"%s\", not \"%s\"",
          t.name, t.drive, text != nullptr ? text : "(null)", t.expected);
  }
  // 500118192 sectors of 512 bytes are 256060514304 bytes, which divided by 2^30 give the 238.47
  // of the capacity text. The ull suffix is needed because the product does not fit in 32 bits.
  Check(SIM(GetDeviceCapacity_Byte)(0) == 500118192ull * 512, "GetDeviceCapacity_Byte(0)");
  Check(SIM(GetDeviceCapacity_Byte)(7) == 0, "GetDeviceCapacity_Byte(7) of no drive");

  std::uint8_t page[512];
  Check(SIM(GetDeviceIDTable)(0, page) == 1 && std::memcmp(page, identify0.data(), 512) == 0,
        "GetDeviceIDTable(0) is not the page of the file");
  Check(SIM(GetDeviceSMART)(0, page) == 1 && std::memcmp(page, smart0.data(), 512) == 0,
        "GetDeviceSMART(0) is not the page of the file");
  // A known fill shows whether a failed call touched the caller's buffer; the first and last bytes
  // are sampled.
  std::memset(page, 0xA5, sizeof page);
  Check(SIM(GetDeviceSMART)(1, page) == 0 && page[0] == 0xA5 && page[511] == 0xA5,
        "GetDeviceSMART(1), aborted by its fault rule, succeeded or wrote the page");
  // Relies on the fill still being there from the call before, so a read that succeeds must not be
  // put between the two.
  Check(SIM(GetDeviceIDTable)(3, page) == 0 && page[0] == 0xA5,
        "GetDeviceIDTable(3), not delivered, succeeded or wrote the page");
  std::printf("identity: model, serial, firmware, capacity, SMART version and raw pages\n");
}

void CheckSmartAndHealth() {
  // The exports are called while this table is built, and the loop below just compares. Drive 1
  // has the same SMART file as drive 0, yet its erase count is expected as 0 because the read is
  // aborted.
  const struct {
    const char* name;
    std::uint64_t value, expected;
  } counters[] = {
      {"GetAverageEraseCount(0)", SIM(GetAverageEraseCount)(0), 412},
      {"GetCurrentTemp(0)", SIM(GetCurrentTemp)(0), 38},
      {"GetTotalLaterBadBlockCount(0)", SIM(GetTotalLaterBadBlockCount)(0), 3},
      {"GetUnexpectedPowerLossCount(0)", SIM(GetUnexpectedPowerLossCount)(0), 17},
      {"GetSSDProtectMode(0)", SIM(GetSSDProtectMode)(0), 0},
      {"GetPECycle(0)", static_cast<std::uint64_t>(SIM(GetPECycle)(0)), 3000},
      {"GetAverageEraseCount(1)", SIM(GetAverageEraseCount)(1), 0},
  };
  for (const auto& c : counters) {
    Check(c.value == c.expected, "%s is %llu, not %llu", c.name,
          static_cast<unsigned long long>(c.value), static_cast<unsigned long long>(c.expected));
  }
  // A readable, healthy drive gives 0. A drive that is identified but whose SMART read fails gives
  // -123, and one that cannot be identified or does not exist gives -1.
  const struct {
    int drive;
    int32_t verdict;
  } verdicts[] = {{0, 0}, {1, -123}, {3, -1}, {7, -1}};
  for (const auto& v : verdicts) {
    const int32_t got = SIM(GetDeviceStatus)(v.drive);
    Check(got == v.verdict, "GetDeviceStatus(%d) is %d, not %d", v.drive, static_cast<int>(got),
          static_cast<int>(v.verdict));
  }
  std::printf("SMART counters and health verdicts 0, -123, -1\n");
}

void CheckVolumesAndOpal() {
  char letters[10];
  // With this fill, a zero in letters[2] proves that the DLL ended the list itself. The -1 in
  // count serves the same purpose.
  std::memset(letters, '?', sizeof letters);
  int32_t count = -1;
  SIM(GetDevicePartitionLetter)(0, letters, &count);
  Check(count == 2 && letters[0] == 'C' && letters[1] == 'E' && letters[2] == 0,
        "GetDevicePartitionLetter(0): %d letters", static_cast<int>(count));
  std::uint64_t total = 0, free = 0;
  SIM(GetTotalFreeUseSpace)(0, &total, &free);
  // Each line of the volumes file gives 8 sectors of 512 bytes, so a cluster is 4096 bytes. The
  // free clusters are 20000000 + 9000000 = 29000000 and the total is 50000000 + 12000000 =
  // 62000000, summed over both volumes.
  Check(total == 62000000ull * 4096 && free == 29000000ull * 4096,
        "GetTotalFreeUseSpace(0): %llu, %llu", static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(free));
  Check(SIM(IsDeviceSupportOPAL)(0) == 1, "IsDeviceSupportOPAL(0) is not 1");
  // Not delivered: the timed transport tells the debugger, once.
  std::fflush(stdout);
  // The debugger messages are counted outside this program, so another call for drive 2 could
  // upset that count. The flush before it keeps the lines already printed ahead of the message.
  Check(SIM(IsDeviceSupportOPAL)(2) == 0, "IsDeviceSupportOPAL(2), not delivered, is not 0");
  std::printf("volumes C and E, Opal on drive 0\n");
}

// drives\4: a version-2 workload log of 168 hourly entries (ring position
// 0: entry 167 is the last hour): 0.5 GiB read an hour before the last day,
// 1 GiB an hour in the day before the last hour, 2 GiB in the last hour.
vdrive::VantrelLogBuilder WorkloadLog() {
  vdrive::VantrelLogBuilder log(2);
  for (int k = 0; k < 168; ++k) {
    vdrive::VantrelEntryValues& e = log.entry(k);
    e.stamp = 1;
    // In sectors of 512 bytes these are 0.5, 1 and 2 GiB. The last hour reads 2, the last day 23 x
    // 1 + 2 = 25, and the week 144 x 0.5 + 25 = 97 GiB.
    e.sectors[0] = k < 144 ? 1048576 : k < 167 ? 2097152 : 4194304;
    // Writes are half the reads, so a figure taken from the wrong counter shows: the last hour
    // writes 1 GiB where it reads 2.
    e.sectors[1] = e.sectors[0] / 2;
  }
  return log;
}

// Must run after WriteDrives, which creates the root folder and fills smart0.
bool WriteWorkloadDrive(const std::string& root) {
  bool ok = CreateDirectoryA((root + "\\4").c_str(), nullptr);
  const Page identify4 = IdentifyPageBuilder()
                             .Serial("WSIM0004")
                             .Firmware("SFW1")
                             .Model("Logging SSD")
                             .Sectors48(1000)
                             .page();
  ok = ok && WriteBytes(root + "\\4\\identify.bin", identify4.data(), identify4.size());
  ok = ok && WriteBytes(root + "\\4\\smart.bin", smart0.data(), smart0.size());
  // The builder's page names become file names: log-85-03 is written as log-85-03.bin.
  for (const auto& [name, page] : WorkloadLog().Pages()) {
    ok = ok && WriteBytes(root + "\\4\\" + name + ".bin", page.data(), page.size());
  }
  return ok;
}

void CheckWorkloadLog() {
  Check(SIM(IsDeviceSupportVantrel)(4) == 1, "IsDeviceSupportVantrel(4) is not 1");
  Check(SIM(IsDeviceSupportVantrel)(0) == 0, "IsDeviceSupportVantrel(0), without a log, is not 0");
  std::uint8_t page[512];
  // Builds the log a second time instead of keeping the first. The values are fixed, so the pages
  // match those on disk.
  const auto pages = WorkloadLog().Pages();
  // The arguments 0x85 and 3 select the page that the builder names log-85-03.
  Check(SIM(GetDeviceVantrel)(4, 0x85, 3, page) == 1 &&
            std::memcmp(page, pages.at("log-85-03").data(), 512) == 0,
        "GetDeviceVantrel(4, 0x85, 3) is not the page of the file");
  // The summary line below prints the first three rows by index, so they must stay in the order
  // hour, day, week.
  const struct {
    const char* name;
    double value, expected;
  } figures[] = {
      {"GetReadWorkloadByHour(4)", SIM(GetReadWorkloadByHour)(4), 2.0},
      {"GetReadWorkloadByDay(4)", SIM(GetReadWorkloadByDay)(4), 25.0},
      {"GetReadWorkloadByWeek(4)", SIM(GetReadWorkloadByWeek)(4), 97.0},
      {"GetWriteWorkloadByHour(4)", SIM(GetWriteWorkloadByHour)(4), 1.0},
  };
  for (const auto& f : figures) {
    // Exact comparison of doubles works here because the amounts are whole multiples of half a
    // GiB, which binary floating point holds without rounding.
    Check(f.value == f.expected, "%s is %g GiB, not %g", f.name, f.value, f.expected);
  }
  std::printf("workload log: read %g GiB in the last hour, %g in the day, %g in the week\n",
              figures[0].value, figures[1].value, figures[2].value);
}

// Eight threads reading pages at once, as the drive lock allows: every
// page read is whole.
DWORD WINAPI ReadPages(LPVOID failures) {
  // Both exports are resolved before the loop, so its rounds consist of page reads and
  // comparisons.
  auto identify = SIM(GetDeviceIDTable);
  auto smart = SIM(GetDeviceSMART);
  for (int i = 0; i < 50; ++i) {
    // Each thread has its own buffer, so a mixed page can come from the DLL but not from the
    // threads overwriting each other here.
    std::uint8_t page[512];
    if (identify(0, page) != 1 || std::memcmp(page, identify0.data(), 512) != 0 ||
        smart(0, page) != 1 || std::memcmp(page, smart0.data(), 512) != 0) {
      // The counter is shared by the eight threads, so it needs an atomic increment. A round adds
      // at most one, even if both pages are wrong.
      InterlockedIncrement(static_cast<LONG*>(failures));
    }
  }
  return 0;
}

// Must run before CheckHistories, since the threads compare drive 0's SMART page with smart0.
void CheckThreads() {
  LONG failures = 0;
  HANDLE threads[8];
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, ReadPages, &failures, 0, nullptr);
  // Waits for all threads without a time limit, because they write to failures on this function's
  // stack. After it, failures can be read plainly.
  WaitForMultipleObjects(8, threads, TRUE, INFINITE);
  for (HANDLE t : threads) CloseHandle(t);
  Check(failures == 0, "%ld page reads of eight threads failed or were torn",
        static_cast<long>(failures));
  std::printf("threads: 8 x 50 reads of both pages\n");
}

// The histories in ./Workload.ini, kept through the Win32 profile API, with
// the simulated clock stepped between calls and drive 0's power-loss
// counter raised in its SMART page.
void CheckHistories(const std::string& root) {
  auto by_day = SIM(GetUnexpectedDiffPowerLossCountByDay);
  auto by_hour = SIM(GetUnexpectedDiffPowerLossCountByHour);
  auto by_week = SIM(GetUnexpectedDiffPowerLossCountByWeek);
  auto by_workload = SIM(GetEstimatedLifetimeByWorkload);
  // The clock must be set before the first call, since that call fixes the starting point from
  // which later losses are counted.
  _putenv_s("ORVANE_SIM_CLOCK", "2026-12-20 10:00:00");
  Check(by_day(0) == 0, "GetUnexpectedDiffPowerLossCountByDay(0) on the first call is not 0");
  const int32_t percent = by_workload(0);
  Check(percent >= 0 && percent <= 100, "GetEstimatedLifetimeByWorkload(0) is %d",
        static_cast<int>(percent));
  // On the first day there is no earlier history to weigh in, so both estimates are expected to
  // agree.
  Check(SIM(GetEstimatedLifetime)(0) == percent,
        "the first day's persistent estimate %d is not the stateless one %d",
        static_cast<int>(percent), static_cast<int>(SIM(GetEstimatedLifetime)(0)));
  Check(by_workload(1) == -123, "GetEstimatedLifetimeByWorkload(1) without SMART is not -123");
  // All bits set marks a drive that cannot be read, which keeps it apart from a true count of 0.
  Check(by_day(3) == ~0ull, "GetUnexpectedDiffPowerLossCountByDay(3) is not all bits set");

  // Three more power losses, half an hour later.
  SmartPageBuilder smart;
  // Differs from the page of WriteDrives in two attributes: 0x09 goes up by one and 0xC0 from 17
  // to 20. The expected count is the difference, 20 - 17 = 3.
  smart.Version('2', '1')
      .PeCycleField(30)
      .BadBlockLimit(200)
      .Attribute(0x09, 8761)
      .Attribute(0xA4, 412)
      .Attribute(0xA6, 3)
      .Attribute(0xA7, 0)
      .Attribute(0xC0, 20)
      .Attribute(0xC2, 38);
  const Page raised = smart.page();
  // The DLL stays loaded while the file changes, so the counts below come out right only if it
  // reads the page again.
  Check(WriteBytes(root + "\\0\\smart.bin", raised.data(), raised.size()),
        "cannot rewrite drive 0's SMART page");
  _putenv_s("ORVANE_SIM_CLOCK", "2026-12-20 10:30:00");
  // These are the first calls of by_hour and by_week, made after the counter rose. They can give 3
  // only if the earlier calls already stored 17 as their starting point too.
  const std::uint64_t day = by_day(0), hour = by_hour(0), week = by_week(0);
  Check(day == 3 && hour == 3 && week == 3,
        "after three power losses: day %llu, hour %llu, week %llu",
        static_cast<unsigned long long>(day), static_cast<unsigned long long>(hour),
        static_cast<unsigned long long>(week));
  // The next day counts afresh; the week keeps them.
  _putenv_s("ORVANE_SIM_CLOCK", "2026-12-21 09:00:00");
  // The two days are a Sunday and a Monday, so a week that restarted each Monday would give 0 here
  // and not 3.
  const std::uint64_t next_day = by_day(0), next_week = by_week(0);
  Check(next_day == 0 && next_week == 3, "the next day: day %llu, week %llu",
        static_cast<unsigned long long>(next_day), static_cast<unsigned long long>(next_week));

  // Read while the DLL is still loaded, so the history must be on disk after each call and not
  // wait for the unload. The section is named by the drive's serial number, and 412 is its 0xA4
  // value.
  const std::string file = ReadText("Workload.ini");
  Check(file.find("[WSIM0001]") != std::string::npos &&
            file.find("iniAvgErs=412") != std::string::npos,
        "Workload.ini in the working directory has no section of drive 0: %.80s", file.c_str());
  Check(file.find("WSIM0002") == std::string::npos, "Workload.ini has a section of drive 1");
  std::printf(
      "histories: power losses day %llu hour %llu week %llu, then day %llu week %llu; "
      "lifetime by workload %d%%\n",
      static_cast<unsigned long long>(day), static_cast<unsigned long long>(hour),
      static_cast<unsigned long long>(week), static_cast<unsigned long long>(next_day),
      static_cast<unsigned long long>(next_week), static_cast<int>(percent));
}

// Called after FreeLibrary, so output that the DLL writes as late as its unload is included. An
// absent log reads as empty text and fails the checks.
void CheckCommandLog(const std::string& log) {
  const std::string text = ReadText(log);
  // "0 00 00 00 00 00 A0 EC / ..." is drive 0's IDENTIFY DEVICE.
  Check(text.compare(0, 2, "0 ") == 0 && text.find(" EC /") != std::string::npos &&
            text.find("length=512") != std::string::npos,
        "the command log does not begin with drive 0's IDENTIFY DEVICE: %.60s", text.c_str());
  int lines = 0;
  // Adds one for each newline, so a last line without one would not be counted.
  for (char c : text) lines += c == '\n';
  Check(lines > 20, "the command log holds %d lines", lines);
  std::printf("command log: %d commands\n", lines);
}

// Removes a folder and what it holds.
void RemoveTree(const std::string& directory) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      // These two entries must be skipped, or the recursion would loop on the folder itself and
      // climb into its parent. In a do-while loop, continue still runs the condition, so the next
      // entry is fetched.
      if (name == "." || name == "..") continue;
      const std::string path = directory + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &entry));
    // An open search handle keeps the folder in use, so it is closed before the folder is removed.
    FindClose(find);
  }
  // Works on an empty folder alone, hence the contents go first. For a folder that does not exist
  // the whole function does nothing, as main's first call may need.
  RemoveDirectoryA(directory.c_str());
}

// Counts direct entries without looking at their names; a subfolder counts as one whatever it
// holds. A folder that cannot be listed gives false.
bool OnlyEntries(const std::string& directory, int expected) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  int count = 0;
  do {
    if (std::strcmp(entry.cFileName, ".") != 0 && std::strcmp(entry.cFileName, "..") != 0) ++count;
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return count == expected;
}

}  // namespace
}  // namespace orvane::wintest

int main() {
  using namespace orvane::wintest;
  // A fresh folder of its own, the working directory while the DLL is
  // loaded; the DLL comes from beside this program.
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  // GetTempPathA ends its result with a backslash, so the name is appended directly. The process
  // id keeps runs at the same time apart, and the path is made absolute because the working
  // directory changes later.
  const std::string work = FullPath(
      (std::string(temp) + "orvane-sim-host-" + std::to_string(GetCurrentProcessId())).c_str());
  // Process ids are reused, so an earlier run may have left a folder of this name.
  RemoveTree(work);
  CreateDirectoryA(work.c_str(), nullptr);
  const std::string root = work + "\\drives";
  const std::string log = work + "\\commands.log";
  if (!Check(WriteDrives(root) && WriteWorkloadDrive(root),
             "cannot write the virtual drives under %s", root.c_str())) {
    RemoveTree(work);
    return Finish("sim_host");
  }
  // Workload.ini is found relative to the working directory, so this must come before any call
  // that keeps a history.
  SetCurrentDirectoryA(work.c_str());
  // The C runtime's environment, which the DLL reads, and the process's.
  _putenv_s("ORVANE_SIM_DRIVES", root.c_str());
  _putenv_s("ORVANE_SIM_LOG", log.c_str());
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string dll_path = module;
  // Keeps the backslash and replaces the program's name. The full path makes the load independent
  // of the working directory, which has just been changed.
  dll_path = dll_path.substr(0, dll_path.find_last_of('\\') + 1) + "OrvaneSim.dll";
  dll = LoadLibraryA(dll_path.c_str());
  if (!Check(dll != nullptr, "cannot load %s: error %lu", dll_path.c_str(), GetLastError())) {
    return Finish("sim_host");
  }
  CheckExportTable();
  CheckIdentity();
  CheckSmartAndHealth();
  CheckVolumesAndOpal();
  CheckWorkloadLog();
  CheckThreads();
  // Comes last of the checks that call the DLL, because it changes drive 0's SMART page and the
  // simulated clock.
  CheckHistories(root);
  Check(FreeLibrary(dll) != 0, "FreeLibrary failed");
  CheckCommandLog(log);
  // The drives folder, the command log and the history file, nothing else.
  Check(OnlyEntries(work, 3),
        "the working directory holds more than the drives, the log and Workload.ini");
  // Windows does not remove a folder that is a process's working directory, so the program leaves
  // it first.
  SetCurrentDirectoryA(temp);
  RemoveTree(work);
  return Finish("sim_host");
}
