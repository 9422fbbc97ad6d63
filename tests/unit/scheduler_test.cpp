// The publication scheduler: its lines, its runs never overlapping, an error leaving it running,
// its place in the lifecycle; and when a stored schedule is due.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/boot/lifecycle.hpp"
#include "app/boot/scheduler.hpp"
#include "app/database/time.hpp"
#include "app/module/articles/module.hpp"
#include "config/logger.hpp"

namespace {

using namespace std::chrono;

// Lines written by the scheduler and the test's own hooks, in order.
struct Journal {
  // Guards `lines`, which the scheduler's threads and the test's own thread both touch. It is not
  // recursive, so a method here that holds it must not call another one that locks it.
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> lines;
  void Add(std::string_view line) {
    {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    }
    // Notified after the inner block has released `mu`, so a waiter that wakes can take the lock
    // at once.
    changed.notify_all();
  }
  size_t Count(std::string_view prefix) {
    std::lock_guard lock(mu);
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); }));
  }
  // Waits until `n` lines start with `prefix`.
  void WaitFor(std::string_view prefix, size_t n) {
    // There is no time limit, so ask only for a number of lines that the scheduler will really
    // write. The count is done inline because `Count` would lock `mu` again while this thread
    // already holds it.
    std::unique_lock lock(mu);
    changed.wait(lock, [&] {
      return size_t(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); })) >=
             n;
    });
  }
  std::vector<std::string> Snapshot() {
    std::lock_guard lock(mu);
    return lines;
  }
};

TEST(Scheduler, RunsDoNotOverlapAndAnErrorLeavesItRunning) {
  Journal journal;
  std::atomic<int> running{0}, most{0}, runs{0};
  auto logger = std::make_shared<logger::Logger>();
  logger->set_level(logger::Level::Disabled);
  boot::Lifecycle lifecycle(logger);
  boot::RunScheduling(
      lifecycle,
      [&] {
        int now = ++running;
        // `++running` includes the current run, so two overlapping runs would make the second see
        // 2 and `most` would end above 1.
        most = std::max(most.load(), now);
        const int run = ++runs;
        std::this_thread::sleep_for(milliseconds(30));  // longer than the interval
        --running;
        // Thrown after `--running`, so the failed run does not stay counted. Only run 1 throws,
        // which is why exactly one error line is expected later.
        if (run == 1) throw std::runtime_error("secret detail");
      },
      milliseconds(5), [&](std::string_view line) { journal.Add(line); });
  ASSERT_TRUE(lifecycle.Start(seconds(5)));
  // The third start line proves that two more runs began after the one that threw.
  journal.WaitFor("Run Scheduler", 3);
  lifecycle.Stop(seconds(5));

  EXPECT_EQ(most.load(), 1);
  auto lines = journal.Snapshot();
  // ASSERT rather than EXPECT, because the lines below index into the vector.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "Memulai scheduler...");
  EXPECT_TRUE(lines[1].starts_with("Run Scheduler "));
  EXPECT_TRUE(lines[2].starts_with("Scheduler Got An Error ")) << lines[2];
  EXPECT_EQ(lines[2].find("secret detail"), std::string::npos);
  EXPECT_EQ(journal.Count("Scheduler Got An Error"), 1u);
  EXPECT_EQ(lines.back(), "Menghentikan scheduler...");
  // No run starts once stopped.
  const auto after = runs.load();
  // 30 ms is six intervals of 5 ms, time enough for a loop still alive to start another run.
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(runs.load(), after);
}

TEST(Scheduler, StopsBeforeTheServer) {
  Journal journal;
  auto logger = std::make_shared<logger::Logger>();
  logger->set_level(logger::Level::Disabled);
  boot::Lifecycle lifecycle(logger);
  // The web server's hook is registered first, as main does.
  lifecycle.Append(boot::Hook{.name = "webserver.Start",
                              .on_start = [&] { journal.Add("server started"); },
                              .on_stop = [&] { journal.Add("Shutting down the app..."); }});
  // With an interval of one minute, only the immediate first run falls within the test.
  boot::RunScheduling(
      lifecycle, [] {}, minutes(1), [&](std::string_view line) { journal.Add(line); });
  ASSERT_TRUE(lifecycle.Start(seconds(5)));
  journal.WaitFor("Run Scheduler", 1);  // the first run starts at once
  lifecycle.Stop(seconds(5));
  auto lines = journal.Snapshot();
  // Gives the index of the exact text, or `lines.size()` when it is absent, so a missing left-hand
  // line fails the comparison.
  auto at = [&](std::string_view text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
  EXPECT_LT(at("server started"), at("Memulai scheduler..."));
  EXPECT_LT(at("Menghentikan scheduler..."), at("Shutting down the app..."));
  EXPECT_EQ(lines.back(), "Shutting down the app...");
}

TEST(Schedule, DueRules) {
  // Noon, so that a schedule can lie one second to either side on the same day.
  const auto now = db::Time(sys_days(year{2026} / 5 / 10)) + hours(12);
  struct Case {
    const char* schedule;
    // No value means the text is not a readable schedule, which differs from false, a valid one
    // not yet due.
    std::optional<bool> due;
  } cases[] = {
      {"2026-05-10", true},  // today
      {"2026-05-09", true},  // a day that has passed stays due
      {"2026-05-11", false},
      {"2026-05-10 12:00:00", true},  // at the time
      {"2026-05-10 11:59:59", true},
      {"2026-05-10 12:00:01", false},
      {"2026-05-10T12:00:00", std::nullopt},
      {"2026-5-10", std::nullopt},
      {"2026-02-29", std::nullopt},  // no such day
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(articles::ScheduleDue(c.schedule, now), c.due) << c.schedule;
}

TEST(Schedule, NextApprovalLevel) {
  logger::Logger log;
  log.set_level(logger::Level::Disabled);
  // Pairs of level and expected next level: 3 leads to 2 and 2 to 1, while 1, 0 and the
  // out-of-range 4 give 0.
  const std::pair<int, int> cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 0}, {0, 0}};
  for (auto [level, next] : cases) EXPECT_EQ(articles::findNextApprovalLevel(log, level), next) << level;
}

}  // namespace
