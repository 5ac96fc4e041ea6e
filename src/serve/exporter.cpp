// The exporter's run: the refresh thread, the HTTP server's thread, and
// the stop on SIGTERM or SIGINT.
#include "serve/exporter.h"

#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX's sigset_t, sigtimedwait

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "text/printable_text.h"

namespace orvane::serve {
namespace {

// A text of the system (a path, an error) as a log line shows it.
std::string SafeSystemText(std::string_view bytes) { return text::PrintableUtf8(bytes, false); }

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Blocks SIGTERM and SIGINT in the calling thread and the threads it
// starts later, and ignores SIGPIPE (a client that goes away mid-answer);
// WaitForStopSignal then waits up to `timeout_ms` for one of them and
// returns it, or 0 when none came.
void BlockStopSignals() {
  (void)std::signal(SIGPIPE, SIG_IGN);
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal(int timeout_ms) {
  const sigset_t set = StopSignals();
  const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  const int signal = sigtimedwait(&set, nullptr, &timeout);
  return signal > 0 ? signal : 0;  // EAGAIN: none came; EINTR: another signal's handler ran
}

// How long a stop waits for the refresh under way: one that has not ended
// by then (a drive or a history file that blocks) is left unfinished, and
// the process ends without it. The history file is replaced atomically, so
// it stays whole either way.
constexpr std::chrono::milliseconds kStopGrace{1500};
// How often the main thread looks up from waiting for a signal.
constexpr int kSignalPollMs = 50;

class Refresher {
 public:
  explicit Refresher(const ServeOptions& options) : options_(options) {}

  // The thread's body: a refresh at once, then one every interval, until
  // Stop.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      RefreshOnce();
      lock.lock();
      ++refreshes_;
      if (changed_.wait_for(lock, std::chrono::seconds(options_.interval_seconds),
                            [&] { return stopping_; })) {
        break;
      }
    }
    finished_ = true;
    changed_.notify_all();
  }

  std::shared_ptr<const Rendering> Latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
  }
  bool Refreshed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refreshes_ > 0;
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  // True once Run has returned, within `timeout`.
  bool WaitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return finished_; });
  }

 private:
  // Reads the drives and publishes what it read.
  void RefreshOnce() {
    auto next = std::make_shared<const Rendering>(options_.render());
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = std::move(next);
  }

  const ServeOptions& options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<const Rendering> latest_;
  int refreshes_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
};

std::string Bracketed(const std::string& host) {
  const std::string safe = SafeSystemText(host);
  return host.find(':') != std::string::npos ? "[" + safe + "]" : safe;
}

}  // namespace

std::vector<Route> ExporterRoutes(const std::function<std::shared_ptr<const Rendering>()>& latest) {
  std::vector<Route> routes(3);
  routes[0].path = "/";
  routes[0].content_type = "text/html; charset=utf-8";
  routes[0].headers =
      "Cache-Control: no-store\r\n"
      // The page loads nothing from anywhere; say so to the browser too.
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
      "img-src 'none'\r\n";
  // Before the first reading: the page and the metrics say it is under
  // way (orvane_up 0), so that the exporter answers from its start however
  // long the first reading takes.
  routes[0].body =
      [latest, waiting = FixedBody("<!doctype html>\n<html lang=\"en\"><meta charset=\"utf-8\">"
                                   "<title>orvane</title>\n<p>The first reading of the drives is "
                                   "under way: <a href=\"/\">reload</a> in a moment.</p>\n")] {
        std::shared_ptr<const Rendering> rendering = latest();
        return rendering ? Body(rendering, &rendering->page) : waiting;
      };
  routes[1].path = "/metrics";
  routes[1].content_type = "text/plain; version=0.0.4; charset=utf-8";
  routes[1].body = [latest, waiting = FixedBody(std::string(kUpHelp) + "orvane_up 0\n")] {
    std::shared_ptr<const Rendering> rendering = latest();
    return rendering ? Body(rendering, &rendering->metrics) : waiting;
  };
  routes[2].path = "/healthz";
  routes[2].content_type = "text/plain; charset=utf-8";
  routes[2].body = [ok = FixedBody("ok\n")] { return ok; };
  return routes;
}

int Serve(const ServeOptions& options) {
  // Before any thread starts, so that every thread inherits the mask and
  // the signals wait for WaitForStopSignal alone.
  BlockStopSignals();
  Refresher refresher(options);
  std::string error;
  ServerSettings settings;
  settings.security = options.security;
  const std::unique_ptr<HttpServer> server = HttpServer::Listen(
      options.listen, ExporterRoutes([&refresher] { return refresher.Latest(); }), &error,
      std::move(settings));
  if (!server) {
    (void)std::fprintf(stderr, "orvane: cannot listen on %s port %d: %s\n",
                       SafeSystemText(options.listen.host).c_str(), options.listen.port,
                       SafeSystemText(error).c_str());
    return 1;
  }
  // The refresh runs in its own thread from the start, the first one too,
  // so that a signal is heard whatever a refresh waits for. Requests are
  // answered from the start, with orvane_up 0 until the first reading is
  // done; the line that says it serves comes then.
  std::thread refresh([&refresher] { refresher.Run(); });
  (void)std::fprintf(stderr,
                     "orvane: listening on http://%s:%d/; the first reading of the drives is "
                     "under way\n",
                     Bracketed(options.listen.host).c_str(), server->port());
  (void)std::fflush(stderr);
  std::thread http([&server] { server->Run(); });
  bool said = false;
  int signal = 0;
  while (signal == 0) {
    signal = WaitForStopSignal(kSignalPollMs);
    if (signal == 0 && !said && refresher.Refreshed()) {
      said = true;
      (void)std::fprintf(
          stderr, "orvane: serving %s://%s:%d/ (metrics at /metrics), refresh every %d s%s\n",
          options.security && options.security->tls ? "https" : "http",
          Bracketed(options.listen.host).c_str(), server->port(), options.interval_seconds,
          options.security && !options.security->users.empty() ? ", basic authentication" : "");
      (void)std::fflush(stderr);
    }
  }
  refresher.Stop();
  server->Stop();
  http.join();
  if (!refresher.WaitFinished(kStopGrace)) {
    (void)std::fprintf(stderr,
                       "orvane: signal %d, stopped; the refresh under way had not ended within "
                       "%lld ms and was left unfinished\n",
                       signal, static_cast<long long>(kStopGrace.count()));
    (void)std::fflush(stderr);
    // Not a return: the refresh thread is still in the library, whose
    // state the exit handlers would take from under it.
    std::_Exit(0);
  }
  refresh.join();
  (void)std::fprintf(stderr, "orvane: signal %d, stopped\n", signal);
  return 0;
}

}  // namespace orvane::serve
