// The HTTP side of orvane serve, on cpp-httplib.
#include "cli/serve.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/system.h"
#include "cli/text.h"

#include <httplib.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::cli {
namespace {

// A scrape or a page asks for nothing: a request with a body larger than
// this is refused (413).
constexpr std::size_t kMaxBody = 1024;
// Workers answering requests. Each connection holds one while it is open:
// a connection serves 20 requests at most and is closed after 1 s without
// one, so that many clients take turns and an idle one frees its worker
// soon (Prometheus scrapes a target every 15 s or more: keeping its
// connection longer would gain nothing).
constexpr std::size_t kWorkers = 32;
// Connections waiting for a worker in the kernel's queue.
constexpr int kListenQueue = 512;
// A request's line, headers and body must all have arrived within this
// time of its first byte, however the client spaces them. A scraper or a
// browser sends a request in one piece; a client that trickles it (a byte
// a second, its headers never finished) is dropped, so that however many
// of them connect, each worker is free again within this time.
constexpr int kRequestDeadlineMs = 2000;
// How long an answer may wait for room in the socket's send buffer.
constexpr int kWriteTimeoutMs = 5000;

// The latest rendering, shared with the requests that use it.
struct Snapshot {
  std::string metrics;
  std::string page;
};

class Exporter {
 public:
  explicit Exporter(const ServeOptions& options) : options_(options) {}

  // Reads the drives and publishes what it read.
  void RefreshOnce() {
    Rendering rendering = options_.render ? options_.render() : RenderRefresh(options_);
    auto next = std::make_shared<Snapshot>();
    next->metrics = std::move(rendering.metrics);
    next->page = std::move(rendering.page);
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot_ = std::move(next);
  }

  std::shared_ptr<const Snapshot> Latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshot_;
  }

  // Refreshes every interval until Stop; a refresh under way is finished
  // first, so the history file is never left in the middle of a call.
  void RunRefreshes() {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    while (!stopping_) {
      if (stop_.wait_for(lock, std::chrono::seconds(options_.interval_seconds),
                         [&] { return stopping_; })) {
        break;
      }
      lock.unlock();
      RefreshOnce();
      lock.lock();
    }
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
    stop_.notify_all();
  }

 private:
  const ServeOptions& options_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::mutex stop_mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
};

// An accepted connection as the library reads and writes it. The library's
// own socket stream restarts its read timeout at every byte received, which
// lets a trickling client keep a worker for as long as it keeps sending;
// this one gives each request one deadline in all.
class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(socket_t sock) : sock_(sock) {}

  // Waits up to `seconds` for the next request's first byte; false when
  // none came or the client went away.
  bool AwaitRequest(time_t seconds) {
    if (start_ < end_) return true;  // pipelined behind the last one
    return Wait(POLLIN, static_cast<int>(seconds) * 1000);
  }
  // Starts the deadline of the request whose first byte is here.
  void StartRequest() {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestDeadlineMs);
  }

  bool is_readable() const override { return start_ < end_ || WaitForBytes(); }
  bool is_writable() const override { return Wait(POLLOUT, kWriteTimeoutMs); }

  ssize_t read(char* ptr, size_t size) override {
    if (start_ == end_) {
      if (!WaitForBytes()) return -1;
      ssize_t n;
      do {
        n = recv(sock_, buffer_, sizeof buffer_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_ + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      Name(addr, len, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      Name(addr, len, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // True when more of the request arrives before its deadline; once the
  // deadline has passed nothing more is read, however fast it comes.
  bool WaitForBytes() const {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    return left.count() > 0 && Wait(POLLIN, static_cast<int>(left.count()));
  }
  // True when the socket is ready for `events` within `ms`.
  bool Wait(short events, int ms) const {
    pollfd fd{sock_, events, 0};
    int n;
    do {
      n = poll(&fd, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (fd.revents & (events | POLLHUP | POLLERR)) != 0;
  }
  static void Name(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
    char host[NI_MAXHOST] = "";
    char serv[NI_MAXSERV] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv,
                    sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      ip = host;
      port = std::atoi(serv);
    }
  }

  socket_t sock_;
  std::chrono::steady_clock::time_point deadline_{};
  char buffer_[4096];
  std::size_t start_ = 0, end_ = 0;
};

// The library's server, each connection read through a ConnectionStream.
// The library parses and answers every request; this only runs the
// connection: up to the keep-alive count of requests, each within its
// deadline, until the client goes idle for the keep-alive timeout or the
// server stops.
class DeadlineServer final : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override {
    bool ok = false;
    {
      ConnectionStream stream(sock);
      for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET;
           --left) {
        if (!stream.AwaitRequest(keep_alive_timeout_sec_)) break;
        stream.StartRequest();
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        if (!ok || closed) break;
      }
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return ok;
  }
};

void Routes(httplib::Server& server, Exporter& exporter) {
  // GET, and HEAD through it (the library answers HEAD with the GET
  // handler's headers and no body).
  server.Get("/metrics", [&](const httplib::Request&, httplib::Response& res) {
    const auto snapshot = exporter.Latest();
    res.set_content(snapshot->metrics, "text/plain; version=0.0.4; charset=utf-8");
  });
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    const auto snapshot = exporter.Latest();
    res.set_header("Cache-Control", "no-store");
    // The page loads nothing from anywhere; say so to the browser too.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; img-src 'none'");
    res.set_content(snapshot->page, "text/html; charset=utf-8");
  });
  server.Get("/healthz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok\n", "text/plain; charset=utf-8");
  });
  // Only GET and HEAD: the other methods the library routes get 405.
  const auto refuse = [](const httplib::Request&, httplib::Response& res) {
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
  };
  server.Post(".*", refuse);
  server.Put(".*", refuse);
  server.Patch(".*", refuse);
  server.Delete(".*", refuse);
  server.Options(".*", refuse);
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    const char* text = res.status == 404   ? "not found; orvane serves /, /metrics and /healthz\n"
                       : res.status == 405 ? "only GET and HEAD\n"
                                           : "bad request\n";
    res.set_content(text, "text/plain; charset=utf-8");
  });
}

}  // namespace

int Serve(const ServeOptions& options) {
  // Before any thread starts, so that every thread inherits the mask and
  // the signals wait for WaitForStopSignal alone.
  BlockStopSignals();
  Exporter exporter(options);
  DeadlineServer server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_payload_max_length(kMaxBody);
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which
  // a second server on the same port would start and share the scrapes.
  // Answers go out at once (no Nagle delay between headers and body).
  socket_t listening = -1;
  server.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const void*>(&yes), sizeof yes);
    listening = sock;
  });
  // The library sets these as the accepted sockets' SO_RCVTIMEO and
  // SO_SNDTIMEO; ConnectionStream waits within the same bounds.
  server.set_read_timeout(std::chrono::milliseconds(kRequestDeadlineMs));
  server.set_write_timeout(std::chrono::milliseconds(kWriteTimeoutMs));
  server.set_keep_alive_timeout(1);
  server.set_keep_alive_max_count(20);
  Routes(server, exporter);
  int port = options.listen.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.listen.host);
    if (port <= 0) port = -1;
  } else if (!server.bind_to_port(options.listen.host, port)) {
    port = -1;
  }
  // The library listens with a queue of 5 connections, which drops the
  // connects of a burst of scrapes while the workers are busy; a second
  // listen() on the socket sets a longer queue.
  if (port >= 0 && listening >= 0) listen(listening, kListenQueue);
  if (port < 0) {
    const int error = errno;
    (void)std::fprintf(stderr, "orvane: cannot listen on %s port %d: %s\n",
                       SafeSystemText(options.listen.host).c_str(), options.listen.port,
                       ErrorText(error).c_str());
    return 1;
  }
  // The first reading before the first request, so that every scrape has
  // every drive.
  exporter.RefreshOnce();
  (void)std::fprintf(
      stderr, "orvane: serving http://%s%s%s:%d/ (metrics at /metrics), refresh every %d s\n",
      options.listen.host.find(':') != std::string::npos ? "[" : "",
      SafeSystemText(options.listen.host).c_str(),
      options.listen.host.find(':') != std::string::npos ? "]" : "", port,
      options.interval_seconds);
  (void)std::fflush(stderr);
  std::thread listener([&] { server.listen_after_bind(); });
  std::thread refresher([&] { exporter.RunRefreshes(); });
  // stop() ends a server that runs; one that has not started yet would
  // start after it and never end.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int signal = WaitForStopSignal();
  exporter.Stop();
  server.stop();
  refresher.join();
  listener.join();
  (void)std::fprintf(stderr, "orvane: signal %d, stopped\n", signal);
  return 0;
}

}  // namespace orvane::cli
