/*
 * Turns approval records into nested JSON: each overload starts from the row's own columns, as its
 * table writes them, then adds the loaded relations under fixed keys. The overloads call one
 * another, so a flow brings its workflow, that workflow's steps and its step logs. Nesting ends
 * where a list or optional relation was not loaded, since that becomes null. Users pass through
 * one filter that keeps only the public fields.
 */
#include "app/database/entity/approval_records.hpp"

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/approval_workflows.hpp"
#include "app/database/entity/article_approval_flows.hpp"
#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/entity/client_approval_settings.hpp"

namespace db {

namespace {
template <class T>
boost::json::value ListJson(const std::optional<std::vector<T>>& rows) {
  // Null means the list was not loaded; a loaded list without rows gives [] instead.
  if (!rows) return nullptr;
  boost::json::array out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.emplace_back(ToJson(r));
  return out;
}
}  // namespace

boost::json::object NestedUserJson(const Users& user) {
  // Whoever reads the record may read it with the tenant key alone: a nested user is the public
  // profile, never contact details, identity documents, the identity-server id, the tenant or a
  // stored password.
  static constexpr std::string_view kShown[] = {
      "id",        "username",   "fullname",  "user_role_id", "user_level_id", "status_id", "profile_picture_path",
      "is_active", "created_at", "updated_at"};
  const auto all = users_table.ToJson(user);
  boost::json::object out;
  // Copying by name from a fixed list keeps a column later added to users out of the answers until
  // it is listed here. A listed name that the users JSON lacks makes at() throw.
  for (std::string_view key : kShown) out[key] = all.at(key);
  return out;
}

boost::json::object ToJson(const ApprovalWorkflows& row) {
  auto out = approval_workflows_table.ToJson(row);
  out["steps"] = ListJson(row.steps);
  return out;
}

boost::json::object ToJson(const ApprovalWorkflowSteps& row) {
  auto out = approval_workflow_steps_table.ToJson(row);
  // If the read also filled this workflow's steps, they are nested here too; otherwise its "steps"
  // is null.
  out["workflow"] = ToJson(row.workflow);
  out["required_user_level"] = user_levels_table.ToJson(row.required_user_level);
  return out;
}

boost::json::object ToJson(const ArticleApprovalFlows& row) {
  auto out = article_approval_flows_table.ToJson(row);
  out["article"] = articles_table.ToJson(row.article);
  out["workflow"] = ToJson(row.workflow);
  out["submitted_by"] = row.submitted_by ? boost::json::value(NestedUserJson(*row.submitted_by)) : nullptr;
  out["step_logs"] = ListJson(row.step_logs);
  return out;
}

boost::json::object ToJson(const ArticleApprovalStepLogs& row) {
  auto out = article_approval_step_logs_table.ToJson(row);
  out["approval_flow"] = ToJson(row.approval_flow);
  // Held by value, so a log whose approved_by_id is null still sends an object here, with id 0,
  // not null.
  out["approved_by"] = NestedUserJson(row.approved_by);
  out["user_level"] = user_levels_table.ToJson(row.user_level);
  return out;
}

boost::json::object ToJson(const ClientApprovalSettings& row) {
  auto out = client_approval_settings_table.ToJson(row);
  out["client"] = clients_table.ToJson(row.client);
  // default_workflow_id can hold a number while this is null: the column is written whether or not
  // the relation was loaded.
  out["workflow"] = row.workflow ? boost::json::value(ToJson(*row.workflow)) : nullptr;
  return out;
}

}  // namespace db
