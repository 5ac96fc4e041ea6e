// The program that runs inside the test guest against the kernel's real
// SCSI and libata stack. It calls the exports as a host would, plus the
// command functions for what no export reaches yet, and prints one line per
// result:
//
//   <key> <value>        a result that the host side checks (tests/vm/checks.sh)
//   # <text>             a note for the reader: each request as the kernel
//                        answered it, debug messages, who we run as
//
// Every request goes through the Linux backend with the real system calls;
// only the ioctl is wrapped, to note the SCSI status and sense data the
// kernel returned, and the platform is wrapped to note the registers that
// came back. Neither changes what the library sees.
#include <fcntl.h>
#include <scsi/sg.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ata/commands.h"
#include "ata/pages.h"
#include "ata/standard_pages.h"
#include "ata/transport.h"
#include "orvane/orvane.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/syscalls.h"
#include "platform/platform.h"
#include "smart/own_word.h"
#include "wire/request_block.h"

namespace {

using orvane::platform::DriveHandle;
using orvane::platform::Platform;
using orvane::wire::AtaTaskFile;
namespace linux_backend = orvane::platform::linux_backend;

constexpr std::uint8_t kFill = 0xA5;  // what a buffer holds before a call
constexpr int kPageSize = 512;

// ---- what the kernel answered to the last SG_IO ---------------------------

struct SgNote {
  bool valid = false;
  int result = 0;
  int saved_errno = 0;
  sg_io_hdr_t io{};
  std::uint8_t sense[64] = {};
};
SgNote last_sg;

int NotingIoctl(int fd, unsigned long request, void* argument) {
  const int result = linux_backend::RealSyscalls().ioctl(fd, request, argument);
  const int saved = errno;
  last_sg = SgNote{};
  last_sg.valid = true;
  last_sg.result = result;
  last_sg.saved_errno = saved;
  if (request == SG_IO) {
    const auto* io = static_cast<const sg_io_hdr_t*>(argument);
    last_sg.io = *io;
    std::size_t n = io->sb_len_wr;
    if (n > sizeof last_sg.sense) n = sizeof last_sg.sense;
    if (io->sbp != nullptr) std::memcpy(last_sg.sense, io->sbp, n);
  }
  errno = saved;
  return result;
}

// The real system calls, /dev/sgM preferred; and the same without the
// generic node, so that only /dev/sdX is tried.
linux_backend::LinuxSyscalls NotingSyscalls() {
  linux_backend::LinuxSyscalls table = linux_backend::RealSyscalls();
  table.ioctl = NotingIoctl;
  return table;
}

bool NoScsiGenericNode(const char*, char*, std::size_t) { return false; }

// The sense key of the last SG_IO ("0x0b"), or "-" without sense data.
std::string LastSenseKey() {
  if (!last_sg.valid || last_sg.io.sb_len_wr < 3) return "-";
  const std::uint8_t response = last_sg.sense[0] & 0x7F;
  const std::uint8_t key =
      (response == 0x72 || response == 0x73) ? last_sg.sense[1] & 0x0F : last_sg.sense[2] & 0x0F;
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", key);
  return text;
}

// ---- notes of each request -------------------------------------------------

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::string text;
  char two[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += two;
  }
  return text.empty() ? "-" : text;
}

class NotingPlatform : public orvane::platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;

  DriveHandle OpenDrive(std::string_view path) override {
    return Noted(PlatformWrapper::OpenDrive(path), path);
  }
  DriveHandle OpenDriveWide(std::u16string_view path) override {
    return Noted(PlatformWrapper::OpenDriveWide(path), "(wide path)");
  }

  bool DeliverAtaRequest(DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                         std::uint32_t* bytes_returned, std::uint32_t* error) override {
    std::uint8_t sent[8];
    std::memcpy(sent, orvane::wire::RequestHeaderView{block}.current(), sizeof sent);
    last_sg = SgNote{};
    const bool delivered =
        PlatformWrapper::DeliverAtaRequest(drive, block, size, bytes_returned, error);
    const std::uint8_t* back = orvane::wire::RequestHeaderView{block}.current();
    std::printf("# request cmd=0x%02x features=0x%02x count=0x%02x lba=%02x/%02x/%02x", sent[6],
                sent[0], sent[1], sent[2], sent[3], sent[4]);
    if (last_sg.valid) {
      const sg_io_hdr_t& io = last_sg.io;
      std::printf(
          " | ioctl=%d errno=%d scsi_status=0x%02x host=0x%x driver=0x%x"
          " resid=%d sense=[%s]",
          last_sg.result, last_sg.result == 0 ? 0 : last_sg.saved_errno, io.status, io.host_status,
          io.driver_status, io.resid, Hex(last_sg.sense, io.sb_len_wr).c_str());
    }
    if (delivered) {
      std::printf(" | delivered bytes=%u Error=0x%02x Status=0x%02x\n", *bytes_returned, back[0],
                  back[6]);
    } else {
      std::printf(" | not delivered error=%u\n", *error);
    }
    ++requests_;
    return delivered;
  }

  void DebugOutput(std::u16string_view message) override {
    std::string narrow(message.begin(), message.end());
    std::printf("# debug %s\n", narrow.c_str());
    last_debug_message_ = narrow;
    ++debug_messages_;
  }

  int TakeRequests() { return Take(requests_); }
  int TakeDebugMessages() { return Take(debug_messages_); }
  std::string TakeLastDebugMessage() {
    std::string message;
    message.swap(last_debug_message_);
    return message;
  }

 private:
  DriveHandle Noted(DriveHandle handle, std::string_view path) {
    std::printf("# open %.*s -> %s\n", static_cast<int>(path.size()), path.data(),
                handle == orvane::platform::kInvalidDrive ? "failed" : "ok");
    return handle;
  }
  static int Take(int& counter) {
    const int value = counter;
    counter = 0;
    return value;
  }

  int requests_ = 0;
  int debug_messages_ = 0;
  std::string last_debug_message_;
};

// ---- reading the pages, independently of the library's helpers -------------

// An ATA character field as text: two characters per word, the first in the
// high byte; trailing spaces dropped.
std::string AtaText(const std::uint8_t* page, int first_word, int words) {
  std::string text;
  for (int w = first_word; w < first_word + words; ++w) {
    text += static_cast<char>(page[2 * w + 1]);
    text += static_cast<char>(page[2 * w]);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool Untouched(const std::uint8_t* page) {
  for (int i = 0; i < kPageSize; ++i) {
    if (page[i] != kFill) return false;
  }
  return true;
}

void Result(const std::string& key, const std::string& value) {
  std::printf("%s %s\n", key.c_str(), value.c_str());
}
void Result(const std::string& key, long long value) { Result(key, std::to_string(value)); }

void ProbeDrive(NotingPlatform& platform, int drive) {
  const std::string d = std::to_string(drive) + ".";
  std::uint8_t page[kPageSize];

  std::memset(page, kFill, sizeof page);
  Result(d + "IdentifyDevice", orvane::ata::AtaIdentifyDevice(platform, drive, page));
  Result(d + "IdentifyDevice.requests", platform.TakeRequests());

  std::memset(page, kFill, sizeof page);
  Result(d + "GetDeviceIDTable", GetDeviceIDTable(drive, page));
  Result(d + "GetDeviceIDTable.requests", platform.TakeRequests());
  if (Untouched(page)) {
    Result(d + "GetDeviceIDTable.page", "untouched");
  } else {
    Result(d + "id.serial", AtaText(page, 10, 10));
    Result(d + "id.firmware", AtaText(page, 23, 4));
    Result(d + "id.model", AtaText(page, 27, 20));
  }

  std::memset(page, kFill, sizeof page);
  Result(d + "GetDeviceSMART", GetDeviceSMART(drive, page));
  platform.TakeRequests();
  if (Untouched(page)) {
    Result(d + "GetDeviceSMART.page", "untouched");
  } else {
    std::string ids;
    for (int i = 0; i < 30; ++i) {
      const std::uint8_t* entry = page + 2 + 12 * i;
      if (entry[0] == 0) break;
      std::uint64_t raw = 0;
      for (int b = 6; b >= 0; --b) raw = (raw << 8) | entry[5 + b];
      ids += (ids.empty() ? "" : ",") + std::to_string(entry[0]);
      Result(d + "smart.raw." + std::to_string(entry[0]), static_cast<long long>(raw));
    }
    Result(d + "smart.ids", ids.empty() ? "-" : ids);
  }

  Result(d + "GetDeviceModelName", GetDeviceModelName(drive));
  Result(d + "GetDeviceSerialNumber", GetDeviceSerialNumber(drive));
  Result(d + "GetDeviceFirmwareRevision", GetDeviceFirmwareRevision(drive));
  Result(d + "GetDeviceCapacity_Byte", static_cast<long long>(GetDeviceCapacity_Byte(drive)));
  Result(d + "GetDeviceCapacity", GetDeviceCapacity(drive));
  Result(d + "GetSMARTVersion", GetSMARTVersion(drive));
  Result(d + "GetDeviceStatus", GetDeviceStatus(drive));
  platform.TakeRequests();

  // The drive's own word: SMART RETURN STATUS (its registers through SAT
  // with CK_COND) and SMART READ THRESHOLDS, each attribute against its
  // threshold, and the verdict of the own word; compared in checks.sh with
  // smartctl -x -j of the same disk in the same guest.
  {
    AtaTaskFile returned;
    const int status = orvane::ata::AtaSmartReturnStatus(platform, drive, &returned);
    Result(d + "ReturnStatus", status);
    Result(d + "ReturnStatus.requests", platform.TakeRequests());
    const char* said = "failed";
    if (status == 0) {
      switch (orvane::ata::ReadSelfAssessment(returned)) {
        case orvane::ata::SelfAssessment::kPassed:
          said = "passed";
          break;
        case orvane::ata::SelfAssessment::kThresholdExceeded:
          said = "threshold-exceeded";
          break;
        case orvane::ata::SelfAssessment::kNoRegisters:
          said = "no-registers";
          break;
        case orvane::ata::SelfAssessment::kUnknownAnswer:
          said = "unknown";
          break;
      }
    }
    Result(d + "SelfAssessment", said);
    std::uint8_t smart[kPageSize], thresholds[kPageSize];
    std::memset(thresholds, kFill, sizeof thresholds);
    const bool have_smart = orvane::ata::AtaSmartReadData(platform, drive, smart) == 0;
    const int read = orvane::ata::AtaSmartReadThresholds(platform, drive, thresholds);
    Result(d + "ReadThresholds", read);
    platform.TakeRequests();
    if (read == 0 && have_smart) {
      Result(d + "thresholds.checksum",
             orvane::ata::PageChecksumValid(thresholds) ? "valid" : "wrong");
      for (const auto& c : orvane::ata::AttributeConditions(smart, thresholds)) {
        using State = orvane::ata::AttributeCondition::State;
        const std::string a = d + "attr." + std::to_string(c.id) + ".";
        Result(a + "thresh", c.threshold ? std::to_string(*c.threshold) : std::string("-"));
        Result(a + "state", c.state == State::kFailingNow     ? "failing-now"
                            : c.state == State::kFailedInPast ? "in-the-past"
                            : c.state == State::kOk           ? "ok"
                                                              : "no-threshold");
      }
    }
    std::uint8_t identify[kPageSize];
    if (orvane::ata::AtaIdentifyDevice(platform, drive, identify) == 0) {
      platform.TakeRequests();
      const auto caps = orvane::ata::ReadIdentifyCapabilities(identify);
      Result(d + "caps.smart", caps.smart() ? 1 : 0);
      Result(d + "caps.gpl", caps.general_purpose_logging ? 1 : 0);
      const orvane::smart::OwnWord word = orvane::smart::ReadOwnWord(
          platform, drive, identify, have_smart ? smart : nullptr, "no SMART page");
      const orvane::smart::OwnVerdict v = orvane::smart::VerdictOfOwnWord(word);
      Result(d + "own.verdict", v.verdict ? std::to_string(*v.verdict) : std::string("none"));
      Result(d + "own.rule", orvane::smart::VerdictRuleName(v.rule));
      Result(d + "own.requests", platform.TakeRequests());
    }
    platform.TakeRequests();
  }

  // The workload log's exports. QEMU's drives abort READ LOG EXT: the
  // support check is false, the raw page fails with the page untouched, and
  // a workload query gives 0 after one READ LOG EXT per aggregation.
  Result(d + "IsDeviceSupportVantrel", IsDeviceSupportVantrel(drive));
  Result(d + "IsDeviceSupportVantrel.sense_key", LastSenseKey());
  Result(d + "IsDeviceSupportVantrel.requests", platform.TakeRequests());
  struct LogRead {
    const char* name;
    int log_address;
  };
  for (const LogRead& log :
       {LogRead{"GetDeviceVantrel.80", 0x80}, LogRead{"GetDeviceVantrel.00", 0x00}}) {
    std::memset(page, kFill, sizeof page);
    Result(d + log.name, GetDeviceVantrel(drive, log.log_address, 0, page));
    Result(d + log.name + ".page", Untouched(page) ? "untouched" : "written");
    Result(d + log.name + ".sense_key", LastSenseKey());
    Result(d + log.name + ".requests", platform.TakeRequests());
  }
  char workload[32];
  std::snprintf(workload, sizeof workload, "%g", GetReadWorkloadByHour(drive));
  Result(d + "GetReadWorkloadByHour", workload);
  Result(d + "GetReadWorkloadByHour.requests", platform.TakeRequests());

  // The command function that no export reaches yet. The export built on it
  // (IsDeviceSupportOPAL) belongs here beside it once it exists, printed as
  // "<drive>.<export> <result>" and expected to fail (0) in checks.sh.
  std::memset(page, kFill, sizeof page);
  const int status =
      orvane::ata::AtaTrustedReceive(platform, drive, 0x01, 0x0100, 30, page, kPageSize);
  Result(d + "TrustedReceive", status);
  Result(d + "TrustedReceive.page", Untouched(page) ? "untouched" : "written");
  Result(d + "TrustedReceive.sense_key", LastSenseKey());
  Result(d + "TrustedReceive.requests", platform.TakeRequests());
  Result(d + "TrustedReceive.debug", platform.TakeDebugMessages());
  Result(d + "TrustedReceive.debug_message", platform.TakeLastDebugMessage());
}

void ProbeDiskNodeOnly(int drive) {
  // The fallback path: /dev/sdX itself, as when the disk has no generic node.
  linux_backend::LinuxSyscalls table = NotingSyscalls();
  table.scsi_generic_name = NoScsiGenericNode;
  linux_backend::LinuxPlatform disk_node(table);
  NotingPlatform platform(disk_node);
  std::uint8_t page[kPageSize];
  std::memset(page, kFill, sizeof page);
  const std::string d = std::to_string(drive) + ".";
  Result(d + "disk-node.IdentifyDevice", orvane::ata::AtaIdentifyDevice(platform, drive, page));
  Result(d + "disk-node.IdentifyDevice.page", Untouched(page) ? "untouched" : "written");
}

// The volume exports and the Opal check on the library's default platform,
// as a host makes them: the guest mounted drive 0's ext4 partition (sda1) on
// /mnt/data, which is the only filesystem on a disk, so letter C.
void ProbeVolumes() {
  for (int drive = 0; drive <= 2; ++drive) {
    const std::string d = "volumes." + std::to_string(drive) + ".";
    char letters[12];
    std::memset(letters, 0x7E, sizeof letters);
    std::int32_t count = -1;
    GetDevicePartitionLetter(drive, letters, &count);
    Result(d + "GetDevicePartitionLetter.count", count);
    Result(d + "GetDevicePartitionLetter",
           count >= 0 && count <= 10 ? std::string(letters, count) : std::string("?"));
    std::uint64_t total = 7, free = 7;
    GetTotalFreeUseSpace(drive, &total, &free);
    Result(d + "GetTotalFreeUseSpace", std::to_string(total) + " " + std::to_string(free));
    Result(d + "GetDeviceUsedCapacity", std::to_string(GetDeviceUsedCapacity(drive)));
    Result(d + "GetDeviceUsedPercentage", GetDeviceUsedPercentage(drive));
    Result("default." + std::to_string(drive) + ".IsDeviceSupportOPAL", IsDeviceSupportOPAL(drive));
  }
  std::uint64_t total = 7, free = 7;
  GetFreeUseSpace('C', &total, &free);
  Result("volumes.C.GetFreeUseSpace", std::to_string(total) + " " + std::to_string(free));
  total = free = 7;
  GetFreeUseSpace('D', &total, &free);
  Result("volumes.D.GetFreeUseSpace", std::to_string(total) + " " + std::to_string(free));
  struct statvfs st {};
  if (statvfs("/mnt/data", &st) == 0) {
    Result("volumes.statvfs", std::to_string(std::uint64_t{st.f_blocks} * st.f_frsize) + " " +
                                  std::to_string(std::uint64_t{st.f_bavail} * st.f_frsize));
  } else {
    Result("volumes.statvfs", "failed");
  }
}

// Another process (a firmware updater, say) holds drive 0's generic node
// with O_EXCL: an export fails at once instead of waiting for it, and works
// again when it lets go.
void ProbeExclusiveHolder() {
  char sg[32];
  if (!linux_backend::RealSyscalls().scsi_generic_name("sda", sg, sizeof sg)) {
    Result("exclusive.hold", "no generic node");
    return;
  }
  const std::string node = std::string("/dev/") + sg;
  int ready[2];
  if (pipe(ready) != 0) return;
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(node.c_str(), O_RDWR | O_EXCL);
    const char state = fd >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &state, 1);
    sleep(30);
    _exit(0);
  }
  char state = 'n';
  (void)!read(ready[0], &state, 1);
  Result("exclusive.hold", state == 'y' ? "held" : "not held");
  std::uint8_t page[kPageSize];
  const auto start = std::chrono::steady_clock::now();
  Result("exclusive.GetDeviceIDTable", GetDeviceIDTable(0, page));
  const auto waited = std::chrono::steady_clock::now() - start;
  Result("exclusive.waited", waited < std::chrono::seconds(1) ? "under 1 s" : "1 s or more");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  Result("exclusive.after.GetDeviceIDTable", GetDeviceIDTable(0, page));
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Result("uid", static_cast<long long>(getuid()));
  gid_t groups[32];
  const int n = getgroups(32, groups);
  std::string list;
  for (int i = 0; i < n; ++i) list += (i ? "," : "") + std::to_string(groups[i]);
  Result("groups", list.empty() ? "-" : list);

  // The smoke test, as a host calls it first.
  std::int32_t value = 0;
  std::uint8_t bytes[5] = {};
  TESTSMARTDLL(&value, bytes);
  Result("TESTSMARTDLL", std::to_string(value) + " " + Hex(bytes, sizeof bytes));

  // A few calls on the library's own default platform, exactly as a host
  // linked with it makes them; the rest goes through the noting wrappers.
  {
    std::int32_t list[10];
    for (std::int32_t& e : list) e = -7;
    Result("default.GetTotalDevice", GetTotalDevice(list));
    Result("default.GetTotalDevice.first", list[0]);
    for (int drive = 0; drive <= 1; ++drive) {
      Result("default." + std::to_string(drive) + ".GetDeviceModelName", GetDeviceModelName(drive));
    }
  }

  ProbeVolumes();
  ProbeExclusiveHolder();

  static const linux_backend::LinuxSyscalls syscalls = NotingSyscalls();
  linux_backend::LinuxPlatform linux_platform(syscalls);
  NotingPlatform platform(linux_platform);
  orvane::platform::ScopedPlatform scope(platform);

  std::int32_t list_of_drives[10];
  for (std::int32_t& e : list_of_drives) e = -7;
  const std::int32_t count = GetTotalDevice(list_of_drives);
  std::string found;
  for (std::int32_t e : list_of_drives) found += (found.empty() ? "" : ",") + std::to_string(e);
  Result("GetTotalDevice", count);
  Result("GetTotalDevice.list", found);
  platform.TakeRequests();

  for (int drive = 0; drive <= 2; ++drive) ProbeDrive(platform, drive);
  for (int drive = 0; drive <= 1; ++drive) ProbeDiskNodeOnly(drive);
  Result("probe", "done");
  return 0;
}
