#pragma once
// The approval side of the articles module that needs no store: the entry of the approver's
// queue and of the waiting list, its priority by age, and an article's approval status and
// progress.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "app/database/time.hpp"

namespace articles {

// One queue or waiting-list entry as answered.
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

// Where an article stands in its newest approval flow.
struct ApprovalStatus {
  int64_t article_id = 0;
  std::optional<int64_t> workflow_id;
  std::optional<std::string> workflow_name;
  int32_t current_step = 0;
  int64_t total_steps = 0;
  std::string status;
  std::optional<std::string> current_approver;  // never known: always null
  std::optional<db::Time> submitted_at, last_action_at;
  double progress = 0;
  bool can_approve = false;
  std::optional<std::string> next_step;
};

// The status word of a flow's status number: 2 "approved", 3 "rejected", 4 "revision_requested",
// anything else "in_progress".
std::string StatusWord(int32_t status_id);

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
boost::json::object ApprovalStatusJson(const ApprovalStatus& status);
boost::json::value ApprovalStatusSchema();

}  // namespace articles
