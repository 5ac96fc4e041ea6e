// Loaded with LD_PRELOAD into orvane by the history file's kill test: ends
// the process with SIGKILL at one point of its update of the history file,
// the point named by ORVANE_TEST_KILL_AT:
//   write    halfway through the first write to a file named Workload.ini
//            or Workload.ini.tmp (half the bytes written, then the kill)
//   rename   just before the rename onto Workload.ini
//   renamed  just after that rename has succeeded
// Each kill is told first on standard error, "kill point: NAME", so that a
// test knows that the kill landed where it asked. Without the variable, or
// for any other file, the calls go through untouched.
#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* KillPoint() {
  static const char* const point = std::getenv("ORVANE_TEST_KILL_AT");
  return point != nullptr ? point : "";
}

// True when `path` names the history file or its temporary file.
bool HistoryFile(const char* path) {
  const char* base = std::strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  return std::strcmp(base, "Workload.ini") == 0 || std::strcmp(base, "Workload.ini.tmp") == 0;
}

bool HistoryDescriptor(int fd) {
  char link[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
  if (n <= 0) return false;
  link[n] = '\0';
  return HistoryFile(link);
}

[[noreturn]] void Kill(const char* point) {
  const std::string line = std::string("kill point: ") + point + "\n";
  (void)!syscall(SYS_write, 2, line.data(), line.size());
  kill(getpid(), SIGKILL);
  for (;;) pause();
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* buffer,
                                                                size_t size) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  if (std::strcmp(KillPoint(), "write") == 0 && size > 1 && HistoryDescriptor(fd)) {
    std::size_t done = 0;
    while (done < size / 2) {
      const ssize_t n = real(fd, static_cast<const char*>(buffer) + done, size / 2 - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    Kill("write");
  }
  return real(fd, buffer, size);
}

namespace {

// The kill points of a rename onto Workload.ini, around the real call.
template <typename Rename>
int RenameOntoHistory(const char* to, Rename real) {
  const bool ours =
      std::strcmp(KillPoint(), "rename") == 0 || std::strcmp(KillPoint(), "renamed") == 0;
  const char* base = std::strrchr(to, '/');
  if (!ours || std::strcmp(base != nullptr ? base + 1 : to, "Workload.ini") != 0) return real();
  if (std::strcmp(KillPoint(), "rename") == 0) Kill("rename");
  const int result = real();
  if (result == 0) Kill("renamed");
  return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  return RenameOntoHistory(to, [&] { return real(from, to); });
}

// The history file is replaced by a rename within its checked folder.
extern "C" __attribute__((visibility("default"))) int renameat(int from_dir, const char* from,
                                                               int to_dir, const char* to) {
  static const auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return RenameOntoHistory(to, [&] { return real(from_dir, from, to_dir, to); });
}
