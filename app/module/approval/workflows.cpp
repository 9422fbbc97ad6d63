/*
 * Defines the approval_workflows table and the statements that create, list, edit, deactivate and
 * lock workflows. FindOne, FindDefault and GetAll see only active rows and pass them through
 * LoadSteps, which attaches the steps in one batch. Reads made for editing skip the active
 * condition, so that a deactivated workflow can still be reached. The locking methods need a
 * surrounding transaction, as a row lock ends with the transaction that took it: the lock comes
 * first, then the reads and writes that rely on it.
 */
#include "app/module/approval/workflows.hpp"

#include <stdexcept>

#include "app/database/entity/approval_workflows.hpp"
#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/list_totals.hpp"
#include "app/database/relations.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// The flags have database defaults, so a row inserted without them is active, requires approval,
// is not the default and does not publish by itself.
const Table<ApprovalWorkflows> approval_workflows_table{
    "approval_workflows",
    col(&ApprovalWorkflows::id, "id", "serial", primary_key),
    col(&ApprovalWorkflows::name, "name", "varchar"),
    col(&ApprovalWorkflows::description, "description", "text"),
    col(&ApprovalWorkflows::is_default, "is_default", "boolean", default_sql("false")),
    col(&ApprovalWorkflows::is_active, "is_active", "boolean", default_sql("true")),
    col(&ApprovalWorkflows::requires_approval, "requires_approval", "boolean", default_sql("true")),
    col(&ApprovalWorkflows::auto_publish, "auto_publish", "boolean", default_sql("false")),
    col(&ApprovalWorkflows::client_id, "client_id", "uuid", index),
    col(&ApprovalWorkflows::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&ApprovalWorkflows::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db

namespace approval_workflows {

using db::ApprovalWorkflows;
using db::ApprovalWorkflowSteps;
namespace {
const auto& table = db::approval_workflows_table;
const auto& steps_table = db::approval_workflow_steps_table;
}  // namespace

// Only the workflow row is inserted. Any steps the caller attached are dropped first, so the
// returned row does not suggest that they were stored.
ApprovalWorkflows ApprovalWorkflowsRepository::Create(const Tenant& tenant, ApprovalWorkflows row) {
  row.client_id = tenant;
  row.steps.reset();
  db::Insert(ex_, table, row);
  return row;
}

void ApprovalWorkflowsRepository::Delete(const Tenant& tenant, int64_t id) {
  ApprovalWorkflows row;
  row.is_active = false;
  // Naming the single column keeps the blank name and other unset fields of this fresh row from
  // overwriting the stored ones.
  db::UpdateWhole(ex_, table, row, db::cols(&ApprovalWorkflows::is_active),
                  db::Where<ApprovalWorkflows>{}.Id(id).Tenant(tenant));
}

// Reads the steps of all given workflows together and deals them out. The statement sorts by
// step_order across workflows, and appending keeps that order within each: steps 3/1, 5/1, 3/2
// (workflow/position) give workflow 3 its positions 1 and 2.
void ApprovalWorkflowsRepository::LoadSteps(std::vector<ApprovalWorkflows>& rows) {
  const auto ids = db::IdsOf(rows, [](const ApprovalWorkflows& w) { return w.id; });
  // Each workflow gets an empty list before any step is added, since the loop below appends
  // through the optional. A workflow without steps thus ends with an empty list, not an absent
  // one.
  for (auto& w : rows) w.steps.emplace();
  auto steps = db::FindIn(ex_, steps_table, &ApprovalWorkflowSteps::workflow_id, ids, db::TenantOfRows(rows),
                          {db::Asc(&ApprovalWorkflowSteps::step_order), db::Asc(&ApprovalWorkflowSteps::id)});
  for (auto& s : steps)
    for (auto& w : rows)
      if (w.id == s.workflow_id) w.steps->push_back(s);
}

// Lets the single-row reads share the batch loader by passing their one row through it as a list.
ApprovalWorkflows ApprovalWorkflowsRepository::WithSteps(std::optional<ApprovalWorkflows> row) {
  return db::LoadedOne(std::move(row), [this](std::vector<ApprovalWorkflows>& rows) { LoadSteps(rows); });
}

ApprovalWorkflows ApprovalWorkflowsRepository::FindDefault(const Tenant& tenant) {
  auto where = db::Where<ApprovalWorkflows>{}.Tenant(tenant).Active().Eq(&ApprovalWorkflows::is_default, true);
  return WithSteps(db::FindOne(ex_, table, where, {db::Asc(&ApprovalWorkflows::id)}));
}

ApprovalWorkflows ApprovalWorkflowsRepository::FindOne(const Tenant& tenant, int64_t id) {
  return WithSteps(db::FindById(ex_, table, id, db::Where<ApprovalWorkflows>{}.Tenant(tenant).Active()));
}

std::vector<ApprovalWorkflows> ApprovalWorkflowsRepository::GetAll(const Tenant& tenant, const Filters& filters,
                                                                   paginator::Pagination& p) {
  db::Where<ApprovalWorkflows> where;
  where.Tenant(tenant).Active();
  // Taken before the filters run, this marks how many conditions are the fixed tenant and active
  // ones, so the total can tell them from what the filters add. Moving it below the filters would
  // lose that distinction.
  const auto scope = where.size();
  filters(where);
  // The paging is settled before the list uses it, so a limit below 1 has already been replaced by
  // then.
  paginator::Settle(p, paginator::SmallLimit::Default);
  auto rows = db::List(ex_, table, where, db::ListTotal(table, db::Counted::Active, where, scope, tenant), p);
  LoadSteps(rows);
  return rows;
}

// The join puts the active and tenant conditions on the workflow, not on its steps, so one
// statement both checks access and reads the steps. Columns are qualified because both tables have
// names such as id, client_id and is_active.
std::vector<ApprovalWorkflowSteps> ApprovalWorkflowsRepository::GetWorkflowSteps(const Tenant& tenant,
                                                                                 int64_t workflow_id) {
  db::Params params;
  std::string sql = "SELECT " + db::QualifiedSelectList(steps_table) + " FROM approval_workflow_steps " +
                    "JOIN approval_workflows ON approval_workflow_steps.workflow_id = approval_workflows.id " +
                    "WHERE approval_workflow_steps.workflow_id = " + db::Bind(params, std::to_string(workflow_id)) +
                    " AND approval_workflows.is_active = true";
  if (tenant) sql += " AND approval_workflows.client_id = " + db::Bind(params, *tenant);
  sql += " ORDER BY approval_workflow_steps.step_order ASC, approval_workflow_steps.id ASC";
  auto steps = steps_table.DecodeAll(ex_.Exec(sql, params));
  const auto levels =
      db::ByIds(ex_, db::user_levels_table,
                db::IdsOf(steps, [](const ApprovalWorkflowSteps& s) { return s.required_user_level_id; }), tenant);
  for (auto& s : steps)
    if (auto it = levels.find(s.required_user_level_id); it != levels.end()) s.required_user_level = it->second;
  return steps;
}

void ApprovalWorkflowsRepository::SetDefault(const Tenant& tenant, int64_t id) {
  // Without a tenant the first statement would clear every tenant's default.
  if (!tenant) throw std::runtime_error("a tenant is required to set the default workflow");
  db::InTransaction(ex_, [&](db::Executor& tx) {
    ApprovalWorkflows row;
    row.is_default = false;
    // The clearing comes first, as it covers all rows of the tenant, including `id`; run second,
    // it would wipe out the new default. Inside the transaction other readers do not see the
    // moment without a default.
    db::UpdateWhole(tx, table, row, db::cols(&ApprovalWorkflows::is_default),
                    db::Where<ApprovalWorkflows>{}.Tenant(tenant));
    row.is_default = true;
    db::UpdateWhole(tx, table, row, db::cols(&ApprovalWorkflows::is_default),
                    db::Where<ApprovalWorkflows>{}.Id(id).Tenant(tenant));
  });
}

// An absent optional leaves its column alone, while one that is present is written even when it
// holds false or empty text. So a description can be emptied here, but a name cannot.
void ApprovalWorkflowsRepository::Update(const Tenant& tenant, int64_t id, ApprovalWorkflows row) {
  db::Columns columns;
  if (!row.name.empty()) columns.push_back(db::KeyOf(&ApprovalWorkflows::name));
  if (row.description) columns.push_back(db::KeyOf(&ApprovalWorkflows::description));
  if (row.is_default) columns.push_back(db::KeyOf(&ApprovalWorkflows::is_default));
  if (row.is_active) columns.push_back(db::KeyOf(&ApprovalWorkflows::is_active));
  if (row.requires_approval) columns.push_back(db::KeyOf(&ApprovalWorkflows::requires_approval));
  if (row.auto_publish) columns.push_back(db::KeyOf(&ApprovalWorkflows::auto_publish));
  db::UpdateWhole(ex_, table, row, columns, db::Where<ApprovalWorkflows>{}.Id(id).Tenant(tenant));
}

std::optional<ApprovalWorkflows> ApprovalWorkflowsRepository::LockForUpdate(const Tenant& tenant, int64_t id) {
  return db::FindById(ex_, table, id, db::Where<ApprovalWorkflows>{}.Tenant(tenant), db::for_update);
}

// A plain read without a lock; a caller about to change the workflow uses LockForUpdate, which
// also accepts inactive rows but returns nullopt instead of throwing.
ApprovalWorkflows ApprovalWorkflowsRepository::FindOneAnyState(const Tenant& tenant, int64_t id) {
  auto row = db::FindById(ex_, table, id, db::Where<ApprovalWorkflows>{}.Tenant(tenant));
  if (!row) throw db::NotFound();
  return *row;
}

int64_t ApprovalWorkflowsRepository::CountActiveFlows(int64_t id) {
  using db::ArticleApprovalFlows;
  return db::Count(ex_, db::article_approval_flows_table,
                   db::Where<ArticleApprovalFlows>{}
                       .Eq(&ArticleApprovalFlows::workflow_id, id)
                       .In(&ArticleApprovalFlows::status_id, std::vector<int32_t>{1, 4}));
}

ApprovalWorkflows ApprovalWorkflowsRepository::LockForNewFlow(const Tenant& tenant, std::optional<int64_t> id) {
  // Builds a new condition on each call, because adding the is_default test changes the condition
  // it is added to.
  const auto usable = [&] { return db::Where<ApprovalWorkflows>{}.Tenant(tenant).Active(); };
  if (id) {
    // A row changed while this waited for its lock is judged again as it now stands.
    auto row = db::FindById(ex_, table, *id, usable(), db::for_share);
    if (!row) throw db::NotFound();
    return std::move(*row);
  }
  // The default is read, then locked with the same conditions: when a change committed in
  // between, the locked read finds nothing and the default is read afresh.
  constexpr int kAttempts = 3;
  // Say workflow 3 is read as the default while another transaction makes 8 the default. The
  // locked read of 3 waits for that commit, finds is_default false and returns nothing; the next
  // round reads 8 and locks it. After three such rounds the method gives up with NotFound.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto seen =
        db::FindOne(ex_, table, usable().Eq(&ApprovalWorkflows::is_default, true), {db::Asc(&ApprovalWorkflows::id)});
    // No default exists at all, so another round is not worth waiting for.
    if (!seen) break;
    if (auto row = db::FindById(ex_, table, seen->id, usable().Eq(&ApprovalWorkflows::is_default, true), db::for_share))
      return std::move(*row);
  }
  throw db::NotFound();
}

// Only the lock matters, so the row is dropped and a missing workflow passes without an error.
// Shared locks do not block each other: flows on one workflow can move side by side, while an edit
// that takes FOR UPDATE waits for them.
void ApprovalWorkflowsRepository::LockForMove(int64_t id) {
  db::FindById(ex_, table, id, db::Where<ApprovalWorkflows>{}, db::for_share);
}

}  // namespace approval_workflows
