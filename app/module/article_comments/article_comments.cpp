/*
 * Serves the comments on articles for one tenant at a time: public list and show, creation by a
 * signed-in user, edit, soft delete, and a review that decides whether a comment is public. A
 * request body turns into an entity through its ToEntity, and the kit's store reads or writes it
 * under the request's tenant. List and show then pass their rows through Map, which adds the
 * authors' names. A new comment starts private. The edit and the review write separate sets of
 * columns, so neither overwrites the other's work.
 */
#include "app/module/article_comments/module.hpp"

#include <unordered_map>

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/database/database.hpp"
#include "app/database/entity/article_comments.hpp"
#include "app/database/public_articles.hpp"
#include "app/database/relations.hpp"
#include "app/module/kit/kit.hpp"
#include "app/module/users/module.hpp"
#include "config/logger.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// client_id and article_id share one named index, client_id at 0 and article_id at 1, which fits
// reads that fix the tenant first and then the article.
const Table<ArticleComments> article_comments_table{
    "article_comments",
    col(&ArticleComments::id, "id", "serial", primary_key),
    col(&ArticleComments::message, "message", "varchar", nullable),
    col(&ArticleComments::article_id, "article_id", "int4", nullable, fk(articles_table, &Articles::id),
        index("idx_article_comments_client_article", 1)),
    col(&ArticleComments::comment_from, "comment_from", "int4"),
    col(&ArticleComments::parent_id, "parent_id", "int4"),
    col(&ArticleComments::is_public, "is_public", "boolean", nullable, default_sql("false")),
    col(&ArticleComments::status_id, "status_id", "int4", nullable, default_sql("0")),
    col(&ArticleComments::approved_at, "approved_at", "timestamp"),
    col(&ArticleComments::client_id, "client_id", "uuid", index("idx_article_comments_client_article", 0)),
    col(&ArticleComments::is_active, "is_active", "boolean", nullable),
    col(&ArticleComments::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&ArticleComments::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db

namespace article_comments {
namespace {

using db::ArticleComments;

// isPublic is read and not stored: only a review makes a comment public.
struct ArticleCommentsCreateRequest {
  std::string message;
  uint32_t article_id{};
  // Empty for a comment that answers no other comment.
  std::optional<int32_t> parent_id;
  std::optional<bool> is_public;
  static const validator::Record<ArticleCommentsCreateRequest> fields;

  ArticleComments ToEntity() const {
    // The cast is written out because braces refuse the narrowing from uint32_t. Members not named
    // here keep their defaults; the create handler fills in the author and the flags afterwards.
    return {.message = message, .article_id = int32_t(article_id), .parent_id = parent_id, .status_id = 0};
  }
};
using C = ArticleCommentsCreateRequest;
const validator::Record<C> C::fields =
    validator::record<C>("ArticleCommentsCreateRequest", validator::field(&C::message, "message", "required"),
                         validator::field(&C::article_id, "articleId", "required").Refers("articles"),
                         validator::field(&C::parent_id, "parentId").Refers("article_comments"),
                         validator::field(&C::is_public, "isPublic"));

// The body's id must be given and is otherwise unused: the path names the row.
struct ArticleCommentsUpdateRequest : ArticleCommentsCreateRequest {
  uint32_t id{};
  static const validator::Record<ArticleCommentsUpdateRequest> fields;

  ArticleComments ToEntity() const {
    // Unlike on creation, no status is set: an edit leaves the result of a review as it was. The
    // update writes its columns whole, so a body without parentId clears the parent.
    return {.message = message, .article_id = int32_t(article_id), .parent_id = parent_id};
  }
};
using U = ArticleCommentsUpdateRequest;
// Extends takes over the create rules, so message and articleId are required on an edit too, and a
// rule changed there changes here.
const validator::Record<U> U::fields = validator::record<U>(
    "ArticleCommentsUpdateRequest", validator::field<U>(&U::id, "id", "required"), validator::Extends<C>());

struct ArticleCommentsApprovalRequest {
  // Names the row to review: the path /approval carries no id, so here the body's id does address
  // the comment.
  uint32_t id{};
  int32_t status_id{};
  static const validator::Record<ArticleCommentsApprovalRequest> fields;

  // Statuses 1 and 2 make the comment public, any other makes it private.
  ArticleComments ToEntity() const {
    // approved_at takes the time of the review whatever its result. Status 2 stores is_public
    // true; status 3 stores is_public false, and still a new approved_at.
    return {.is_public = status_id == 1 || status_id == 2, .status_id = status_id, .approved_at = db::Now()};
  }
};
using A = ArticleCommentsApprovalRequest;
const validator::Record<A> A::fields =
    validator::record<A>("ArticleCommentsApprovalRequest", validator::field(&A::id, "id", "required"),
                         validator::field(&A::status_id, "statusId", "required"));

// A comment with its author's name, read for the whole page at once.
struct CommentView {
  ArticleComments row;
  std::string comment_from_name;
};

// Keys with two members reach through row into the entity; commentFromName is read from the view
// itself. List and show take both their answers and their documented schemas from this mapper, so
// a key added here appears in all of them. The tenant and the review time are not answered.
const response::Mapper<CommentView> answer{
    response::key("id", &CommentView::row, &ArticleComments::id),
    response::key("message", &CommentView::row, &ArticleComments::message),
    response::key("articleId", &CommentView::row, &ArticleComments::article_id),
    response::key("commentFromId", &CommentView::row, &ArticleComments::comment_from),
    response::key("commentFromName", &CommentView::comment_from_name),
    response::key("parentId", &CommentView::row, &ArticleComments::parent_id),
    response::key("statusId", &CommentView::row, &ArticleComments::status_id),
    response::key("isPublic", &CommentView::row, &ArticleComments::is_public),
    response::key("isActive", &CommentView::row, &ArticleComments::is_active),
    response::key("createdAt", &CommentView::row, &ArticleComments::created_at),
    response::key("updatedAt", &CommentView::row, &ArticleComments::updated_at)};

// The kit's own answers are not used (the list and show map through CommentView); the
// declaration still drives the store.
const response::Mapper<ArticleComments> stored{response::key("id", &ArticleComments::id)};

// Has to stay below the table and the mapper it names, since objects at namespace scope in one
// file are initialised in the order of their definitions. The order of the filters also counts:
// the list handler collects the query values in this order.
const kit::Resource<ArticleComments> resource{
    .name = "ArticleComments",
    .group = "/article-comments",
    .table = db::article_comments_table,
    .tenancy = kit::Tenancy::PerTenant,
    .filters = {kit::like("message", &ArticleComments::message), kit::number("articleId", &ArticleComments::article_id),
                kit::number("commentFrom", &ArticleComments::comment_from),
                kit::number("parentId", &ArticleComments::parent_id),
                kit::flag("isPublic", &ArticleComments::is_public)},
    .order = kit::Order::Requested,
    .answer = stored,
    .create_answer = kit::CreateAnswer::StoredRecord,
    .update = kit::whole(&ArticleComments::message, &ArticleComments::article_id, &ArticleComments::parent_id),
    .update_missing = kit::Missing::AccessDenied,
    .remove = kit::soft_delete,
    .access = kit::public_content,
    // The public reads the reviewed public comments of published articles only.
    .public_reads =
        [](db::Where<ArticleComments>& where) {
          // Both conditions are needed: a public comment still stays hidden while its article is
          // not published.
          db::OfPublicArticle(where.Eq(&ArticleComments::is_public, true), db::article_comments_table,
                              &ArticleComments::article_id);
        },
};

// Text for the documentation of list and show. It repeats the rule of public_reads and the
// statuses from the review's ToEntity, so it has to change along with them.
constexpr const char* kPublicReads =
    "Without a signed-in user, only public comments (reviewed with status 1 or 2) of published articles.";

// The review writes the status, its time and the public flag, nothing else.
const kit::Update<ArticleComments> review =
    kit::whole(&ArticleComments::status_id, &ArticleComments::approved_at, &ArticleComments::is_public);

// The route handlers capture this, so the module must live as long as the app can call them.
class ArticleCommentsModule final : public kit::Module {
 public:
  ArticleCommentsModule(db::Database& database, std::shared_ptr<logger::Logger> log, users::UsersRepository& users,
                        const users::ActingUser& acting)
      : repository_(database, resource), log_(std::move(log)), users_(users), acting_(acting) {}

  // The answer records of a page: the authors' names in one users lookup under the
  // tenant; an author who is no user of the tenant gives the empty name.
  boost::json::value Map(const kit::Tenant& tenant, std::vector<ArticleComments> rows) const {
    // A comment without an author puts 0 in the list of ids. That placeholder gives no name,
    // because the loop below tests comment_from itself before it searches.
    const auto ids = db::IdsOf(rows, [](const ArticleComments& c) { return c.comment_from.value_or(0); });
    std::unordered_map<int64_t, std::string> names;
    for (auto& u : users_.FindMany(tenant, ids)) names.emplace(u.id, std::move(u.fullname));
    std::vector<CommentView> views;
    views.reserve(rows.size());
    for (auto& r : rows) {
      // The search comes before the row is moved into the view, as it reads comment_from. With
      // authors 7, 7 and none, and user 7 named Ann, the names are Ann, Ann and empty.
      auto name = r.comment_from ? names.find(*r.comment_from) : names.end();
      // The name is copied and not moved out of the map, because several comments on a page can
      // have the same author.
      views.push_back({std::move(r), name == names.end() ? std::string() : name->second});
    }
    return answer.List(views);
  }

  void Register(web::App& app, apidoc::Document& docs) override {
    const auto& r = resource;
    // Built from the resource's own filters, so the documented query parameters follow the
    // declaration.
    const auto list_doc = kit::FilterParams(r.filters, true);
    kit::Routes<ArticleComments>(app, docs, repository_, log_)
        .Add("GET", "/", web::Access::Public,
             {.summary = "List ArticleComments",
              .description = kPublicReads,
              .query = list_doc,
              .data = boost::json::object{{"type", "array"}, {"items", answer.Schema()}},
              .paged = true,
              .message = "ArticleComments list successfully retrieved",
              .bearer = true},
             [this](web::Ctx& c) {
               // One slot for each declared filter, in the declared order, so that a value can be
               // matched to its filter by position. A query of articleId=5 puts "5" in the second
               // of five slots; leaving out a slot would shift the later ones.
               std::vector<std::optional<std::string>> values;
               for (const auto& f : resource.filters) values.push_back(kit::QueryValue(c, f.key));
               auto p = kit::PagingOf(c);
               const auto tenant = kit::TenantOf(c);
               // Declared in the handler so that the condition outlives the query that uses it.
               // ReadScope gets the acting user and the request to settle whether public_reads
               // applies.
               db::Where<ArticleComments> scope;
               auto rows = repository_.GetAll(tenant, values, p, kit::ReadScope(resource, &acting_, c, scope));
               kit::Reply(c, Map(tenant, std::move(rows)), kit::PagingJson(p));
             })
        .Add("GET", "/:id", web::Access::Public,
             {.summary = "Show one ArticleComments by id",
              .description = kPublicReads,
              .data = answer.Schema(),
              .message = "ArticleComments successfully retrieved",
              .bearer = true},
             [this](web::Ctx& c) {
               const auto tenant = kit::TenantOf(c);
               db::Where<ArticleComments> scope;
               // The single row goes through Map as a list of one, which gives show the same name
               // lookup and the same keys as the list.
               auto one = Map(
                   tenant, {repository_.FindOne(tenant, kit::IdOf(c), kit::ReadScope(resource, &acting_, c, scope))});
               kit::Reply(c, one.as_array().at(0));
             })
        .Add("POST", "/", web::Access::SignedIn,
             apidoc::WithBody<C>({.summary = "Create ArticleComments",
                                  .data = apidoc::TableSchema(db::article_comments_table),
                                  .message = "ArticleComments successfully created",
                                  .bearer = true}),
             [this](web::Ctx& c) {
               const auto req = kit::Body<C>(c, *log_);
               const auto tenant = kit::TenantOf(c);
               const auto user = acting_.Of(c, *log_);
               // Stops before the insert: without a user there is no author to record.
               if (!user) throw std::runtime_error("user not found from auth token");
               auto row = req.ToEntity();
               // The author comes from the signed-in user, as the body has no key for it. The
               // flags are set here as well, so a body with isPublic true is still stored as not
               // public.
               row.comment_from = user->row.id;
               row.is_public = false;
               row.is_active = true;
               // The row is replaced by the one the store returns, and the answer is made from
               // that.
               row = repository_.Create(tenant, std::move(row));
               // The article is not read on creation: its record goes with zero values.
               auto out = db::article_comments_table.ToJson(row);
               out["article"] = db::articles_table.ToJson(db::Articles{});
               kit::Reply(c, std::move(out));
             })
        .Update<U>()
        .Delete()
        .Add("POST", "/approval", web::Access::SignedIn,
             apidoc::WithBody<A>(
                 {.summary = "Review ArticleComments", .message = "ArticleComments successfully reviewed"}),
             [this](web::Ctx& c) {
               const auto req = kit::Body<A>(c, *log_);
               // The review set limits the write to its three columns. The entity's message and
               // article_id hold mere defaults here and would overwrite the comment if they were
               // written.
               repository_.Update(kit::TenantOf(c), req.id, req.ToEntity(), review);
               kit::Reply(c);
             });
  }

 private:
  kit::Store<ArticleComments> repository_;
  std::shared_ptr<logger::Logger> log_;
  // Held by reference, as is acting_: both objects must outlive the module.
  users::UsersRepository& users_;
  const users::ActingUser& acting_;
};

}  // namespace

std::unique_ptr<kit::Module> NewArticleCommentsModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                      users::UsersRepository& users, const users::ActingUser& acting) {
  return std::make_unique<ArticleCommentsModule>(database, std::move(log), users, acting);
}

}  // namespace article_comments
