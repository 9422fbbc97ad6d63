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

// The article list's visibility test asks "has this level approved this article": per article
// through (approval_flow_id, user_level_id, action), for a whole count through (user_level_id,
// action, approval_flow_id), which also serves a level's history. The first's prefix serves a
// flow's history.
// Defined with its module (app/module/approval/step_logs.cpp).
extern const Table<ArticleApprovalStepLogs> article_approval_step_logs_table;

// The record's JSON: its columns, then "approval_flow", "approved_by" (without temp_password)
// and "user_level".
boost::json::object ToJson(const ArticleApprovalStepLogs& row);

}  // namespace db
