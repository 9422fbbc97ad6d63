#pragma once
// The approval side of the articles module that needs no store: the entry of the approver's
// queue and of the waiting list, its priority by age, and an article's approval progress.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "app/database/time.hpp"

namespace articles {

// `ArticleApprovalQueueResponse`: one queue or waiting-list entry.
struct QueueEntry {
  int64_t id = 0;
  std::string title, slug, description, category_name, author_name;
  db::Time submitted_at{};
  int32_t current_step = 0;
  int64_t total_steps = 0;
  std::string priority;
  int64_t days_in_queue = 0;
  std::string workflow_name;
  bool can_approve = false;
  std::string estimated_time;
};

// Whole days between `since` and `now`, cut toward zero (7 days and 23 hours is 7).
int64_t DaysInQueue(db::Time since, db::Time now);
// More than 7 days "urgent", more than 3 "high", more than 1 "medium", else "low".
std::string PriorityOf(int64_t days_in_queue);
// The share of the workflow's steps behind the flow, in percent: (current step - 1) / steps;
// 0 without steps; an approved flow is done (100), and no flow is ever below 0 or above 100
// (a completed flow waits at step 0).
double ApprovalProgress(int32_t status_id, int32_t current_step, int64_t total_steps);

// The entries as the answer carries them (null for none), and their schema for the API document.
boost::json::value QueueEntriesJson(const std::vector<QueueEntry>& entries);
boost::json::value QueueEntrySchema();

}  // namespace articles
