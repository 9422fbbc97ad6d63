/*
 * Runs a job on one thread at fixed steps of the steady clock and ties that thread to the
 * lifecycle's hooks. Stop sets stopping_ under mu_, wakes the loop and joins the thread; the loop
 * tests the flag before each run. The job runs with mu_ released, so Stop can raise the flag while
 * a run is in progress.
 */
#include "app/boot/scheduler.hpp"

#include <iostream>
#include <memory>
#include <string>

#include "app/boot/lifecycle.hpp"
#include "app/database/time.hpp"
#include "app/module/articles/module.hpp"

namespace boot {

Scheduler::Scheduler(std::function<void()> job, std::chrono::milliseconds interval, Sink sink)
    : job_(std::move(job)), interval_(interval), sink_(std::move(sink)) {}

Scheduler::~Scheduler() { Stop(); }

void Scheduler::Print(std::string_view text) const {
  if (sink_) return sink_(text);
  std::cout << text << std::endl;
}

void Scheduler::Start() {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { Loop(); });
}

void Scheduler::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A job that calls Stop is on this very thread, which cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Scheduler::Loop() {
  using clock = std::chrono::steady_clock;
  // Already due, so the first run comes at once unless Stop came first.
  auto next = clock::now();
  while (true) {
    {
      std::unique_lock lock(mu_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
    Print("Run Scheduler " + db::FormatTime(db::Now()));
    try {
      job_();
    } catch (const std::exception&) {
      Print("Scheduler Got An Error " + db::FormatTime(db::Now()));
    }
    // The next run is on the fixed grid; ticks a long run covered are skipped, not caught up.
    const auto now = clock::now();
    // With a 60 s interval, a run due at 0 s that ends at 150 s steps through 60 and 120 to 180.
    // The interval must be positive, or this loop would not end.
    do next += interval_;
    while (next <= now);
  }
}

Scheduler& RunScheduling(Lifecycle& lifecycle, std::function<void()> job, std::chrono::milliseconds interval,
                         Scheduler::Sink sink) {
  // Both hooks share the scheduler, so the returned reference stays valid while the lifecycle
  // keeps them.
  auto scheduler = std::make_shared<Scheduler>(std::move(job), interval, sink);
  lifecycle.Append(Hook{
      .name = "scheduler",
      .on_start =
          [scheduler] {
            scheduler->Print("Memulai scheduler...");
            scheduler->Start();
          },
      .on_stop =
          [scheduler] {
            scheduler->Print("Menghentikan scheduler...");
            scheduler->Stop();
          },
  });
  return *scheduler;
}

Scheduler& RunScheduling(Lifecycle& lifecycle, articles::ArticlesService& service) {
  // The service is held by reference and must outlive the scheduler's thread.
  return RunScheduling(
      lifecycle, [&service] { service.ExecuteScheduling(); }, std::chrono::minutes(1));
}

}  // namespace boot
