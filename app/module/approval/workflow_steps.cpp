/*
 * Defines the approval_workflow_steps table and the statements that look up, edit, reorder and
 * check the steps of a workflow. Single-row lookups go through First, which calls Read; the list
 * reads call Read directly, and Read decodes the rows and attaches their workflow and user level.
 * Flows are matched to a step by workflow_id and step_order rather than by the step's id, so
 * moving a step changes which flows stand at it. The lock taken by FindAtPositionForUpdate lasts
 * until the surrounding transaction ends, so the write it protects belongs in that same
 * transaction.
 */
#include "app/module/approval/workflow_steps.hpp"

#include <map>
#include <stdexcept>

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/relations.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// Deleting a workflow row takes its steps along through the cascade, while the key to user_levels
// has no cascade. Nothing here makes workflow_id and step_order unique together, so two steps can
// share a position; reads that must choose between them order by id as well.
const Table<ApprovalWorkflowSteps> approval_workflow_steps_table{
    "approval_workflow_steps",
    col(&ApprovalWorkflowSteps::id, "id", "serial", primary_key),
    col(&ApprovalWorkflowSteps::workflow_id, "workflow_id", "int4",
        fk(approval_workflows_table, &ApprovalWorkflows::id, cascade), index("idx_approval_workflow_steps_position")),
    col(&ApprovalWorkflowSteps::step_order, "step_order", "int4", index("idx_approval_workflow_steps_position")),
    col(&ApprovalWorkflowSteps::step_name, "step_name", "varchar"),
    col(&ApprovalWorkflowSteps::required_user_level_id, "required_user_level_id", "int4",
        fk(user_levels_table, &UserLevels::id), index),
    col(&ApprovalWorkflowSteps::can_skip, "can_skip", "boolean", default_sql("false")),
    col(&ApprovalWorkflowSteps::auto_approve_after_hours, "auto_approve_after_hours", "int4"),
    col(&ApprovalWorkflowSteps::is_active, "is_active", "boolean", default_sql("true")),
    col(&ApprovalWorkflowSteps::client_id, "client_id", "uuid"),
    col(&ApprovalWorkflowSteps::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&ApprovalWorkflowSteps::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db

namespace approval_workflow_steps {

using db::ApprovalWorkflowSteps;
using Step = db::ApprovalWorkflowSteps;
namespace {
const auto& table = db::approval_workflow_steps_table;

// Picks the columns to write from the values in the row: 0, empty text and an absent optional
// leave the stored value alone. A row with step_order 3 and can_skip present as false yields
// step_order and can_skip, because the optional is tested for presence, not for its value. So
// neither a step_order of 0 nor an empty step_name can be written through Update.
db::Columns UpdatedColumns(const Step& row) {
  db::Columns columns;
  if (row.workflow_id) columns.push_back(db::KeyOf(&Step::workflow_id));
  if (row.step_order) columns.push_back(db::KeyOf(&Step::step_order));
  if (row.required_user_level_id) columns.push_back(db::KeyOf(&Step::required_user_level_id));
  if (!row.step_name.empty()) columns.push_back(db::KeyOf(&Step::step_name));
  if (row.can_skip) columns.push_back(db::KeyOf(&Step::can_skip));
  if (row.auto_approve_after_hours) columns.push_back(db::KeyOf(&Step::auto_approve_after_hours));
  if (row.is_active) columns.push_back(db::KeyOf(&Step::is_active));
  return columns;
}

// The id settles ties between steps at one position, which keeps the order the same from read to
// read. It is a function because Read takes the vector by value and moves it away, so each call
// needs a new one.
const auto kByOrder = [] { return std::vector<db::Order>{db::Asc(&Step::step_order), db::Asc(&Step::id)}; };
}  // namespace

// Runs the select, then fills both relations with one lookup each for the whole result instead of
// one per step. The default limit of -1 returns all matching rows.
std::vector<Step> ApprovalWorkflowStepsRepository::Read(const db::Where<db::ApprovalWorkflowSteps>& where,
                                                        std::vector<db::Order> order, int64_t limit, int64_t offset) {
  db::Params params;
  const auto sql = db::SelectSql(table, {&where, std::move(order), limit, offset, db::Lock::None}, params);
  auto rows = table.DecodeAll(ex_.Exec(sql, params));
  // Read is given no tenant of its own, so the related rows are looked up under the tenant derived
  // from the rows just read.
  const auto tenant = db::TenantOfRows(rows);
  const auto workflows = db::ByIds(ex_, db::approval_workflows_table,
                                   db::IdsOf(rows, [](const Step& s) { return s.workflow_id; }), tenant);
  const auto levels = db::ByIds(ex_, db::user_levels_table,
                                db::IdsOf(rows, [](const Step& s) { return s.required_user_level_id; }), tenant);
  // A workflow or level that the lookup did not return leaves that relation unset on the step; the
  // step itself is still returned.
  for (auto& s : rows) {
    if (auto it = workflows.find(s.workflow_id); it != workflows.end()) s.workflow = it->second;
    if (auto it = levels.find(s.required_user_level_id); it != levels.end()) s.required_user_level = it->second;
  }
  return rows;
}

// Fetches at most one row, so the order passed in decides which of several matches is returned. An
// empty order suits only a condition that matches one row at most, such as the id in FindOne.
Step ApprovalWorkflowStepsRepository::First(const db::Where<db::ApprovalWorkflowSteps>& where,
                                            std::vector<db::Order> order) {
  auto rows = Read(where, std::move(order), 1);
  if (rows.empty()) throw db::NotFound();
  return std::move(rows.front());
}

// Runs both checks and collects their reasons, so a caller sees all that holds the step back at
// once. The join finds flows by position: a flow of workflow 7 with current_step 2 counts for the
// step of workflow 7 whose step_order is 2. Without a tenant, the flows and logs of all tenants
// are counted.
std::pair<bool, std::vector<std::string>> ApprovalWorkflowStepsRepository::CheckStepDependencies(const Tenant& tenant,
                                                                                                 int64_t id) {
  std::vector<std::string> reasons;
  db::Params params;
  std::string sql =
      "SELECT count(*) FROM article_approval_flows JOIN approval_workflow_steps ON "
      "article_approval_flows.workflow_id = approval_workflow_steps.workflow_id AND "
      "article_approval_flows.current_step = approval_workflow_steps.step_order "
      "WHERE approval_workflow_steps.id = " +
      db::Bind(params, std::to_string(id)) + " AND article_approval_flows.status_id IN (1, 4)";
  if (tenant) sql += " AND article_approval_flows.client_id = " + db::Bind(params, *tenant);
  // A count without GROUP BY returns one row even when nothing matches, so reading the first cell
  // needs no check for an empty result.
  if (auto n = ex_.Exec(sql, params).at(0).at(0).as<int64_t>(); n > 0)
    reasons.push_back(std::to_string(n) + " active approval flows are currently at this step");
  auto logs = db::Where<db::ArticleApprovalStepLogs>{}.Tenant(tenant).Raw(
      "step_order IN (SELECT step_order FROM approval_workflow_steps WHERE id = $1)", {std::to_string(id)});
  if (auto m = db::Count(ex_, db::article_approval_step_logs_table, logs); m > 0)
    reasons.push_back(std::to_string(m) + " approval step logs reference this step");
  return {reasons.empty(), reasons};
}

// Overwrites whatever client_id the caller put in the row, so a step cannot be created under
// another tenant than the one passed.
Step ApprovalWorkflowStepsRepository::Create(const Tenant& tenant, Step row) {
  row.client_id = tenant;
  db::Insert(ex_, table, row);
  return row;
}

// Removes the row itself, unlike the delete of a workflow, which only clears is_active. No
// dependency is checked here; CheckStepDependencies and CountActiveFlowsAtStep answer that
// question beforehand.
void ApprovalWorkflowStepsRepository::Delete(const Tenant& tenant, int64_t id) {
  db::Delete(ex_, table, db::Where<Step>{}.Id(id).Tenant(tenant));
}

Step ApprovalWorkflowStepsRepository::FindByWorkflowAndStep(const Tenant& tenant, int64_t workflow_id,
                                                            int32_t step_order) {
  return First(db::Where<Step>{}.Tenant(tenant).Eq(&Step::workflow_id, workflow_id).Eq(&Step::step_order, step_order),
               {db::Asc(&Step::id)});
}

Step ApprovalWorkflowStepsRepository::FindOne(const Tenant& tenant, int64_t id) {
  return First(db::Where<Step>{}.Tenant(tenant).Id(id), {});
}

std::vector<Step> ApprovalWorkflowStepsRepository::GetActiveByWorkflowId(const Tenant& tenant, int64_t workflow_id) {
  return Read(db::Where<Step>{}.Tenant(tenant).Eq(&Step::workflow_id, workflow_id).Active(), kByOrder());
}

std::vector<Step> ApprovalWorkflowStepsRepository::GetAll(const Tenant& tenant, const Filters& filters,
                                                          int64_t page_number, int64_t limit,
                                                          paginator::Pagination& paging) {
  db::Where<Step> where;
  where.Tenant(tenant);
  // The filters are added to a condition that already holds the tenant, and the same condition
  // then serves both the count and the page, so the total matches the rows listed.
  filters(where);
  const auto page = db::PageOf(page_number, limit, paginator::SmallLimit::Default);
  paging = db::PageResult(page, db::Count(ex_, table, where));
  return Read(where, {db::Asc(&Step::workflow_id), db::Asc(&Step::step_order)}, page.limit, page.offset);
}

std::vector<Step> ApprovalWorkflowStepsRepository::GetByWorkflowId(const Tenant& tenant, int64_t workflow_id) {
  return Read(db::Where<Step>{}.Tenant(tenant).Eq(&Step::workflow_id, workflow_id), kByOrder());
}

// MAX over no rows is NULL, which COALESCE turns into 0. Inactive steps count too, so adding 1 to
// the result gives a position that they do not occupy either.
int32_t ApprovalWorkflowStepsRepository::GetMaxStepOrder(const Tenant& tenant, int64_t workflow_id) {
  db::Params params;
  const auto where = db::Where<Step>{}.Tenant(tenant).Eq(&Step::workflow_id, workflow_id);
  const auto sql =
      "SELECT COALESCE(MAX(step_order), 0) AS max_order FROM approval_workflow_steps" + where.Sql(table, params);
  return ex_.Exec(sql, params).at(0).at(0).as<int32_t>();
}

// With active steps at 1 and 4 and an inactive one at 2, a current of 1 gives step 4. After the
// last active step First throws, which is how a caller learns that the workflow has ended.
Step ApprovalWorkflowStepsRepository::GetNextStep(const Tenant& tenant, int64_t workflow_id, int32_t current) {
  return First(
      db::Where<Step>{}.Tenant(tenant).Eq(&Step::workflow_id, workflow_id).Gt(&Step::step_order, current).Active(),
      kByOrder());
}

// Sorts positions downwards so that the nearest earlier step comes first, while ids still sort
// upwards: steps 1, 2 and 2 before a current of 3 give the step at 2 with the smaller id.
Step ApprovalWorkflowStepsRepository::GetPreviousStep(const Tenant& tenant, int64_t workflow_id, int32_t current) {
  return First(
      db::Where<Step>{}.Tenant(tenant).Eq(&Step::workflow_id, workflow_id).Lt(&Step::step_order, current).Active(),
      {db::Desc(&Step::step_order), db::Asc(&Step::id)});
}

std::vector<Step> ApprovalWorkflowStepsRepository::GetStepsByUserLevel(const Tenant& tenant, int64_t user_level_id) {
  return Read(db::Where<Step>{}.Tenant(tenant).Eq(&Step::required_user_level_id, user_level_id).Active(),
              {db::Asc(&Step::workflow_id), db::Asc(&Step::step_order)});
}

void ApprovalWorkflowStepsRepository::ReorderSteps(const Tenant& tenant, int64_t workflow_id,
                                                   const std::vector<StepOrderEntry>& entries) {
  // Entries are written one by one, so a swap of positions 1 and 2 passes through a state where
  // both steps hold the same position. The transaction hides that state from other readers and
  // undoes the earlier entries if a later one throws.
  db::InTransaction(ex_, [&](db::Executor& tx) {
    for (const auto& e : entries) {
      Step row;
      row.step_order = e.step_order;
      // The column is named outright instead of going through UpdatedColumns, so the given
      // step_order is written whatever its value, and the blank fields of the row stay out of the
      // statement.
      db::UpdateWhole(tx, table, row, db::cols(&Step::step_order),
                      db::Where<Step>{}.Id(e.id).Eq(&Step::workflow_id, workflow_id).Tenant(tenant));
    }
  });
}

void ApprovalWorkflowStepsRepository::Update(int64_t id, Step row) {
  db::UpdateWhole(ex_, table, row, UpdatedColumns(row), db::Where<Step>{}.Id(id));
}

bool ApprovalWorkflowStepsRepository::Update(const Tenant& tenant, int64_t id, Step row) {
  return db::UpdateWhole(ex_, table, row, UpdatedColumns(row), db::Where<Step>{}.Id(id).Tenant(tenant)) > 0;
}

// Compares each active step with its place in the sorted list, then looks for repeats. Orders 1, 3
// give a message for 2; orders 1, 2, 2, 3 give messages for 3 and 4 and a duplicate message for 2,
// since one repeat shifts the steps after it.
std::pair<bool, std::vector<std::string>> ApprovalWorkflowStepsRepository::ValidateStepSequence(const Tenant& tenant,
                                                                                                int64_t workflow_id) {
  const auto steps = GetActiveByWorkflowId(tenant, workflow_id);
  if (steps.empty()) return {false, {"Workflow must have at least one step"}};
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (steps[i].step_order != int32_t(i + 1))
      messages.push_back("Step order " + std::to_string(i + 1) + " is missing or out of sequence");
  std::map<int32_t, int> seen;
  // The first step at a position is silent and each further one adds a message, so three steps at
  // position 2 report it twice.
  for (const auto& s : steps)
    if (seen[s.step_order]++ > 0) messages.push_back("Duplicate step order found: " + std::to_string(s.step_order));
  return {messages.empty(), messages};
}

std::optional<Step> ApprovalWorkflowStepsRepository::FindAtPositionForUpdate(const Tenant& tenant, int64_t workflow_id,
                                                                             int32_t step_order) {
  // The workflow row is locked because a free position has no step row that could be locked. The
  // result is dropped: a missing workflow is no error here, and the search below simply runs
  // without that lock.
  db::FindById(ex_, db::approval_workflows_table, workflow_id, db::Where<db::ApprovalWorkflows>{}, db::for_update);
  return db::FindOne(
      ex_, table,
      db::Where<Step>{}.Tenant(tenant).Eq(&Step::workflow_id, workflow_id).Eq(&Step::step_order, step_order),
      {db::Asc(&Step::id)}, db::for_update);
}

int64_t ApprovalWorkflowStepsRepository::CountActiveFlowsAtStep(int64_t id) {
  using db::ArticleApprovalFlows;
  // Compares the pair of workflow and position in one go, so a flow at the same step number of
  // another workflow is not counted. An id with no step gives an empty subselect and a count of 0.
  auto where = db::Where<ArticleApprovalFlows>{}
                   .In(&ArticleApprovalFlows::status_id, std::vector<int32_t>{1, 4})
                   .Raw(
                       "(workflow_id, current_step) IN (SELECT workflow_id, step_order FROM approval_workflow_steps "
                       "WHERE id = $1)",
                       {std::to_string(id)});
  return db::Count(ex_, db::article_approval_flows_table, where);
}

}  // namespace approval_workflow_steps
