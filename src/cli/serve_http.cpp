// The HTTP side of orvane serve, on cpp-httplib.
#include "cli/serve.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/system.h"
#include "cli/text.h"

#include <httplib.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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

// The latest rendering, shared with the requests that use it.
struct Snapshot {
  std::string metrics;
  std::string page;
};

double UnixNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

class Exporter {
 public:
  explicit Exporter(const ServeOptions& options) : options_(options) {}

  // Reads the drives and publishes what it read.
  void RefreshOnce() {
    const auto start = std::chrono::steady_clock::now();
    const double started_at = UnixNow();
    const Refresh refresh = options_.refresh();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto next = std::make_shared<Snapshot>();
    next->metrics = RenderServeMetrics(refresh.report, started_at, took);
    next->page = RenderStatusPage(refresh, started_at, options_.interval_seconds);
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
  httplib::Server server;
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
  // A client that leaves a request unfinished for 5 s is dropped.
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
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
    std::fprintf(stderr, "orvane: cannot listen on %s port %d: %s\n",
                 SafeSystemText(options.listen.host).c_str(), options.listen.port,
                 ErrorText(error).c_str());
    return 1;
  }
  // The first reading before the first request, so that every scrape has
  // every drive.
  exporter.RefreshOnce();
  std::fprintf(stderr, "orvane: serving http://%s%s%s:%d/ (metrics at /metrics), refresh every %d s\n",
               options.listen.host.find(':') != std::string::npos ? "[" : "",
               SafeSystemText(options.listen.host).c_str(),
               options.listen.host.find(':') != std::string::npos ? "]" : "", port,
               options.interval_seconds);
  std::fflush(stderr);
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
  std::fprintf(stderr, "orvane: signal %d, stopped\n", signal);
  return 0;
}

}  // namespace orvane::cli
