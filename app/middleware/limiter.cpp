#include "app/middleware/limiter.hpp"

#include <memory>

#include "app/middleware/audit.hpp"
#include "web/status.hpp"

namespace middleware {

WindowCounter::WindowCounter(int64_t max, std::chrono::seconds window, Clock clock)
    : max_(max), window_(window), clock_(std::move(clock)) {}

WindowCounter::Verdict WindowCounter::Hit(const std::string& key) {
  const auto now = clock_();
  Shard& shard = shards_[std::hash<std::string>{}(key) % shards_.size()];
  std::lock_guard lock(shard.mu);
  // Dropping ended windows once per window length bounds the map by the clients of the last two
  // windows while costing one pass per window, not one per request.
  if (now >= shard.next_sweep) {
    std::erase_if(shard.entries, [&](const auto& kv) { return now - kv.second.start >= window_; });
    shard.next_sweep = now + window_;
  }
  Entry& e = shard.entries[key];
  if (e.hits == 0 || now - e.start >= window_) e = Entry{now, 0};
  ++e.hits;
  const auto left = e.start + window_ - now;
  const int64_t reset = std::chrono::ceil<std::chrono::seconds>(left).count();
  return Verdict{e.hits <= max_, std::max<int64_t>(max_ - e.hits, 0), reset};
}

size_t WindowCounter::Size() {
  size_t n = 0;
  for (auto& shard : shards_) {
    std::lock_guard lock(shard.mu);
    n += shard.entries.size();
  }
  return n;
}

web::Handler NewLimiter(const config::LimiterConfig& cfg, WindowCounter::Clock clock) {
  if (!cfg.enable) return [](web::Ctx& ctx) { ctx.Next(); };
  const int64_t max = cfg.max > 0 ? cfg.max : 5;
  const std::chrono::seconds window(cfg.expiration_seconds >= 1 ? cfg.expiration_seconds : 60);
  auto counter = std::make_shared<WindowCounter>(max, window, std::move(clock));
  return [counter, max](web::Ctx& ctx) {
    const auto v = counter->Hit(getIP(ctx));
    // Set first, so that error answers of later steps carry them too.
    ctx.Set("X-RateLimit-Limit", std::to_string(max));
    ctx.Set("X-RateLimit-Remaining", std::to_string(v.remaining));
    ctx.Set("X-RateLimit-Reset", std::to_string(v.reset_seconds));
    if (!v.allowed) {
      ctx.Set("Retry-After", std::to_string(v.reset_seconds));
      ctx.Status(web::status::kTooManyRequests).SendBytes("Too Many Requests", "text/plain; charset=utf-8");
      return;
    }
    ctx.Next();
  };
}

}  // namespace middleware
