/*
 * Runs the registered hooks one at a time, each on its own thread, while the caller waits under
 * one deadline shared by the whole phase. Start counts in started_ the hooks it got past, and Stop
 * walks back from that count, so a hook that failed to start is not stopped. A failed Start undoes
 * nothing itself: the counted hooks wait for a call to Stop.
 */
#include "app/boot/lifecycle.hpp"

#include <future>
#include <thread>

#include "config/logger.hpp"

namespace boot {
namespace {

// Runs `fn` on a thread of its own and waits at most until `deadline`. A hook that overruns is
// left running (it cannot be cancelled); the caller gives up on it.
bool RunWithin(const std::function<void()>& fn, std::chrono::steady_clock::time_point deadline, std::string& error) {
  // Shared with the detached thread, which may set its result after this call has timed out and
  // returned.
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  std::thread([fn, done] {
    try {
      fn();
      done->set_value();
    } catch (...) {
      // Handed to the caller through the future; an exception leaving the thread's function would
      // end the process.
      done->set_exception(std::current_exception());
    }
  }).detach();
  if (result.wait_until(deadline) != std::future_status::ready) {
    error = "context deadline exceeded";
    return false;
  }
  try {
    result.get();
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

int64_t Millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

bool Lifecycle::Start(std::chrono::seconds limit) {
  // One budget for all hooks: with a limit of 10 s, a hook that takes 7 s leaves 3 s for the rest.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto& hook : hooks_) {
    if (!hook.on_start) {
      // Counted although there is nothing to start, so its stop hook still runs.
      ++started_;
      continue;
    }
    log_->Info().Str("callee", hook.name).Msg("OnStart hook executing");
    auto begin = std::chrono::steady_clock::now();
    std::string error;
    if (!RunWithin(hook.on_start, deadline, error)) {
      log_->Error().Err(error).Str("callee", hook.name).Msg("OnStart hook failed");
      log_->Error().Err(error).Msg("start failed, rolling back");
      return false;
    }
    ++started_;
    log_->Info()
        .Str("callee", hook.name)
        .Int("runtime_ms", Millis(std::chrono::steady_clock::now() - begin))
        .Msg("OnStart hook executed");
  }
  log_->Info().Msg("RUNNING");
  return true;
}

void Lifecycle::Stop(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (started_ > 0) {
    // Decremented before the hook runs, so a failing hook is not tried again and a second Stop
    // finds nothing left.
    auto& hook = hooks_[--started_];
    if (!hook.on_stop) continue;
    log_->Info().Str("callee", hook.name).Msg("OnStop hook executing");
    auto begin = std::chrono::steady_clock::now();
    std::string error;
    if (!RunWithin(hook.on_stop, deadline, error)) {
      log_->Error().Err(error).Str("callee", hook.name).Msg("OnStop hook failed");
      continue;
    }
    log_->Info()
        .Str("callee", hook.name)
        .Int("runtime_ms", Millis(std::chrono::steady_clock::now() - begin))
        .Msg("OnStop hook executed");
  }
}

}  // namespace boot
