#pragma once
// The in-process job scheduler: one job run at once when started and then every interval, never
// two runs at once (a run that overruns makes the runs it covered lapse).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace articles {
class ArticlesService;
}

namespace boot {

class Lifecycle;

class Scheduler {
 public:
  // Where the scheduler's lines go (one line each, no newline); standard output by default.
  using Sink = std::function<void(std::string_view)>;

  // `job` throws to report a failed run.
  Scheduler(std::function<void()> job, std::chrono::milliseconds interval, Sink sink = {});
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the runs on a thread of their own; returns at once.
  void Start();
  // No further run starts; waits for a run in progress to end.
  void Stop();
  // Writes one line to the sink.
  void Print(std::string_view text) const;

 private:
  void Loop();

  std::function<void()> job_;
  std::chrono::milliseconds interval_;
  Sink sink_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// `RunScheduling`: the publication job (ExecuteScheduling, once a minute in UTC) with its start
// hook and stop hook. Registered after the web server's hooks, so it starts after migration and
// stops before the server and the database.
Scheduler& RunScheduling(Lifecycle& lifecycle, articles::ArticlesService& service);
// The same for any job and interval (tests).
Scheduler& RunScheduling(Lifecycle& lifecycle, std::function<void()> job, std::chrono::milliseconds interval,
                         Scheduler::Sink sink = {});

}  // namespace boot
