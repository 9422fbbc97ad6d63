#include "config/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/json_text.hpp"
#include "base/text.hpp"
#include "config/config.hpp"

namespace logger {

// Where lines go. Lines are handed to a writer thread of the sink's own, which writes whatever
// has gathered in one go: a busy service writes many lines per system call instead of one, and
// no request thread waits for the output while another holds it. A line at fatal level or above
// is written (with all before it) before the call returns, as the process ends after it.
struct Sink {
  std::shared_ptr<spdlog::logger> out;

  explicit Sink(std::shared_ptr<spdlog::logger> o) : out(std::move(o)) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    ready_.notify_one();
    if (writer_.joinable()) writer_.join();
    WriteWaiting();
  }

  void Add(std::string_view line) {
    std::unique_lock lock(mu_);
    // Bounded: a writer that cannot keep up slows the lines' authors instead of growing memory.
    room_.wait(lock, [&] { return waiting_.size() < kMaxWaiting || stopping_; });
    const bool was_empty = waiting_.empty();
    waiting_.append(line);
    waiting_ += '\n';
    bool write_here = false;
    if (!writer_.joinable() && !stopping_) {
      try {
        writer_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        write_here = true;  // no thread to be had: the line is not lost for it
      }
    }
    lock.unlock();
    if (write_here)
      WriteWaiting();
    else if (was_empty)
      ready_.notify_one();
  }

  // Writes every line handed over so far, on the calling thread.
  void Flush() {
    WriteWaiting();
    out->flush();
  }

 private:
  static constexpr std::size_t kMaxWaiting = std::size_t(8) << 20;

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      ready_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      lock.unlock();
      WriteWaiting();
      lock.lock();
    }
  }

  // Takes what waits and writes it; one writer at a time, so lines keep their order.
  void WriteWaiting() {
    std::lock_guard writing(write_mu_);
    {
      std::lock_guard lock(mu_);
      batch_.swap(waiting_);
    }
    room_.notify_all();
    if (batch_.empty()) return;
    // The sink's pattern ends every message with a line break: the last one is left to it.
    out->info(spdlog::string_view_t(batch_.data(), batch_.size() - 1));
    batch_.clear();
  }

  std::mutex mu_;  // waiting_, stopping_, writer_
  std::condition_variable ready_, room_;
  std::string waiting_;
  bool stopping_ = false;
  std::thread writer_;
  std::mutex write_mu_;  // batch_ and the writing of it
  std::string batch_;
};

namespace {

std::shared_ptr<Sink> StderrSink() {
  auto out = std::make_shared<spdlog::logger>("app", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  out->set_pattern("%v");
  out->set_level(spdlog::level::trace);
  return std::make_shared<Sink>(std::move(out));
}

std::mutex default_mu;
std::shared_ptr<Logger>& DefaultSlot() {
  static auto slot = std::make_shared<Logger>();
  return slot;
}

}  // namespace

Level ParseLevel(std::string_view text) {
  static const std::pair<std::string_view, Level> names[] = {
      {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},   {"warn", Level::Warn},
      {"error", Level::Error}, {"fatal", Level::Fatal}, {"panic", Level::Panic}, {"disabled", Level::Disabled}};
  const std::string lower = service::AsciiLower(text);
  for (auto& [name, level] : names)
    if (lower == name) return level;
  if (!lower.empty()) {
    char* end = nullptr;
    long n = std::strtol(lower.c_str(), &end, 10);
    if (*end == '\0') {
      for (auto& [name, level] : names)
        if (static_cast<int>(level) == n) return level;
    }
  }
  return Level::Debug;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Trace:
      return "trace";
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
    case Level::Fatal:
      return "fatal";
    case Level::Panic:
      return "panic";
    case Level::Disabled:
      return "disabled";
  }
  return "debug";
}

Event::Event(const Logger* logger, Level level)
    : logger_(logger && level >= logger->level() && logger->level() != Level::Disabled ? logger : nullptr),
      level_(level) {
  // Panic and fatal lines must stop the process even when the level hides them.
  if (!logger_ && logger && level >= Level::Fatal) logger_ = logger;
}

void Event::Key(std::string_view key) {
  fields_ += ',';
  base::AppendJsonString(key, fields_);
  fields_ += ':';
}

Event& Event::Str(std::string_view key, std::string_view value) {
  if (logger_) {
    Key(key);
    base::AppendJsonString(value, fields_);
  }
  return *this;
}
Event& Event::Int(std::string_view key, int64_t value) {
  if (logger_) {
    Key(key);
    base::AppendJsonNumber(value, fields_);
  }
  return *this;
}
Event& Event::Bool(std::string_view key, bool value) {
  if (logger_) {
    Key(key);
    fields_ += value ? "true" : "false";
  }
  return *this;
}
Event& Event::Any(std::string_view key, const boost::json::value& value) {
  if (logger_) {
    Key(key);
    base::AppendJson(value, fields_);
  }
  return *this;
}
Event& Event::Err(std::string_view error_text) {
  if (logger_) error_ = error_text;
  return *this;
}
Event& Event::Err(const std::exception& error) { return Err(std::string_view(error.what())); }

void Event::Msg(std::string_view message) {
  if (!logger_) return;
  bool shown = level_ >= logger_->level() && logger_->level() != Level::Disabled;
  if (shown) {
    std::string line;
    line.reserve(fields_.size() + error_.size() + message.size() + 64);
    line += R"({"level":")";
    line += LevelName(level_);
    line += R"(","time":)";
    const std::string time = logger_->FormatTime();
    if (!time.empty() && time.find_first_not_of("0123456789") == std::string::npos)
      line += time;
    else
      base::AppendJsonString(time, line);
    if (!error_.empty()) {
      line += R"(,"error":)";
      base::AppendJsonString(error_, line);
    }
    line += fields_;
    if (!message.empty()) {
      line += R"(,"message":)";
      base::AppendJsonString(message, line);
    }
    line += '}';
    logger_->Write(level_, line);
  }
  if (level_ == Level::Panic) std::_Exit(2);
  if (level_ == Level::Fatal) std::_Exit(1);
}

Logger::Logger() : sink_(StderrSink()) {}
Logger::~Logger() = default;

std::shared_ptr<Logger> Logger::FromConfig(const config::Config& cfg) {
  auto log = std::make_shared<Logger>();
  log->time_format_ = cfg.logger.time_format;
  log->level_ = ParseLevel(cfg.logger.level);
  if (cfg.logger.prettier) {
    std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
    // Created with rw-rw-r-- when missing; appended to across restarts.
    int fd = ::open("debug.log", O_WRONLY | O_CREAT | O_APPEND, 0664);
    if (fd >= 0) {
      ::close(fd);
      try {
        sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>("debug.log", false));
      } catch (const spdlog::spdlog_ex&) {
      }
    }
    auto out = std::make_shared<spdlog::logger>("app", sinks.begin(), sinks.end());
    out->set_pattern("%v");
    out->set_level(spdlog::level::trace);
    out->flush_on(spdlog::level::trace);
    log->sink_ = std::make_shared<Sink>(std::move(out));
  }
  return log;
}

void Logger::set_capture(std::function<void(std::string_view)> out) { capture_ = std::move(out); }

void Logger::Write(Level level, const std::string& line) const {
  if (capture_) capture_(line);
  sink_->Add(line);
  if (level >= Level::Fatal) sink_->Flush();
}

void Logger::Flush() const { sink_->Flush(); }

std::string Logger::FormatTime() const {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  if (time_format_.empty()) return std::to_string(static_cast<long long>(t));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, time_format_.c_str(), &tm);
  return std::string(buf, n);
}

Logger& Default() { return *DefaultPtr(); }

std::shared_ptr<Logger> DefaultPtr() {
  std::lock_guard lock(default_mu);
  return DefaultSlot();
}

std::shared_ptr<Logger> NewLogger(const config::Config& cfg) {
  auto log = Logger::FromConfig(cfg);
  std::lock_guard lock(default_mu);
  DefaultSlot() = log;
  return log;
}

}  // namespace logger
