// A steady clock for a server under test: it stands still but when the
// test moves it, and it counts the server's readings of it, so that a test
// knows the server has looked at the time since the last move (its sweeps
// read it every 50 ms) rather than guessing how long a loaded machine
// takes to get there. And the HTTP server of this process on that clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serve/http_server.h"

namespace orvane::serve_test {

class ServerClock {
 public:
  using Clock = std::chrono::steady_clock;

  // What the server is handed as its clock.
  Clock::time_point Now() {
    readings_.fetch_add(1);
    return start_ + skew_.load();
  }
  void Advance(std::chrono::milliseconds by) { skew_ = skew_.load() + by; }
  // Waits, while the server's clients are still, until it has read the
  // clock twice since the call: with nothing to read or send it reads the
  // clock only in its sweeps, and a sweep drops what is past its time right
  // after its reading, so the second reading comes after a whole sweep at
  // the clock's present time. False when it did not within `limit`.
  bool Settle(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const long long from = readings_.load();
    const auto end = Clock::now() + limit;
    while (readings_.load() < from + 2) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  const Clock::time_point start_ = Clock::now();
  std::atomic<Clock::duration> skew_{Clock::duration{}};
  std::atomic<long long> readings_{0};
};

// The HTTP server of this process on a loopback port, serving `routes` with
// `settings` in a thread of its own, its clock a ServerClock the test moves.
class ClockedServer {
 public:
  explicit ClockedServer(std::vector<serve::Route> routes, serve::ServerSettings settings = {}) {
    settings.now = [this] { return clock_.Now(); };
    std::string error;
    server_ =
        serve::HttpServer::Listen({"127.0.0.1", 0}, std::move(routes), &error, std::move(settings));
    if (!server_) ADD_FAILURE() << error;
    thread_ = std::thread([this] { server_->Run(); });
  }
  ~ClockedServer() {
    server_->Stop();
    thread_.join();
  }
  ClockedServer(const ClockedServer&) = delete;
  ClockedServer& operator=(const ClockedServer&) = delete;

  int port() const { return server_->port(); }
  // Moves the server's clock on, and returns once the server has swept at
  // its new time (false when it did not within seconds).
  bool Advance(std::chrono::milliseconds by) {
    clock_.Advance(by);
    return clock_.Settle();
  }
  // Returns once the server has taken what its clients sent and swept.
  bool Settle() { return clock_.Settle(); }

 private:
  ServerClock clock_;
  std::unique_ptr<serve::HttpServer> server_;
  std::thread thread_;
};

}  // namespace orvane::serve_test
