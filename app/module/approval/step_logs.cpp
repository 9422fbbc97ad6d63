/*
 * Defines the step-log table and implements its repository, which records what approvers did at
 * each step of a flow and reads it back as lists, histories and counts. The multi-row reads share
 * one path: a condition is built, usually starting from the tenant, the rows are fetched in a
 * fixed order, and Load then attaches each row's flow, approver and level. The paged histories go
 * through Paged, while GetAll settles its own pagination because its filters come from the
 * request. The two statistics methods fetch no rows and only run counts.
 */
#include "app/module/approval/step_logs.hpp"

#include <stdexcept>

#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/list_totals.hpp"
#include "app/database/relations.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// Two composite indexes cover the same three columns in different orders: flow, level, action for
// lookups that start from a flow, and level, action, flow for those that start from a level. The
// number given to index is the column's position in that index. Deleting a flow deletes its logs
// through the cascade.
const Table<ArticleApprovalStepLogs> article_approval_step_logs_table{
    "article_approval_step_logs",
    col(&ArticleApprovalStepLogs::id, "id", "serial", primary_key),
    col(&ArticleApprovalStepLogs::approval_flow_id, "approval_flow_id", "int4",
        fk(article_approval_flows_table, &ArticleApprovalFlows::id, cascade),
        index("idx_article_approval_step_logs_flow_level_action", 1),
        index("idx_article_approval_step_logs_level_action_flow", 3)),
    col(&ArticleApprovalStepLogs::step_order, "step_order", "int4"),
    col(&ArticleApprovalStepLogs::step_name, "step_name", "varchar"),
    col(&ArticleApprovalStepLogs::approved_by_id, "approved_by_id", "int4", fk(users_table, &Users::id), index),
    col(&ArticleApprovalStepLogs::action, "action", "varchar",
        index("idx_article_approval_step_logs_flow_level_action", 3),
        index("idx_article_approval_step_logs_level_action_flow", 2)),
    col(&ArticleApprovalStepLogs::message, "message", "text"),
    col(&ArticleApprovalStepLogs::processed_at, "processed_at", "timestamptz", nullable, default_sql("now()")),
    col(&ArticleApprovalStepLogs::user_level_id, "user_level_id", "int4", fk(user_levels_table, &UserLevels::id),
        index("idx_article_approval_step_logs_flow_level_action", 2),
        index("idx_article_approval_step_logs_level_action_flow", 1)),
    col(&ArticleApprovalStepLogs::client_id, "client_id", "uuid"),
    col(&ArticleApprovalStepLogs::created_at, "created_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db

namespace article_approval_step_logs {

using StepLog = db::ArticleApprovalStepLogs;
using Flow = db::ArticleApprovalFlows;
namespace {
const auto& table = db::article_approval_step_logs_table;

// Adds a condition for each recognised key that is present; an absent key leaves that side open.
// Both date bounds are inclusive. The $1 in each Raw refers to that call's own value list, so both
// dates can use it although the condition already holds other values.
db::Where<StepLog> HistoryWhere(db::Where<StepLog> where, const HistoryFilters& filters) {
  if (auto it = filters.find("action"); it != filters.end()) where.Eq(&StepLog::action, it->second);
  if (auto it = filters.find("start_date"); it != filters.end()) where.Raw("processed_at >= $1", {it->second});
  if (auto it = filters.find("end_date"); it != filters.end()) where.Raw("processed_at <= $1", {it->second});
  return where;
}

// The id breaks ties between logs with the same processed_at; without it such rows could change
// places between two page requests and be repeated or missed.
std::vector<db::Order> NewestFirst() { return {db::Desc(&StepLog::processed_at), db::Desc(&StepLog::id)}; }
}  // namespace

// Fetches relations by id set, not row by row: a page of 20 logs takes three ByIds calls instead
// of 60 lookups. A relation that isn't found is left as it was in the row, with no error.
void ArticleApprovalStepLogsRepository::Load(std::vector<StepLog>& rows) {
  if (rows.empty()) return;
  const auto tenant = db::TenantOfRows(rows);
  const auto flows = db::ByIds(ex_, db::article_approval_flows_table,
                               db::IdsOf(rows, [](const StepLog& l) { return l.approval_flow_id; }), tenant);
  // A log without an approver contributes id 0, which matches no user because serial ids start at
  // 1, so its approved_by stays unset.
  const auto users = db::ByIds(ex_, db::users_table,
                               db::IdsOf(rows, [](const StepLog& l) { return l.approved_by_id.value_or(0); }), tenant);
  const auto levels =
      db::ByIds(ex_, db::user_levels_table, db::IdsOf(rows, [](const StepLog& l) { return l.user_level_id; }), tenant);
  for (auto& l : rows) {
    if (auto it = flows.find(l.approval_flow_id); it != flows.end()) l.approval_flow = it->second;
    if (auto it = users.find(l.approved_by_id.value_or(0)); it != users.end()) l.approved_by = it->second;
    if (auto it = levels.find(l.user_level_id); it != levels.end()) l.user_level = it->second;
  }
}

StepLog ArticleApprovalStepLogsRepository::Create(const Tenant& tenant, StepLog row) {
  // The tenant and the processing time are set here, replacing whatever the caller put in the row.
  row.client_id = tenant;
  row.processed_at = db::Now();
  db::Insert(ex_, table, row);
  return row;
}

void ArticleApprovalStepLogsRepository::Update(int64_t id, StepLog row) {
  // Clearing client_id makes the skip-zero update pass over that column, so a log can't be moved
  // to another tenant this way. The row is addressed by id alone.
  row.client_id.reset();
  db::UpdateNonZero(ex_, table, row, db::Where<StepLog>{}.Id(id));
}

void ArticleApprovalStepLogsRepository::Delete(const Tenant& tenant, int64_t id) {
  db::Delete(ex_, table, db::Where<StepLog>{}.Id(id).Tenant(tenant));
}

StepLog ArticleApprovalStepLogsRepository::FindOne(const Tenant& tenant, int64_t id) {
  // The single row is passed through Load as a vector, so it gets its relations from the same code
  // as the lists.
  return db::LoadedOne(db::FindById(ex_, table, id, db::Where<StepLog>{}.Tenant(tenant)),
                       [this](std::vector<StepLog>& rows) { Load(rows); });
}

// The row lock lasts until the transaction ends, so the repository must be working on a
// transaction for it to protect a later write. Relations are not loaded.
std::optional<StepLog> ArticleApprovalStepLogsRepository::FindOneForUpdate(const Tenant& tenant, int64_t id) {
  return db::FindById(ex_, table, id, db::Where<StepLog>{}.Tenant(tenant), db::for_update);
}

// Reads a flow step by step, not strictly by time: logs of step 2 at 10:00 and step 1 at 09:00 and
// 11:00 come back as step 1 at 09:00, step 1 at 11:00, step 2 at 10:00.
std::vector<StepLog> ArticleApprovalStepLogsRepository::GetByApprovalFlowId(const Tenant& tenant, int64_t flow_id) {
  auto rows = db::FindAll(ex_, table, db::Where<StepLog>{}.Tenant(tenant).Eq(&StepLog::approval_flow_id, flow_id),
                          {db::Asc(&StepLog::step_order), db::Asc(&StepLog::processed_at), db::Asc(&StepLog::id)});
  Load(rows);
  return rows;
}

std::vector<StepLog> ArticleApprovalStepLogsRepository::GetAll(const Tenant& tenant, const Filters& filters,
                                                               paginator::Pagination& p) {
  db::Where<StepLog> where;
  where.Tenant(tenant);
  // Marks how many conditions belong to the tenant scope, so it must be taken before the request's
  // filters add theirs; ListTotal receives both.
  const auto scope = where.size();
  filters(where);
  // Settles page and limit before List uses them; the final page figures are built afterwards,
  // once the count is known.
  paginator::Settle(p, paginator::SmallLimit::Default);
  auto rows = db::List(ex_, table, where, db::ListTotal(table, db::Counted::Every, where, scope, tenant), p);
  p = db::PageResult({p.Page, p.Limit, p.Offset}, p.Count);
  Load(rows);
  return rows;
}

// The same condition serves the count and the page, so the total always describes the list being
// paged. The caller's paging is assigned last and stays untouched if a query throws.
std::vector<StepLog> ArticleApprovalStepLogsRepository::Paged(const db::Where<StepLog>& where,
                                                              const std::vector<db::Order>& order, int64_t page,
                                                              int64_t limit, paginator::Pagination& paging) {
  const auto req = db::CheckedPage(page, limit);
  int64_t count = 0;
  auto rows = db::CountedPage(ex_, table, where, {&where, order, req.limit, req.offset, db::Lock::None}, count);
  Load(rows);
  paging = db::PageResult(req, count);
  return rows;
}

namespace {
// Step logs are matched to the article through their flows; "approval_flow_id IN (...)" names
// the step-log table alone, so the builder's unqualified conditions stay unambiguous.
db::Where<StepLog> OfArticle(const Tenant& tenant, int64_t article_id) {
  // Takes in every flow the article has had: with flows 4 and 9, the logs of both are returned, so
  // a history spans resubmissions. An article without flows gives an empty result.
  return db::Where<StepLog>{}.Tenant(tenant).Raw(
      "approval_flow_id IN (SELECT id FROM article_approval_flows WHERE article_id = $1)",
      {std::to_string(article_id)});
}
}  // namespace

std::vector<StepLog> ArticleApprovalStepLogsRepository::GetApprovalHistory(const Tenant& tenant, int64_t article_id,
                                                                           int64_t page, int64_t limit,
                                                                           paginator::Pagination& paging) {
  return Paged(OfArticle(tenant, article_id), NewestFirst(), page, limit, paging);
}

std::vector<StepLog> ArticleApprovalStepLogsRepository::GetUserApprovalHistory(const Tenant& tenant, int64_t user_id,
                                                                               int64_t page, int64_t limit,
                                                                               const HistoryFilters& filters,
                                                                               paginator::Pagination& paging) {
  return Paged(HistoryWhere(db::Where<StepLog>{}.Tenant(tenant).Eq(&StepLog::approved_by_id, user_id), filters),
               NewestFirst(), page, limit, paging);
}

std::vector<StepLog> ArticleApprovalStepLogsRepository::GetLevelApprovalHistory(const Tenant& tenant,
                                                                                int64_t user_level_id, int64_t page,
                                                                                int64_t limit,
                                                                                const HistoryFilters& filters,
                                                                                paginator::Pagination& paging) {
  return Paged(HistoryWhere(db::Where<StepLog>{}.Tenant(tenant).Eq(&StepLog::user_level_id, user_level_id), filters),
               NewestFirst(), page, limit, paging);
}

// Covers the same logs as GetApprovalHistory, but oldest first and without paging.
std::vector<StepLog> ArticleApprovalStepLogsRepository::GetAuditTrail(const Tenant& tenant, int64_t article_id) {
  auto rows =
      db::FindAll(ex_, table, OfArticle(tenant, article_id), {db::Asc(&StepLog::processed_at), db::Asc(&StepLog::id)});
  Load(rows);
  return rows;
}

std::vector<StepLog> ArticleApprovalStepLogsRepository::GetRecentActions(const Tenant& tenant, int64_t user_id,
                                                                         int64_t limit) {
  // A limit of zero or less is answered with an empty list before any SQL is built.
  if (limit < 1) return {};
  const auto where = db::Where<StepLog>{}.Tenant(tenant).Eq(&StepLog::approved_by_id, user_id);
  // SelectSql fills params while it builds the statement, so it starts empty and the same object
  // goes on to Exec.
  db::Params params;
  auto rows = table.DecodeAll(
      ex_.Exec(db::SelectSql(table, {&where, NewestFirst(), limit, 0, db::Lock::None}, params), params));
  Load(rows);
  return rows;
}

boost::json::object ArticleApprovalStepLogsRepository::GetUserPerformanceMetrics(const Tenant& tenant, int64_t user_id,
                                                                                 db::Time start, db::Time end) {
  // Counts one action of the user within the period, with both ends included; a log exactly on a
  // boundary shared by two periods is counted in both.
  const auto count = [&](const char* action) {
    return db::Count(ex_, table,
                     db::Where<StepLog>{}
                         .Tenant(tenant)
                         .Eq(&StepLog::approved_by_id, user_id)
                         .Ge(&StepLog::processed_at, start)
                         .Le(&StepLog::processed_at, end)
                         .Eq(&StepLog::action, action));
  };
  const auto approved = count("approve"), rejected = count("reject"), revision = count("request_revision");
  // The total is the sum of the three counts, so a log with any other action is left out: 6
  // approvals, 2 rejections and 1 revision request give 9.
  return {{"approved_count", approved},
          {"rejected_count", rejected},
          {"revision_requested_count", revision},
          {"total_processed", approved + rejected + revision},
          {"user_id", user_id},
          {"period_start", db::FormatTime(start)},
          {"period_end", db::FormatTime(end)}};
}

boost::json::object ArticleApprovalStepLogsRepository::GetWorkflowStepAnalytics(const Tenant& tenant,
                                                                                int64_t workflow_id,
                                                                                int32_t step_order) {
  const auto count = [&](const char* action) {
    auto where = db::Where<StepLog>{}
                     .Tenant(tenant)
                     .Eq(&StepLog::step_order, step_order)
                     .Raw("approval_flow_id IN (SELECT id FROM article_approval_flows WHERE workflow_id = $1)",
                          {std::to_string(workflow_id)});
    // A null action adds no condition, so that call counts the step's logs whatever their action,
    // across all flows of the workflow.
    if (action) where.Eq(&StepLog::action, action);
    return db::Count(ex_, table, where);
  };
  const auto total = count(nullptr), approved = count("approve"), rejected = count("reject");
  // Approved and rejected need not add up to the total, since revision requests count there too.
  // The rate is a percentage of that total: 6 approvals among 10 logs give 60.0. The casts prevent
  // integer division, which would turn 6 / 10 into 0, and a step without logs reports 0.0 instead
  // of dividing by zero.
  return {{"workflow_id", workflow_id}, {"step_order", step_order},
          {"total_processed", total},   {"approved_count", approved},
          {"rejected_count", rejected}, {"approval_rate", total ? double(approved) / double(total) * 100 : 0.0}};
}

}  // namespace article_approval_step_logs
