// The HTTP side of orvane serve: a small HTTP/1.1 server of its own, in one
// thread, that answers GET and HEAD of /, /metrics and /healthz from the
// latest renderings it is handed and nothing else. It never reads a request
// body and never waits on one client: every socket is non-blocking, an
// idle connection costs no thread, and each connection has bounds of time
// and count, so that no number of slow, idle or abusive clients keeps a
// scrape from its answer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/serve.h"

namespace orvane::cli {

// What the server hands out: the renderings of one refresh.
struct Renderings {
  std::string metrics;  // /metrics
  std::string page;     // /
};

class HttpServer {
 public:
  // The latest renderings, or nullptr before the first; called by the
  // server's thread for every request it answers.
  using Latest = std::function<std::shared_ptr<const Renderings>()>;

  // Raises this process's descriptor limit to its hard limit, then binds
  // `address` and listens. nullptr with the reason in *error when it cannot.
  static std::unique_ptr<HttpServer> Listen(const ListenAddress& address, Latest latest,
                                            std::string* error);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port it listens on (the one the system chose for port 0).
  int port() const;
  // Serves in the calling thread until Stop; then closes every connection.
  void Run();
  // Ends Run, from any thread, at once.
  void Stop();

  class Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::cli
