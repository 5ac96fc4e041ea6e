// orvane-exporter's two processes: the drive reader and the serving side,
// and the pipe between them.
#include "serve/privsep.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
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
#include <thread>
#include <vector>

#include "cli/text.h"
#include "serve/confine.h"

namespace orvane::serve {
namespace {

using cli::SafeSystemText;

// A rendering on the pipe: the two sizes (native byte order: both ends are
// one program on one machine), then the metrics and the page. The serving
// side refuses a size above this.
struct FrameHeader {
  std::uint64_t metrics = 0;
  std::uint64_t page = 0;
};
constexpr std::uint64_t kMaxPart = std::uint64_t{64} << 20;
// How long the serving side waits for the rest of a frame once it began.
constexpr int kFrameStallMs = 5000;
// How long a refresh of the serving side waits for the reader's next
// rendering before it keeps the one it has: the serving side's stop waits
// for the refresh under way, so this bounds it.
constexpr int kNextFrameMs = 1000;
// How long the serving side waits for the reader to end once it stopped:
// the refresh under way may finish within it. A reader still in a refresh
// then (a drive or a history file that blocks) is killed as this process
// ends; the history file is replaced atomically, so it stays whole.
constexpr int kReaderEndMs = 1500;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// True when `fd` has something to read (data, end of file or an error)
// within `ms` (-1: no limit).
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// Reads `size` bytes, each piece within kFrameStallMs; false at end of
// file, on an error or a stall.
bool ReadAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    if (!Readable(fd, kFrameStallMs)) return false;
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteFrame(int fd, const Rendering& rendering) {
  FrameHeader header;
  header.metrics = rendering.metrics.size();
  header.page = rendering.page.size();
  return WriteAll(fd, reinterpret_cast<const char*>(&header), sizeof header) &&
         WriteAll(fd, rendering.metrics.data(), rendering.metrics.size()) &&
         WriteAll(fd, rendering.page.data(), rendering.page.size());
}

bool ReadFrame(int fd, Rendering* rendering) {
  FrameHeader header;
  if (!ReadAll(fd, reinterpret_cast<char*>(&header), sizeof header)) return false;
  if (header.metrics > kMaxPart || header.page > kMaxPart) return false;
  std::string metrics(header.metrics, '\0');
  std::string page(header.page, '\0');
  if (!ReadAll(fd, metrics.data(), metrics.size()) || !ReadAll(fd, page.data(), page.size()))
    return false;
  rendering->metrics = std::move(metrics);
  rendering->page = std::move(page);
  return true;
}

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
  // It ends with the serving side, whatever it is doing then.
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
  for (;;) {
    const Rendering rendering = options.render();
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

// The renderings as the serving side receives them: a thread of its own
// reads each from the pipe as it comes, so that the reader never waits on
// a full pipe and its end is seen at once.
class FrameSource {
 public:
  FrameSource(int frames, int go) : frames_(frames), go_(go) {}
  ~FrameSource() { Stop(); }
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Starts the thread (in the confined process: it inherits the
  // confinement and the blocked stop signals).
  bool Start() {
    if (pipe2(wake_, O_CLOEXEC) != 0) return false;
    thread_ = std::thread([this] { Receive(); });
    return true;
  }

  // The latest rendering: at the first call the reader's first, waited
  // for; later the next one when it comes within kNextFrameMs, else the
  // one before. When the reader is gone the last rendering stays.
  Rendering Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto fresh = [&] { return lost_ || received_ > handed_; };
    if (!started_) {
      started_ = true;
      // The server listens: the reader may read the drives.
      if (!WriteAll(go_, "g", 1)) LostLocked();
      changed_.wait(lock, fresh);
    } else {
      changed_.wait_for(lock, std::chrono::milliseconds(kNextFrameMs), fresh);
    }
    handed_ = received_;
    return latest_;
  }

  bool lost() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
  }

  // Ends the thread and closes the pipes: the reader ends after the
  // refresh under way.
  void Stop() {
    if (thread_.joinable()) {
      (void)!write(wake_[1], "x", 1);
      thread_.join();
    }
    for (int* fd : {&frames_, &go_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

 private:
  void Receive() {
    for (;;) {
      pollfd fds[2] = {{frames_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      Rendering next;
      if (!ReadFrame(frames_, &next)) break;
      std::lock_guard<std::mutex> lock(mutex_);
      latest_ = std::move(next);
      ++received_;
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    LostLocked();
  }
  // The reader is gone: the server stops (a stop signal to this process).
  void LostLocked() {
    if (!lost_) kill(getpid(), SIGTERM);
    lost_ = true;
    changed_.notify_all();
  }

  int frames_, go_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Rendering latest_;
  std::uint64_t received_ = 0, handed_ = 0;
  bool started_ = false;
  bool lost_ = false;
};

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
  FrameSource source(frames[0], go[1]);
  ServeOptions serving;
  serving.listen = options.listen;
  serving.listen.host = NumericHost(options.listen.host);
  serving.interval_seconds = options.interval_seconds;
  serving.render = [&source] { return source.Next(); };

  // The stop signals wait for the server from now on, in every thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  (void)std::signal(SIGPIPE, SIG_IGN);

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
