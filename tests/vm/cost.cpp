// The cost of one command through the library, measured in the guest of
// tests/vm/run --measure against what the same command costs without it:
//
//   orvane_vm_cost [CALLS]
//
// For drives 0 and 1 it times, CALLS times each (default 300), in turn, the
// export GetDeviceIDTable (one IDENTIFY DEVICE: the backend finds the disk's SCSI
// generic node, opens it, checks it, sends SG_IO and closes it), the bare
// open + SG_IO + close of the same /dev/sgN with the same IDENTIFY DEVICE,
// the bare SG_IO on a node kept open, and the system calls of the library's
// check of a node it opened before, alone (node_check). The library's first
// command on a disk also looks its node up, which the timed calls after the
// first do not. It prints one line per result:
//
//   <drive>.node /dev/sgN            the node, found here from sysfs
//   <drive>.<kind>.us <us>           the median time of one call
//   <drive>.ratio.<kind> <x>         the library call over the bare kind
//   <drive>.<kind>.syscalls <n>      the system calls of one call, when
//                                    strace is in the guest (/bin/strace);
//                                    library_first: a process's first call
//   # <drive>.<kind>: <syscall>      each of them, as strace wrote it
//
// It is a measurement: nothing here is checked against a bound.
#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "orvane/orvane.h"

namespace {

constexpr const char* kTrace = "/tmp/orvane-cost.trace";
constexpr const char* kStrace = "/bin/strace";

// The generic node of disk sdX, read here from sysfs independently of the
// library ("" when it has none).
std::string GenericNode(int drive) {
  const std::string folder =
      std::string("/sys/block/sd") + static_cast<char>('a' + drive) + "/device/scsi_generic";
  std::string node;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, "sg", 2) == 0) node = std::string("/dev/") + entry->d_name;
    }
    closedir(dir);
  }
  return node;
}

// IDENTIFY DEVICE as ATA PASS-THROUGH (16): PIO data-in, one block, the
// transfer length in COUNT.
bool IdentifyOn(int fd) {
  std::uint8_t cdb[16] = {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0};
  std::uint8_t page[512];
  std::uint8_t sense[64];
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmdp = cdb;
  io.cmd_len = sizeof cdb;
  io.dxferp = page;
  io.dxfer_len = sizeof page;
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.sbp = sense;
  io.mx_sb_len = sizeof sense;
  io.timeout = 30000;
  return ioctl(fd, SG_IO, &io) == 0 && io.status == 0 && io.host_status == 0;
}

bool Library(int drive, const std::string&) {
  std::uint8_t page[512];
  return GetDeviceIDTable(drive, page) != 0;
}

bool OpenSgIoClose(int, const std::string& node) {
  const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = IdentifyOn(fd);
  close(fd);
  return ok;
}

int open_fd = -1;  // the node kept open for the bare SG_IO
bool SgIo(int, const std::string&) { return IdentifyOn(open_fd); }

// The system calls of the library's check of a node it opened before, on
// the node kept open: fstat, and the way from the node's sysfs folder to the
// disk (WayToDisk).
std::string way_to_disk;
bool NodeCheck(int, const std::string&) {
  struct stat st {};
  return fstat(open_fd, &st) == 0 && access(way_to_disk.c_str(), F_OK) == 0;
}

// The folder of the node kept open (the target of /sys/dev/char/M:m), and
// from there up to its SCSI device and to block/sdX.
std::string WayToDisk(int drive) {
  struct stat st {};
  if (fstat(open_fd, &st) != 0) return "";
  const std::string link = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev));
  char target[4096];
  const ssize_t n = readlink(link.c_str(), target, sizeof target);
  if (n <= 0) return "";
  std::string folder(target, static_cast<std::size_t>(n));
  folder = folder.rfind("../../", 0) == 0 ? "/sys/" + folder.substr(6) : link + "/" + folder;
  return folder + "/../../block/sd" + static_cast<char>('a' + drive);
}

struct Kind {
  const char* name;
  bool (*call)(int drive, const std::string& node);
};
const Kind kKinds[] = {{"library", Library},
                       {"open_sgio_close", OpenSgIoClose},
                       {"sgio", SgIo},
                       {"node_check", NodeCheck}};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

double NowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Under strace: the first library call, then one call of each kind after a
// warm-up call, each between two marker calls, so that the trace shows
// exactly one call's system calls.
int TraceOnce(int drive) {
  const std::string node = GenericNode(drive);
  open_fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  way_to_disk = WayToDisk(drive);
  // The process's first command on the disk, which also looks its node up.
  (void)access("/orvane-cost-begin-library_first", F_OK);
  Library(drive, node);
  (void)access("/orvane-cost-end", F_OK);
  for (const Kind& kind : kKinds) {
    kind.call(drive, node);
    (void)access((std::string("/orvane-cost-begin-") + kind.name).c_str(), F_OK);
    kind.call(drive, node);
    (void)access("/orvane-cost-end", F_OK);
  }
  return 0;
}

// The system calls strace saw for each kind of call, printed.
void CountSyscalls(int drive) {
  if (access(kStrace, X_OK) != 0) {
    std::printf("# %d: no %s in the guest: system calls not counted\n", drive, kStrace);
    return;
  }
  char self[512] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string d = std::to_string(drive);
    execl(kStrace, kStrace, "-o", kTrace, "--", self, "--trace-once", d.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("# %d: strace did not run (status %d)\n", drive, status);
    return;
  }
  FILE* file = std::fopen(kTrace, "r");
  if (file == nullptr) return;
  char line[1024];
  std::string kind;
  int count = 0;
  const std::string begin = "access(\"/orvane-cost-begin-";
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.rfind(begin, 0) == 0) {
      kind = text.substr(begin.size(), text.find('"', begin.size()) - begin.size());
      count = 0;
    } else if (text.rfind("access(\"/orvane-cost-end\"", 0) == 0) {
      std::printf("%d.%s.syscalls %d\n", drive, kind.c_str(), count);
      kind.clear();
    } else if (!kind.empty()) {
      ++count;
      std::printf("# %d.%s: %.160s\n", drive, kind.c_str(), text.c_str());
    }
  }
  std::fclose(file);
}

void Measure(int drive, int calls) {
  const std::string node = GenericNode(drive);
  if (node.empty()) {
    std::printf("%d.node none\n", drive);
    return;
  }
  std::printf("%d.node %s\n", drive, node.c_str());
  open_fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  way_to_disk = WayToDisk(drive);
  // One call of each kind in turn, so that a load on the host weighs on
  // every kind alike.
  std::vector<double> times[kKindCount];
  bool failed[kKindCount] = {};
  for (int call = 0; call < calls; ++call) {
    for (int k = 0; k < kKindCount; ++k) {
      const double start = NowUs();
      failed[k] |= !kKinds[k].call(drive, node);
      times[k].push_back(NowUs() - start);
    }
  }
  close(open_fd);
  double median[kKindCount];
  for (int k = 0; k < kKindCount; ++k) {
    median[k] = Median(times[k]);
    std::printf("%d.%s.us %.1f%s\n", drive, kKinds[k].name, median[k],
                failed[k] ? " (a call failed)" : "");
  }
  for (int k = 1; k < 3; ++k) {
    std::printf("%d.ratio.%s %.2f\n", drive, kKinds[k].name, median[0] / median[k]);
  }
  CountSyscalls(drive);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::strcmp(argv[1], "--trace-once") == 0) return TraceOnce(std::atoi(argv[2]));
  const int calls = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 300;
  for (int drive = 0; drive <= 1; ++drive) Measure(drive, calls);
  return 0;
}
