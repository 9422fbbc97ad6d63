/*
 * Keeps the flows that carry articles through the steps of an approval workflow. Reads fetch plain
 * rows first, and most then pass through a shared loader that attaches linked records in batches;
 * the queue and the counts share one SQL condition for flows waiting at a user level. OpenFlow and
 * the two finders for update lock the article row before any flow row, so work on one article
 * takes turns instead of deadlocking. Row locks last until the transaction ends, so these need an
 * executor that is a transaction, which OpenFlow passes on through `In`.
 */
#include "app/module/approval/flows.hpp"

#include <chrono>
#include <stdexcept>

#include "app/database/entity/article_approval_flows.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/errors.hpp"
#include "app/database/query.hpp"
#include "app/database/relations.hpp"
#include "app/module/approval/workflow_steps.hpp"
#include "app/module/approval/workflows.hpp"
#include "config/logger.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// The unique index covers active flows alone: an article can gather finished flows but hold one
// active flow, which backs the check in OpenFlow at the database level. The numbers in
// idx_article_approval_flows_waiting_at order its columns as workflow, step, status and article;
// the first three are those WaitingAtLevel matches on.
const Table<ArticleApprovalFlows> article_approval_flows_table{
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

}  // namespace db

namespace article_approval_flows {

using Flow = db::ArticleApprovalFlows;
using Log = db::ArticleApprovalStepLogs;
namespace {
constexpr const char* kAlreadyActive = "article already has an active approval flow";
const auto& table = db::article_approval_flows_table;
const auto& logs_table = db::article_approval_step_logs_table;

// The conditions of a flow that waits at a step requiring the level. The step is matched with
// EXISTS rather than a join, so a workflow holding two steps at one position still lists (and
// counts) each flow once.
std::string WaitingAtLevel(const Tenant& tenant, int64_t user_level_id, bool started, db::Params& params) {
  // Columns carry the table name because Queue may join articles to this condition. Binding
  // appends to `params` while the text is built, so both must be used together: with a tenant they
  // hold the tenant and the level, without one the level alone.
  std::string sql = "article_approval_flows.status_id IN (1, 4)";
  // The queue asks for this and the counts do not. A flow at step 0 could enter a count only if
  // its workflow had a step at position 0.
  if (started) sql += " AND article_approval_flows.current_step > 0";
  // Without a tenant the condition is left out, and flows of all tenants match.
  if (tenant) sql += " AND article_approval_flows.client_id = " + db::Bind(params, *tenant);
  sql +=
      " AND EXISTS (SELECT 1 FROM approval_workflow_steps WHERE "
      "approval_workflow_steps.workflow_id = article_approval_flows.workflow_id AND "
      "approval_workflow_steps.step_order = article_approval_flows.current_step AND "
      "approval_workflow_steps.required_user_level_id = " +
      db::Bind(params, std::to_string(user_level_id)) + ")";
  return sql;
}

// Meant for a count(*) without grouping, which yields one row even when nothing matches, so the
// first field is there to read.
int64_t CountOf(db::Executor& ex, const std::string& sql, const db::Params& params) {
  return ex.Exec(sql, params).at(0).at(0).as<int64_t>();
}
}  // namespace

void ArticleApprovalFlowsRepository::Load(std::vector<Flow>& rows, Relations which) {
  // With no rows there are no ids to look up and no tenant to draw from them.
  if (rows.empty()) return;
  const auto tenant = db::TenantOfRows(rows);
  // Ids are gathered from the whole list and fetched per table, so a page of 20 flows takes four
  // batched lookups at most instead of up to 80 single ones. A link whose record is not found
  // within the tenant stays unset.
  const auto articles =
      db::ByIds(ex_, db::articles_table, db::IdsOf(rows, [](const Flow& f) { return f.article_id; }), tenant);
  const auto workflows = db::ByIds(ex_, db::approval_workflows_table,
                                   db::IdsOf(rows, [](const Flow& f) { return f.workflow_id; }), tenant);
  for (auto& f : rows) {
    if (auto it = articles.find(f.article_id); it != articles.end()) f.article = it->second;
    if (auto it = workflows.find(f.workflow_id); it != workflows.end()) f.workflow = it->second;
  }
  if (which == kArticleAndWorkflow) return;
  const auto users =
      db::ByIds(ex_, db::users_table, db::IdsOf(rows, [](const Flow& f) { return f.submitted_by_id; }), tenant);
  // Sorted by id here, and the loop below appends in that order, so each flow's logs come out in
  // order of insertion id without another sort.
  auto logs = db::FindIn(ex_, logs_table, &Log::approval_flow_id, db::IdsOf(rows, [](const Flow& f) { return f.id; }),
                         tenant, {db::Asc(&Log::id)});
  for (auto& f : rows) {
    if (auto it = users.find(f.submitted_by_id); it != users.end()) f.submitted_by = it->second;
    // An empty list means the logs were loaded and there are none; a flow loaded with
    // kArticleAndWorkflow keeps its step_logs unset.
    f.step_logs.emplace();
    for (const auto& l : logs)
      if (l.approval_flow_id == f.id) f.step_logs->push_back(l);
  }
}

// Sends a single row through the same loader as the lists, so both get their linked records by the
// same code.
Flow ArticleApprovalFlowsRepository::One(std::optional<Flow> row) {
  return db::LoadedOne(std::move(row), [this](std::vector<Flow>& rows) { Load(rows); });
}

Flow ArticleApprovalFlowsRepository::Create(const Tenant& tenant, Flow row) {
  // The argument replaces any client_id the caller left in the row, even when the argument is
  // empty.
  row.client_id = tenant;
  db::Insert(ex_, table, row);
  return row;
}

void ArticleApprovalFlowsRepository::Delete(const Tenant& tenant, int64_t id) {
  db::Delete(ex_, table, db::Where<Flow>{}.Id(id).Tenant(tenant));
}

Flow ArticleApprovalFlowsRepository::FindActiveByArticleId(int64_t article_id) {
  // Searches across tenants: the article's id alone decides.
  return FindActiveByArticleId(std::nullopt, article_id);
}

Flow ArticleApprovalFlowsRepository::FindActiveByArticleId(const Tenant& tenant, int64_t article_id) {
  const auto where = db::Where<Flow>{}.Tenant(tenant).Eq(&Flow::article_id, article_id).Raw(db::kFlowActiveSql);
  return One(db::FindOne(ex_, table, where, {db::Asc(&Flow::id)}));
}

Flow ArticleApprovalFlowsRepository::FindByArticleId(const Tenant& tenant, int64_t article_id) {
  const auto where =
      db::Where<Flow>{}.Tenant(tenant).Eq(&Flow::article_id, article_id).Raw("status_id IN (1, 2, 3, 4)");
  // The newest flow wins, so an article submitted again answers with its latest run; flows created
  // at the same instant fall back to the lowest id.
  auto row = db::FindOne(ex_, table, where, {db::Desc(&Flow::created_at), db::Asc(&Flow::id)});
  if (!row) throw db::NotFound();
  // Returned without passing through One, so the article, workflow, submitter and step logs are
  // not attached.
  return *row;
}

Flow ArticleApprovalFlowsRepository::FindOne(const Tenant& tenant, int64_t id) {
  return One(db::FindById(ex_, table, id, db::Where<Flow>{}.Tenant(tenant)));
}

std::vector<Flow> ArticleApprovalFlowsRepository::GetAll(const Tenant& tenant, const Filters& filters,
                                                         paginator::Pagination& p) {
  db::Where<Flow> where;
  where.Tenant(tenant);
  // The filters add to the same `where` that the count and the select both use, so the total
  // describes the rows being listed.
  filters(where);
  // Settle works on `p` in place and must precede the copy into `page`. The copy is needed because
  // `p` is overwritten with the result before the select uses the limit and offset.
  paginator::Settle(p, paginator::SmallLimit::Default);
  const db::PageRequest page{p.Page, p.Limit, p.Offset};
  p = db::PageResult(page, db::Count(ex_, table, where));
  db::Params params;
  const auto sql =
      db::SelectSql(table, {&where, {db::Desc(&Flow::submitted_at)}, page.limit, page.offset, db::Lock::None}, params);
  auto rows = table.DecodeAll(ex_.Exec(sql, params));
  Load(rows);
  return rows;
}

boost::json::object ArticleApprovalFlowsRepository::GetLevelWorkload(const Tenant& tenant, int64_t user_level_id) {
  return {{"pending_count", GetPendingCountByLevel(tenant, user_level_id)}, {"level_id", user_level_id}};
}

std::vector<Flow> ArticleApprovalFlowsRepository::GetMyApprovalQueue(const Tenant& tenant, int64_t user_level_id,
                                                                     int64_t page, int64_t limit, bool, bool,
                                                                     paginator::Pagination& paging) {
  return GetPendingApprovals(tenant, user_level_id, page, limit, {}, paging);
}

int64_t ArticleApprovalFlowsRepository::GetOverdueCountByLevel(const Tenant& tenant, int64_t user_level_id) {
  db::Params params;
  auto sql =
      "SELECT count(*) FROM article_approval_flows WHERE " + WaitingAtLevel(tenant, user_level_id, false, params);
  // Waiting is measured from submission, not from arrival at the current step: a flow submitted 30
  // hours ago that reached this level an hour ago counts. One submitted exactly 24 hours ago does
  // not, nor does one without a submission time.
  sql += " AND article_approval_flows.submitted_at < " +
         db::Bind(params, db::FormatTime(db::Now() - std::chrono::hours(24)));
  return CountOf(ex_, sql, params);
}

int64_t ArticleApprovalFlowsRepository::GetPendingCountByLevel(const Tenant& tenant, int64_t user_level_id) {
  db::Params params;
  // CountOf takes `params` by reference, so the values bound while the SQL argument is being built
  // are in place when the query runs.
  return CountOf(
      ex_, "SELECT count(*) FROM article_approval_flows WHERE " + WaitingAtLevel(tenant, user_level_id, false, params),
      params);
}

std::vector<Flow> ArticleApprovalFlowsRepository::Queue(const Tenant& tenant, int64_t user_level_id, int64_t page,
                                                        int64_t limit, const QueueFilters& filters, bool by_created_at,
                                                        paginator::Pagination& paging) {
  const auto req = db::CheckedPage(page, limit);
  db::Params params;
  std::string where = WaitingAtLevel(tenant, user_level_id, true, params);
  std::string join;
  const auto category = filters.find("category_id"), type = filters.find("type_id"), search = filters.find("search");
  // The join is added when a filter reads the article's columns. It matches on the article's
  // unique id, so it cannot multiply flows and distort the count.
  if (category != filters.end() || type != filters.end() || search != filters.end())
    join = " JOIN articles ON article_approval_flows.article_id = articles.id";
  if (category != filters.end()) where += " AND articles.category_id = " + db::Bind(params, category->second);
  if (type != filters.end()) where += " AND articles.type_id = " + db::Bind(params, type->second);
  if (search != filters.end()) {
    const auto pattern = db::LikeContains(search->second);
    where += " AND (articles.title ILIKE " + db::Bind(params, pattern) + " OR articles.description ILIKE " +
             db::Bind(params, pattern) + ")";
  }
  // Shared by the count and the select, so the total and the page follow the same conditions.
  const std::string from = " FROM article_approval_flows" + join + " WHERE " + where;
  if (log_)
    log_->Info()
        .Str("clientId", tenant.value_or(""))
        .Int("userLevelId", user_level_id)
        .Msg("Getting pending approvals for user level");
  // Must run before the limit and offset are bound: PostgreSQL rejects a statement given more
  // parameters than it has placeholders, and the count has none for those two.
  const auto count = CountOf(ex_, "SELECT count(*)" + from, params);
  if (log_) log_->Info().Int("count", count).Msg("Found pending approvals count");

  // Oldest first, so the longest waiting flows lead. The id settles equal times; without it such
  // flows could repeat or go missing between pages.
  const char* order = by_created_at
                          ? " ORDER BY article_approval_flows.created_at ASC, article_approval_flows.id ASC"
                          : " ORDER BY article_approval_flows.submitted_at ASC, article_approval_flows.id ASC";
  // The select list is qualified because the joined articles table has an id column too.
  std::string sql = "SELECT " + db::QualifiedSelectList(table) + from + order;
  sql += " LIMIT " + db::Bind(params, std::to_string(req.limit)) + " OFFSET " +
         db::Bind(params, std::to_string(req.offset));
  auto rows = table.DecodeAll(ex_.Exec(sql, params));
  if (log_) log_->Info().Int("flowsCount", int64_t(rows.size())).Msg("Retrieved flows from database");
  Load(rows, by_created_at ? kArticleAndWorkflow : kAll);
  // Written last, so a query that throws leaves the caller's paging as it was.
  paging = db::PageResult(req, count);
  return rows;
}

std::vector<Flow> ArticleApprovalFlowsRepository::GetPendingApprovals(const Tenant& tenant, int64_t user_level_id,
                                                                      int64_t page, int64_t limit,
                                                                      const QueueFilters& filters,
                                                                      paginator::Pagination& paging) {
  return Queue(tenant, user_level_id, page, limit, filters, false, paging);
}

std::vector<Flow> ArticleApprovalFlowsRepository::GetPendingApprovalsByUserLevel(const Tenant& tenant,
                                                                                 int64_t user_level_id, int64_t page,
                                                                                 int64_t limit,
                                                                                 paginator::Pagination& paging) {
  auto rows = Queue(tenant, user_level_id, page, limit, {}, true, paging);
  // Queue has just filled in the page count; this variant reports 0 instead and keeps the rest of
  // the paging.
  paging.TotalPage = 0;
  return rows;
}

// Drops the result, so a caller that must know whether the flow existed needs the overload with a
// tenant.
void ArticleApprovalFlowsRepository::Update(int64_t id, Flow row) { Update(std::nullopt, id, std::move(row)); }

bool ArticleApprovalFlowsRepository::Update(const Tenant& tenant, int64_t id, Flow row) {
  // An empty column is skipped by UpdateNonZero, so clearing client_id keeps an update from moving
  // the flow to another tenant. For the same reason this method cannot set a column back to null;
  // UpdateColumns can.
  row.client_id.reset();
  return db::UpdateNonZero(ex_, table, row, db::Where<Flow>{}.Id(id).Tenant(tenant)) > 0;
}

bool ArticleApprovalFlowsRepository::UpdateColumns(const Tenant& tenant, int64_t id, Flow row,
                                                   const db::Columns& columns) {
  // Writes the named columns even where the row holds no value, and returns false when the tenant
  // has no such flow.
  return db::UpdateWhole(ex_, table, row, columns, db::Where<Flow>{}.Id(id).Tenant(tenant)) > 0;
}

std::optional<Flow> ArticleApprovalFlowsRepository::FindActiveByArticleIdForUpdate(int64_t article_id) {
  // Called for its lock, so the result is dropped. When the article has no active flow there is no
  // flow row to lock, and the article's lock is what keeps OpenFlow from adding one meanwhile.
  db::FindById(ex_, db::articles_table, article_id, db::Where<db::Articles>{}, db::for_update);
  const auto where = db::Where<Flow>{}.Eq(&Flow::article_id, article_id).Raw(db::kFlowActiveSql);
  return db::FindOne(ex_, table, where, {db::Asc(&Flow::id)}, db::for_update);
}

std::optional<Flow> ArticleApprovalFlowsRepository::FindOneForUpdate(const Tenant& tenant, int64_t id) {
  const auto scope = db::Where<Flow>{}.Tenant(tenant);
  for (;;) {
    // This first read takes no lock, since it serves to learn which article must be locked before
    // the flow.
    const auto seen = db::FindById(ex_, table, id, scope);
    if (!seen) return std::nullopt;
    db::FindById(ex_, db::articles_table, seen->article_id, db::Where<db::Articles>{}, db::for_update);
    // Read again because the flow may have changed or gone while waiting for the article's lock.
    // If flow 7 was seen on article 3 but is now on article 5, the ids differ and the next round
    // locks article 5.
    auto locked = db::FindById(ex_, table, id, scope, db::for_update);
    // A flow moved to another article meanwhile: lock that one instead.
    if (!locked || locked->article_id == seen->article_id) return locked;
  }
}

Flow OpenFlow(db::Executor& tx, const ArticleApprovalFlowsRepository& flows, const Tenant& tenant, int64_t article_id,
              int64_t user_id, std::optional<int64_t> workflow_id) {
  // The article first, within the tenant and locked: submissions of one article take turns,
  // and another tenant's article is never touched.
  if (!db::FindById(tx, db::articles_table, article_id, db::Where<db::Articles>{}.Tenant(tenant), db::for_update)) {
    throw db::NotFound();
  }
  auto flows_in = flows.In(tx);
  // Asked without a tenant, like the unique index: an active flow blocks a new one whichever
  // tenant it is recorded under.
  if (flows_in.FindActiveByArticleIdForUpdate(article_id)) throw db::StateConflict(kAlreadyActive);

  const auto workflow = approval_workflows::ApprovalWorkflowsRepository(tx).LockForNewFlow(tenant, workflow_id);
  // The returned step is not used; the call makes sure the workflow has a step 1, where the new
  // flow starts, before anything is inserted.
  approval_workflow_steps::ApprovalWorkflowStepsRepository(tx).FindByWorkflowAndStep(tenant, workflow.id, 1);

  Flow row;
  row.article_id = int32_t(article_id);
  row.workflow_id = workflow.id;
  row.current_step = 1;
  row.status_id = db::kFlowInProgress;
  row.submitted_by_id = int32_t(user_id);
  row.submitted_at = db::Now();
  // Create sets the tenant, which is why the row above leaves client_id out.
  return flows_in.Create(tenant, row);
}

}  // namespace article_approval_flows
