// orvane serve under attack from loopback clients: requests that would be
// read as two, ranges that multiply the answer, connections that hold the
// server's time or its descriptors, and a stop while the first refresh is
// stuck. Every attack is bounded in count and time and ends by itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sstream>

#include "loopback_client.h"
#include "process.h"

namespace orvane::serve_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a scrape beside an attack may take here. The server answers one
// in about a millisecond under every attack below (scripts/serve-attacks
// measures it); this leaves room for a loaded machine running the attackers
// too, and is still far below what each attack cost before it was bounded
// (from 5 s to no answer at all).
constexpr auto kScrapeBound = 2500ms;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Reads one answer (its head and Content-Length body) within `timeout`;
// empty when none came whole.
std::string ReadAnswer(int fd, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  std::string got;
  std::size_t want = std::string::npos;
  while (got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[16384];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    got.append(buffer, static_cast<std::size_t>(n));
    const std::size_t head = got.find("\r\n\r\n");
    if (want == std::string::npos && head != std::string::npos) {
      const std::size_t at = got.find("Content-Length: ");
      want = head + 4 + (at < head ? std::strtoul(got.c_str() + at + 16, nullptr, 10) : 0);
    }
  }
  return got;
}

// Scrapes /metrics every 200 ms on a fresh connection, as Prometheus does,
// until `end`; the slowest scrape and how many were answered.
struct Scrapes {
  int sent = 0, answered = 0;
  long slowest_ms = 0;
};
Scrapes ScrapeUntil(int port, Clock::time_point end) {
  Scrapes s;
  while (Clock::now() < end) {
    const auto start = Clock::now();
    const int fd = Connect(port);
    std::string answer;
    if (fd >= 0) {
      if (SendAll(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
        answer = ReadAnswer(fd, 15s);
      close(fd);
    }
    const long took = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    ++s.sent;
    if (answer.rfind("HTTP/1.1 200", 0) == 0 &&
        answer.find("orvane_last_refresh_timestamp_seconds") != std::string::npos)
      ++s.answered;
    s.slowest_ms = std::max(s.slowest_ms, took);
    std::this_thread::sleep_for(200ms);
  }
  return s;
}

// `count` connections that send nothing, each opened again once the server
// closes it, until `end`.
void HoldIdle(int port, std::size_t count, Clock::time_point end, std::atomic<long>* closed) {
  std::vector<pollfd> fds;
  while (Clock::now() < end) {
    // At most 50 new ones each 10 ms: the attack, without spending the
    // machine on it.
    for (int i = 0; i < 50 && fds.size() < count; ++i) {
      const int fd = Connect(port, true);
      if (fd < 0) break;
      fds.push_back({fd, POLLIN, 0});
    }
    std::this_thread::sleep_for(10ms);
    if (poll(fds.data(), fds.size(), 10) < 0) break;
    for (std::size_t i = 0; i < fds.size();) {
      if (fds[i].revents != 0) {
        close(fds[i].fd);
        ++*closed;
        fds[i] = fds.back();
        fds.pop_back();
      } else {
        ++i;
      }
    }
  }
  for (const pollfd& p : fds) close(p.fd);
}

// The descriptors this process may open, raised to its hard limit.
rlim_t RaiseOwnDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// Requests that carry (or announce) a body, other methods, and requests
// whose framing two readers could read differently: each gets one answer
// at once, from its head alone, and the connection is closed after it;
// nothing after the head is ever taken for another request.
TEST(ServeAttack, BodiesAndOtherMethodsGetOneAnswerAndTheClose) {
  Server server("framing");
  ASSERT_NE(server.port(), 0) << server.log();
  const std::string hidden = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;
    int answers;  // status lines in all that comes back
    bool closes;  // the answer says Connection: close
  };
  const std::vector<Case> cases = {
      {"TRACE", "TRACE / HTTP/1.1\r\nHost: x\r\n\r\n", "405", 1, true},
      {"CONNECT", "CONNECT 127.0.0.1:22 HTTP/1.1\r\nHost: x\r\n\r\n", "405", 1, true},
      {"unknown method", "BREW /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "405", 1, true},
      {"bodiless PUT", "PUT / HTTP/1.1\r\nHost: x\r\n\r\n", "405", 1, true},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", "405", 1, true},
      {"POST of 1 kB holding a request",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(hidden.size()) +
           "\r\n\r\n" + hidden,
       "405", 1, true},
      // Refused from the head alone: the body is never sent.
      {"POST over 1 kB", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\n\r\n", "413", 1,
       true},
      {"PUT of 100 MB", "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n", "413", 1,
       true},
      {"GET whose body is a request",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(hidden.size()) +
           "\r\n\r\n" + hidden,
       "200", 1, true},
      {"GET whose chunked body is followed by a request",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
       "200", 1, true},
      {"HEAD with a length", "HEAD / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n" + hidden,
       "200", 1, true},
      {"POST with a length and chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n" +
           hidden,
       "400", 1, true},
      {"two lengths",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 34\r\n\r\n" +
           hidden,
       "400", 1, true},
      {"a space before the colon",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length : 34\r\n\r\n" + hidden, "400", 1, true},
      {"a folded line",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: b\r\n Content-Length: 34\r\n\r\n" + hidden, "400",
       1, true},
      {"HTTP/2.0", "GET /metrics HTTP/2.0\r\nHost: x\r\n\r\n", "505", 1, true},
      {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n" + hidden, "200", 1, true},
      // Two requests without a body in one send: both answered, in order.
      {"pipelined", hidden + "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "200",
       2, true},
  };
  std::vector<std::string> answers(cases.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = RawExchange(server.port(), cases[i].request); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string& a = answers[i];
    EXPECT_EQ(a.rfind(std::string("HTTP/1.1 ") + cases[i].status + " ", 0), 0u) << a.substr(0, 80);
    EXPECT_EQ(Count(a, "HTTP/1.1 "), static_cast<std::size_t>(cases[i].answers)) << a;
    if (std::string(cases[i].status) == "405") {
      EXPECT_NE(a.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos) << a.substr(0, 200);
    }
    if (cases[i].closes) {
      EXPECT_NE(a.rfind("\r\nConnection: close\r\n"), std::string::npos) << a.substr(0, 200);
    }
  }
  // A client that ends its side after its request still gets the answer.
  {
    const int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, hidden));
    shutdown(fd, SHUT_WR);
    const std::string a = ReadAnswer(fd, 10s);
    close(fd);
    EXPECT_EQ(a.rfind("HTTP/1.1 200 ", 0), 0u) << a;
    EXPECT_NE(a.find("\r\n\r\nok\n"), std::string::npos) << a;
  }
  // The hidden request was never answered: /healthz's "ok" is in none.
  for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
    EXPECT_EQ(answers[i].find("\r\n\r\nok\n"), std::string::npos) << cases[i].what;
  }
  EXPECT_TRUE(server.child().Running());
}

// 2,690 overlapping ranges of the page, 32 clients at once: each gets the
// page once, whole (200, the length of a plain GET), and the server's
// memory stays as it was.
TEST(ServeAttack, RangesAreIgnoredAndThePageServedWhole) {
  Server server("range");
  ASSERT_NE(server.port(), 0) << server.log();
  httplib::Client client("127.0.0.1", server.port());
  const auto plain = client.Get("/");
  ASSERT_TRUE(plain);
  std::string ranges = "bytes=0-";
  for (int i = 1; i < 2690; ++i) ranges += ",0-";
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nRange: " + ranges + "\r\n\r\n";
  const long before = RssKb(server.child().pid());
  std::atomic<int> whole{0}, other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&] {
      const int fd = Connect(server.port());
      for (int i = 0; i < 5 && fd >= 0; ++i) {
        const std::string a = SendAll(fd, request) ? ReadAnswer(fd, 15s) : std::string();
        const std::size_t head = a.find("\r\n\r\n");
        const bool ok = a.rfind("HTTP/1.1 200 ", 0) == 0 && head != std::string::npos &&
                        a.substr(head + 4) == plain->body &&
                        a.find("multipart") == std::string::npos;
        ++(ok ? whole : other);
      }
      if (fd >= 0) close(fd);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(whole.load(), 160);
  EXPECT_EQ(other.load(), 0);
  const long after = RssKb(server.child().pid());
  std::printf("RSS before %ld kB, after 160 requests of 2,690 ranges %ld kB\n", before, after);
  EXPECT_LT(after - before, 8 * 1024);
  EXPECT_TRUE(server.child().Running());
}

// Connections that hold the server without asking anything of it, each
// attack more of them than there were workers: scrapes beside them are
// answered, each within kScrapeBound, however many there are.
TEST(ServeAttack, ScrapesAreAnsweredBesideIdleKeepAliveAndTricklingClients) {
  Server server("starve");
  ASSERT_NE(server.port(), 0) << server.log();
  const int port = server.port();
  struct Attack {
    const char* what;
    int clients;
    std::function<void(Clock::time_point end)> run;  // one client's
  };
  std::atomic<long> closed{0};
  const std::vector<Attack> attacks = {
      // Replaced as the server closes them: at least one is idle at any time.
      {"400 idle connections", 1,
       [&](Clock::time_point end) { HoldIdle(port, 400, end, &closed); }},
      {"33 keep-alive clients, a request each 0.9 s", 33,
       [&](Clock::time_point end) {
         while (Clock::now() < end) {
           const int fd = Connect(port);
           while (fd >= 0 && Clock::now() < end &&
                  SendAll(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n") &&
                  !ReadAnswer(fd, 5s).empty()) {
             std::this_thread::sleep_for(900ms);
           }
           if (fd >= 0) close(fd);
         }
       }},
      {"96 clients trickling a request, a byte each 0.3 s", 96,
       [&](Clock::time_point end) {
         while (Clock::now() < end) {
           const int fd = Connect(port);
           bool open = fd >= 0 && SendAll(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ");
           while (open && Clock::now() < end) {
             pollfd p{fd, POLLIN, 0};
             open = poll(&p, 1, 300) == 0 && SendAll(fd, "a");
           }
           if (fd >= 0) close(fd);
         }
       }},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.what);
    const auto end = Clock::now() + 5s;
    std::vector<std::thread> threads;
    for (int i = 0; i < attack.clients; ++i) threads.emplace_back(attack.run, end);
    std::this_thread::sleep_for(1s);
    const Scrapes s = ScrapeUntil(port, end);
    for (auto& t : threads) t.join();
    std::printf("%s: %d of %d scrapes answered, the slowest in %ld ms\n", attack.what, s.answered,
                s.sent, s.slowest_ms);
    EXPECT_GT(s.sent, 5);
    EXPECT_EQ(s.answered, s.sent);
    EXPECT_LT(s.slowest_ms, kScrapeBound.count());
    ASSERT_TRUE(server.child().Running());
  }
  // The idle ones were let go of (after 1 s each), not kept.
  EXPECT_GT(closed.load(), 0);
}

// One keep-alive connection whose requests each trickle in over 0.6 s:
// the connection has one deadline for all of its requests (2 s of them),
// not a fresh one per request, so it is closed within its fourth request.
TEST(ServeAttack, OneDeadlineForAllOfAConnectionsRequests) {
  Server server("deadline");
  ASSERT_NE(server.port(), 0) << server.log();
  const int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /healthz HTTP/1.1\r\nHost: x\r\nX-A: b\r\n\r\n";
  int answers = 0;
  bool open = true;
  for (int r = 0; r < 10 && open; ++r) {
    // Four pieces, 200 ms apart: well within the idle time between two.
    for (std::size_t at = 0; at < request.size() && open; at += request.size() / 4 + 1) {
      if (at > 0) std::this_thread::sleep_for(200ms);
      open = SendAll(fd, request.substr(at, request.size() / 4 + 1));
    }
    open = open && ReadAnswer(fd, 5s).rfind("HTTP/1.1 200 ", 0) == 0;
    answers += open;
  }
  close(fd);
  std::printf("answers before the close: %d\n", answers);
  EXPECT_GE(answers, 1);
  EXPECT_LE(answers, 3);  // 20 with a fresh deadline per request
}

// The descriptor limit is raised to the hard one at start.
TEST(ServeAttack, RaisesItsDescriptorLimitToTheHardOne) {
  Server server("nofile", 3600, {}, {}, "ulimit -Sn 100");
  ASSERT_NE(server.port(), 0) << server.log();
  std::ifstream limits("/proc/" + std::to_string(server.child().pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  ASSERT_EQ(line.rfind("Max open files", 0), 0u);
  std::istringstream fields(line.substr(std::strlen("Max open files")));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << line;
  EXPECT_NE(soft, "100") << line;
}

// More connections than the server has descriptors for (a hard limit of
// 200), opened again as they are closed: it keeps its connections below
// the limit, closing the oldest idle ones, and scrapes are answered.
TEST(ServeAttack, ScrapesAreAnsweredWhenConnectionsOutnumberItsDescriptors) {
  constexpr std::size_t kConnections = 600;
  if (RaiseOwnDescriptorLimit() < kConnections + 100)
    GTEST_SKIP() << "this process may not open " << kConnections << " connections";
  Server server("flood", 3600, {}, {}, "ulimit -n 200");
  ASSERT_NE(server.port(), 0) << server.log();
  std::atomic<long> closed{0};
  const auto end = Clock::now() + 6s;
  std::thread flood(HoldIdle, server.port(), kConnections, end, &closed);
  std::this_thread::sleep_for(1s);
  const Scrapes s = ScrapeUntil(server.port(), end);
  flood.join();
  std::printf(
      "%zu connections against 200 descriptors: %ld closed by the server; %d of %d "
      "scrapes answered, the slowest in %ld ms\n",
      kConnections, closed.load(), s.answered, s.sent, s.slowest_ms);
  EXPECT_GT(s.sent, 5);
  EXPECT_EQ(s.answered, s.sent);
  EXPECT_LT(s.slowest_ms, kScrapeBound.count());
  EXPECT_GT(closed.load(), static_cast<long>(kConnections - 200));
  EXPECT_TRUE(server.child().Running());
}

// True when a thread of process `pid` blocks `signal`. (Not the main
// thread's mask alone: while it waits for the signal the kernel shows it
// unblocked there.)
bool BlocksSignal(pid_t pid, int signal) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("SigBlk:", 0) == 0 &&
          ((std::strtoull(line.c_str() + 7, nullptr, 16) >> (signal - 1)) & 1) != 0)
        return true;
    }
  }
  return false;
}

// SIGTERM and SIGINT end it while its first refresh is stuck: the history
// file is a FIFO no one writes to, which blocks the reading of it.
TEST(ServeAttack, ASignalEndsItDuringAStuckFirstRefresh) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::string dir =
        (fs::temp_directory_path() / ("orvane-serve-fifo-" + std::to_string(getpid()))).string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(mkfifo((dir + "/Workload.ini").c_str(), 0600), 0);
    const std::string log = dir + "/serve.log";
    Child child({ORVANE_CLI, "serve", "--listen", "127.0.0.1:0", "--state-dir", dir, "--simulate",
                 ORVANE_EXAMPLE_DRIVES},
                dir, log);
    // Once it waits for the signals (they are blocked then, and SIGTERM
    // would end it even before), and well into the refresh, which never
    // ends by itself.
    for (int i = 0; i < 1000 && child.Running() && !BlocksSignal(child.pid(), signal); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(BlocksSignal(child.pid(), signal)) << ReadFile(log);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(child.Running()) << ReadFile(log);
    kill(child.pid(), signal);
    const auto status = child.Wait(10s);
    ASSERT_TRUE(status) << "still running 10 s after the signal; " << ReadFile(log);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_NE(ReadFile(log).find("stopped"), std::string::npos) << ReadFile(log);
    // The FIFO was not replaced, and nothing was left beside it.
    EXPECT_TRUE(fs::is_fifo(dir + "/Workload.ini"));
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    fs::remove_all(dir);
  }
}

// True while process `pid` lives (a zombie is dead: it only waits to be
// reaped).
bool Alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' &&
         stat[paren + 2] != 'X';
}

TEST(ServeAttack, TheDriveReaderEndsWhenTheServingSideEndsInTheMiddleOfARefresh) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    const std::string dir =
        (fs::temp_directory_path() / ("orvane-serve-reader-" + std::to_string(getpid()))).string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The history file's lock, held: the reader's refresh waits for it
    // (30 s for a lock only its user can open).
    const int lock = open((dir + "/Workload.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const std::string log = dir + "/serve.log";
    Child child({ORVANE_CLI, "serve", "--listen", "127.0.0.1:0", "--state-dir", dir, "--simulate",
                 ORVANE_EXAMPLE_DRIVES},
                dir, log);
    const pid_t reader = NumberInLog(child, log, "the drives are read by process ");
    ASSERT_GT(reader, 0) << ReadFile(log);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(Alive(reader)) << ReadFile(log);
    kill(child.pid(), signal);
    ASSERT_TRUE(child.Wait(10s)) << ReadFile(log);
    for (int i = 0; i < 100 && Alive(reader); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(Alive(reader)) << "the drive reader " << reader << " outlived the serving side; "
                                << ReadFile(log);
    if (Alive(reader)) kill(reader, SIGKILL);
    close(lock);
    fs::remove_all(dir);
  }
}

TEST(ServeAttack, ItAnswersWhileItsFirstReadingIsUnderWay) {
  const std::string dir =
      (fs::temp_directory_path() / ("orvane-serve-ready-" + std::to_string(getpid()))).string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The first reading waits for the history file's lock, held here.
  const int lock = open((dir + "/Workload.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const std::string log = dir + "/serve.log";
  Child child({ORVANE_CLI, "serve", "--listen", "127.0.0.1:0", "--state-dir", dir, "--simulate",
               ORVANE_EXAMPLE_DRIVES},
              dir, log);
  const int port = NumberInLog(child, log, "listening on http://127.0.0.1:");
  ASSERT_GT(port, 0) << ReadFile(log);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(5, 0);
  const auto waiting = client.Get("/metrics");
  ASSERT_TRUE(waiting) << ReadFile(log);
  EXPECT_EQ(waiting->status, 200);
  EXPECT_NE(waiting->body.find("\norvane_up 0\n"), std::string::npos) << waiting->body;
  EXPECT_EQ(waiting->body.find("orvane_drive_up"), std::string::npos);
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("first reading of the drives is under way"), std::string::npos);
  EXPECT_EQ(ReadFile(log).find("serving http://"), std::string::npos);
  // The lock released: the reading ends, and every drive is there.
  close(lock);
  for (int i = 0; i < 1000 && ReadFile(log).find("serving http://") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  const auto read = client.Get("/metrics");
  ASSERT_TRUE(read);
  EXPECT_NE(read->body.find("\norvane_up 1\n"), std::string::npos);
  EXPECT_NE(read->body.find("orvane_drive_up{"), std::string::npos);
  kill(child.pid(), SIGTERM);
  EXPECT_TRUE(child.Wait(10s));
  fs::remove_all(dir);
}

TEST(ServeAttack, TheServingSideKeepsOnlyTheDescriptorsItNeeds) {
  const std::string dir =
      (fs::temp_directory_path() / ("orvane-serve-fds-" + std::to_string(getpid()))).string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A file descriptor the exporter inherits and has no use for.
  const std::string stray = dir + "/stray.txt";
  const int inherited = open(stray.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(inherited, 0);
  const std::string log = dir + "/serve.log";
  Child child({ORVANE_CLI, "serve", "--listen", "127.0.0.1:0", "--state-dir", dir, "--simulate",
               ORVANE_EXAMPLE_DRIVES},
              dir, log);
  close(inherited);
  for (int i = 0;
       i < 1000 && child.Running() && ReadFile(log).find("serving http://") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_NE(ReadFile(log).find("serving http://"), std::string::npos) << ReadFile(log);
  for (const auto& [fd, what] : Descriptors(child.pid())) {
    SCOPED_TRACE(std::to_string(fd) + " " + what);
    if (fd == 0 || fd == 1) {
      EXPECT_EQ(what, "/dev/null");
    } else if (fd == 2) {
      EXPECT_EQ(what, log);
    } else {
      // Its sockets, its pipes to the reader and its epoll and event
      // descriptors; no file.
      EXPECT_TRUE(what.rfind("socket:", 0) == 0 || what.rfind("pipe:", 0) == 0 ||
                  what.rfind("anon_inode:", 0) == 0);
    }
  }
  kill(child.pid(), SIGTERM);
  EXPECT_TRUE(child.Wait(10s));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::serve_test
