// In the guest: the drive nodes a process of this user opens, then what
// the same opens give once the process is confined as orvane-exporter's
// HTTP side, and as its drive reader. One line a check, "KEY VALUE", for
// tests/vm/checks.sh:
//   before /dev/sg0 rw opened            (or the error text)
//   serving confined uid 1000, landlock ABI 2, seccomp
//   serving /dev/sg0 rw refused
//   serving state write refused
//   reader confined yes
//   reader /dev/sg0 rw opened
//   reader socket refused
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "serve/confine.h"

namespace {

const std::vector<std::string> kNodes = {"/dev/sg0", "/dev/sg1", "/dev/sda", "/dev/sdb"};

std::string Result(int fd) {
  if (fd >= 0) {
    close(fd);
    return "opened";
  }
  return errno == EACCES || errno == EPERM ? "refused" : std::strerror(errno);
}

void Opens(const char* who) {
  for (const std::string& node : kNodes) {
    std::printf("%s %s rw %s\n", who, node.c_str(),
                Result(open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)).c_str());
    std::printf("%s %s ro %s\n", who, node.c_str(),
                Result(open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)).c_str());
  }
}

// Runs `body` in a child and waits for it.
template <typename Body>
void InChild(Body body) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    std::fflush(stdout);
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // A history file of this user, as the exporter's state folder holds it.
  const std::string state = argc > 1 ? argv[1] : "/tmp/confine-state.ini";
  {
    const int fd = open(state.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, "[S]\n", 4);
      close(fd);
    }
  }
  Opens("before");
  InChild([&] {
    std::string summary, error;
    if (!orvane::serve::ConfineServingSide(&summary, &error)) {
      std::printf("serving confined no: %s\n", error.c_str());
      return;
    }
    std::printf("serving confined %s\n", summary.c_str());
    Opens("serving");
    std::printf("serving state write %s\n",
                Result(open(state.c_str(), O_WRONLY | O_CLOEXEC)).c_str());
    std::printf("serving state read %s\n",
                Result(open(state.c_str(), O_RDONLY | O_CLOEXEC)).c_str());
    std::printf("serving state unlink %s\n", Result(unlink(state.c_str())).c_str());
    std::printf("serving socket %s\n", Result(socket(AF_INET, SOCK_STREAM, 0)).c_str());
  });
  InChild([&] {
    std::string error;
    const bool confined = orvane::serve::ConfineReadingSide(&error);
    std::printf("reader confined %s\n", confined ? "yes" : ("no: " + error).c_str());
    Opens("reader");
    std::printf("reader socket %s\n", Result(socket(AF_INET, SOCK_STREAM, 0)).c_str());
  });
  std::printf("after state %s\n", Result(open(state.c_str(), O_RDONLY | O_CLOEXEC)).c_str());
  unlink(state.c_str());
  return 0;
}
