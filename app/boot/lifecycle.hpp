#pragma once
// Start and stop hooks, run in order (start) and reverse order (stop) within time limits, with
// each event written to the process log.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace logger {
class Logger;
}

namespace boot {

struct Hook {
  std::string name;
  std::function<void()> on_start;
  std::function<void()> on_stop;
};

class Lifecycle {
 public:
  explicit Lifecycle(std::shared_ptr<logger::Logger> log) : log_(std::move(log)) {}
  void Append(Hook hook) { hooks_.push_back(std::move(hook)); }
  // Runs the start hooks in order; false when one threw or all together took longer than `limit`.
  bool Start(std::chrono::seconds limit);
  // Runs the stop hooks of the started hooks in reverse order, within `limit` together.
  void Stop(std::chrono::seconds limit);

 private:
  std::shared_ptr<logger::Logger> log_;
  std::vector<Hook> hooks_;
  size_t started_ = 0;
};

}  // namespace boot
