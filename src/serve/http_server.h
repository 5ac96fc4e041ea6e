// The exporter's HTTP server: a small HTTP/1.1 server of its own, in one
// thread, that answers GET and HEAD of the routes it is handed and nothing
// else. It never reads a request body and never waits on one client: every
// socket is non-blocking, an idle connection costs no thread, and each
// connection has bounds of time and count, so that no number of slow, idle
// or abusive clients keeps a scrape from its answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "serve/listen_address.h"
#include "serve/tls.h"

namespace orvane::serve {

// What a route answers with: a body shared with whoever made it, held
// until its answer is sent.
using Body = std::shared_ptr<const std::string>;

// A path the server answers, and how.
struct Route {
  std::string path;          // "/metrics": matched whole, without its query
  std::string content_type;  // the Content-Type of its answers
  // Header lines its 200 answers carry besides the server's own, each
  // ending in CR LF ("Cache-Control: no-store\r\n").
  std::string headers;
  // The body, called by the server's thread for every request it answers:
  // nullptr while there is none yet, answered 503 with `unavailable`.
  std::function<Body()> body;
  std::string unavailable = "not available yet\n";
};

// A body that never changes.
Body FixedBody(std::string text);

// What the web configuration asks of every connection and request.
struct WebSecurity {
  std::shared_ptr<TlsContext> tls;  // nullptr: plain HTTP
  // The users of basic authentication and their bcrypt hashes; empty: none
  // is asked for. A request without the credentials of one is answered 401.
  std::vector<std::pair<std::string, std::string>> users;
};

// What a server is given besides its routes.
struct ServerSettings {
  // Its steady time, by which it keeps each connection's bounds of time;
  // std::chrono::steady_clock::now when empty (a test hands its own, to
  // pass a bound without waiting for it).
  std::function<std::chrono::steady_clock::time_point()> now;
  // Connections open at once; fewer when the descriptor limit is lower.
  std::size_t max_connections = 1024;
  // The TLS and the users it starts with (the web configuration); nullptr:
  // plain HTTP, no authentication.
  std::shared_ptr<const WebSecurity> security;
};

class HttpServer {
 public:
  // Raises this process's descriptor limit to its hard limit, then binds
  // `address` and listens. nullptr with the reason in *error when it cannot.
  static std::unique_ptr<HttpServer> Listen(const ListenAddress& address, std::vector<Route> routes,
                                            std::string* error, ServerSettings settings = {});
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

}  // namespace orvane::serve
