// orvane serve's HTTP server, from a client's bytes: one server on a
// loopback port for the whole run, and each input sent whole on a fresh
// connection, which then ends its side. The server answers or closes at
// once (never waits for more of a request whose client has ended), every
// answer is a whole HTTP/1.1 one, and none is answered past a request
// that announces a body.
//
// Input: the bytes a client sends.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "serve/http_server.h"

namespace {

using orvane::serve::FixedBody;
using orvane::serve::HttpServer;
using orvane::serve::Route;

int ServerPort() {
  static const int port = [] {
    std::vector<Route> routes(3);
    routes[0].path = "/";
    routes[0].content_type = "text/html; charset=utf-8";
    routes[0].body = [page = FixedBody("<!doctype html><title>orvane</title>")] { return page; };
    routes[1].path = "/metrics";
    routes[1].content_type = "text/plain; version=0.0.4; charset=utf-8";
    routes[1].body = [metrics =
                          FixedBody("# HELP orvane_up 1\n# TYPE orvane_up gauge\norvane_up 1\n")] {
      return metrics;
    };
    routes[2].path = "/healthz";
    routes[2].content_type = "text/plain; charset=utf-8";
    routes[2].body = [ok = FixedBody("ok\n")] { return ok; };
    std::string error;
    // Never destroyed: its thread serves until the process ends.
    static HttpServer* const server =
        HttpServer::Listen({"127.0.0.1", 0}, std::move(routes), &error).release();
    FUZZ_CHECK(server != nullptr);
    std::thread([] { server->Run(); }).detach();
    return server->port();
  }();
  return port;
}

// What the server sends back to `input`, once it has closed the connection.
std::string Exchange(const std::string& input) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(ServerPort()));
  FUZZ_CHECK(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  std::size_t sent = 0;
  while (sent < input.size()) {
    const ssize_t n = send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server closed on a refused request
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Past the server's own bounds (1 s idle, 2 s of reading): it hangs.
    FUZZ_CHECK(std::chrono::steady_clock::now() < until);
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[8192];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  // The server has closed its side: a reset now leaves no TIME_WAIT behind,
  // whose thousands would use up the loopback's ports.
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
  return answer;
}

bool HasNoCase(const std::string& text, const std::string& what) {
  auto lower = [](std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
  };
  return lower(text).find(lower(what)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string answer = Exchange(input);
  if (answer.empty()) return 0;  // dropped: a request never whole
  FUZZ_CHECK(answer.rfind("HTTP/1.1 ", 0) == 0);
  // Each answer whole: its head, then exactly its Content-Length of body
  // (none after a HEAD, whose answers are then only heads).
  std::size_t at = 0, answers = 0;
  while (at < answer.size()) {
    FUZZ_CHECK(answer.compare(at, 9, "HTTP/1.1 ") == 0);
    const std::size_t end = answer.find("\r\n\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    const std::string head = answer.substr(at, end + 4 - at);
    const std::size_t length = head.find("\r\nContent-Length: ");
    FUZZ_CHECK(length != std::string::npos);
    const std::size_t body = std::strtoul(head.c_str() + length + 18, nullptr, 10);
    at = end + 4;
    ++answers;
    // A HEAD's answer has no body; whether this one was a HEAD's is not
    // known here, so a body is taken only when it is all there.
    if (at < answer.size() && answer.compare(at, 9, "HTTP/1.1 ") != 0) at += body;
  }
  FUZZ_CHECK(at == answer.size());
  // A request that announces a body is the last one answered.
  const std::size_t first_head = std::min(input.find("\n\r\n"), input.find("\n\n"));
  if (first_head != std::string::npos) {
    const std::string head = input.substr(0, first_head);
    if (HasNoCase(head, "\ncontent-length:") || HasNoCase(head, "\ntransfer-encoding:")) {
      FUZZ_CHECK(answers == 1);
    }
  }
  return 0;
}
