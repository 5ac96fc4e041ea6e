// orvane serve as a user and a fleet see it: its HTTP answers, under load
// and abuse, its refresh, and its shutdown. Loopback only; every server
// and client here ends by itself.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "process.h"

namespace orvane::serve_test {
namespace {

using namespace std::chrono_literals;

// What every complete /metrics body ends with.
constexpr const char* kLastMetric = "orvane_last_refresh_timestamp_seconds ";

bool CompleteMetrics(const std::string& body) {
  const std::size_t at = body.rfind(kLastMetric);
  return body.rfind("# HELP orvane_build_info", 0) == 0 && at != std::string::npos &&
         body.back() == '\n' && body.find('\n', at) == body.size() - 1;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Serve, AnswersEachPathAndMethod) {
  Server server("paths");
  ASSERT_NE(server.port(), 0) << server.log();
  httplib::Client client("127.0.0.1", server.port());
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* type;  // Content-Type prefix, or "" when any
  };
  const Case cases[] = {
      {"GET", "/metrics", 200, "text/plain; version=0.0.4"},
      {"GET", "/", 200, "text/html"},
      {"GET", "/healthz", 200, "text/plain"},
      {"HEAD", "/metrics", 200, "text/plain; version=0.0.4"},
      {"HEAD", "/", 200, "text/html"},
      {"GET", "/metrics/", 404, ""},
      {"GET", "/index.html", 404, ""},
      {"GET", "/../etc/passwd", 404, ""},
      {"POST", "/metrics", 405, ""},
      {"PUT", "/", 405, ""},
      {"DELETE", "/healthz", 405, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const std::string m = c.method;
    httplib::Result res = m == "GET"    ? client.Get(c.path)
                          : m == "HEAD" ? client.Head(c.path)
                          : m == "POST" ? client.Post(c.path, "x", "text/plain")
                          : m == "PUT"  ? client.Put(c.path, "x", "text/plain")
                                        : client.Delete(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (*c.type) {
      EXPECT_EQ(res->get_header_value("Content-Type").rfind(c.type, 0), 0u);
    }
    if (m == "HEAD") {
      EXPECT_TRUE(res->body.empty());
    }
    if (c.status == 405) {
      EXPECT_EQ(res->get_header_value("Allow"), "GET, HEAD");
    }
  }
  const auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_TRUE(CompleteMetrics(metrics->body));
  // Every example drive is up (examples/drives: 0 to 5 and the NVMe drive
  // 9), and the refresh's own figures are there.
  EXPECT_EQ(Count(metrics->body, "\norvane_drive_up{"), 7u);
  EXPECT_EQ(Count(metrics->body, "\norvane_drive_up{"),
            Count(metrics->body, "\norvane_health_status{"));
  EXPECT_EQ(Count(metrics->body, "\norvane_refresh_duration_seconds "), 1u);
  EXPECT_EQ(client.Get("/healthz")->body, "ok\n");
}

TEST(Serve, MetricsPassPromtool) {
  ASSERT_STRNE(ORVANE_PROMTOOL, "") << "promtool not found (scripts/test provides it)";
  Server server("promtool");
  ASSERT_NE(server.port(), 0) << server.log();
  httplib::Client client("127.0.0.1", server.port());
  const auto res = client.Get("/metrics");
  ASSERT_TRUE(res);
  const std::string file = server.dir() + "/metrics.txt";
  std::ofstream(file) << res->body;
  const std::string check = std::string(ORVANE_PROMTOOL) + " check metrics < " + file + " 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

// The last refresh's stamp in a /metrics body, or -1 when it has none.
double RefreshStamp(const httplib::Result& res) {
  if (!res || res->status != 200) return -1;
  const std::size_t at = res->body.rfind(kLastMetric);
  if (at == std::string::npos) return -1;
  return std::strtod(res->body.c_str() + at + std::strlen(kLastMetric), nullptr);
}

// A history file that cannot be read (a folder in its place): the drives are
// served without the history series, orvane_history_kept says so, and the
// log says why once, not at each refresh; once mended, the series are back
// and the log says so.
TEST(Serve, AnUnreadableHistoryFileIsSaidOnceAndItsSeriesAbsent) {
  Server server("unreadable", 1, {}, [](const std::string& dir) {
    fs::create_directory(dir + "/Workload.ini");
    return std::string(ORVANE_EXAMPLE_DRIVES);
  });
  ASSERT_NE(server.port(), 0) << server.log();
  httplib::Client client("127.0.0.1", server.port());
  std::this_thread::sleep_for(2500ms);  // three refreshes
  const auto res = client.Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("\norvane_history_kept 0\n"), std::string::npos) << res->body;
  EXPECT_EQ(res->body.find("\norvane_workload_drive_units_today{"), std::string::npos);
  EXPECT_NE(res->body.find("\norvane_temperature_celsius{"), std::string::npos);
  const std::string said =
      "orvane: state file unreadable: " + server.dir() + "/Workload.ini: not a regular file";
  EXPECT_EQ(Count(server.log(), said), 1u) << server.log();
  fs::remove(server.dir() + "/Workload.ini");
  std::this_thread::sleep_for(2500ms);
  const auto mended = client.Get("/metrics");
  ASSERT_TRUE(mended);
  EXPECT_NE(mended->body.find("\norvane_history_kept 1\n"), std::string::npos);
  EXPECT_NE(mended->body.find("\norvane_workload_drive_units_today{"), std::string::npos);
  EXPECT_EQ(Count(server.log(), said), 1u) << server.log();
  EXPECT_EQ(Count(server.log(), "orvane: the history file is read and written again"), 1u)
      << server.log();
}

// A drive gone before a restart: after it, the exporter knows it from the
// history file alone, and keeps the labels its series had (its path, kept
// in its section, and its serial), a card of its own, and the header
// counts it apart.
TEST(Serve, ADriveGoneBeforeARestartKeepsItsLabelsAndACardOfItsOwn) {
  const std::string dir =
      (fs::temp_directory_path() / ("orvane-serve-restart-" + std::to_string(getpid()))).string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(ORVANE_EXAMPLE_DRIVES, dir + "/drives", fs::copy_options::recursive);
  // Runs the exporter until its first reading; its metrics and page then.
  const auto run = [&](const std::string& name) {
    const std::string log = dir + "/" + name + ".log";
    Child child({ORVANE_CLI, "serve", "--listen", "127.0.0.1:0", "--interval", "3600",
                 "--state-dir", dir, "--simulate", dir + "/drives"},
                dir, log);
    const int port = NumberInLog(child, log, "serving http://127.0.0.1:");
    std::pair<std::string, std::string> got;
    if (port == 0) {
      ADD_FAILURE() << ReadFile(log);
      return got;
    }
    httplib::Client client("127.0.0.1", port);
    if (auto res = client.Get("/metrics")) got.first = res->body;
    if (auto res = client.Get("/")) got.second = res->body;
    kill(child.pid(), SIGTERM);
    EXPECT_TRUE(child.Wait(10s));
    return got;
  };
  const std::string path = dir + "/drives/3";
  const auto before = run("before");
  EXPECT_NE(before.first.find("orvane_drive_up{device=\"" + path + "\"} 1\n"), std::string::npos)
      << before.first;
  fs::rename(path, dir + "/away-3");
  const auto after = run("after");
  EXPECT_NE(after.first.find("orvane_drive_up{device=\"" + path + "\",serial=\"OVD00000003\"} 0\n"),
            std::string::npos)
      << after.first;
  EXPECT_NE(after.second.find("6 drives (virtual drives), 1 gone"), std::string::npos);
  // Every card's id once, and the gone drive's card by its serial.
  std::map<std::string, int> ids;
  for (std::size_t at = after.second.find(" id=\""); at != std::string::npos;
       at = after.second.find(" id=\"", at + 1)) {
    ++ids[after.second.substr(at + 5, after.second.find('"', at + 5) - at - 5)];
  }
  for (const auto& [id, count] : ids) EXPECT_EQ(count, 1) << id;
  EXPECT_EQ(ids.count("gone-" +
                      [] {
                        std::string hex;
                        for (const char c : std::string("OVD00000003")) {
                          char two[3];
                          std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
                          hex += two;
                        }
                        return hex;
                      }()),
            1u);
  EXPECT_NE(after.second.find("href=\"#gone-"), std::string::npos);
  EXPECT_EQ(after.second.find(">drive 0<"), std::string::npos);
  fs::remove_all(dir);
}

// A scrape reads nothing from the drives: only the refresh does, so any
// number of scrapes between two refreshes (an hour apart here) sends no
// command and leaves the history file as it was.
TEST(Serve, ScrapesSendNoCommand) {
  const std::string log =
      (fs::temp_directory_path() / ("orvane-serve-scrapes-" + std::to_string(getpid()) + ".log"))
          .string();
  fs::remove(log);
  Server server("scrapes", 3600, {"ORVANE_SIM_LOG=" + log});
  ASSERT_NE(server.port(), 0) << server.log();
  httplib::Client client("127.0.0.1", server.port());
  const double first = RefreshStamp(client.Get("/metrics"));
  ASSERT_GT(first, 0);
  const std::size_t commands = ReadFile(log).size();
  const std::string history = ReadFile(server.dir() + "/Workload.ini");
  ASSERT_GT(commands, 0u) << "the first refresh read the drives";
  ASSERT_FALSE(history.empty()) << "the refresh keeps the history file in --state-dir";
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(client.Get(i % 2 ? "/metrics" : "/"));
  EXPECT_EQ(RefreshStamp(client.Get("/metrics")), first);
  EXPECT_EQ(ReadFile(log).size(), commands);
  EXPECT_TRUE(ReadFile(server.dir() + "/Workload.ini") == history) << "the history file changed";
  fs::remove(log);
}

// The refresh comes every interval: with --interval 1, the stamp moves on
// and the drives are read again, more than once.
TEST(Serve, TheRefreshComesEachInterval) {
  const std::string log =
      (fs::temp_directory_path() / ("orvane-serve-refresh-" + std::to_string(getpid()) + ".log"))
          .string();
  fs::remove(log);
  Server server("refresh", 1, {"ORVANE_SIM_LOG=" + log});
  ASSERT_NE(server.port(), 0) << server.log();
  httplib::Client client("127.0.0.1", server.port());
  const double first = RefreshStamp(client.Get("/metrics"));
  ASSERT_GT(first, 0);
  const std::size_t commands = ReadFile(log).size();
  ASSERT_GT(commands, 0u);
  // Two refreshes after the first, seen within a deadline that a loaded
  // machine keeps (each refresh of the example drives takes milliseconds).
  std::vector<double> stamps = {first};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (stamps.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    const double stamp = RefreshStamp(client.Get("/metrics"));
    if (stamp > stamps.back()) stamps.push_back(stamp);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(stamps.size(), 3u) << "refreshes seen in 60 s: " << stamps.size() - 1;
  EXPECT_GT(ReadFile(log).size(), commands);
  fs::remove(log);
}

TEST(Serve, TwoHundredConcurrentScrapesForTenSecondsAllAnswerWhole) {
  Server server("concurrent");
  ASSERT_NE(server.port(), 0) << server.log();
  std::atomic<long> good{0}, bad{0};
  std::atomic<int> clients_answered{0};
  const auto end = std::chrono::steady_clock::now() + 10s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 200; ++t) {
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", server.port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_read_timeout(10, 0);
      client.set_connection_timeout(10, 0);
      long mine = 0;
      while (std::chrono::steady_clock::now() < end) {
        const auto res = client.Get("/metrics");
        if (res && res->status == 200 && CompleteMetrics(res->body)) {
          ++good;
          ++mine;
        } else {
          ++bad;
        }
        // 200 connections at once, each scraping 50 times a second: the
        // load of a fleet's worth of servers, not the most the machine
        // can do (scripts/serve-load measures that), so that the tests
        // beside this one keep their share of the processors.
        std::this_thread::sleep_for(20ms);
      }
      if (mine > 0) ++clients_answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(clients_answered.load(), 200);
  EXPECT_GT(good.load(), 2000);
  std::printf("200 clients, 10 s: %ld complete scrapes\n", good.load());
  EXPECT_TRUE(server.child().Running());
}

TEST(Serve, MalformedOversizedAndSlowRequestsNeverStopTheServer) {
  Server server("abuse");
  ASSERT_NE(server.port(), 0) << server.log();
  const int port = server.port();
  struct Case {
    const char* what;
    std::string request;
    const char* status;  // the status line's start; "" when closing without one is right
  };
  const std::vector<Case> cases = {
      {"garbage", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"no version", "GET /metrics\r\n\r\n", "HTTP/1.1 400"},
      {"unknown method", "BREW /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 405"},
      // 18 bytes: the literal's own length (20 read past its end).
      {"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\0\0\0\r\n\r\n", 18),
       "HTTP/1.1 400"},
      {"long path",
       "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 414"},
      {"long header",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-A: " + std::string(20000, 'b') +
           "\r\n\r\n",
       ""},
      {"big body",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" +
           std::string(4096, 'c'),
       "HTTP/1.1 413"},
      {"body on a GET",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5000\r\n\r\n" +
           std::string(5000, 'd'),
       "HTTP/1.1 "},
      {"bad length",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: -5\r\n\r\n", ""},
      {"nul in path",
       std::string("GET /met\0rics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 55), ""},
      {"unknown path", "GET /secret HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404"},
      {"a good one", "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200"},
  };
  // Each case on a connection of its own, all at once: the server answers
  // a bad request and closes the connection, or drops it at its deadline.
  std::vector<std::string> answers(cases.size());
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      threads.emplace_back([&, i] { answers[i] = RawExchange(port, cases[i].request); });
    }
    for (auto& t : threads) t.join();
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    if (*cases[i].status) {
      EXPECT_EQ(answers[i].rfind(cases[i].status, 0), 0u) << answers[i].substr(0, 80);
    }
  }
  ASSERT_TRUE(server.child().Running());
  // Slow clients: ones that never finish their request, send nothing, or
  // trickle; each is dropped after the read timeout, while scrapes still
  // get their answers.
  std::vector<std::thread> slow;
  std::atomic<int> dropped{0};
  for (int i = 0; i < 6; ++i) {
    slow.emplace_back([&, i] {
      const std::string partial = i % 2 ? "GET /metrics HTTP/1.1\r\nHost: x\r\n" : "";
      const auto start = std::chrono::steady_clock::now();
      const std::string answer = RawExchange(port, partial, 15s);
      if (std::chrono::steady_clock::now() - start < 14s) ++dropped;
    });
  }
  std::this_thread::sleep_for(200ms);
  httplib::Client client("127.0.0.1", port);
  for (int i = 0; i < 50; ++i) {
    const auto res = client.Get("/metrics");
    ASSERT_TRUE(res);
    EXPECT_TRUE(CompleteMetrics(res->body));
  }
  for (auto& t : slow) t.join();
  EXPECT_EQ(dropped.load(), 6);
  const auto res = client.Get("/healthz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Clients that trickle their requests, a byte a second and their headers
// never finished, more of them than the 32 workers the server once had,
// each starting again once dropped: each is dropped within the request deadline (2 s),
// and a scrape beside them still gets its answer within a few seconds.
TEST(Serve, TricklingClientsAreDroppedAndScrapesStillAnswer) {
  Server server("trickle");
  ASSERT_NE(server.port(), 0) << server.log();
  const int port = server.port();
  constexpr int kTricklers = 48;
  const auto end = std::chrono::steady_clock::now() + 9s;
  std::atomic<long> connections{0}, dropped{0}, longest_ms{0};
  std::vector<std::thread> tricklers;
  for (int t = 0; t < kTricklers; ++t) {
    tricklers.emplace_back([&] {
      while (std::chrono::steady_clock::now() < end) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
          close(fd);
          std::this_thread::sleep_for(100ms);
          continue;
        }
        ++connections;
        const auto start = std::chrono::steady_clock::now();
        const std::string head = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        bool open = send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        while (open && std::chrono::steady_clock::now() < end) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 1000) > 0) {
            char buffer[512];
            // An answer (400) or the close: either way the server let go.
            while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            }
            open = false;
            ++dropped;
            const long held =
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
            long seen = longest_ms.load();
            while (held > seen && !longest_ms.compare_exchange_weak(seen, held)) {
            }
          } else {
            open = send(fd, "a", 1, MSG_NOSIGNAL) == 1;
          }
        }
        close(fd);
      }
    });
  }
  // Scrapes on fresh connections while the tricklers hold the workers.
  std::this_thread::sleep_for(1s);
  int answered = 0, scrapes = 0;
  long slowest_ms = 0;
  while (std::chrono::steady_clock::now() + 1s < end) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    const auto start = std::chrono::steady_clock::now();
    const auto res = client.Get("/metrics");
    const long took = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
    ++scrapes;
    if (res && res->status == 200 && CompleteMetrics(res->body)) ++answered;
    slowest_ms = std::max(slowest_ms, took);
    std::this_thread::sleep_for(250ms);
  }
  for (auto& t : tricklers) t.join();
  std::printf(
      "%d trickling clients, %ld connections, %ld dropped, held at most %ld ms; "
      "%d of %d scrapes answered, the slowest in %ld ms\n",
      kTricklers, connections.load(), dropped.load(), longest_ms.load(), answered, scrapes,
      slowest_ms);
  EXPECT_GT(scrapes, 3);
  EXPECT_EQ(answered, scrapes);
  EXPECT_LT(slowest_ms, 5000);
  // Each trickler was let go of within the deadline (and a second of
  // trickling), and started again.
  EXPECT_GT(connections.load(), kTricklers);
  EXPECT_GT(dropped.load(), kTricklers);
  EXPECT_LT(longest_ms.load(), 6000);
  EXPECT_TRUE(server.child().Running());
}

// Under AddressSanitizer (the sanitizer build) the server's RSS is that of
// the sanitizer's allocator, which keeps freed memory back.
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_ASAN_ALLOCATOR 1
#endif
#endif

TEST(Serve, MemoryDoesNotGrowAcrossTenThousandScrapes) {
#if defined(ORVANE_ASAN_ALLOCATOR)
  GTEST_SKIP() << "the RSS is AddressSanitizer's allocator's";
#endif
  Server server("memory", 1);
  ASSERT_NE(server.port(), 0) << server.log();
  std::atomic<int> failures{0};
  auto scrape = [&](int count) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        httplib::Client client("127.0.0.1", server.port());
        for (int i = 0; i < count / 4; ++i) {
          const auto res = client.Get(i % 10 == 0 ? "/" : "/metrics");
          if (!res || res->status != 200) ++failures;
        }
      });
    }
    for (auto& t : threads) t.join();
  };
  scrape(1000);  // warm: the connections' buffers and the allocator's pools
  const long before = RssKb(server.child().pid());
  scrape(10000);
  const long after = RssKb(server.child().pid());
  EXPECT_EQ(failures.load(), 0);
  std::printf("RSS before %ld kB, after 10,000 scrapes %ld kB\n", before, after);
  EXPECT_LT(after - before, 1024) << "RSS grew from " << before << " kB to " << after << " kB";
}

TEST(Serve, StopsCleanlyOnSigtermWhileScraped) {
  Server server("sigterm", 1);
  ASSERT_NE(server.port(), 0) << server.log();
  std::atomic<bool> run{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", server.port());
      client.set_read_timeout(2, 0);
      while (run) client.Get("/metrics");
    });
  }
  std::this_thread::sleep_for(1500ms);
  const auto status = server.child().Stop(5s);
  run = false;
  for (auto& t : threads) t.join();
  ASSERT_TRUE(status) << "still running 5 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(server.log().find("stopped"), std::string::npos);
  // Nothing half-done in its directory: no temporary file of the history
  // file's atomic update is left.
  for (const auto& entry : fs::directory_iterator(server.dir())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  // The refreshes before the signal (one a second) kept the history file
  // of every example drive, whole.
  const std::string text = ReadFile(server.dir() + "/Workload.ini");
  ASSERT_FALSE(text.empty()) << "no history file after 1.5 s of refreshes";
  EXPECT_EQ(text.back(), '\n') << "the history file ends mid-line";
  for (const char* serial :
       {"OVD00000001", "OVD00000002", "OVD00000003", "OVD00000004", "OVN00000009"}) {
    EXPECT_NE(text.find(std::string("[") + serial + "]"), std::string::npos) << serial;
  }
}

// A line of /proc/PID/status ("Seccomp:\t2" gives "2"), or empty.
std::string StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      const std::size_t at = line.find_first_not_of(" \t", name.size() + 1);
      return at == std::string::npos ? "" : line.substr(at);
    }
  }
  return {};
}

// The processes whose parent is `pid`.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (StatusField(std::atoi(name.c_str()), "PPid") == std::to_string(pid))
      children.push_back(std::atoi(name.c_str()));
  }
  return children;
}

// orvane serve is orvane-exporter in two processes: the one that answers
// HTTP is confined by the kernel and holds nothing of the drives or the
// history file; the one that reads them has no socket.
TEST(Serve, TheHttpSideIsConfinedAndTheDriveReaderHasNoSocket) {
  Server server("privsep");
  ASSERT_NE(server.port(), 0) << server.log();
  const pid_t http = server.child().pid();
  EXPECT_NE(server.log().find("the HTTP side runs confined"), std::string::npos) << server.log();
  EXPECT_EQ(StatusField(http, "NoNewPrivs"), "1");
  EXPECT_EQ(StatusField(http, "Seccomp"), "2");
  if (geteuid() == 0) {
    EXPECT_EQ(StatusField(http, "Uid").rfind("0\t", 0), std::string::npos)
        << "the HTTP side kept root";
    EXPECT_EQ(StatusField(http, "Groups"), "");
  }
  bool listens = false;
  for (const auto& [fd, target] : Descriptors(http)) {
    listens |= target.rfind("socket:", 0) == 0;
    EXPECT_EQ(target.find("Workload.ini"), std::string::npos) << "the HTTP side holds " << target;
    EXPECT_NE(target.rfind(ORVANE_EXAMPLE_DRIVES, 0), 0u) << "the HTTP side holds " << target;
    EXPECT_NE(target.rfind("/dev/sd", 0), 0u) << "the HTTP side holds " << target;
  }
  EXPECT_TRUE(listens);
  const std::vector<pid_t> children = ChildrenOf(http);
  ASSERT_EQ(children.size(), 1u) << "one drive reader";
  const pid_t reader = children[0];
  EXPECT_EQ(StatusField(reader, "Seccomp"), "2");
  for (const auto& [fd, target] : Descriptors(reader)) {
    EXPECT_NE(target.rfind("socket:", 0), 0u) << "the drive reader holds " << target;
  }
  // It is the reader that keeps the history file.
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_TRUE(client.Get("/metrics"));
  EXPECT_TRUE(fs::exists(server.dir() + "/Workload.ini"));
}

// Without its drive reader the exporter has nothing new to serve: it ends,
// non-zero, saying so (systemd restarts it).
TEST(Serve, EndsWhenItsDriveReaderIsKilled) {
  Server server("reader-killed");
  ASSERT_NE(server.port(), 0) << server.log();
  const std::vector<pid_t> children = ChildrenOf(server.child().pid());
  ASSERT_EQ(children.size(), 1u);
  kill(children[0], SIGKILL);
  const auto status = server.child().Wait(5s);
  ASSERT_TRUE(status) << "still serving 5 s after its reader was killed";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_NE(server.log().find("the drive reader ended (signal 9)"), std::string::npos)
      << server.log();
}

// orvane-exporter takes serve's options without the word; orvane serve,
// its alias, says so when it finds no orvane-exporter to run.
TEST(Serve, TheExporterRunsByItselfAndOrvaneServeNeedsIt) {
  const std::string dir =
      (fs::temp_directory_path() / ("orvane-serve-alone-" + std::to_string(getpid()))).string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    Child exporter({ORVANE_EXPORTER, "--listen", "127.0.0.1:0", "--interval", "3600", "--state-dir",
                    dir, "--simulate", ORVANE_EXAMPLE_DRIVES},
                   dir, dir + "/exporter.log");
    const int port = NumberInLog(exporter, dir + "/exporter.log", "serving http://127.0.0.1:");
    ASSERT_NE(port, 0) << ReadFile(dir + "/exporter.log");
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Get("/metrics");
    ASSERT_TRUE(res);
    EXPECT_TRUE(CompleteMetrics(res->body));
    const auto status = exporter.Stop();
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
  // orvane alone in a folder, with a PATH that has no orvane-exporter.
  const std::string lone = dir + "/orvane";
  fs::copy_file(ORVANE_CLI, lone);
  Child alias({lone, "serve", "--simulate", ORVANE_EXAMPLE_DRIVES}, dir, dir + "/alias.log",
              {"PATH=" + dir});
  const auto status = alias.Wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(ReadFile(dir + "/alias.log")
                .find("orvane: cannot run orvane-exporter (looked for " + dir +
                      "/orvane-exporter, then on PATH): No such file or directory"),
            std::string::npos)
      << ReadFile(dir + "/alias.log");
  fs::remove_all(dir);
}

TEST(Serve, RefusesABadListenAddressABusyPortAndPointlessOptions) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  Server busy("busy");
  ASSERT_NE(busy.port(), 0);
  const std::string taken = "127.0.0.1:" + std::to_string(busy.port());
  const std::vector<Case> cases = {
      {{"--listen", "nothing"}, "--listen nothing: give ADDR:PORT"},
      {{"--listen", "127.0.0.1:70000"}, "--listen 127.0.0.1:70000"},
      {{"--listen", "::1:80"}, "--listen ::1:80"},
      {{"--listen", taken}, "cannot listen on 127.0.0.1 port"},
      {{"--interval", "0"}, "--interval"},
      {{"--json"}, "serve reports every drive and takes none of"},
      {{"--all"}, "serve reports every drive and takes none of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const std::string log = busy.dir() + "/refused.log";
    fs::remove(log);
    std::vector<std::string> argv = {ORVANE_CLI, "serve"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"--state-dir", busy.dir(), "--simulate", ORVANE_EXAMPLE_DRIVES});
    Child child(argv, busy.dir(), log);
    const auto status = child.Wait(10s);
    ASSERT_TRUE(status);
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_NE(ReadFile(log).find(c.says), std::string::npos) << ReadFile(log);
  }
}

}  // namespace
}  // namespace orvane::serve_test
