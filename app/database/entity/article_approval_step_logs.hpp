#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "app/database/entity/article_approval_flows.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "app/database/table.hpp"

namespace db {

// One action taken on a flow ("auto_skip", "approve", "reject", "request_revision", "resubmit",
// "pending", "updated"). user_level_id is the level required at the recorded step.
struct ArticleApprovalStepLogs {
  int32_t id{};
  int32_t approval_flow_id{};
  int32_t step_order{};
  std::string step_name;
  std::optional<int32_t> approved_by_id;
  std::string action;
  std::optional<std::string> message;
  Time processed_at{};
  int32_t user_level_id{};
  std::optional<std::string> client_id;
  Time created_at{};

  // Relations, filled only where a read loads them (records of zero values otherwise).
  ArticleApprovalFlows approval_flow;
  Users approved_by;
  UserLevels user_level;
};

// (approval_flow_id, action, user_level_id) answers "has this level approved this flow", the
// article list's visibility test; its prefix serves a flow's history.
inline const Table<ArticleApprovalStepLogs> article_approval_step_logs_table{
    "article_approval_step_logs",
    col(&ArticleApprovalStepLogs::id, "id", "serial", primary_key),
    col(&ArticleApprovalStepLogs::approval_flow_id, "approval_flow_id", "int4",
        fk(article_approval_flows_table, &ArticleApprovalFlows::id, cascade),
        index("idx_article_approval_step_logs_flow_action_level")),
    col(&ArticleApprovalStepLogs::step_order, "step_order", "int4"),
    col(&ArticleApprovalStepLogs::step_name, "step_name", "varchar"),
    col(&ArticleApprovalStepLogs::approved_by_id, "approved_by_id", "int4", fk(users_table, &Users::id), index),
    col(&ArticleApprovalStepLogs::action, "action", "varchar", index("idx_article_approval_step_logs_flow_action_level")),
    col(&ArticleApprovalStepLogs::message, "message", "text"),
    col(&ArticleApprovalStepLogs::processed_at, "processed_at", "timestamptz", nullable, default_sql("now()")),
    col(&ArticleApprovalStepLogs::user_level_id, "user_level_id", "int4", fk(user_levels_table, &UserLevels::id),
        index("idx_article_approval_step_logs_flow_action_level"), index),
    col(&ArticleApprovalStepLogs::client_id, "client_id", "uuid"),
    col(&ArticleApprovalStepLogs::created_at, "created_at", "timestamptz", nullable, default_sql("now()"))};

// The record's JSON: its columns, then "approval_flow", "approved_by" (without temp_password)
// and "user_level".
boost::json::object ToJson(const ArticleApprovalStepLogs& row);

}  // namespace db
