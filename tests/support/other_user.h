// Another local user, played by a child process that drops root to the
// user nobody (setgroups, setgid, setuid): for the tests of what another
// user can do to our files. Only root can play it: the tests that need it
// start with ORVANE_REQUIRE_ROOT().
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#define ORVANE_REQUIRE_ROOT()                                                             \
  if (::geteuid() != 0)                                                                   \
  GTEST_SKIP() << "needs root: the attacker is another user (nobody), played by a child " \
                  "that drops root"

namespace orvane::testing {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs `act` in a child process as nobody; its exit status (0: done).
inline int AsNobody(const std::function<int()>& act) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(99);
    }
    ::_exit(act());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The user nobody holding flock on a file it opened read-only, until the
// object is dropped.
class LockHeldByNobody {
 public:
  explicit LockHeldByNobody(const std::string& path) {
    int ready[2];
    int stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(99);
      }
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_SH) != 0) ::_exit(98);
      const char held = 'h';
      if (::write(ready[1], &held, 1) != 1) ::_exit(97);
      char byte;
      while (::read(stop[0], &byte, 1) > 0) {
      }
      ::_exit(0);  // the parent closed its end
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char byte = 0;
    held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHeldByNobody() { Release(); }
  LockHeldByNobody(const LockHeldByNobody&) = delete;
  LockHeldByNobody& operator=(const LockHeldByNobody&) = delete;

  bool held() const { return held_; }
  void Release() {
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool held_ = false;
};

}  // namespace orvane::testing
