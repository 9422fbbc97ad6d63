/*
 * Turns request bodies into step log rows and guards how those rows change. A row starts as
 * "pending" in the create request's ToEntity, gets its user level from the workflow step in
 * Create, and leaves that state when it is processed, singly or in bulk. Both processing paths ask
 * Refusal first and write in the same transaction, through a repository bound to it by In(tx).
 * Failures leave as exceptions; no method returns an error code.
 */
#include <stdexcept>

#include "app/database/database.hpp"
#include "app/database/query.hpp"
#include "app/module/article_approval_step_logs/module.hpp"
#include "utils/validator/errors.hpp"

namespace article_approval_step_logs {

using StepLog = db::ArticleApprovalStepLogs;

namespace {

// Written by the create request's ToEntity and tested by Refusal. The two must agree, or new rows
// could not be processed.
constexpr const char* kPending = "pending";
// Counted in characters, not bytes. The number is also spelled out in Create's error text and in
// the max=1000 rules of the request records.
constexpr std::size_t kMaxMessage = 1000;

// Length of UTF-8 text in code points, so that accented or non-Latin messages are not cut short by
// their byte count.
std::size_t Characters(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped. For example "é" is C3 A9: C3 masks
  // to C0 and counts, A9 masks to 80 and does not, which gives 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// What processing writes: the approver, "approve", the comments when given, the time.
StepLog Processed(int64_t user_id, const std::optional<std::string>& comments, db::Time at) {
  StepLog row;
  row.approved_by_id = int32_t(user_id);
  row.action = "approve";
  row.message = comments;
  row.processed_at = at;
  return row;
}

}  // namespace

StepLog ArticleApprovalStepLogsCreateRequest::ToEntity() const {
  StepLog row;
  row.approval_flow_id = int32_t(article_approval_flow_id);
  // The body's step id is used as a position: Create looks for the step with this order in the
  // flow's workflow.
  row.step_order = int32_t(workflow_step_id);
  if (approver_user_id) row.approved_by_id = int32_t(*approver_user_id);
  row.action = kPending;
  row.message = comments;
  // The time is set at creation too, so a filled processed_at does not show that a row was
  // processed; only the action does.
  row.processed_at = db::Now();
  return row;
}

// Storing this row replaces the action, so a log that was pending no longer counts as such for
// Refusal.
StepLog ArticleApprovalStepLogsUpdateRequest::ToEntity() const {
  StepLog row;
  if (approver_user_id) row.approved_by_id = int32_t(*approver_user_id);
  row.message = comments;
  row.action = "updated";
  row.processed_at = db::Now();
  return row;
}

StepLog ArticleApprovalStepLogsService::Create(const Tenant& tenant, StepLog row) {
  // Zero is the value of an unset flow id, so it is refused before any query runs.
  if (row.approval_flow_id == 0) throw std::runtime_error("approval flow ID is required");
  db::ArticleApprovalFlows flow;
  try {
    flow = flows_.FindOne(tenant, row.approval_flow_id);
  } catch (const std::exception& e) {
    // Whatever the lookup throws is rethrown as a runtime_error with a prefix, so callers cannot
    // tell a missing flow from another failure by type.
    throw std::runtime_error(std::string("approval flow not found: ") + e.what());
  }
  if (row.message && Characters(*row.message) > kMaxMessage)
    throw std::runtime_error("validation failed: [message must not exceed 1000 characters]");
  // The row records a step of the flow's workflow, so it carries the level that step requires
  // (a fixed level id would name some tenant's level); a position without a step is the body's
  // mistake.
  try {
    // Needs the flow loaded above, since the step is found by the flow's workflow and the row's
    // position. A level set by the caller is overwritten.
    row.user_level_id = steps_.FindByWorkflowAndStep(tenant, flow.workflow_id, row.step_order).required_user_level_id;
  } catch (const db::NotFound&) {
    throw validator::ValidationErrors(
        std::vector<validator::FieldError>{{"ArticleApprovalStepLogsCreateRequest.WorkflowStepId",
                                            "WorkflowStepId must name a step of the approval flow's workflow"}});
  }
  return logs_.Create(tenant, std::move(row));
}

void ArticleApprovalStepLogsService::Delete(const Tenant& tenant, int64_t id) {
  // The result is dropped: the read matters only because it throws when the tenant has no such
  // row.
  logs_.FindOne(tenant, id);
  logs_.Delete(tenant, id);
}

StepLog ArticleApprovalStepLogsService::FindOne(const Tenant& tenant, int64_t id) { return logs_.FindOne(tenant, id); }

std::vector<StepLog> ArticleApprovalStepLogsService::GetAll(const Tenant& tenant, const Filters& filters,
                                                            paginator::Pagination& p) {
  return logs_.GetAll(tenant, filters, p);
}

std::vector<StepLog> ArticleApprovalStepLogsService::GetByApprovalFlowID(const Tenant& tenant, int64_t flow_id) {
  return logs_.GetByApprovalFlowId(tenant, flow_id);
}

void ArticleApprovalStepLogsService::Update(const Tenant& tenant, int64_t id, StepLog row) {
  // The write below takes no tenant, so this read is what ties the id to the tenant. Without it an
  // update could reach another tenant's row.
  logs_.FindOne(tenant, id);
  logs_.Update(id, std::move(row));
}

std::string ArticleApprovalStepLogsService::Refusal(ArticleApprovalStepLogsRepository& logs, const Tenant& tenant,
                                                    int64_t log_id) {
  // Must run on a repository bound to the open transaction, so that the state read here still
  // holds when the caller writes. An empty result means the row may be processed, and a missing
  // row throws instead of giving a reason.
  const auto row = logs.FindOneForUpdate(tenant, log_id);
  if (!row) throw db::NotFound();
  // Rows the engine writes record an action already taken; only a "pending" row awaits one.
  if (row->action != kPending) return "approval already processed";
  return {};
}

void ArticleApprovalStepLogsService::ProcessApproval(const Tenant& tenant, int64_t log_id, int64_t user_id, int64_t,
                                                     const std::optional<std::string>& comments) {
  db_.Transaction([&](db::Tx& tx) {
    auto logs = logs_.In(tx);
    // Throwing inside the callback abandons the transaction before anything is written.
    if (auto reason = Refusal(logs, tenant, log_id); !reason.empty())
      throw db::StateConflict("cannot process approval: " + reason);
    logs.Update(log_id, Processed(user_id, comments, db::Now()));
  });
}

void ArticleApprovalStepLogsService::BulkProcessApproval(const Tenant& tenant, const std::vector<uint32_t>& log_ids,
                                                         int64_t user_id, int64_t,
                                                         const std::optional<std::string>& comments) {
  // Two passes: every id is checked before the first write. With ids 4, 5, 6 where 5 is already
  // processed, the call throws naming log 5 and log 4 stays pending. A repeated id passes as well,
  // because its first write comes after both checks; one merged loop would refuse the second
  // occurrence.
  db_.Transaction([&](db::Tx& tx) {
    auto logs = logs_.In(tx);
    for (const auto id : log_ids)
      if (auto reason = Refusal(logs, tenant, id); !reason.empty())
        throw db::StateConflict("cannot process approval for log " + std::to_string(id) + ": " + reason);
    // Built once, so all logs of the batch share the same approver, comments and time.
    const auto row = Processed(user_id, comments, db::Now());
    for (const auto id : log_ids) logs.Update(id, row);
  });
}

void ArticleApprovalStepLogsService::AutoApprove(const Tenant& tenant, int64_t log_id, const std::string& reason) {
  logs_.FindOne(tenant, log_id);
  // The reason takes the place of the comments, and no approver is set because no user decided.
  StepLog row;
  row.action = "approve";
  row.message = reason;
  row.processed_at = db::Now();
  logs_.Update(log_id, std::move(row));
}

// Members are initialised in the order of their declaration, not of this list. The repository has
// to be declared before the service that receives it, and log after the service, because moving
// the logger first would hand the service an empty pointer.
ArticleApprovalStepLogsModule::ArticleApprovalStepLogsModule(
    db::Database& database, article_approval_flows::ArticleApprovalFlowsRepository& flows,
    approval_workflow_steps::ApprovalWorkflowStepsRepository& steps, const users::ActingUser& acting_user,
    std::shared_ptr<logger::Logger> logger)
    : repository(database),
      service(database, repository, flows, steps, logger),
      acting(acting_user),
      log(std::move(logger)) {}

std::unique_ptr<ArticleApprovalStepLogsModule> NewArticleApprovalStepLogsModule(
    db::Database& database, article_approval_flows::ArticleApprovalFlowsRepository& flows,
    approval_workflow_steps::ApprovalWorkflowStepsRepository& steps, const users::ActingUser& acting_user,
    std::shared_ptr<logger::Logger> logger) {
  return std::make_unique<ArticleApprovalStepLogsModule>(database, flows, steps, acting_user, std::move(logger));
}

}  // namespace article_approval_step_logs
