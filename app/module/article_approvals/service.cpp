/*
 * Sits between the routes and the repository of the approval records. Reads pass through to the
 * repository and are shaped by one mapper, while writes log their body and turn it into an entity
 * first. Save does more: it finds the acting user, lets the articles service apply the decision,
 * and inserts the record in that same transaction.
 */
#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/module/users/acting_user.hpp"
#include "app/module/article_approvals/module.hpp"
#include "app/module/articles/module.hpp"
#include "config/logger.hpp"
#include "utils/response/mapper.hpp"
#include "utils/response/response.hpp"
#include "web/status.hpp"

namespace article_approvals {

using db::ArticleApprovals;

namespace {

// `ArticleApprovalsResponse`: every key, absent values as null.
const response::Mapper<ArticleApprovals> answer{
    response::key("id", &ArticleApprovals::id),
    response::key("articleId", &ArticleApprovals::article_id),
    response::key("approvalBy", &ArticleApprovals::approval_by),
    response::key("statusId", &ArticleApprovals::status_id),
    response::key("message", &ArticleApprovals::message),
    response::key("approvalAtLevel", &ArticleApprovals::approval_at_level),
    response::key("createdAt", &ArticleApprovals::created_at)};

// Puts the request data in the log at info level, under the key "data".
void LogData(const logger::Logger& log, const boost::json::value& data) { log.Info().Any("data", data).Msg(); }

}  // namespace

using C = ArticleApprovalsCreateRequest;
const validator::Record<C> C::fields = validator::record<C>(
    "ArticleApprovalsCreateRequest", validator::field(&C::article_id, "articleId", "required").Refers("articles"),
    validator::field(&C::status_id, "statusId", "required"), validator::field(&C::message, "message", "required"));

using U = ArticleApprovalsUpdateRequest;
// Refers("articles") is repeated here because the repository limits only the old record to the
// tenant, not the article_id being written.
const validator::Record<U> U::fields = validator::record<U>(
    "ArticleApprovalsUpdateRequest", validator::field(&U::id, "id", "required"),
    validator::field(&U::article_id, "articleId", "required").Refers("articles"), validator::field(&U::status_id, "statusId", "required"),
    validator::field(&U::message, "message", "required"));

ArticleApprovals C::ToEntity() const {
  return {.article_id = int32_t(article_id), .status_id = status_id, .message = message};
}

// The id is copied but not written: the repository updates three named columns and finds the row
// by the path's id.
ArticleApprovals U::ToEntity() const {
  return {.id = int32_t(id), .article_id = int32_t(article_id), .status_id = status_id, .message = message};
}

boost::json::object ArticleApprovalsResponse(const ArticleApprovals& row) { return answer.ToJson(row); }

boost::json::value ArticleApprovalsResponseSchema() { return answer.Schema(); }

// The request is not const because the repository passes its paging on to the list query, and the
// controller reads it afterwards.
boost::json::value ArticleApprovalsService::All(const Tenant& tenant, ArticleApprovalsQueryRequest& req) {
  return answer.List(repo_.GetAll(tenant, req));
}

boost::json::value ArticleApprovalsService::Show(const Tenant& tenant, int64_t id) {
  return answer.ToJson(repo_.FindOne(tenant, id));
}

ArticleApprovals ArticleApprovalsService::Save(const Tenant& tenant, const ArticleApprovalsCreateRequest& req,
                                               std::string_view authorization) {
  // Logged before the user is looked up, so a decision refused below still leaves its data in the
  // log.
  LogData(*log_, validator::ToJson(req));
  const auto user = acting_.RequireUser(*log_, authorization, tenant);
  // Approval passes up the hierarchy: a level with nothing above it has no one to pass to.
  if (!user.level || !user.level->parent_level_id)
    throw response::Error(web::status::kForbidden, "the acting user's level has no parent level");
  const auto& level = *user.level;

  // The approver and level come from the acting user, since the body has no fields for them.
  auto row = req.ToEntity();
  row.approval_by = user.row.id;
  row.approval_at_level = level.level_number;
  // In(tx) binds the insert to the transaction that changes the article. Calling repo_ directly
  // would store the record outside it, and it could remain after the article's change was undone.
  // The returned row replaces the local one, so the caller gets the id and creation time.
  articles_.UpdateApproval(tenant, req.article_id, req.status_id, level.id, level.level_number, *level.parent_level_id,
                           [&](db::Tx& tx) { row = repo_.In(tx).Create(row); });
  return row;
}

void ArticleApprovalsService::Update(const Tenant& tenant, int64_t id, const ArticleApprovalsUpdateRequest& req) {
  LogData(*log_, validator::ToJson(req));
  // Throws db::NotFound when the id is not among the tenant's records, so a normal return means a
  // row matched.
  repo_.Update(tenant, id, req.ToEntity());
}

// An id that is missing or belongs to another tenant throws db::NotFound as well.
void ArticleApprovalsService::Delete(const Tenant& tenant, int64_t id) { repo_.Delete(tenant, id); }

}  // namespace article_approvals
