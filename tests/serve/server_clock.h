// A steady clock for a server under test: it stands still but when the
// test moves it, and it counts the server's readings of it, so that a test
// knows the server has looked at the time since the last move (its sweeps
// read it every 50 ms) rather than guessing how long a loaded machine
// takes to get there.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace orvane::serve_test
