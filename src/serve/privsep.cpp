// orvane-exporter's two processes: the drive reader and the serving side,
// and the pipe between them.
#include "serve/privsep.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "serve/confine.h"
#include "serve/frames.h"
#include "text/printable_text.h"

namespace orvane::serve {
namespace {

// A text of the system (a path, an error) as a log line shows it.
std::string SafeSystemText(std::string_view bytes) { return text::PrintableUtf8(bytes, false); }

// How long the serving side waits for the reader to end once it stopped,
// and the reader for its refresh under way once the serving side ended:
// the refresh may finish within it. A reader still in a refresh then (a
// drive or a history file that blocks) ends unfinished; the history file
// is replaced atomically, so it stays whole.
constexpr int kReaderEndMs = 1500;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Closes every descriptor from 3 up but those in `keep`.
void KeepOnlyDescriptors(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned first = 3;
  for (const int fd : keep) {
    if (fd < 3) continue;
    if (static_cast<unsigned>(fd) > first) syscall(SYS_close_range, first, fd - 1, 0);
    first = static_cast<unsigned>(fd) + 1;
  }
  if (syscall(SYS_close_range, first, ~0U, 0) != 0) {
    // Kernels before 5.9: one by one, up to the descriptor limit.
    const long limit = std::min(sysconf(_SC_OPEN_MAX), 65536L);
    for (long fd = first; fd < limit; ++fd) close(static_cast<int>(fd));
  }
}

// --- The reader -------------------------------------------------------------

volatile std::sig_atomic_t reader_stop = 0;
void OnReaderStop(int) { reader_stop = 1; }

// The drive reader: waits for the serving side to listen (a byte on `go`),
// then reads and renders every interval until the serving side closes `go`
// or a stop signal comes between two refreshes. A refresh under way is
// finished first, so the history file is never left mid-update.
int RunReader(const ServeOptions& options, pid_t parent, int go, int out) {
  // It ends with the serving side until that is confined; from then on by
  // its pipe (below).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) return 0;
  (void)std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnReaderStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigset_t open_mask;
  sigprocmask(SIG_BLOCK, &stop, &open_mask);
  sigdelset(&open_mask, SIGTERM);
  sigdelset(&open_mask, SIGINT);
  KeepOnlyDescriptors({go, out});
  std::string error;
  if (!ConfineReadingSide(&error)) {
    (void)std::fprintf(stderr, "orvane: the drive reader is not confined: %s\n",
                       SafeSystemText(error).c_str());
  }
  // Waits for `go` to be readable within `ms`, stop signals let in; false
  // on a stop signal.
  const auto wait = [&](int ms) {
    pollfd p{go, POLLIN, 0};
    timespec limit{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    const int n = ppoll(&p, 1, ms < 0 ? nullptr : &limit, &open_mask);
    if (n < 0) return errno == EINTR && reader_stop == 0 ? 0 : -1;
    return n;  // 1: readable (the serving side ended), 0: time-out
  };
  int ready;
  while ((ready = wait(-1)) == 0) {
  }
  char byte = 0;
  if (ready < 0 || read(go, &byte, 1) != 1 || reader_stop != 0) return 0;
  // The serving side's end at any moment, a refresh's middle too: its end
  // of `go` is closed then, by its stop or by the kernel. (Its death
  // signal does not reach this process once the serving side is
  // confined: the kernel sends it as from the serving side, which may no
  // longer signal it.)
  std::thread([go] {
    pollfd p{go, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    const timespec grace{kReaderEndMs / 1000, (kReaderEndMs % 1000) * 1000000L};
    nanosleep(&grace, nullptr);
    _exit(0);
  }).detach();
  for (;;) {
    Rendering rendering = options.render();
    if (const std::string said = FitFrame(&rendering); !said.empty()) {
      (void)std::fprintf(stderr, "orvane: %s\n", said.c_str());
      (void)std::fflush(stderr);
    }
    if (!WriteFrame(out, rendering) || reader_stop != 0) return 0;
    const auto next =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.interval_seconds);
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const int n = wait(static_cast<int>(std::min<long long>(left.count(), 3600000)));
      if (n != 0) return 0;
    }
  }
}

// --- The serving side ---------------------------------------------------------

// The numeric form of a host name, resolved before the serving side loses
// the files name lookups read; the name itself when it does not resolve
// (the server then says it cannot listen there).
std::string NumericHost(const std::string& host) {
  in6_addr any{};
  if (inet_pton(AF_INET, host.c_str(), &any) == 1 || inet_pton(AF_INET6, host.c_str(), &any) == 1)
    return host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return host;
  char text[NI_MAXHOST] = "";
  const bool named = getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0,
                                 NI_NUMERICHOST) == 0;
  freeaddrinfo(found);
  return named ? std::string(text) : host;
}

// The serving side gives up its terminal: no controlling terminal (a
// process in a shell's foreground has one), standard input and output
// /dev/null; standard error, its log, stays. It stays in its session and
// process group, so that Ctrl-C still stops both processes. (A session
// leader, which would hang up its group by letting go of its terminal,
// keeps it: its filter refuses the ioctls that type into it.)
void LeaveTheTerminal() {
  if (getsid(0) != getpid()) {
    for (const int fd : {0, 1, 2}) {
      if (isatty(fd) == 1 && ioctl(fd, TIOCNOTTY) == 0) break;
    }
  }
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  for (const int fd : {0, 1}) {
    if (null != fd) dup2(null, fd);
  }
  if (null > 2) close(null);
}

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

int ServeSeparated(const ServeOptions& options) {
  int go[2];
  int frames[2];
  if (pipe2(go, O_CLOEXEC) != 0) {
    (void)std::fprintf(stderr, "orvane: %s\n", Errno("pipe").c_str());
    return 1;
  }
  if (pipe2(frames, O_CLOEXEC) != 0) {
    (void)std::fprintf(stderr, "orvane: %s\n", Errno("pipe").c_str());
    close(go[0]);
    close(go[1]);
    return 1;
  }
  (void)std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t reader = fork();
  if (reader < 0) {
    (void)std::fprintf(stderr, "orvane: %s\n", Errno("fork").c_str());
    return 1;
  }
  if (reader == 0) {
    close(go[1]);
    close(frames[0]);
    const int status = RunReader(options, parent, go[0], frames[1]);
    (void)std::fflush(nullptr);
    _exit(status);
  }
  close(go[0]);
  close(frames[1]);
  KeepOnlyDescriptors({frames[0], go[1]});
  // The reader is gone: the server stops (a stop signal to this process).
  FrameSource source(frames[0], go[1], [] { kill(getpid(), SIGTERM); });
  ServeOptions serving;
  serving.listen = options.listen;
  serving.listen.host = NumericHost(options.listen.host);
  serving.interval_seconds = options.interval_seconds;
  serving.render = [&source] { return source.Next(); };
  serving.security = options.security;

  // The stop signals wait for the server from now on, in every thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  (void)std::signal(SIGPIPE, SIG_IGN);

  LeaveTheTerminal();
  int status = 1;
  std::string summary, error;
  if (!ConfineServingSide(&summary, &error)) {
    (void)std::fprintf(stderr, "orvane: cannot confine the HTTP side: %s\n",
                       SafeSystemText(error).c_str());
  } else if (!source.Start()) {
    (void)std::fprintf(stderr, "orvane: %s\n", Errno("pipe").c_str());
  } else {
    (void)std::fprintf(
        stderr, "orvane: the HTTP side runs confined (%s); the drives are read by process %d\n",
        summary.c_str(), static_cast<int>(reader));
    status = Serve(serving);
  }
  // Closing the pipes ends the reader, after the refresh under way.
  source.Stop();
  int reader_status = 0;
  bool ended = false;
  for (int waited = 0; waited < kReaderEndMs && !ended; waited += 10) {
    const pid_t done = waitpid(reader, &reader_status, WNOHANG);
    if (done == reader || (done < 0 && errno == ECHILD)) {
      ended = true;
    } else {
      const timespec pause{0, 10L * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  if (source.lost()) {
    (void)std::fprintf(stderr, "orvane: the drive reader ended (%s)\n",
                       ended ? StatusText(reader_status).c_str() : "still running");
    status = 1;
  } else if (!ended) {
    (void)std::fprintf(stderr,
                       "orvane: the drive reader's refresh had not ended within %d ms; it ends "
                       "unfinished\n",
                       kReaderEndMs);
  }
  return status;
}

}  // namespace orvane::serve
