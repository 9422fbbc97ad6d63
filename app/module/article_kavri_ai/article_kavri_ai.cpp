/*
 * Defines the drafts' table, request records, answer shape and routes, and plugs them into the
 * generic kit, which supplies list, show, update and delete. Create and publish have handlers here
 * that work with the acting user: create stores the draft under that user, while publish hands the
 * body's content to the PublishArticle callback and stores nothing itself. The constants build on
 * one another from top to bottom, table and answer feeding the resource that the module's store is
 * made from, so their order of definition matters.
 */
#include "app/module/article_kavri_ai/module.hpp"

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/database/database.hpp"
#include "app/database/entity/article_kavri_ais.hpp"
#include "app/module/kit/kit.hpp"
#include "base/text.hpp"
#include "config/logger.hpp"
#include "utils/validator/time.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// client_id is the tenant column and, apart from the primary key, the one column not marked
// nullable. is_active has no default in the database, unlike created_at and updated_at, so the
// create handler has to set it.
const Table<ArticleKavriAI> article_kavri_ais_table{
    "article_kavri_ais",
    col(&ArticleKavriAI::id, "id", "serial", primary_key),
    col(&ArticleKavriAI::kavri_ai_id, "kavri_ai_id", "int4", nullable),
    col(&ArticleKavriAI::article_id, "article_id", "int4", nullable),
    col(&ArticleKavriAI::title, "title", "varchar", nullable),
    col(&ArticleKavriAI::description, "description", "varchar", nullable),
    col(&ArticleKavriAI::html_description, "html_description", "varchar", nullable),
    col(&ArticleKavriAI::category_id, "category_id", "int4", nullable),
    col(&ArticleKavriAI::creator_id, "creator_id", "int4", nullable),
    col(&ArticleKavriAI::tags, "tags", "varchar", nullable),
    col(&ArticleKavriAI::thumbnail_path, "thumbnail_path", "varchar", nullable),
    col(&ArticleKavriAI::is_publish, "is_publish", "boolean", nullable),
    col(&ArticleKavriAI::published_at, "published_at", "timestamp", nullable),
    col(&ArticleKavriAI::is_active, "is_active", "boolean", nullable),
    col(&ArticleKavriAI::client_id, "client_id", "uuid", index),
    col(&ArticleKavriAI::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&ArticleKavriAI::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db

namespace article_kavri_ai {
namespace {

using db::ArticleKavriAI;

// Create and publish. The article and the category must be the tenant's.
struct ArticleKavriAICreateRequest {
  int32_t kavri_ai_id{}, article_id{};
  std::string title, description, html_description;
  int32_t category_id{};
  // Has to be sent, yet the create handler overwrites it and the publish handler does not read it.
  uint32_t creator_id{};
  std::string tags;
  static const validator::Record<ArticleKavriAICreateRequest> fields;

  // Leaves the id, thumbnail, publish state, active mark, tenant and times unset; the create
  // handler sets the active mark and passes the tenant to the store beside the row. Designated
  // initializers must follow the member order of ArticleKavriAI, so a new entry cannot go just
  // anywhere.
  ArticleKavriAI ToEntity() const {
    return {.kavri_ai_id = kavri_ai_id,
            .article_id = article_id,
            .title = title,
            .description = description,
            .html_description = html_description,
            .category_id = category_id,
            .creator_id = int32_t(creator_id),
            .tags = tags};
  }
};
using C = ArticleKavriAICreateRequest;
// Publish reads its body against this same list, so its caller must send kavriAiId, articleId,
// categoryId and creatorId too, although the new article receives just the title, slug, both
// descriptions and tags.
const validator::Record<C> C::fields = validator::record<C>(
    "ArticleKavriAICreateRequest", validator::field(&C::kavri_ai_id, "kavriAiId", "required"),
    validator::field(&C::article_id, "articleId", "required").Refers("articles"),
    validator::field(&C::title, "title", "required"), validator::field(&C::description, "description", "required"),
    validator::field(&C::html_description, "htmlDescription", "required"),
    validator::field(&C::category_id, "categoryId", "required").Refers("article_categories"),
    validator::field(&C::creator_id, "creatorId", "required"), validator::field(&C::tags, "tags", "required"));

// The body's id must be given and is otherwise unused (the path names the row); its updated_at
// must be a time when present and is replaced by the time of the update.
struct ArticleKavriAIUpdateRequest : ArticleKavriAICreateRequest {
  // The inherited ToEntity copies neither id nor updated_at, so neither reaches the row that way.
  uint32_t id{};
  std::optional<db::Time> updated_at;
  static const validator::Record<ArticleKavriAIUpdateRequest> fields;
};
using U = ArticleKavriAIUpdateRequest;
// Extends<C>() brings in the create fields with their rules, so an update has to send the full
// draft. C::fields is defined above and thus already initialized when this list is built. Note the
// key updated_at, which keeps its underscore while the others are camel case.
const validator::Record<U> U::fields =
    validator::record<U>("ArticleKavriAIUpdateRequest", validator::field<U>(&U::id, "id", "required"),
                         validator::Extends<C>(), validator::field<U>(&U::updated_at, "updated_at"));

// The kit's answers use these camel case keys, but the create handler answers from the table's
// columns instead: a show gives kavriAiId where a create gives kavri_ai_id. A new column therefore
// needs an entry here as well as in the table to appear in both.
const response::Mapper<ArticleKavriAI> answer{response::key("id", &ArticleKavriAI::id),
                                              response::key("kavriAiId", &ArticleKavriAI::kavri_ai_id),
                                              response::key("articleId", &ArticleKavriAI::article_id),
                                              response::key("title", &ArticleKavriAI::title),
                                              response::key("description", &ArticleKavriAI::description),
                                              response::key("htmlDescription", &ArticleKavriAI::html_description),
                                              response::key("categoryId", &ArticleKavriAI::category_id),
                                              response::key("creatorId", &ArticleKavriAI::creator_id),
                                              response::key("tags", &ArticleKavriAI::tags),
                                              response::key("thumbnailPath", &ArticleKavriAI::thumbnail_path),
                                              response::key("isPublish", &ArticleKavriAI::is_publish),
                                              response::key("publishedAt", &ArticleKavriAI::published_at),
                                              response::key("isActive", &ArticleKavriAI::is_active),
                                              response::key("createdAt", &ArticleKavriAI::created_at),
                                              response::key("updatedAt", &ArticleKavriAI::updated_at)};

// Updates are set to skip_zero, which matters for the members ToEntity leaves unset, such as
// thumbnail_path and is_publish: they are not part of the body, so an edit must not blank them.
// Number filters compare ids, while the text columns use like filters.
const kit::Resource<ArticleKavriAI> resource{
    .name = "ArticleKavriAI",
    .group = "/article-kavri-ai",
    .table = db::article_kavri_ais_table,
    .tenancy = kit::Tenancy::PerTenant,
    .filters = {kit::number("kavriAiId", &ArticleKavriAI::kavri_ai_id),
                kit::number("articleId", &ArticleKavriAI::article_id), kit::like("title", &ArticleKavriAI::title),
                kit::like("description", &ArticleKavriAI::description),
                kit::like("htmlDescription", &ArticleKavriAI::html_description),
                kit::number("categoryId", &ArticleKavriAI::category_id),
                kit::number("creatorId", &ArticleKavriAI::creator_id), kit::like("tags", &ArticleKavriAI::tags)},
    .order = kit::Order::Requested,
    .answer = answer,
    .create_answer = kit::CreateAnswer::StoredRecord,
    .update = kit::skip_zero<ArticleKavriAI>(),
    .update_missing = kit::Missing::NotFound,
    .remove = kit::soft_delete,
    .access = kit::signed_in,
};

// The route handlers capture this and acting_ is a reference, so the module must outlive the app's
// routes, and the ActingUser must outlive the module.
class ArticleKavriAIModule final : public kit::Module {
 public:
  ArticleKavriAIModule(db::Database& database, std::shared_ptr<logger::Logger> log, const users::ActingUser& acting,
                       PublishArticle publish)
      : repository_(database, resource), log_(std::move(log)), acting_(acting), publish_(std::move(publish)) {}

  void Register(web::App& app, apidoc::Document& docs) override {
    kit::Routes<ArticleKavriAI>(app, docs, repository_, log_)
        .List()
        .Show()
        .Add("POST", "/", web::Access::SignedIn,
             apidoc::WithBody<C>({.summary = "Create ArticleKavriAI",
                                  .data = StoredSchema(),
                                  .message = "ArticleKavriAI successfully created",
                                  .bearer = true}),
             [this](web::Ctx& c) {
               const auto req = kit::Body<C>(c, *log_);
               const auto tenant = kit::TenantOf(c);
               auto row = req.ToEntity();
               // The creator is the acting user, whatever the body names.
               row.creator_id = Acting(c).row.id;
               // Without this line a new draft would be stored with a null mark, as the column has
               // no default.
               row.is_active = true;
               // The result replaces the row, so the answer is built from what the store returned,
               // not from what was sent in.
               row = repository_.Create(tenant, std::move(row));
               auto out = db::article_kavri_ais_table.ToJson(row);
               // stable_erase keeps the remaining columns in order; a plain erase would move the
               // last key into the gap. StoredSchema drops the same key, and the two must stay in
               // step.
               out.stable_erase("client_id");
               kit::Reply(c, std::move(out));
             })
        .Add("POST", "/publish", web::Access::SignedIn,
             apidoc::WithBody<C>({.summary = "Publish a draft's content as a new article",
                                  .message = "ArticleKavriAI successfully published",
                                  .bearer = true}),
             [this](web::Ctx& c) {
               // The content comes from the body alone: this handler reads no stored draft and
               // marks none as published.
               const auto req = kit::Body<C>(c, *log_);
               const auto tenant = kit::TenantOf(c);
               const PublishedArticle article{.title = req.title,
                                              .slug = service::MakeSlug(req.title),
                                              .description = req.description,
                                              .html_description = req.html_description,
                                              .tags = req.tags};
               publish_(tenant, article, Acting(c));
               kit::Reply(c);
             })
        .Update<U>()
        .Delete();
  }

 private:
  users::User Acting(const web::Ctx& c) const {
    auto user = acting_.Of(c, *log_);
    // Turns a missing user into an exception, so both handlers can use the result without a test,
    // and neither stores nor publishes anything before the user is known.
    if (!user) throw std::runtime_error("user not found from auth token");
    return std::move(*user);
  }

  // The stored draft as the create answers it: the columns without the tenant.
  static boost::json::value StoredSchema() {
    auto schema = apidoc::TableSchema(db::article_kavri_ais_table);
    if (auto* props = schema.as_object().if_contains("properties")) props->as_object().stable_erase("client_id");
    return schema;
  }

  kit::Store<ArticleKavriAI> repository_;
  std::shared_ptr<logger::Logger> log_;
  const users::ActingUser& acting_;
  PublishArticle publish_;
};

}  // namespace

std::unique_ptr<kit::Module> NewArticleKavriAIModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                     const users::ActingUser& acting, PublishArticle publish) {
  return std::make_unique<ArticleKavriAIModule>(database, std::move(log), acting, std::move(publish));
}

}  // namespace article_kavri_ai
