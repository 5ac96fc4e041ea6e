// The stopwatch of the measure mode of tests/vm/run, run inside the guest:
//
//   orvane_vm_stopwatch [--fixed-addresses] RUNS COMMAND [ARGS...]
//
// Runs COMMAND once to warm up, with its output shown and the commands each
// disk received counted, then RUNS times more with its output discarded,
// timing each run's wall time. Prints one line per result:
//
//   | <line>                      what the warm-up run printed
//   status <exit status>          of the warm-up run
//   requests <disk> <n>           SCSI commands the disk received in the
//                                 warm-up run (its iorequest_cnt)
//   errors <disk> <n>             of them, the ones that ended in an error
//                                 (its ioerr_cnt)
//   run <i> <ms>                  the wall time of timed run i
//   median <ms>                   their median
//
// The counters are the kernel's: every SG_IO request the disk's queue
// dispatched, whether libata sent it on to the drive or refused it.
//
// With --fixed-addresses the command runs without address space layout
// randomisation (personality ADDR_NO_RANDOMIZE), its code and libraries at
// the same addresses in every run. Under TCG, QEMU 7.2 (Debian 12's) finds
// a block it translated by the block's virtual address as well as its
// physical page: code mapped at another address is translated anew. A
// randomised run so pays for translating every block of code it executes,
// a fixed one (after the warm-up) hardly at all; the difference of the two
// times is that translation, a cost of the emulation, not of the program
// on a processor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

// The SCSI disks and one of their counters ("0x1a" as sysfs writes it).
std::map<std::string, unsigned long> Counters(const char* name) {
  std::map<std::string, unsigned long> counters;
  DIR* dir = opendir("/sys/block");
  if (dir == nullptr) return counters;
  while (const dirent* entry = readdir(dir)) {
    const std::string disk = entry->d_name;
    if (disk.rfind("sd", 0) != 0) continue;
    const std::string path = "/sys/block/" + disk + "/device/" + name;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      char text[32] = {};
      if (std::fgets(text, sizeof text, file) != nullptr) {
        counters[disk] = std::strtoul(text, nullptr, 0);
      }
      std::fclose(file);
    }
  }
  closedir(dir);
  return counters;
}

double NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs the command with its standard output and error going to `output`;
// returns its exit status (128 + signal when killed, 127 when it cannot run).
int Run(char** command, const char* output, bool fixed_addresses) {
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    if (fixed_addresses && personality(ADDR_NO_RANDOMIZE) == -1) {
      std::perror("personality");
      _exit(127);
    }
    const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    execvp(command[0], command);
    std::perror(command[0]);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return 127;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  const bool fixed_addresses = argc >= 2 && std::string(argv[1]) == "--fixed-addresses";
  if (fixed_addresses) {
    --argc;
    ++argv;
  }
  const int runs = argc >= 3 ? std::atoi(argv[1]) : 0;
  if (runs <= 0) {
    std::fprintf(stderr, "usage: %s [--fixed-addresses] RUNS COMMAND [ARGS...]\n", argv[0]);
    return 64;
  }
  char** command = argv + 2;

  const auto requests_before = Counters("iorequest_cnt");
  const auto errors_before = Counters("ioerr_cnt");
  const int status = Run(command, "/tmp/stopwatch.out", fixed_addresses);
  const auto requests_after = Counters("iorequest_cnt");
  const auto errors_after = Counters("ioerr_cnt");
  if (FILE* file = std::fopen("/tmp/stopwatch.out", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) std::printf("| %s", line);
    std::fclose(file);
  }
  std::printf("status %d\n", status);
  for (const auto& [disk, after] : requests_after) {
    const auto before = requests_before.find(disk);
    std::printf("requests %s %lu\n", disk.c_str(),
                after - (before == requests_before.end() ? 0 : before->second));
  }
  for (const auto& [disk, after] : errors_after) {
    const auto before = errors_before.find(disk);
    std::printf("errors %s %lu\n", disk.c_str(),
                after - (before == errors_before.end() ? 0 : before->second));
  }

  std::vector<double> times;
  for (int i = 1; i <= runs; ++i) {
    const double start = NowMs();
    Run(command, "/dev/null", fixed_addresses);
    times.push_back(NowMs() - start);
    std::printf("run %d %.1f\n", i, times.back());
  }
  std::sort(times.begin(), times.end());
  const double median = times.size() % 2 == 1
                            ? times[times.size() / 2]
                            : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  std::printf("median %.1f\n", median);
  return status;
}
