#pragma once
// The approval flow engine: opens a flow when an article is submitted (passing over the leading
// steps the submitter's level stands above), moves it step by step on approval, ends it on
// rejection, sends it back for revision and takes it up again on resubmission. Each action
// writes a step-log row and mirrors the flow's status and position into the article.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "app/module/approval/flows.hpp"
#include "app/module/approval/step_logs.hpp"
#include "app/module/approval/workflow_steps.hpp"
#include "app/module/approval/workflows.hpp"
#include "app/module/articles/repository.hpp"
#include "app/module/kit/module.hpp"
#include "utils/validator/validator.hpp"

namespace apidoc {
class Document;
}
namespace db {
class Database;
class Executor;
}  // namespace db
namespace users {
class ActingUser;
}  // namespace users
namespace users {
class UsersRepository;
}
namespace web {
class App;
class Ctx;
}  // namespace web

namespace article_approval_flows {

struct SubmitForApprovalRequest {
  uint32_t article_id{};
  std::optional<uint32_t> workflow_id;
  static const validator::Record<SubmitForApprovalRequest> fields;
};

struct ApprovalActionRequest {
  std::string message;
  static const validator::Record<ApprovalActionRequest> fields;
};

struct RejectionRequest {
  std::string reason;
  static const validator::Record<RejectionRequest> fields;
};

struct RevisionRequest {
  std::string message;
  static const validator::Record<RevisionRequest> fields;
};

// The message is read and not used: a resubmission records its own fixed text.
struct ResubmitRequest {
  std::string message;
  static const validator::Record<ResubmitRequest> fields;
};

// `ArticleApprovalFlowsService`. Every engine operation (submit, approve, reject, request
// revision, resubmit) is one transaction: the flow it moves is read FOR UPDATE (at submission
// the article and its active flow), so concurrent actions on one flow take turns and the second
// sees the first's outcome; a failure anywhere writes nothing. Everything it reads, the
// submitter's level for the automatic skipping included, goes through that transaction, and a
// refusal by the state it finds (a flow already open, not pending, not waiting for revision) is a
// db::StateConflict (409). Before it reads any step it holds
// the flow's workflow FOR SHARE, the lock every edit of the workflow or its steps takes FOR
// UPDATE, so an edit and a move end as if one ran after the other.
class ArticleApprovalFlowsService {
 public:
  ArticleApprovalFlowsService(db::Database& database, ArticleApprovalFlowsRepository& flows,
                              approval_workflows::ApprovalWorkflowsRepository& workflows,
                              approval_workflow_steps::ApprovalWorkflowStepsRepository& steps,
                              article_approval_step_logs::ArticleApprovalStepLogsRepository& logs,
                              articles::ArticlesRepository& articles, users::UsersRepository& users,
                              std::shared_ptr<logger::Logger> log)
      : db_(database),
        flows_(flows),
        workflows_(workflows),
        steps_(steps),
        logs_(logs),
        articles_(articles),
        users_(users),
        log_(std::move(log)) {}

  // With `approver_level`, the approver check (the user's level is the one the current step
  // requires, and the user did not submit the flow) runs first on the locked flow and a refusal
  // throws its reason; without it the caller vouches for the user.
  void ApproveStep(const Tenant& tenant, int64_t flow_id, int64_t user_id, const std::string& message,
                   std::optional<int64_t> approver_level = std::nullopt);
  db::ArticleApprovalFlows FindOne(const Tenant& tenant, int64_t flow_id);
  std::vector<db::ArticleApprovalFlows> GetAll(const Tenant& tenant, const Filters& filters, paginator::Pagination& p);
  std::vector<db::ArticleApprovalStepLogs> GetApprovalHistory(const Tenant& tenant, int64_t article_id, int64_t page,
                                                              int64_t limit, paginator::Pagination& paging);
  std::vector<db::ArticleApprovalFlows> GetMyApprovalQueue(const Tenant& tenant, int64_t user_level_id, int64_t page,
                                                           int64_t limit, bool include_preview, bool urgent_only,
                                                           paginator::Pagination& paging);
  std::vector<db::ArticleApprovalFlows> GetPendingApprovals(const Tenant& tenant, int64_t user_level_id, int64_t page,
                                                            int64_t limit, const QueueFilters& filters,
                                                            paginator::Pagination& paging);
  void RejectArticle(const Tenant& tenant, int64_t flow_id, int64_t user_id, const std::string& reason,
                     std::optional<int64_t> approver_level = std::nullopt);
  void RequestRevision(const Tenant& tenant, int64_t flow_id, int64_t user_id, const std::string& message,
                       std::optional<int64_t> approver_level = std::nullopt);
  void ResubmitAfterRevision(const Tenant& tenant, int64_t flow_id, int64_t user_id);
  // The article is read within the tenant before anything is written, so another tenant's
  // article is "record not found"; the active-flow test then spans every tenant's flows of it.
  db::ArticleApprovalFlows SubmitArticleForApproval(const Tenant& tenant, int64_t article_id, int64_t user_id,
                                                    std::optional<int64_t> workflow_id);

 private:
  struct Locked;
  // Runs `act` in one transaction on the flow locked FOR UPDATE with its current step; the flow
  // must be active (status 1 or 4), and with `approver_level` the approver check must pass.
  template <class Act>
  void OnCurrentStep(const Tenant& tenant, int64_t flow_id, int64_t user_id, std::optional<int64_t> approver_level,
                     Act&& act);
  void AutoSkip(Locked& on, db::ArticleApprovalFlows& flow, int64_t user_id);
  void WriteLog(Locked& on, const db::ArticleApprovalFlows& flow, int32_t step_order, std::string step_name,
                int64_t user_id, std::string action, std::optional<std::string> message, int32_t level_id);

  db::Database& db_;
  ArticleApprovalFlowsRepository& flows_;
  approval_workflows::ApprovalWorkflowsRepository& workflows_;
  approval_workflow_steps::ApprovalWorkflowStepsRepository& steps_;
  article_approval_step_logs::ArticleApprovalStepLogsRepository& logs_;
  articles::ArticlesRepository& articles_;
  users::UsersRepository& users_;
  std::shared_ptr<logger::Logger> log_;
};

// The engine over the stores the application shares, and its routes.
struct ArticleApprovalFlowsModule : kit::Module {
  ArticleApprovalFlowsService service;
  const users::ActingUser& acting;
  std::shared_ptr<logger::Logger> log;

  ArticleApprovalFlowsModule(db::Database& database, ArticleApprovalFlowsRepository& flows,
                             approval_workflows::ApprovalWorkflowsRepository& workflows,
                             approval_workflow_steps::ApprovalWorkflowStepsRepository& steps,
                             article_approval_step_logs::ArticleApprovalStepLogsRepository& logs,
                             articles::ArticlesRepository& articles, users::UsersRepository& users,
                             const users::ActingUser& acting_user, std::shared_ptr<logger::Logger> logger)
      : service(database, flows, workflows, steps, logs, articles, users, logger),
        acting(acting_user),
        log(std::move(logger)) {}
  // Mounts the group /article-approval-flows, each route described where it is mounted.
  void Register(web::App& app, apidoc::Document& docs) override;
};
std::unique_ptr<kit::Module> NewArticleApprovalFlowsModule(
    db::Database& database, ArticleApprovalFlowsRepository& flows,
    approval_workflows::ApprovalWorkflowsRepository& workflows,
    approval_workflow_steps::ApprovalWorkflowStepsRepository& steps,
    article_approval_step_logs::ArticleApprovalStepLogsRepository& logs, articles::ArticlesRepository& articles,
    users::UsersRepository& users, const users::ActingUser& acting_user, std::shared_ptr<logger::Logger> logger);

}  // namespace article_approval_flows
