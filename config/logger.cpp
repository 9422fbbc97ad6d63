#include "config/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <boost/json/serialize.hpp>

#include "base/text.hpp"
#include "config/config.hpp"

namespace logger {

struct Sink {
  std::shared_ptr<spdlog::logger> out;
};

namespace {

std::shared_ptr<Sink> StderrSink() {
  auto sink = std::make_shared<Sink>();
  sink->out = std::make_shared<spdlog::logger>("app", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  sink->out->set_pattern("%v");
  sink->out->set_level(spdlog::level::trace);
  return sink;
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

Event& Event::Str(std::string_view key, std::string_view value) {
  if (logger_) fields_[key] = value;
  return *this;
}
Event& Event::Int(std::string_view key, int64_t value) {
  if (logger_) fields_[key] = value;
  return *this;
}
Event& Event::Bool(std::string_view key, bool value) {
  if (logger_) fields_[key] = value;
  return *this;
}
Event& Event::Any(std::string_view key, boost::json::value value) {
  if (logger_) fields_[key] = std::move(value);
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
    boost::json::object line;
    line["level"] = LevelName(level_);
    std::string time = logger_->FormatTime();
    if (!time.empty() && time.find_first_not_of("0123456789") == std::string::npos)
      line["time"] = std::stoll(time);
    else
      line["time"] = time;
    if (!error_.empty()) line["error"] = error_;
    // Moved, not copied: a field may be a whole page of rows, and the event ends here.
    for (auto& kv : fields_) line[kv.key()] = std::move(kv.value());
    if (!message.empty()) line["message"] = message;
    logger_->Write(level_, boost::json::serialize(line));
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
    auto sink = std::make_shared<Sink>();
    sink->out = std::make_shared<spdlog::logger>("app", sinks.begin(), sinks.end());
    sink->out->set_pattern("%v");
    sink->out->set_level(spdlog::level::trace);
    sink->out->flush_on(spdlog::level::trace);
    log->sink_ = sink;
  }
  return log;
}

void Logger::set_capture(std::function<void(std::string_view)> out) { capture_ = std::move(out); }

void Logger::Write(Level level, const std::string& line) const {
  if (capture_) capture_(line);
  sink_->out->info(line);
  if (level >= Level::Fatal) sink_->out->flush();
}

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
