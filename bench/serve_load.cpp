// Load on orvane serve: N clients scrape /metrics over keep-alive loopback
// connections for a while; prints scrapes per second and the latency
// percentiles. scripts/serve-load starts the server and runs it.
//
//   orvane_serve_load PORT [CLIENTS=16] [SECONDS=10] [PATH=/metrics]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [CLIENTS] [SECONDS] [PATH]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int clients = argc > 2 ? std::atoi(argv[2]) : 16;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
  const std::string path = argc > 4 ? argv[4] : "/metrics";
  using Clock = std::chrono::steady_clock;
  // Sized before any thread starts and never resized, so each client appends to its own vector
  // without a lock. The main thread reads them only after the joins.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<long> failures{0};
  std::atomic<std::size_t> bytes{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      auto& mine = latencies[static_cast<std::size_t>(c)];
      // Room for 1,048,576 samples, 8 MiB per client, so that regrowing the vector does not
      // disturb the timing before that many.
      mine.reserve(1 << 20);
      // The deadline is checked only between requests: one in flight at the end still finishes and
      // counts.
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        const auto res = client.Get(path);
        const auto t1 = Clock::now();
        // A failed request is retried at once and leaves no latency sample, but a single one makes
        // the exit status 1.
        if (!res || res->status != 200) {
          ++failures;
          continue;
        }
        bytes += res->body.size();
        mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  // Taken after the joins, so the rate also covers requests that ran past the deadline.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    // Picks the sample at index p * size, rounded down: with 10 samples p99.9 gives 9, the
    // maximum. The empty case is tested first because size() - 1 would wrap around.
    return all.empty() ? 0.0
                       : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
  };
  std::printf("clients %d, %.1f s, %s\n", clients, elapsed, path.c_str());
  std::printf("scrapes %zu (%.0f/s), failures %ld, %.1f MB answered\n", all.size(),
              static_cast<double>(all.size()) / elapsed, failures.load(),
              static_cast<double>(bytes.load()) / 1e6);
  std::printf("latency ms: p50 %.3f  p90 %.3f  p99 %.3f  p99.9 %.3f  max %.3f\n", pct(0.5),
              pct(0.9), pct(0.99), pct(0.999), all.empty() ? 0.0 : all.back());
  return failures.load() == 0 ? 0 : 1;
}
