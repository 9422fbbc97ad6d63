// The approval queue's priority by age and an article's approval progress.
#include <gtest/gtest.h>

#include <chrono>

#include <boost/json.hpp>

#include "app/module/articles/approval.hpp"

namespace {

using namespace std::chrono_literals;

// Part days are dropped: 47h is 1 day and still "low", and 7 days 23 hours is 7 and still "high".
// The cases sit on both sides of each step, which puts "medium" at 2, "high" at 4 and "urgent" at
// 8 days.
TEST(ArticleApprovalQueue, PriorityFollowsWholeDaysInQueue) {
  const db::Time now = db::ParseTime("2026-12-17T09:00:00Z");
  struct Case {
    std::chrono::hours age;
    int64_t days;
    const char* priority;
  };
  for (const auto& c : {Case{8 * 24h, 8, "urgent"}, Case{7 * 24h + 23h, 7, "high"}, Case{4 * 24h, 4, "high"},
                        Case{3 * 24h + 23h, 3, "medium"}, Case{2 * 24h, 2, "medium"}, Case{47h, 1, "low"},
                        Case{24h, 1, "low"}, Case{0h, 0, "low"}}) {
    const auto days = articles::DaysInQueue(now - c.age, now);
    EXPECT_EQ(days, c.days) << c.age.count() << "h";
    EXPECT_EQ(articles::PriorityOf(days), c.priority) << c.age.count() << "h";
  }
}

TEST(ArticleApprovalQueue, ProgressStaysWithinTheWorkflow) {
  struct Case {
    int32_t status, step;
    int64_t steps;
    double progress;
  };
  // While status is 1, progress counts the steps before the current one: step 2 of 3 is 1/3, about
  // 33.3, and step 1 is 0. Step 9 of 3 is held at 100, and a workflow without steps gives 0
  // instead of a division by zero.
  for (const auto& c :
       {Case{1, 1, 3, 0}, Case{1, 2, 3, 100.0 / 3}, Case{1, 3, 3, 200.0 / 3}, Case{4, 2, 4, 25}, Case{1, 2, 0, 0},
        // A completed flow (parked at step 0) is done, never negative.
        Case{2, 0, 3, 100}, Case{2, 3, 3, 100}, Case{2, 1, 0, 100},
        // A rejected flow at step 0 or past the last step stays within bounds.
        Case{3, 0, 3, 0}, Case{1, 9, 3, 100}}) {
    EXPECT_DOUBLE_EQ(articles::ApprovalProgress(c.status, c.step, c.steps), c.progress)
        << "status " << c.status << " step " << c.step << " of " << c.steps;
  }
}

TEST(ArticleApprovalQueue, EntriesAnswerNullWhenThereAreNone) {
  // An empty queue is JSON null, not an empty array, so clients must expect both shapes.
  EXPECT_TRUE(articles::QueueEntriesJson({}).is_null());
  articles::QueueEntry e;
  e.id = 7;
  e.submitted_at = db::ParseTime("2026-12-10T08:00:00Z");
  const auto json = articles::QueueEntriesJson({e});
  EXPECT_EQ(json.at(0).at("submittedAt"), "2026-12-10T08:00:00Z");
  EXPECT_EQ(json.at(0).at("categoryName"), "");
  // Pins the number of members per entry; a field added to the JSON has to be counted here too.
  EXPECT_EQ(json.at(0).as_object().size(), 14u);
}

}  // namespace
