#pragma once
// Fixed-window rate limiting per client address.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "config/config.hpp"
#include "web/context.hpp"

namespace middleware {

// Counts requests per key in fixed windows that start at a key's first request. Thread-safe.
class WindowCounter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Verdict {
    bool allowed;
    int64_t remaining;      // requests left in this window, never negative
    int64_t reset_seconds;  // until the window ends, rounded up
  };

  WindowCounter(int64_t max, std::chrono::seconds window, Clock clock = std::chrono::steady_clock::now);

  // Counts one request of `key` and tells whether it is within the limit.
  Verdict Hit(const std::string& key);
  // Keys currently held (for tests of the clean-up).
  size_t Size();

 private:
  struct Entry {
    std::chrono::steady_clock::time_point start;
    int64_t hits = 0;
  };
  // Spreading keys over shards keeps concurrent clients from contending on one lock.
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, Entry> entries;
    std::chrono::steady_clock::time_point next_sweep{};
  };

  int64_t max_;
  std::chrono::seconds window_;
  Clock clock_;
  std::array<Shard, 16> shards_;
};

// `[middleware.limiter]`: `max` requests (0 or less: 5) per `expiration_seconds` (below 1: 60).
web::Handler NewLimiter(const config::LimiterConfig& cfg, WindowCounter::Clock clock = std::chrono::steady_clock::now);

}  // namespace middleware
