#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/users.hpp"
#include "app/database/table.hpp"

namespace db {

// Completed by article_approval_step_logs.hpp, which includes this header: code that handles the record includes that.
struct ArticleApprovalStepLogs;

// Flow status numbers; 1 and 4 are the active states.
inline constexpr int32_t kFlowInProgress = 1;
inline constexpr int32_t kFlowApproved = 2;
inline constexpr int32_t kFlowRejected = 3;
inline constexpr int32_t kFlowRevisionRequested = 4;
// The condition of an active flow, as SQL on the flows' own columns.
inline constexpr const char* kFlowActiveSql = "status_id IN (1, 4)";

// One run of an article through a workflow. current_step is the step_order the flow waits at
// (0 once approved). At most one flow of an article is active: a partial unique index holds it.
struct ArticleApprovalFlows {
  int32_t id{};
  int32_t article_id{};
  int32_t workflow_id{};
  int32_t current_step{};
  int32_t status_id{};
  int32_t submitted_by_id{};
  Time submitted_at{};
  std::optional<Time> completed_at;  // timestamp without zone, UTC wall clock
  std::optional<std::string> rejection_reason;
  std::optional<bool> revision_requested;
  std::optional<std::string> revision_message;
  std::optional<std::string> client_id;
  Time created_at{};
  Time updated_at{};

  // Relations, filled only where a read loads them: article and workflow are records of zero
  // values otherwise, submitted_by and step_logs null.
  Articles article;
  ApprovalWorkflows workflow;
  std::optional<Users> submitted_by;
  std::optional<std::vector<ArticleApprovalStepLogs>> step_logs;
};

// The queues and the article list's visibility rule find the flows waiting at a step through
// idx_article_approval_flows_waiting_at, which also holds the status and the article, so the
// list's count reads no flow row; the count maps approving step logs to their articles through
// (id, article_id) the same way.
// Defined with its module (app/module/approval/flows.cpp).
extern const Table<ArticleApprovalFlows> article_approval_flows_table;

// The record's JSON: its columns, then "article", "workflow", "submitted_by", "step_logs".
boost::json::object ToJson(const ArticleApprovalFlows& row);

}  // namespace db
