/*
 * Serves the article approval records as a kit resource and adds a create of its own. Listing,
 * showing, updating and deleting follow from the resource description, which the store and the
 * routes share. A POST goes from the body through Save, which takes the approver and level from
 * the acting user, to ArticlesService::UpdateApproval, which runs the insert of the record as a
 * callback in its transaction. Everything but the factory at the end sits in an unnamed namespace,
 * so other code sees only a kit::Module.
 */
#include "app/module/article_approvals/module.hpp"

#include "web/status.hpp"

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/database/database.hpp"
#include "app/database/entity/articles.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/kit/kit.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"

namespace article_approvals {

using db::ArticleApprovals;

namespace {

// Body of the POST and base of the PUT's record. It has no approver and no level, so a client
// cannot claim them; Save fills both from the acting user.
struct ArticleApprovalsCreateRequest {
  uint32_t article_id{};
  int32_t status_id{};
  std::string message;
  static const validator::Record<ArticleApprovalsCreateRequest> fields;

  // Leaves the id, approver, level and creation time at their defaults. A body with articleId 7,
  // statusId 2 and message "ok" gives a row with just those three values set.
  ArticleApprovals ToEntity() const {
    return {.article_id = int32_t(article_id), .status_id = status_id, .message = message};
  }
};
using C = ArticleApprovalsCreateRequest;
// The update in the resource below relies on Refers("articles") for keeping a record on the
// tenant's own articles. The PUT's record takes the rule over through Extends, so dropping it here
// would drop it for both routes.
const validator::Record<C> C::fields = validator::record<C>(
    "ArticleApprovalsCreateRequest", validator::field(&C::article_id, "articleId", "required").Refers("articles"),
    validator::field(&C::status_id, "statusId", "required"), validator::field(&C::message, "message", "required"));

// `id` must be given and is never written: the path names the record.
struct ArticleApprovalsUpdateRequest : ArticleApprovalsCreateRequest {
  uint32_t id{};
  static const validator::Record<ArticleApprovalsUpdateRequest> fields;
};
using U = ArticleApprovalsUpdateRequest;
// Extends adds the three fields of the create record with their rules, so a PUT must send the
// whole record along with its id.
const validator::Record<U> U::fields = validator::record<U>(
    "ArticleApprovalsUpdateRequest", validator::field<U>(&U::id, "id", "required"), validator::Extends<C>());

// `ArticleApprovalsResponse`: every key, absent values as null.
const response::Mapper<ArticleApprovals> answer{response::key("id", &ArticleApprovals::id),
                                                response::key("articleId", &ArticleApprovals::article_id),
                                                response::key("approvalBy", &ArticleApprovals::approval_by),
                                                response::key("statusId", &ArticleApprovals::status_id),
                                                response::key("message", &ArticleApprovals::message),
                                                response::key("approvalAtLevel", &ArticleApprovals::approval_at_level),
                                                response::key("createdAt", &ArticleApprovals::created_at)};

// The records have no tenant column, so the parent entry names the way to it: article_id leads to
// the article, which holds the tenant. An update writes its three columns together and leaves
// approver and level as recorded. Updating a missing id is an error, whereas deleting one is not.
// The definition has to stay below answer, because objects in one file are initialised from top to
// bottom and this one reads it.
const kit::Resource<ArticleApprovals> resource{
    .name = "ArticleApprovals",
    .group = "/article-approvals",
    .table = db::article_approvals_table,
    .tenancy = kit::Tenancy::ThroughParent,
    .filters = {kit::number("articleId", &ArticleApprovals::article_id),
                kit::number("approvalBy", &ArticleApprovals::approval_by),
                kit::number("statusId", &ArticleApprovals::status_id), kit::like("message", &ArticleApprovals::message),
                kit::number("approvalAtLevel", &ArticleApprovals::approval_at_level)},
    .order = kit::Order::Requested,
    .answer = answer,
    // The record's article, status and message; the request record checks that the article is
    // the tenant's.
    .update = kit::whole(&ArticleApprovals::article_id, &ArticleApprovals::status_id, &ArticleApprovals::message)
                  .RefusingZeroId(),
    .update_missing = kit::Missing::NotFound,
    .remove = kit::hard_delete_if_present,  // as the category links: deleting nothing succeeds
    .access = kit::signed_in,
    .parent = kit::through(db::article_approvals_table, &ArticleApprovals::article_id, db::articles_table),
};

// Borrows the acting user lookup and the articles service by reference, so both must outlive the
// module. The store works from the resource defined above.
class ArticleApprovalsModule final : public kit::Module {
 public:
  ArticleApprovalsModule(db::Database& database, std::shared_ptr<logger::Logger> log, const users::ActingUser& acting,
                         articles::ArticlesService& articles)
      : log_(std::move(log)), acting_(acting), articles_(articles), store_(database, resource) {}

  // The create handler captures this, so the module has to stay alive as long as the app can serve
  // its routes.
  void Register(web::App& app, apidoc::Document& docs) override {
    kit::Routes<ArticleApprovals>(app, docs, store_, log_)
        .List()
        .Show()
        .Add("POST", "/", web::Access::SignedIn,
             apidoc::WithBody<C>(
                 {.summary = "Record an approval decision",
                  .description = "The acting user's decision on an article of the tenant: status 2 approves (a level "
                                 "numbered 2 or 3 passes the article to its parent level, any other publishes it), 3 "
                                 "rejects, any other number only records. The acting user's level must have a parent "
                                 "level. The article's change and the record are stored together.",
                  .data = apidoc::TableSchema(db::article_approvals_table),
                  .message = "ArticleApprovals successfully created",
                  .bearer = true}),
             [this](web::Ctx& c) {
               // Parsing and validation come first, so Save works only on a body that has passed
               // the rules of C.
               const auto req = kit::Body<C>(c, *log_);
               const auto row = Save(c, req);
               // Replies with the table's own JSON form instead of the answer mapper, as the
               // schema given in .data says.
               kit::Reply(c, db::article_approvals_table.ToJson(row));
             })
        .Update<U>()
        .Delete();
  }

 private:
  // The acting user's decision on the article: applied to the article and recorded in one
  // transaction, the article locked meanwhile. Needs an acting user whose level has a parent.
  ArticleApprovals Save(web::Ctx& c, const C& req) {
    const auto tenant = kit::TenantOf(c);
    const auto user = acting_.RequireOf(c, *log_);
    // Approval passes up the hierarchy: a level with nothing above it has no one to pass to.
    if (!user.level || !user.level->parent_level_id)
      throw response::Error(web::status::kForbidden, "the acting user's level has no parent level");
    // A reference into user, which is a local and so outlives the transaction below.
    const auto& level = *user.level;

    auto row = req.ToEntity();
    row.approval_by = user.row.id;
    // Copies the level number at the time of the decision, so the record keeps it even if the
    // user's level changes later.
    row.approval_at_level = level.level_number;
    // Each run of the transaction inserts the record as asked (a run undone by a conflict leaves
    // the request's record as it was).
    ArticleApprovals stored;
    // The parent level may be dereferenced only because of the check above. The insert uses the
    // transaction handed to the callback, so the article's change and the record stand or fall
    // together. If a user at level number 2 sends status 2, the record holds status_id 2 and
    // approval_at_level 2.
    articles_.UpdateApproval(tenant, req.article_id, req.status_id, level.id, level.level_number,
                             *level.parent_level_id, [&](db::Tx& tx) { stored = store_.Create(tx, tenant, row); });
    // Assigned only inside the callback, so this is the row from the last run, with the values the
    // database gave it.
    return stored;
  }

  std::shared_ptr<logger::Logger> log_;
  const users::ActingUser& acting_;
  articles::ArticlesService& articles_;
  kit::Store<ArticleApprovals> store_;
};

}  // namespace

// The only way to build the module from outside; callers hold it through the kit::Module
// interface.
std::unique_ptr<kit::Module> NewArticleApprovalsModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                       const users::ActingUser& acting,
                                                       articles::ArticlesService& articles) {
  return std::make_unique<ArticleApprovalsModule>(database, std::move(log), acting, articles);
}

}  // namespace article_approvals
