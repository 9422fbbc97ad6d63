#pragma once
// The monitoring page: the process's and the system's CPU and memory, response times and open
// connections, as JSON or as a self-refreshing HTML page.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "config/config.hpp"
#include "web/context.hpp"

namespace web {
class App;
}

namespace middleware {

// Durations of handled requests over the last minute, in one-second buckets of atomic counters:
// recording never takes a lock. A sample recorded at the instant its bucket is recycled for a
// new second may be lost; the figures are for watching, not for accounting.
class ResponseTimes {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int kWindowSeconds = 60;

  struct Snapshot {
    uint64_t total = 0;  // since start
    uint64_t count = 0;  // in the last minute, as are mean and max
    double mean_ms = 0, max_ms = 0;
  };

  explicit ResponseTimes(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}
  void Record(std::chrono::nanoseconds duration);
  Snapshot Get() const;

 private:
  struct Bucket {
    std::atomic<int64_t> second{-1};
    std::atomic<uint64_t> count{0}, sum_ns{0}, max_ns{0};
  };
  int64_t NowSecond() const;

  Clock clock_;
  std::atomic<uint64_t> total_{0};
  std::array<Bucket, kWindowSeconds> buckets_;
};

// Times the rest of the chain, also when it throws.
web::Handler NewResponseTimer(ResponseTimes& times);

// `[middleware.monitor]`: adds GET `path` (nothing when `path` is empty). The answer is JSON when
// the request's Accept is exactly "application/json", else an HTML page refreshing every 3 s.
// Disabled, the route passes the request on (it ends as 404). `times` must outlive `app`.
void RegisterMonitor(web::App& app, const config::MonitorConfig& cfg, const ResponseTimes& times);

}  // namespace middleware
