// Attacks on orvane serve over loopback, each for a while, with a scrape
// of /metrics every 100 ms beside it on a fresh connection (as Prometheus
// scrapes); prints how long the scrapes took. scripts/serve-attacks starts
// the server and runs every attack. Not a test: it reports.
//
//   orvane_serve_attack PORT ATTACK [SECONDS=8]
//
// ATTACK: none, range (32 clients asking for 2,690 overlapping ranges of
// the page), idle400 (400 connections that send nothing, each replaced
// once closed), idle200 (200 of them), keepalive33 (33 keep-alive clients,
// a scrape every 0.9 s each), trickle (48 clients sending a request's
// headers a byte each 0.5 s), flood5000 (5,000 idle connections), bodies
// (8 clients sending requests with bodies, announced and not sent,
// bodiless PUTs, TRACE).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int port = 0;
Clock::time_point end_time;

bool Running() { return Clock::now() < end_time; }

int Connect(bool nonblocking) { return orvane::serve_test::Connect(port, nonblocking); }

using orvane::serve_test::SendAll;

// Reads one answer with a Content-Length body, or until the close; false
// when none came within `timeout`.
bool ReadAnswer(int fd, std::chrono::milliseconds timeout, std::size_t* size = nullptr) {
  const auto until = Clock::now() + timeout;
  std::string got;
  std::size_t want = std::string::npos;
  char buffer[65536];
  while (got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    if (want == std::string::npos) {
      const std::size_t head = got.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = got.find("Content-Length: ");
        if (at != std::string::npos && at < head)
          length = std::strtoul(got.c_str() + at + 16, nullptr, 10);
        want = head + 4 + length;
      }
    }
  }
  if (size != nullptr) *size = got.size();
  return got.rfind("HTTP/1.1 ", 0) == 0;
}

// Connections that send nothing, `count` of them, each opened again once
// the server closes it.
void Idle(std::size_t count) {
  std::vector<pollfd> fds;
  while (Running()) {
    while (fds.size() < count && Running()) {
      const int fd = Connect(true);
      if (fd < 0) {
        std::this_thread::sleep_for(1ms);
        break;
      }
      fds.push_back({fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), 20) < 0) break;
    for (std::size_t i = 0; i < fds.size();) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[512];
        if (recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0 &&
            !(fds[i].revents & POLLHUP)) {
          ++i;
          continue;
        }
        close(fds[i].fd);
        fds[i] = fds.back();
        fds.pop_back();
      } else {
        ++i;
      }
    }
  }
  for (const pollfd& p : fds) close(p.fd);
}

void Range() {
  std::string ranges = "bytes=0-";
  for (int i = 1; i < 2690; ++i) ranges += ",0-";
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nRange: " + ranges + "\r\n\r\n";
  while (Running()) {
    const int fd = Connect(false);
    if (fd < 0) continue;
    while (Running() && SendAll(fd, request) && ReadAnswer(fd, 10s)) {
    }
    close(fd);
  }
}

void KeepAlive() {
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  while (Running()) {
    const int fd = Connect(false);
    if (fd < 0) continue;
    while (Running() && SendAll(fd, request) && ReadAnswer(fd, 10s)) {
      std::this_thread::sleep_for(900ms);
    }
    close(fd);
  }
}

void Trickle() {
  while (Running()) {
    const int fd = Connect(false);
    if (fd < 0) continue;
    bool open = SendAll(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    while (open && Running()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 500) > 0) break;  // an answer or the close
      open = SendAll(fd, "a");
    }
    close(fd);
  }
}

void Bodies(int which) {
  const std::string requests[] = {
      "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n",
      "PUT / HTTP/1.1\r\nHost: x\r\n\r\n",
      "TRACE / HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n"
      "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
      "0\r\n\r\n",
  };
  const std::string& request = requests[which % 5];
  while (Running()) {
    const int fd = Connect(false);
    if (fd < 0) continue;
    if (SendAll(fd, request)) ReadAnswer(fd, 10s);
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT ATTACK [SECONDS]\n", argv[0]);
    return 2;
  }
  port = std::atoi(argv[1]);
  const std::string attack = argv[2];
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 8;
  // Room for the flood's descriptors.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  end_time = Clock::now() + std::chrono::seconds(seconds) + 1s;
  std::vector<std::thread> threads;
  if (attack == "range") {
    for (int i = 0; i < 32; ++i) threads.emplace_back(Range);
  } else if (attack == "idle400") {
    threads.emplace_back(Idle, 400);
  } else if (attack == "idle200") {
    threads.emplace_back(Idle, 200);
  } else if (attack == "flood5000") {
    for (int i = 0; i < 5; ++i) threads.emplace_back(Idle, 1000);
  } else if (attack == "keepalive33") {
    for (int i = 0; i < 33; ++i) threads.emplace_back(KeepAlive);
  } else if (attack == "trickle") {
    for (int i = 0; i < 48; ++i) threads.emplace_back(Trickle);
  } else if (attack == "bodies") {
    for (int i = 0; i < 10; ++i) threads.emplace_back(Bodies, i);
  } else if (attack != "none") {
    std::fprintf(stderr, "unknown attack %s\n", attack.c_str());
    return 2;
  }
  // The attack settles for a second, then a scrape every 100 ms.
  std::this_thread::sleep_for(1s);
  std::vector<double> took;
  int failed = 0;
  const std::string scrape = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  while (Running()) {
    const auto start = Clock::now();
    const int fd = Connect(false);
    std::size_t size = 0;
    const bool ok = fd >= 0 && SendAll(fd, scrape) && ReadAnswer(fd, 15s, &size) && size > 1000;
    if (fd >= 0) close(fd);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ok) {
      took.push_back(ms);
    } else {
      ++failed;
    }
    std::this_thread::sleep_for(100ms);
  }
  for (auto& t : threads) t.join();
  std::sort(took.begin(), took.end());
  auto pct = [&](double p) {
    return took.empty()
               ? 0.0
               : took[std::min(took.size() - 1, static_cast<std::size_t>(p * took.size()))];
  };
  const long over = std::count_if(took.begin(), took.end(), [](double ms) { return ms > 1000; });
  std::printf(
      "%-12s %3zu scrapes answered, %d not (15 s); p50 %8.1f ms, p90 %8.1f ms, max %8.1f ms; %ld "
      "over 1 s\n",
      attack.c_str(), took.size(), failed, pct(0.5), pct(0.9), took.empty() ? 0.0 : took.back(),
      over);
  return 0;
}
