/*
 * Measures the server and shows the result on one page, as HTML or JSON. The response timer adds
 * the duration of each request it wraps to per-second buckets of atomics, which threads update
 * without a lock, and the page sums the buckets still inside the window. CPU, memory and load are
 * read from /proc when the page is viewed; CPU use is the difference between two views, kept in a
 * meter under a mutex. Figures gathers everything into one JSON object and Page renders that same
 * object, so both forms show the same data.
 */
#include "app/middleware/monitor.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <boost/json.hpp>

#include "web/http_app.hpp"

namespace middleware {

// ---------------------------------------------------------------- response times

int64_t ResponseTimes::NowSecond() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
}

void ResponseTimes::Record(std::chrono::nanoseconds duration) {
  const int64_t now = NowSecond();
  // A negative duration counts as 0; converted to unsigned it would become huge and stick as the
  // maximum.
  const uint64_t ns = static_cast<uint64_t>(std::max<int64_t>(duration.count(), 0));
  total_.fetch_add(1, std::memory_order_relaxed);
  // One bucket per second of the window, used again when the same remainder comes round.
  Bucket& b = buckets_[static_cast<size_t>(now % kWindowSeconds)];
  int64_t seen = b.second.load();
  // The first request of a new second finds an old stamp. Of the threads that read that same stamp
  // one wins the exchange and clears the bucket; the others go straight on to adding.
  if (seen != now && b.second.compare_exchange_strong(seen, now)) {
    b.count = 0;
    b.sum_ns = 0;
    b.max_ns = 0;
  }
  b.count.fetch_add(1, std::memory_order_relaxed);
  b.sum_ns.fetch_add(ns, std::memory_order_relaxed);
  uint64_t max = b.max_ns.load(std::memory_order_relaxed);
  // A failed exchange reloads max, so the loop ends once ns is stored or another thread has stored
  // at least as much.
  while (ns > max && !b.max_ns.compare_exchange_weak(max, ns, std::memory_order_relaxed)) {
  }
}

ResponseTimes::Snapshot ResponseTimes::Get() const {
  const int64_t now = NowSecond();
  Snapshot s;
  s.total = total_.load(std::memory_order_relaxed);
  uint64_t sum = 0, max = 0;
  for (const auto& b : buckets_) {
    // Buckets are cleared only when they are written again, so after a quiet spell they still hold
    // old figures and must be left out by their stamp.
    if (now - b.second.load() >= kWindowSeconds) continue;  // also the unused ones (-1)
    s.count += b.count.load(std::memory_order_relaxed);
    sum += b.sum_ns.load(std::memory_order_relaxed);
    max = std::max(max, b.max_ns.load(std::memory_order_relaxed));
  }
  // From nanoseconds to milliseconds: 4 requests adding up to 10,000,000 ns give 2.5. The test
  // avoids dividing by zero.
  if (s.count > 0) s.mean_ms = static_cast<double>(sum) / static_cast<double>(s.count) / 1e6;
  s.max_ms = static_cast<double>(max) / 1e6;
  return s;
}

web::Handler NewResponseTimer(ResponseTimes& times) {
  return [&times](web::Ctx& ctx) {
    // Recording in a destructor also counts requests that leave by an exception.
    struct Timer {
      ResponseTimes& times;
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
      ~Timer() { times.Record(std::chrono::steady_clock::now() - start); }
    } timer{times};
    ctx.Next();
  };
}

// ---------------------------------------------------------------- figures from /proc

namespace {

std::string ReadFile(const char* path) {
  // A file that cannot be opened gives an empty string, which the readers below turn into zeros.
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The number after `key` in a "Key:   value kB" file (/proc/meminfo, /proc/self/status), in bytes.
uint64_t KilobytesField(const std::string& text, std::string_view key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The colon right after the key rules out longer names that begin the same way.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    // stoull skips the blanks and stops at the unit: "VmRSS:   2048 kB" gives 2048 * 1024 =
    // 2097152.
    return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

struct CpuTicks {
  uint64_t process = 0;  // user + system of this process
  uint64_t total = 0;    // every CPU's time, all states
  uint64_t idle = 0;     // idle + iowait
};

CpuTicks ReadCpuTicks() {
  CpuTicks t;
  std::istringstream sys(ReadFile("/proc/stat"));
  std::string label;
  sys >> label;  // "cpu": the sum over all processors
  uint64_t v[8] = {};
  for (auto& x : v) sys >> x;  // user nice system idle iowait irq softirq steal (guest is in user)
  for (auto x : v) t.total += x;
  t.idle = v[3] + v[4];
  std::string self = ReadFile("/proc/self/stat");
  std::istringstream rest(self.substr(self.rfind(')') + 1));  // the name may hold blanks
  std::string field;
  uint64_t utime = 0, stime = 0;
  // The first field after the name is number 3, the state. Eleven reads skip fields 3 to 13, so
  // that utime (14) and stime (15) come next.
  for (int i = 3; i <= 13; ++i) rest >> field;
  rest >> utime >> stime;
  t.process = utime + stime;
  return t;
}

double Round2(double x) { return std::round(x * 100) / 100; }

// CPU use between two successive reads of the page. The process's figure is its share of the
// whole machine (all processors together), like the system's, so both run from 0 to 100.
class CpuMeter {
 public:
  // A first reading at construction gives the first page view something to compare with.
  CpuMeter() : last_(ReadCpuTicks()) {}
  std::pair<double, double> Percentages() {
    // All viewers share last_, so the figures cover the time since anyone's last counted read, not
    // since this viewer's.
    CpuTicks now = ReadCpuTicks();
    std::lock_guard lock(mu_);
    // Two reads within one clock tick show no change: keep the previous figures then. Readers
    // racing each other can see the two files a tick apart, hence the clamp.
    if (now.total > last_.total) {
      const double span = static_cast<double>(now.total - last_.total);
      auto percent = [span](double part) { return Round2(std::clamp(100.0 * part / span, 0.0, 100.0)); };
      // With a span of 400 ticks, 50 of them the process's and 300 idle, the process gets 12.5 and
      // the system 25. The counts become doubles before the subtraction, so one that went
      // backwards gives a negative difference for the clamp to catch instead of wrapping round.
      process_ = percent(static_cast<double>(now.process) - static_cast<double>(last_.process));
      system_ = percent(span - (static_cast<double>(now.idle) - static_cast<double>(last_.idle)));
      last_ = now;
    }
    return {process_, system_};
  }

 private:
  std::mutex mu_;
  CpuTicks last_;
  double process_ = 0, system_ = 0;
};

boost::json::object Figures(CpuMeter& cpu, const web::App& app, const ResponseTimes& times) {
  auto [process_cpu, system_cpu] = cpu.Percentages();
  std::string meminfo = ReadFile("/proc/meminfo");
  uint64_t ram_total = KilobytesField(meminfo, "MemTotal");
  // Capped at the total below, since the unsigned subtraction would wrap if it were larger.
  uint64_t ram_available = KilobytesField(meminfo, "MemAvailable");
  std::istringstream loadavg(ReadFile("/proc/loadavg"));
  double load[3] = {};
  loadavg >> load[0] >> load[1] >> load[2];
  auto rt = times.Get();
  // Page looks these names up with at(), which throws for a missing key, so a name changed here
  // has to change there too.
  return {
      {"process",
       {{"pid", ::getpid()},
        {"cpu_percent", process_cpu},
        {"rss_bytes", KilobytesField(ReadFile("/proc/self/status"), "VmRSS")},
        {"open_connections", app.OpenConnections()}}},
      {"system",
       {{"cpu_percent", system_cpu},
        {"ram_used_bytes", ram_total - std::min(ram_available, ram_total)},
        {"ram_total_bytes", ram_total},
        {"load_average", {load[0], load[1], load[2]}}}},
      {"response_times",
       {{"window_seconds", ResponseTimes::kWindowSeconds},
        {"count", rt.count},
        {"mean_ms", Round2(rt.mean_ms)},
        {"max_ms", Round2(rt.max_ms)},
        {"total", rt.total}}},
  };
}

std::string Fixed(double x, int decimals) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(decimals);
  out << x;
  return out.str();
}

// A MB is 1024 * 1024 bytes here: 1572864 bytes show as "1.5 MB".
std::string Mb(const boost::json::value& bytes) { return Fixed(bytes.to_number<double>() / 1048576.0, 1) + " MB"; }

std::string Page(const boost::json::object& f) {
  const auto& p = f.at("process").as_object();
  const auto& s = f.at("system").as_object();
  const auto& r = f.at("response_times").as_object();
  const auto& load = s.at("load_average").as_array();
  // The value goes in unescaped; the ones passed below are formatted numbers with fixed units.
  auto row = [](std::string_view name, const std::string& value) {
    return "<tr><th>" + std::string(name) + "</th><td>" + value + "</td></tr>\n";
  };
  auto pct = [](const boost::json::value& v) { return Fixed(v.to_number<double>(), 1) + " %"; };
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"3\">"
      "<title>Monitor</title><style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse;"
      "margin-bottom:1.5em}th,td{padding:.3em 1em;border-bottom:1px solid #ddd;text-align:left}"
      "td{font-variant-numeric:tabular-nums}</style></head><body>\n<h1>Monitor</h1>\n";
  html += "<h2>Process</h2><table>\n" + row("PID", boost::json::serialize(p.at("pid"))) +
          row("CPU", pct(p.at("cpu_percent"))) + row("RAM (resident)", Mb(p.at("rss_bytes"))) +
          row("Open connections", boost::json::serialize(p.at("open_connections"))) + "</table>\n";
  html += "<h2>System</h2><table>\n" + row("CPU", pct(s.at("cpu_percent"))) +
          row("RAM", Mb(s.at("ram_used_bytes")) + " of " + Mb(s.at("ram_total_bytes"))) +
          row("Load average", Fixed(load[0].to_number<double>(), 2) + " " + Fixed(load[1].to_number<double>(), 2) +
                                  " " + Fixed(load[2].to_number<double>(), 2)) +
          "</table>\n";
  html += "<h2>Response times (last minute)</h2><table>\n" + row("Requests", boost::json::serialize(r.at("count"))) +
          row("Mean", Fixed(r.at("mean_ms").to_number<double>(), 2) + " ms") +
          row("Max", Fixed(r.at("max_ms").to_number<double>(), 2) + " ms") +
          row("Requests since start", boost::json::serialize(r.at("total"))) + "</table>\n</body></html>\n";
  return html;
}

}  // namespace

void RegisterMonitor(web::App& app, const config::MonitorConfig& cfg, const ResponseTimes& times) {
  if (cfg.path.empty()) return;
  // Switched off, the path is still registered, but its handler only passes the request on.
  if (!cfg.enable)
    return app.Get(
        cfg.path, [](web::Ctx& ctx) { ctx.Next(); }, {}, web::Access::Public);
  auto cpu = std::make_shared<CpuMeter>();
  // app and times are captured by reference and must outlive the route. The meter is held by
  // shared pointer, so copies of the handler work from one last reading.
  app.Get(
      cfg.path,
      [cpu, &app, &times](web::Ctx& ctx) {
        auto figures = Figures(*cpu, app, times);
        ctx.Set("Cache-Control", "no-store");
        // Only this exact value selects JSON; "application/json, text/html" gets the page.
        if (ctx.Get("Accept") == "application/json") return ctx.JSON(figures);
        ctx.SendBytes(Page(figures), "text/html; charset=utf-8");
      },
      {}, web::Access::Public);
}

}  // namespace middleware
