#pragma once
// Direct access to step-log rows: list, read, create, change, delete, a flow's rows, and the
// processing of a log (one, several, automatic). Processing changes the log row only; flows and
// articles move through the approval flow engine alone.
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
#include "app/module/kit/module.hpp"
#include "utils/validator/validator.hpp"

namespace apidoc {
class Document;
}
namespace db {
class Database;
}
namespace users {
class ActingUser;
}  // namespace users
namespace web {
class App;
class Ctx;
}  // namespace web

namespace article_approval_step_logs {

struct ArticleApprovalStepLogsCreateRequest {
  uint32_t article_approval_flow_id{};
  uint32_t workflow_step_id{};
  std::optional<uint32_t> approver_user_id;
  uint32_t approval_status_id{};
  std::optional<std::string> comments;
  std::optional<std::string> approved_at, due_date;  // RFC 3339; not stored
  std::optional<bool> is_auto_approved;              // not stored
  static const validator::Record<ArticleApprovalStepLogsCreateRequest> fields;
  // A "pending" row at position workflowStepId of the flow; the level is filled by the service.
  db::ArticleApprovalStepLogs ToEntity() const;
};

struct ArticleApprovalStepLogsUpdateRequest {
  std::optional<uint32_t> approver_user_id;
  std::optional<uint32_t> approval_status_id;
  std::optional<std::string> comments;
  std::optional<std::string> approved_at, due_date;
  std::optional<bool> is_auto_approved;
  static const validator::Record<ArticleApprovalStepLogsUpdateRequest> fields;
  // action "updated", processed_at now, approver and message when given.
  db::ArticleApprovalStepLogs ToEntity() const;
};

struct ProcessApprovalRequest {
  uint32_t user_id{};
  uint32_t status_id{};
  uint32_t approval_status_id{};
  std::optional<std::string> comments;
  static const validator::Record<ProcessApprovalRequest> fields;
};

struct BulkProcessApprovalRequest {
  std::vector<uint32_t> log_ids;
  uint32_t user_id{};
  uint32_t status_id{};
  std::vector<uint32_t> step_log_ids;
  uint32_t approval_status_id{};
  std::optional<std::string> comments;
  static const validator::Record<BulkProcessApprovalRequest> fields;
};

// A list-query time: a calendar date (midnight UTC), date and time with "Z", RFC 3339 with an
// offset, or date and time joined by a blank (UTC); anything else nothing.
std::optional<db::Time> ParseQueryTime(const std::string& text);

// `ArticleApprovalStepLogsService`. A log may be processed while its action is "pending" (the
// rows created through the endpoints); processing checks and writes under the row's lock, and a
// bulk request is one transaction, so it writes all of its logs or none.
class ArticleApprovalStepLogsService {
 public:
  ArticleApprovalStepLogsService(db::Database& database, ArticleApprovalStepLogsRepository& logs,
                                 article_approval_flows::ArticleApprovalFlowsRepository& flows,
                                 approval_workflow_steps::ApprovalWorkflowStepsRepository& steps,
                                 std::shared_ptr<logger::Logger> log)
      : db_(database), logs_(logs), flows_(flows), steps_(steps), log_(std::move(log)) {}

  void AutoApprove(const Tenant& tenant, int64_t log_id, const std::string& reason);
  void BulkProcessApproval(const Tenant& tenant, const std::vector<uint32_t>& log_ids, int64_t user_id,
                           int64_t status_id, const std::optional<std::string>& comments);
  db::ArticleApprovalStepLogs Create(const Tenant& tenant, db::ArticleApprovalStepLogs row);
  void Delete(const Tenant& tenant, int64_t id);
  db::ArticleApprovalStepLogs FindOne(const Tenant& tenant, int64_t id);
  std::vector<db::ArticleApprovalStepLogs> GetAll(const Tenant& tenant, const Filters& filters,
                                                  paginator::Pagination& p);
  std::vector<db::ArticleApprovalStepLogs> GetApprovalHistory(const Tenant&, std::optional<int64_t>,
                                                              std::optional<int64_t>, const boost::json::object&) {
    return {};
  }
  boost::json::object GetApprovalStats(const Tenant&, const boost::json::object&) { return {}; }
  std::vector<db::ArticleApprovalStepLogs> GetByApprovalFlowID(const Tenant& tenant, int64_t flow_id);
  std::vector<db::ArticleApprovalStepLogs> GetByApproverUserID(const Tenant&, int64_t) { return {}; }
  std::vector<db::ArticleApprovalStepLogs> GetByWorkflowStepID(const Tenant&, int64_t) { return {}; }
  std::vector<db::ArticleApprovalStepLogs> GetOverdueApprovals(const Tenant&, std::optional<int64_t>) { return {}; }
  std::vector<db::ArticleApprovalStepLogs> GetPendingApprovals(const Tenant&, std::optional<int64_t>,
                                                               std::optional<int64_t>) {
    return {};
  }
  boost::json::object GetUserWorkload(const Tenant&, int64_t, bool) { return {}; }
  void ProcessApproval(const Tenant& tenant, int64_t log_id, int64_t user_id, int64_t status_id,
                       const std::optional<std::string>& comments);
  void Update(const Tenant& tenant, int64_t id, db::ArticleApprovalStepLogs row);

 private:
  // The reason a log may not be processed, empty when it may; reads through `logs`.
  std::string Refusal(ArticleApprovalStepLogsRepository& logs, const Tenant& tenant, int64_t log_id);

  db::Database& db_;
  ArticleApprovalStepLogsRepository& logs_;
  article_approval_flows::ArticleApprovalFlowsRepository& flows_;
  approval_workflow_steps::ApprovalWorkflowStepsRepository& steps_;
  std::shared_ptr<logger::Logger> log_;
};

// The step-log store, its service over the flow and step stores the application shares, and the
// group's routes.
struct ArticleApprovalStepLogsModule : kit::Module {
  ArticleApprovalStepLogsRepository repository;
  ArticleApprovalStepLogsService service;
  const users::ActingUser& acting;
  std::shared_ptr<logger::Logger> log;

  ArticleApprovalStepLogsModule(db::Database& database, article_approval_flows::ArticleApprovalFlowsRepository& flows,
                                approval_workflow_steps::ApprovalWorkflowStepsRepository& steps,
                                const users::ActingUser& acting_user, std::shared_ptr<logger::Logger> logger);
  // Mounts the group /article-approval-step-logs, each route described where it is mounted.
  void Register(web::App& app, apidoc::Document& docs) override;
};
// Its concrete type: the approval flows' engine writes through its store.
std::unique_ptr<ArticleApprovalStepLogsModule> NewArticleApprovalStepLogsModule(
    db::Database& database, article_approval_flows::ArticleApprovalFlowsRepository& flows,
    approval_workflow_steps::ApprovalWorkflowStepsRepository& steps, const users::ActingUser& acting_user,
    std::shared_ptr<logger::Logger> logger);

}  // namespace article_approval_step_logs
