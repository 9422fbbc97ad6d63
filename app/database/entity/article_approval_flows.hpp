#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "app/database/entity/approval_workflows.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/users.hpp"
#include "app/database/table.hpp"

namespace db {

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
inline const Table<ArticleApprovalFlows> article_approval_flows_table{
    "article_approval_flows",
    col(&ArticleApprovalFlows::id, "id", "serial", primary_key, index("idx_article_approval_flows_id_article", 1)),
    col(&ArticleApprovalFlows::article_id, "article_id", "int4", fk(articles_table, &Articles::id, cascade),
        index("idx_article_approval_flows_article_status"),
        unique("uni_article_approval_flows_active_article").where(kFlowActiveSql),
        index("idx_article_approval_flows_waiting_at", 4), index("idx_article_approval_flows_id_article", 2)),
    col(&ArticleApprovalFlows::workflow_id, "workflow_id", "int4", fk(approval_workflows_table, &ApprovalWorkflows::id),
        index("idx_article_approval_flows_waiting_at", 1).where(kFlowActiveSql)),
    col(&ArticleApprovalFlows::current_step, "current_step", "int4", nullable, default_sql("1"),
        index("idx_article_approval_flows_waiting_at", 2)),
    col(&ArticleApprovalFlows::status_id, "status_id", "int4", nullable, default_sql("1"),
        index("idx_article_approval_flows_article_status"), index("idx_article_approval_flows_waiting_at", 3)),
    col(&ArticleApprovalFlows::submitted_by_id, "submitted_by_id", "int4", fk(users_table, &Users::id)),
    col(&ArticleApprovalFlows::submitted_at, "submitted_at", "timestamptz", nullable, default_sql("now()")),
    col(&ArticleApprovalFlows::completed_at, "completed_at", "timestamp"),
    col(&ArticleApprovalFlows::rejection_reason, "rejection_reason", "text"),
    col(&ArticleApprovalFlows::revision_requested, "revision_requested", "boolean", default_sql("false")),
    col(&ArticleApprovalFlows::revision_message, "revision_message", "text"),
    col(&ArticleApprovalFlows::client_id, "client_id", "uuid", index),
    col(&ArticleApprovalFlows::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&ArticleApprovalFlows::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

// The record's JSON: its columns, then "article", "workflow", "submitted_by", "step_logs".
boost::json::object ToJson(const ArticleApprovalFlows& row);

}  // namespace db

#include "app/database/entity/article_approval_step_logs.hpp"
