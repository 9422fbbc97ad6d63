#pragma once
// The process log: one JSON object per line with `level`, `time`, optional `error`, the caller's
// own fields, and `message` when it is not empty.
#include <boost/json/value.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace config {
struct Config;
}

namespace logger {

enum class Level : int { Trace = -1, Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4, Panic = 5, Disabled = 7 };

// A level name ("debug", "warn", ...) or its number; empty means debug. Unknown text: debug.
Level ParseLevel(std::string_view text);
std::string_view LevelName(Level level);

class Logger;

// One line being built; written by Msg(). An event below the logger's level does nothing.
// Fields are written as JSON text as they are added (a field may be a page of rows: it is not
// built as a value first), in the order they are added.
class Event {
 public:
  Event(const Logger* logger, Level level);
  Event(Event&&) = default;
  Event& Str(std::string_view key, std::string_view value);
  Event& Int(std::string_view key, int64_t value);
  Event& Bool(std::string_view key, bool value);
  Event& Any(std::string_view key, const boost::json::value& value);
  // A field whose JSON text `write(out)` appends to `out`; not called when the event is off.
  template <class Write>
  Event& Json(std::string_view key, Write&& write) {
    if (logger_) {
      Key(key);
      write(fields_);
    }
    return *this;
  }
  Event& Err(std::string_view error_text);
  Event& Err(const std::exception& error);
  // Writes the line. At panic level the process stops after writing; at fatal level too.
  void Msg(std::string_view message = {});
  bool Enabled() const { return logger_ != nullptr; }

 private:
  void Key(std::string_view key);

  const Logger* logger_;
  Level level_;
  std::string error_;
  std::string fields_;  // ,"key":value for each field
};

struct Sink;

class Logger {
 public:
  // A logger writing to standard error at debug level, time as Unix seconds.
  Logger();
  ~Logger();
  // Builds the logger of `[logger]`: time format, level, and `prettier` (stdout + ./debug.log).
  static std::shared_ptr<Logger> FromConfig(const config::Config& cfg);

  Event Trace() const { return Event(this, Level::Trace); }
  Event Debug() const { return Event(this, Level::Debug); }
  Event Info() const { return Event(this, Level::Info); }
  Event Warn() const { return Event(this, Level::Warn); }
  Event Error() const { return Event(this, Level::Error); }
  Event Fatal() const { return Event(this, Level::Fatal); }
  Event Panic() const { return Event(this, Level::Panic); }

  Level level() const { return level_; }
  void set_level(Level level) { level_ = level; }
  void set_time_format(std::string format) { time_format_ = std::move(format); }
  // Sends every line to `out` as well (tests read the log this way); nullptr stops that.
  void set_capture(std::function<void(std::string_view)> out);

  // Lines are written by a thread of the logger's own; a line at fatal level or above, and every
  // line before it, is out before Write returns. Flush writes what waits, e.g. before _Exit.
  void Write(Level level, const std::string& line) const;
  void Flush() const;
  std::string FormatTime() const;

 private:
  Level level_ = Level::Debug;
  std::string time_format_;
  std::shared_ptr<Sink> sink_;
  std::function<void(std::string_view)> capture_;
};

// The process-wide logger: the one NewLogger built, or a default one before that.
Logger& Default();
std::shared_ptr<Logger> DefaultPtr();
// `NewLogger`: configures the process-wide logger from the configuration and returns it.
std::shared_ptr<Logger> NewLogger(const config::Config& cfg);

}  // namespace logger
