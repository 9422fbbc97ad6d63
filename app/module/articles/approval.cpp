/*
 * Derives the values an approval answer carries (status word, age, priority and progress) and
 * turns filled queue entries and statuses into JSON. Two constant mappers pair struct fields with
 * answer keys, and the JSON and the schema of a struct both come from its one mapper, so they
 * agree on the keys. The other functions work on their arguments alone: the articles service calls
 * them while it fills the structs, and the route handlers then pass the filled structs to the JSON
 * functions.
 */
#include "app/module/articles/approval.hpp"

#include <algorithm>
#include <chrono>

#include <boost/json.hpp>

#include "app/database/entity/article_approval_step_logs.hpp"
#include "utils/response/mapper.hpp"

namespace articles {

namespace {

constexpr int32_t kApproved = 2;

// A field added to QueueEntry reaches the answer and the API schema only once it has a key here.
const response::Mapper<QueueEntry> queue_mapper{response::key("id", &QueueEntry::id),
                                                response::key("title", &QueueEntry::title),
                                                response::key("slug", &QueueEntry::slug),
                                                response::key("description", &QueueEntry::description),
                                                response::key("categoryName", &QueueEntry::category_name),
                                                response::key("authorName", &QueueEntry::author_name),
                                                response::key("submittedAt", &QueueEntry::submitted_at),
                                                response::key("currentStep", &QueueEntry::current_step),
                                                response::key("totalSteps", &QueueEntry::total_steps),
                                                response::key("priority", &QueueEntry::priority),
                                                response::key("daysInQueue", &QueueEntry::days_in_queue),
                                                response::key("workflowName", &QueueEntry::workflow_name),
                                                response::key("canApprove", &QueueEntry::can_approve),
                                                response::key("estimatedTime", &QueueEntry::estimated_time)};

const response::Mapper<ApprovalStatus> status_mapper{
    response::key("articleId", &ApprovalStatus::article_id),
    response::key("workflowId", &ApprovalStatus::workflow_id),
    response::key("workflowName", &ApprovalStatus::workflow_name),
    response::key("currentStep", &ApprovalStatus::current_step),
    response::key("totalSteps", &ApprovalStatus::total_steps),
    response::key("status", &ApprovalStatus::status),
    response::key("currentApprover", &ApprovalStatus::current_approver),
    response::key("submittedAt", &ApprovalStatus::submitted_at),
    response::key("lastActionAt", &ApprovalStatus::last_action_at),
    response::key("progress", &ApprovalStatus::progress),
    response::key("canApprove", &ApprovalStatus::can_approve),
    response::key("nextStep", &ApprovalStatus::next_step)};

}  // namespace

std::string StatusWord(int32_t status_id) {
  switch (status_id) {
    case db::kFlowApproved:
      return "approved";
    case db::kFlowRejected:
      return "rejected";
    case db::kFlowRevisionRequested:
      return "revision_requested";
    // In progress shares this branch with every number that has no case above, so a new status
    // reads as in_progress until it gets its own case.
    default:
      return "in_progress";
  }
}

int64_t DaysInQueue(db::Time since, db::Time now) {
  // Cut twice, first to whole hours and then to whole days: 95 hours and 59 minutes become 95
  // hours, and 95 / 24 is 3.
  return std::chrono::duration_cast<std::chrono::hours>(now - since).count() / 24;
}

std::string PriorityOf(int64_t days_in_queue) {
  // The bounds are exclusive and must be tested from the highest down: 8 days is urgent, 7 is
  // high, 3 is medium, 1 is low. A negative age, from a submission time ahead of the clock, is low
  // too.
  if (days_in_queue > 7) return "urgent";
  if (days_in_queue > 3) return "high";
  if (days_in_queue > 1) return "medium";
  return "low";
}

double ApprovalProgress(int32_t status_id, int32_t current_step, int64_t total_steps) {
  // Tested before the step arithmetic, because an approved flow at step 0 would otherwise come out
  // as 0.
  if (status_id == kApproved) return 100;
  // Without this, step 1 of 0 steps would be 0.0 / 0.0, a NaN that the clamp lets through.
  if (total_steps <= 0) return 0;
  // Step 3 of 4 gives (3 - 1) / 4, so 50. Step 0 of 4 gives -25, which the clamp raises to 0.
  return std::clamp(double(current_step - 1) / double(total_steps) * 100, 0.0, 100.0);
}

boost::json::value QueueEntriesJson(const std::vector<QueueEntry>& entries) { return queue_mapper.List(entries); }

boost::json::value QueueEntrySchema() { return queue_mapper.Schema(); }

boost::json::object ApprovalStatusJson(const ApprovalStatus& status) { return status_mapper.ToJson(status); }

boost::json::value ApprovalStatusSchema() { return status_mapper.Schema(); }

}  // namespace articles
