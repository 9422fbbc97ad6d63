/*
 * Carries an article's approval flow from submission to its end, keeping the flow row, the step
 * log and the article's marks in step within one transaction. Approval, rejection and revision
 * requests pass through OnCurrentStep, which locks and checks the flow and then hands it, with its
 * current step, to the action's lambda. Submission and resubmission open transactions of their
 * own, and submission ends in AutoSkip, which may finish the flow at once. The lock order on an
 * existing flow is the flow first, then its workflow, then the reading of steps. The listing
 * methods at the end only forward to the shared repositories.
 */
#include <algorithm>
#include <stdexcept>

#include "app/database/database.hpp"
#include "app/database/query.hpp"
#include "app/module/article_approval_flows/module.hpp"
#include "app/module/users/module.hpp"
#include "config/logger.hpp"

namespace article_approval_flows {

using db::ApprovalWorkflowSteps;
using db::ArticleApprovalFlows;
using Flow = ArticleApprovalFlows;

namespace {

// The first two texts are thrown as db::StateConflict, the last two as std::runtime_error, so a
// caller can tell a refusal by state from a refusal of the user.
constexpr const char* kNotPending = "approval flow is not in pending state";
constexpr const char* kNotRevisionRequested = "approval flow is not in revision requested state";
constexpr const char* kWrongLevel = "user level does not match required level for this step";
constexpr const char* kOwnSubmission = "cannot approve own submission";

// A flow waiting for revision counts as pending, so it can still be approved or rejected without a
// resubmission. RequestRevision needs the narrower state and tests for it itself.
bool Pending(const Flow& flow) {
  return flow.status_id == db::kFlowInProgress || flow.status_id == db::kFlowRevisionRequested;
}

// The approver check's rules after the state test: empty when the user may act at the step.
std::string Refusal(const Flow& flow, const ApprovalWorkflowSteps& step, int64_t user_id, int64_t user_level_id) {
  // The level must be equal, not merely high enough: at a step requiring level 3, users of level 2
  // and level 4 are both refused. This test comes first, so a submitter of the wrong level is told
  // about the level and not about the own submission.
  if (user_level_id != step.required_user_level_id) return kWrongLevel;
  if (user_id == flow.submitted_by_id) return kOwnSubmission;
  return {};
}

}  // namespace

// The stores bound to one transaction, with the request's tenant.
struct ArticleApprovalFlowsService::Locked {
  // Held by reference, so a Locked must not outlive the call that made it. The callers fill this
  // struct by position, so the order of the members here has to match their initializer lists.
  const Tenant& tenant;
  ArticleApprovalFlowsRepository flows;
  approval_workflows::ApprovalWorkflowsRepository workflows;
  approval_workflow_steps::ApprovalWorkflowStepsRepository steps;
  article_approval_step_logs::ArticleApprovalStepLogsRepository logs;
  articles::ArticlesRepository articles;
  users::UsersRepository users;

  // Writes exactly the flow's named columns.
  void SetFlow(const Flow& flow, const db::Columns& columns) { flows.UpdateColumns(tenant, flow.id, flow, columns); }
  // Writes exactly the article's named approval columns, leaving its content alone.
  void SetArticle(int64_t article_id, const db::Articles& marks, const db::Columns& columns) {
    // Callers pass a fresh row with just a few members set. The column list must therefore match
    // what was set: a column named but left unset would be stored with its default.
    articles.UpdateColumns(tenant, article_id, marks, columns);
  }
};

// The step order and name are passed separately because they are not always the flow's current
// ones: a resubmission logs a name of its own, and AutoSkip logs each step it passes.
void ArticleApprovalFlowsService::WriteLog(Locked& on, const Flow& flow, int32_t step_order, std::string step_name,
                                           int64_t user_id, std::string action, std::optional<std::string> message,
                                           int32_t level_id) {
  db::ArticleApprovalStepLogs row;
  row.approval_flow_id = flow.id;
  row.step_order = step_order;
  row.step_name = std::move(step_name);
  row.approved_by_id = int32_t(user_id);
  row.action = std::move(action);
  row.message = std::move(message);
  row.user_level_id = level_id;
  on.logs.Create(on.tenant, std::move(row));
}

// The action receives the flow by reference and may change it freely, but nothing is stored until
// it calls SetFlow with the changed columns. Any exception, from the checks or from the action,
// leaves through the transaction.
template <class Act>
void ArticleApprovalFlowsService::OnCurrentStep(const Tenant& tenant, int64_t flow_id, int64_t user_id,
                                                std::optional<int64_t> approver_level, Act&& act) {
  db_.Transaction([&](db::Tx& tx) {
    Locked on{tenant, flows_.In(tx), workflows_.In(tx), steps_.In(tx), logs_.In(tx), articles_.In(tx), users_.In(tx)};
    // The state is judged on the locked row. If two approvals of step 2 arrive together, the
    // second waits, then finds the flow at step 3 and is checked against that step's level, so
    // step 2 is not approved twice.
    auto flow = on.flows.FindOneForUpdate(tenant, flow_id);
    if (!flow) throw db::NotFound();
    if (!Pending(*flow)) throw db::StateConflict(kNotPending);
    // Has to come before the step lookup. Otherwise an edit could renumber or remove steps between
    // this lookup and the search for the next step in ApproveStep.
    on.workflows.LockForMove(flow->workflow_id);
    const auto step = on.steps.FindByWorkflowAndStep(tenant, flow->workflow_id, flow->current_step);
    // Presence is what counts, so a level of 0 is still checked. Without a level the
    // own-submission rule is skipped as well.
    if (approver_level) {
      if (auto reason = Refusal(*flow, step, user_id, *approver_level); !reason.empty())
        throw std::runtime_error(reason);
    }
    // Runs last, so a refused user leaves no log row behind.
    act(on, *flow, step);
  });
}

// Logs the approval, then either moves to the next step or completes the flow. With steps 1 to 3,
// approving at 2 puts flow and article at 3; approving at 3 finds no next step, so the flow ends
// approved at position 0 and the article is published.
void ArticleApprovalFlowsService::ApproveStep(const Tenant& tenant, int64_t flow_id, int64_t user_id,
                                              const std::string& message, std::optional<int64_t> approver_level) {
  OnCurrentStep(
      tenant, flow_id, user_id, approver_level, [&](Locked& on, Flow& flow, const ApprovalWorkflowSteps& step) {
        // Logged before the flow changes, since current_step must still name the step being
        // approved.
        WriteLog(on, flow, flow.current_step, step.step_name, user_id, "approve", message, step.required_user_level_id);
        std::optional<ApprovalWorkflowSteps> next;
        try {
          // NotFound is the normal sign that the last step was just approved, so it leaves next
          // empty. Any other exception passes through and undoes the log row too.
          next = on.steps.GetNextStep(tenant, flow.workflow_id, flow.current_step);
        } catch (const db::NotFound&) {
        }
        db::Articles marks;
        if (next && next->id != 0) {
          flow.current_step = next->step_order;
          // Also brings a flow that was approved while waiting for revision back to in progress.
          flow.status_id = db::kFlowInProgress;
          on.SetFlow(flow, db::cols(&Flow::current_step, &Flow::status_id));
          // Only the position moves: an article approved out of revision keeps its status 4 until
          // the flow completes or is sent back again.
          marks.current_approval_step = next->step_order;
          on.SetArticle(flow.article_id, marks, db::cols(&db::Articles::current_approval_step));
          return;
        }
        flow.status_id = db::kFlowApproved;
        flow.current_step = 0;
        // Set before the log line below, which dereferences it.
        flow.completed_at = db::Now();
        on.SetFlow(flow, db::cols(&Flow::status_id, &Flow::current_step, &Flow::completed_at));
        log_->Info()
            .Any("flowUpdate :: ", boost::json::object{{"status_id", flow.status_id},
                                                       {"current_step", flow.current_step},
                                                       {"completed_at", db::FormatTime(*flow.completed_at)}})
            .Msg("Retrieved next step from database");
        // The article takes the flow's own status code. Unlike the completion in AutoSkip, this
        // one also sets the publish and draft flags.
        marks.status_id = db::kFlowApproved;
        marks.current_approval_step = 0;
        marks.is_publish = true;
        marks.is_draft = false;
        on.SetArticle(flow.article_id, marks,
                      db::cols(&db::Articles::status_id, &db::Articles::current_approval_step,
                               &db::Articles::is_publish, &db::Articles::is_draft));
      });
}

// Ends the flow at once, whichever step it is at. A later action on it fails the Pending test with
// a state conflict.
void ArticleApprovalFlowsService::RejectArticle(const Tenant& tenant, int64_t flow_id, int64_t user_id,
                                                const std::string& reason, std::optional<int64_t> approver_level) {
  OnCurrentStep(
      tenant, flow_id, user_id, approver_level, [&](Locked& on, Flow& flow, const ApprovalWorkflowSteps& step) {
        WriteLog(on, flow, flow.current_step, step.step_name, user_id, "reject", reason, step.required_user_level_id);
        flow.status_id = db::kFlowRejected;
        flow.rejection_reason = reason;
        flow.completed_at = db::Now();
        // current_step is left out, so the flow keeps the step at which it was rejected.
        on.SetFlow(flow, db::cols(&Flow::status_id, &Flow::rejection_reason, &Flow::completed_at));
        db::Articles marks;
        marks.status_id = db::kFlowRejected;
        // Cleared to null, whereas an approved article gets 0. The column must still be named
        // below for the null to be written.
        marks.current_approval_step = std::nullopt;
        on.SetArticle(flow.article_id, marks, db::cols(&db::Articles::status_id, &db::Articles::current_approval_step));
      });
}

// Pauses the flow without moving it: neither the flow's nor the article's position is touched, and
// ResubmitAfterRevision is what sets them back to 1.
void ArticleApprovalFlowsService::RequestRevision(const Tenant& tenant, int64_t flow_id, int64_t user_id,
                                                  const std::string& message, std::optional<int64_t> approver_level) {
  OnCurrentStep(tenant, flow_id, user_id, approver_level,
                [&](Locked& on, Flow& flow, const ApprovalWorkflowSteps& step) {
                  // A flow already waiting for revision cannot be sent back again.
                  if (flow.status_id != db::kFlowInProgress) throw db::StateConflict(kNotPending);
                  WriteLog(on, flow, flow.current_step, step.step_name, user_id, "request_revision", message,
                           step.required_user_level_id);
                  flow.status_id = db::kFlowRevisionRequested;
                  flow.revision_requested = true;
                  flow.revision_message = message;
                  on.SetFlow(flow, db::cols(&Flow::status_id, &Flow::revision_requested, &Flow::revision_message));
                  db::Articles marks;
                  marks.status_id = db::kFlowRevisionRequested;
                  on.SetArticle(flow.article_id, marks, db::cols(&db::Articles::status_id));
                });
}

// Restarts the flow from step 1, wherever it was sent back. A flow returned at step 3 must have
// steps 1 and 2 approved again, and because AutoSkip is not run here, that includes steps passed
// over at submission. OnCurrentStep does not fit, since it also admits flows in progress.
void ArticleApprovalFlowsService::ResubmitAfterRevision(const Tenant& tenant, int64_t flow_id, int64_t user_id) {
  db_.Transaction([&](db::Tx& tx) {
    Locked on{tenant, flows_.In(tx), workflows_.In(tx), steps_.In(tx), logs_.In(tx), articles_.In(tx), users_.In(tx)};
    auto flow = on.flows.FindOneForUpdate(tenant, flow_id);
    if (!flow) throw db::NotFound();
    if (flow->status_id != db::kFlowRevisionRequested) throw db::StateConflict(kNotRevisionRequested);
    on.workflows.LockForMove(flow->workflow_id);
    flow->status_id = db::kFlowInProgress;
    flow->current_step = 1;
    // Both revision fields are reset and named in the update, so the old message does not linger
    // on a flow that is running again.
    flow->revision_requested = false;
    flow->revision_message = std::nullopt;
    on.SetFlow(*flow,
               db::cols(&Flow::status_id, &Flow::current_step, &Flow::revision_requested, &Flow::revision_message));
    db::Articles marks;
    marks.status_id = db::kFlowInProgress;
    marks.current_approval_step = 1;
    on.SetArticle(flow->article_id, marks, db::cols(&db::Articles::status_id, &db::Articles::current_approval_step));
    // The row records step 1, so it carries the level step 1 requires.
    const auto first = on.steps.FindByWorkflowAndStep(tenant, flow->workflow_id, 1);
    WriteLog(on, *flow, 1, "Resubmission", user_id, "resubmit", std::string("Article resubmitted after revision"),
             first.required_user_level_id);
  });
}

ArticleApprovalFlows ArticleApprovalFlowsService::SubmitArticleForApproval(const Tenant& tenant, int64_t article_id,
                                                                           int64_t user_id,
                                                                           std::optional<int64_t> workflow_id) {
  return db_.Transaction([&](db::Tx& tx) {
    Locked on{tenant, flows_.In(tx), workflows_.In(tx), steps_.In(tx), logs_.In(tx), articles_.In(tx), users_.In(tx)};
    auto flow = OpenFlow(tx, flows_, tenant, article_id, user_id, workflow_id);

    // The article must be marked before AutoSkip runs. AutoSkip may move the position on or set
    // the article to approved, and writing this status afterwards would put a finished article
    // back in progress.
    db::Articles marks;
    marks.status_id = db::kFlowInProgress;
    marks.current_approval_step = flow.current_step;
    on.SetArticle(article_id, marks, db::cols(&db::Articles::status_id, &db::Articles::current_approval_step));

    // Changes flow in place, so the returned flow shows the skipped steps or the completion. If it
    // throws, the newly opened flow is rolled back with everything else.
    AutoSkip(on, flow, user_id);
    return flow;
  });
}

// Passes over leading steps by the submitter's level id. For a submitter of level 2 and steps 1 to
// 3 requiring 4, 3 and 2, steps 1 and 2 are skipped, step 3 stops the loop and the flow waits at
// 3. For level 1 all three are skipped, the position becomes 4, beyond the last step, and the flow
// is approved.
void ArticleApprovalFlowsService::AutoSkip(Locked& on, Flow& flow, int64_t user_id) {
  users::User user;
  try {
    user = on.users.FindOne(on.tenant, user_id);
  } catch (const std::exception&) {
    log_->Error().Int("userId", user_id).Msg("Failed to find user");
    throw;
  }
  // Without a level there is nothing to compare the steps with, so the whole submission fails.
  if (!user.level) {
    log_->Error().Int("userId", user_id).Msg("User has no user level");
    throw std::runtime_error("user has no user level");
  }
  const auto level_id = uint32_t(user.level->id);
  log_->Info()
      .Int("userId", user_id)
      .Int("userLevelId", level_id)
      .Str("userLevelName", user.level->name)
      .Msg("Retrieved user level from database");

  auto steps = on.steps.GetByWorkflowId(on.tenant, flow.workflow_id);
  // The loop below stops at the first step it cannot skip, so its result depends on the steps
  // being in ascending order.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const auto& a, const auto& b) { return a.step_order < b.step_order; });
  // Level ids are compared, deliberately: a step whose required level id is above the
  // submitter's is passed over, up to the first one that is not.
  for (const auto& step : steps) {
    // An equal level stops the loop as well. The submitter then waits for a colleague of the same
    // level, as Refusal does not accept an own submission.
    if (uint32_t(step.required_user_level_id) <= level_id) break;
    // The row names the submitter as the acting user, with the level the skipped step required.
    WriteLog(on, flow, step.step_order, step.step_name, user_id, "auto_skip",
             std::string("Step auto-skipped due to user level"), step.required_user_level_id);
    flow.current_step = step.step_order + 1;
  }
  // Written even when nothing was skipped, in which case the position is stored unchanged.
  on.SetFlow(flow, db::cols(&Flow::current_step));
  db::Articles marks;
  marks.current_approval_step = flow.current_step;
  on.SetArticle(flow.article_id, marks, db::cols(&db::Articles::current_approval_step));

  // The highest step order of the whole workflow, not just of the skipped steps. With no steps it
  // stays 0, so any positive position counts as past the end.
  int32_t last = 0;
  for (const auto& step : steps) last = std::max(last, step.step_order);
  if (flow.current_step <= last) return;
  // Every step was passed over: the flow is approved, without publishing the article.
  flow.status_id = db::kFlowApproved;
  // Replaces the position past the end with 0, the same mark ApproveStep leaves on a completed
  // flow.
  flow.current_step = 0;
  flow.completed_at = db::Now();
  on.SetFlow(flow, db::cols(&Flow::status_id, &Flow::current_step, &Flow::completed_at));
  // Reuses the marks from above, so the position has to be overwritten with 0 here too.
  marks.status_id = db::kFlowApproved;
  marks.current_approval_step = 0;
  on.SetArticle(flow.article_id, marks, db::cols(&db::Articles::status_id, &db::Articles::current_approval_step));
}

// Reads without a lock, so the flow may have moved by the time the caller acts on it; the actions
// therefore read it again under their own lock.
ArticleApprovalFlows ArticleApprovalFlowsService::FindOne(const Tenant& tenant, int64_t flow_id) {
  return flows_.FindOne(tenant, flow_id);
}

std::vector<ArticleApprovalFlows> ArticleApprovalFlowsService::GetAll(const Tenant& tenant, const Filters& filters,
                                                                      paginator::Pagination& p) {
  return flows_.GetAll(tenant, filters, p);
}

// Looks up by article id, unlike the actions, which take a flow id.
std::vector<db::ArticleApprovalStepLogs> ArticleApprovalFlowsService::GetApprovalHistory(
    const Tenant& tenant, int64_t article_id, int64_t page, int64_t limit, paginator::Pagination& paging) {
  return logs_.GetApprovalHistory(tenant, article_id, page, limit, paging);
}

// The level comes from the caller and is not checked against a user here. The same holds for
// GetPendingApprovals.
std::vector<ArticleApprovalFlows> ArticleApprovalFlowsService::GetMyApprovalQueue(const Tenant& tenant,
                                                                                  int64_t user_level_id, int64_t page,
                                                                                  int64_t limit, bool include_preview,
                                                                                  bool urgent_only,
                                                                                  paginator::Pagination& paging) {
  return flows_.GetMyApprovalQueue(tenant, user_level_id, page, limit, include_preview, urgent_only, paging);
}

std::vector<ArticleApprovalFlows> ArticleApprovalFlowsService::GetPendingApprovals(const Tenant& tenant,
                                                                                   int64_t user_level_id, int64_t page,
                                                                                   int64_t limit,
                                                                                   const QueueFilters& filters,
                                                                                   paginator::Pagination& paging) {
  return flows_.GetPendingApprovals(tenant, user_level_id, page, limit, filters, paging);
}

}  // namespace article_approval_flows
