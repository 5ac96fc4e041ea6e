// The exporter's HTTP server in this process: the request heads it reads
// (a table of them through Parse), and a server on a loopback port with a
// clock the test moves, so that its bounds of time are passed without
// waiting for them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "serve/http_request.h"
#include "serve/http_server.h"
#include "server_clock.h"

namespace orvane::serve {
namespace {

using namespace std::chrono_literals;
using serve_test::Connect;
using serve_test::HeldInThisProcess;
using serve_test::SendAll;

TEST(HttpRequest, ParseTable) {
  struct Case {
    const char* head;
    int status;
    const char* method = "";
    const char* target = "";
    bool http10 = false;
    bool wants_close = false;
    long long length = -1;  // -1: no Content-Length
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0, "GET", "/"},
      {"GET /metrics?x=1 HTTP/1.1\nHost: a\n\n", 0, "GET", "/metrics?x=1"},
      {"HEAD / HTTP/1.0\r\n\r\n", 0, "HEAD", "/", true},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, Close\r\n\r\n", 0, "GET", "/", false,
       true},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n", 0, "POST", "/", false, false, 5},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 999999999999999999\r\n\r\n", 0, "GET", "/",
       false, false, 999999999999999999},
      // 19 digits: more than a long long may hold.
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 9999999999999999999\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
      {"GET / HTTX/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/1.1 \r\nHost: a\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET /\x01 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x7f\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n", 400},
      // The host: one, and valid, in HTTP/1.1.
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a:80x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a@b\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:9047\r\n\r\n", 0, "GET", "/"},
      {"GET / HTTP/1.1\r\nHost: [::1]:9047\r\n\r\n", 0, "GET", "/"},
      {"GET / HTTP/1.1\r\nHost: my-host.example%2D\r\n\r\n", 0, "GET", "/"},
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", 0, "GET", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const std::string head = c.head;
    ASSERT_EQ(HeadEnd(head), head.size());
    const Request r = Parse(head);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.http10, c.http10);
    EXPECT_EQ(r.wants_close, c.wants_close);
    EXPECT_EQ(r.has_length, c.length >= 0);
    if (c.length >= 0) {
      EXPECT_EQ(r.length, c.length);
    }
  }
  // A head is whole only with its blank line.
  EXPECT_EQ(HeadEnd("GET / HTTP/1.1\r\nHost: a\r\n"), std::string::npos);
  const Request many = Parse("GET / HTTP/1.1\r\nHost: a\r\n" + [] {
    std::string lines;
    for (std::size_t i = 0; i < kMaxHeaders; ++i) lines += "X: y\r\n";
    return lines;
  }() + "\r\n");
  EXPECT_EQ(many.status, 431);
}

// A server on a loopback port whose clock stands still but when the test
// moves it: "/", "/healthz", and "/big" of `big` bytes.
class Server : public serve_test::ClockedServer {
 public:
  explicit Server(std::size_t max_connections = 1024, std::size_t big = 1 << 20)
      : ClockedServer(Routes(big), Settings(max_connections)) {}

 private:
  static std::vector<Route> Routes(std::size_t big) {
    std::vector<Route> routes(3);
    routes[0].path = "/";
    routes[0].content_type = "text/html; charset=utf-8";
    routes[0].body = [page = FixedBody("<!doctype html><title>page</title>")] { return page; };
    routes[1].path = "/healthz";
    routes[1].content_type = "text/plain; charset=utf-8";
    routes[1].body = [ok = FixedBody("ok\n")] { return ok; };
    routes[2].path = "/big";
    routes[2].content_type = "text/plain; charset=utf-8";
    routes[2].body = [body = FixedBody(std::string(big, 'b'))] { return body; };
    return routes;
  }
  static ServerSettings Settings(std::size_t max_connections) {
    ServerSettings settings;
    settings.max_connections = max_connections;
    return settings;
  }
};

// What arrives on `fd` within `timeout`, and whether the server closed the
// connection then.
struct Received {
  std::string data;
  bool closed = false;
};
Received ReadFor(int fd, std::chrono::milliseconds timeout, std::size_t until_size = 0) {
  Received out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!out.closed && (until_size == 0 || out.data.size() < until_size)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      out.closed = true;
    } else {
      out.data.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kHealthz = "GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n";

TEST(HttpServer, EachBoundOfTimeClosesTheConnectionOnceItIsPassedAndNotBefore) {
  struct Case {
    const char* what;
    std::string sent;  // then the client reads nothing more of its own
    std::chrono::milliseconds before, after;
  };
  const Case cases[] = {
      {"a connection with no request", "", 900ms, 1200ms},
      {"a keep-alive connection after its answer", kHealthz, 900ms, 1200ms},
      {"a request begun and never ended", "GET /healthz HTTP/1.1\r\nHo", 1900ms, 2200ms},
      {"an answer the client does not take", "GET /big HTTP/1.1\r\nHost: a\r\n\r\n", 4900ms,
       5200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool big = c.what == std::string("an answer the client does not take");
    // An answer far larger than a client with a small receive buffer could
    // take in the checks' time: it is not done before its deadline.
    Server server(1024, 64 << 20);
    const int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    if (big) {
      const int small = 4096;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    ASSERT_TRUE(SendAll(fd, c.sent));
    // The answer (when one is due) comes at once; the connection stays.
    // The clock moves only once the server has the connection and what was
    // sent on it: a loaded machine may take it late, and its deadlines
    // would then start from the moved clock.
    if (c.sent == kHealthz) {
      const Received answer = ReadFor(fd, 3s, 1);
      EXPECT_NE(answer.data.find("HTTP/1.1 200 OK"), std::string::npos);
    } else if (big) {
      const Received begun = ReadFor(fd, 3s, 1);
      ASSERT_FALSE(begun.data.empty()) << "the answer did not begin";
    }
    ASSERT_TRUE(server.Settle());
    // Whether the server closed its end is seen on the server's side: the
    // client of the big answer would first have to take what the kernel
    // still holds for it, a few kilobytes a second through its small window.
    ASSERT_TRUE(server.Advance(c.before));
    EXPECT_TRUE(HeldInThisProcess(fd)) << "closed before its time";
    ASSERT_TRUE(server.Advance(c.after - c.before));
    EXPECT_FALSE(HeldInThisProcess(fd)) << "still open after its time";
    if (!big) {
      EXPECT_TRUE(ReadFor(fd, 3s).closed) << "the client did not see the close";
    }
    close(fd);
  }
}

TEST(HttpServer, HeadGetsTheHeadersOfGetWithoutItsBody) {
  Server server;
  const int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd,
                      "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n"
                      "GET /healthz HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  const Received got = ReadFor(fd, 3s);
  close(fd);
  EXPECT_TRUE(got.closed);
  const std::size_t end = got.data.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << got.data;
  const std::string head = got.data.substr(0, end + 4);
  EXPECT_NE(head.find("Content-Length: 34\r\n"), std::string::npos) << head;
  // Right after the head: the next answer, no body between.
  EXPECT_EQ(got.data.substr(end + 4, 15), "HTTP/1.1 200 OK") << got.data;
  EXPECT_EQ(got.data.substr(got.data.size() - 3), "ok\n");
}

TEST(HttpServer, RequestsSentBeforeTheClientsEndAreEachAnswered) {
  Server server;
  const int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  // The three requests and the end of the client's side in one go.
  ASSERT_TRUE(SendAll(fd, kHealthz + "GET / HTTP/1.1\r\nHost: a\r\n\r\n" + kHealthz));
  shutdown(fd, SHUT_WR);
  const Received got = ReadFor(fd, 3s);
  close(fd);
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(Count(got.data, "HTTP/1.1 200 OK"), 3u) << got.data;
  // The last answer says "close" when the end was read with the requests,
  // and "keep-alive" when it came in a read of its own: the connection is
  // closed either way.
  EXPECT_GE(Count(got.data, "Connection: keep-alive"), 2u) << got.data;
  EXPECT_EQ(Count(got.data, "Connection: keep-alive") + Count(got.data, "Connection: close"), 3u)
      << got.data;
}

TEST(HttpServer, KeepsNoMoreConnectionsThanItsCap) {
  constexpr std::size_t kCap = 8;
  Server server(kCap);
  std::vector<int> fds;
  for (int i = 0; i < 24; ++i) {
    fds.push_back(Connect(server.port()));
    ASSERT_GE(fds.back(), 0);
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(200ms);
  std::size_t open = 0;
  for (const int fd : fds) {
    if (!ReadFor(fd, 10ms).closed) ++open;
    close(fd);
  }
  EXPECT_LE(open, kCap);
  EXPECT_GE(open, kCap / 2);
}

TEST(HttpServer, AtItsCapAnIdleConnectionGoesBeforeAHalfSentRequest) {
  constexpr std::size_t kCap = 4;  // one connection evicted for each new one
  Server server(kCap);
  const int half = Connect(server.port());
  ASSERT_GE(half, 0);
  ASSERT_TRUE(SendAll(half, "GET /healthz HTTP/1.1\r\n"));
  std::this_thread::sleep_for(30ms);
  std::vector<int> idle;
  for (std::size_t i = 0; i + 1 < kCap; ++i) {
    idle.push_back(Connect(server.port()));
    std::this_thread::sleep_for(30ms);
  }
  const int next = Connect(server.port());
  std::this_thread::sleep_for(100ms);
  // The idle connection that waited longest went; the half-sent request
  // is still answered.
  EXPECT_TRUE(ReadFor(idle[0], 200ms).closed);
  EXPECT_FALSE(ReadFor(idle[1], 10ms).closed);
  ASSERT_TRUE(SendAll(half, "Host: a\r\n\r\n"));
  const Received answer = ReadFor(half, 2s, 1);
  EXPECT_NE(answer.data.find("HTTP/1.1 200 OK"), std::string::npos) << answer.data;
  for (const int fd : idle) close(fd);
  close(half);
  close(next);
}

// The bytes the kernel holds unsent or unacknowledged on the server's
// sockets of `port` (/proc/net/tcp's tx_queue of each).
std::size_t ServerSendQueues(int port) {
  std::size_t total = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      const std::size_t colon = local.rfind(':');
      if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port)
        continue;
      total += std::stoull(queues.substr(0, queues.find(':')), nullptr, 16);
    }
  }
  return total;
}

TEST(HttpServer, AClientThatPipelinesAndNeverReadsHoldsAtMostOneAnswerInAFixedSendBuffer) {
  constexpr std::size_t kBig = 1 << 20;
  struct Case {
    const char* route;
    // The most the server's side may hold unacknowledged for one client:
    // the one answer under way, within the send buffer (the kernel
    // doubles the 64 kB asked; a little more for its rounding).
    std::size_t most;
  };
  const Case cases[] = {{"/healthz", 512}, {"/big", std::size_t{160} * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    Server server(1024, kBig);
    constexpr int kClients = 8;
    std::string requests;
    for (int i = 0; i < 1000; ++i)
      requests += "GET " + std::string(c.route) + " HTTP/1.1\r\nHost: a\r\n\r\n";
    std::vector<int> fds;
    std::vector<std::thread> senders;
    for (int i = 0; i < kClients; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      const int small = 4096;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(server.port()));
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      // As much as the server takes: it stops reading a full buffer.
      senders.emplace_back([fd, &requests] { SendAll(fd, requests); });
      fds.push_back(fd);
    }
    std::this_thread::sleep_for(1500ms);
    EXPECT_LE(ServerSendQueues(server.port()), kClients * c.most);
    for (const int fd : fds) shutdown(fd, SHUT_RDWR);
    for (std::thread& sender : senders) sender.join();
    for (const int fd : fds) close(fd);
  }
}

}  // namespace
}  // namespace orvane::serve
