// The private-profile layer's system calls with one of them failing (EIO):
// the one named, at its n-th call or at every call. For the loops that fail
// each step of the state file in turn.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/posix/profile.h"

namespace orvane::testing {

struct InjectedFault {
  static constexpr int kEvery = -1;
  static inline const char* name = nullptr;  // the call that fails; none when null
  static inline int fail_at = 0;             // its n-th call, counting from 1, or kEvery
  static inline int calls = 0;               // calls of the named one so far
  static inline bool short_writes = false;   // writes of more than 7 bytes write half
  static bool Fail(const char* which) {
    if (name == nullptr || std::string(which) != name) return false;
    if (++calls != fail_at && fail_at != kEvery) return false;
    errno = EIO;
    return true;
  }
};

inline const platform::posix::ProfileSyscalls& FaultyProfileSyscalls() {
  using F = InjectedFault;
  static const platform::posix::ProfileSyscalls faulty{
      [](int d, const char* p, int f, mode_t m) {
        return F::Fail("open") ? -1 : ::openat(d, p, f, m);
      },
      [](int fd) {
        const int r = ::close(fd);
        return F::Fail("close") ? -1 : r;
      },
      [](int fd, void* b, std::size_t n) -> ssize_t {
        return F::Fail("read") ? -1 : ::read(fd, b, n);
      },
      [](int fd, const void* b, std::size_t n) -> ssize_t {
        if (F::Fail("write")) return -1;
        return ::write(fd, b, F::short_writes && n > 7 ? n / 2 : n);
      },
      [](int fd) { return F::Fail("fsync") ? -1 : ::fsync(fd); },
      [](int fd, mode_t m) { return F::Fail("fchmod") ? -1 : ::fchmod(fd, m); },
      [](int d, const char* a, int e, const char* b) {
        return F::Fail("rename") ? -1 : ::renameat(d, a, e, b);
      },
      [](int d, const char* p, int f) { return F::Fail("unlink") ? -1 : ::unlinkat(d, p, f); },
      [](int fd, int op) { return F::Fail("flock") ? -1 : ::flock(fd, op); },
  };
  return faulty;
}

}  // namespace orvane::testing
