#include "app/module/article_category_details/module.hpp"

#include "app/database/database.hpp"
#include "app/database/entity/article_category_details.hpp"
#include "app/database/public_articles.hpp"
#include "app/database/query.hpp"
#include "app/database/relations.hpp"
#include "app/module/kit/kit.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const Table<ArticleCategoryDetails> article_category_details_table{
    "article_category_details",
    col(&ArticleCategoryDetails::id, "id", "serial", primary_key),
    col(&ArticleCategoryDetails::article_id, "article_id", "int4", nullable, index,
        fk(articles_table, &Articles::id, cascade)),
    col(&ArticleCategoryDetails::category_id, "category_id", "int4", nullable, index,
        fk(article_categories_table, &ArticleCategories::id)),
    col(&ArticleCategoryDetails::client_id, "client_id", "uuid", index),
    col(&ArticleCategoryDetails::is_active, "is_active", "bool", nullable),
    col(&ArticleCategoryDetails::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&ArticleCategoryDetails::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace article_category_details {

using db::ArticleCategoryDetails;

namespace {

const auto& table = db::article_category_details_table;

// A link is always created active: the rules refuse is_active false.
struct ArticleCategoryDetailsCreateRequest {
  uint32_t article_id{};
  int32_t category_id{};
  bool is_active{};
  static const validator::Record<ArticleCategoryDetailsCreateRequest> fields;

  ArticleCategoryDetails ToEntity() const {
    return {.article_id = int32_t(article_id), .category_id = category_id, .is_active = is_active};
  }
};
using C = ArticleCategoryDetailsCreateRequest;
const validator::Record<C> C::fields =
    validator::record<C>("ArticleCategoryDetailsCreateRequest",
                         validator::field(&C::article_id, "article_id", "required").Refers("articles"),
                         validator::field(&C::category_id, "category_id", "required").Refers("article_categories"),
                         validator::field(&C::is_active, "is_active", "required"));

// The body's id must be given and is never written; updated_at is the time of the update
// whatever the body says (RFC 3339 texts that do not read throw std::invalid_argument).
struct ArticleCategoryDetailsUpdateRequest : ArticleCategoryDetailsCreateRequest {
  uint32_t id{};
  std::optional<std::string> created_at, updated_at;
  static const validator::Record<ArticleCategoryDetailsUpdateRequest> fields;

  ArticleCategoryDetails ToEntity() const {
    auto e = C::ToEntity();
    e.created_at = TimeOf(created_at);
    TimeOf(updated_at);  // read, so that a text that is no time is refused, but never written
    return e;
  }
  static std::optional<db::Time> TimeOf(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return db::ParseTime(*text);
  }
};
using U = ArticleCategoryDetailsUpdateRequest;
const validator::Record<U> U::fields = validator::record<U>(
    "ArticleCategoryDetailsUpdateRequest", validator::field<U>(&U::id, "id", "required"), validator::Extends<C>(),
    validator::field<U>(&U::created_at, "created_at"), validator::field<U>(&U::updated_at, "updated_at"));

const response::Mapper<ArticleCategoryDetails> answer{
    response::key("id", &ArticleCategoryDetails::id),
    response::key("article_id", &ArticleCategoryDetails::article_id),
    response::key("category_id", &ArticleCategoryDetails::category_id),
    response::key("is_active", &ArticleCategoryDetails::is_active),
    response::key("created_at", &ArticleCategoryDetails::created_at),
    response::key("updated_at", &ArticleCategoryDetails::updated_at)};

const kit::Resource<ArticleCategoryDetails> resource{
    .name = "ArticleCategoryDetails",
    .group = "/article-category-details",
    .table = table,
    .tenancy = kit::Tenancy::PerTenant,  // the article's tenant (the routine below keeps them equal)
    .order = kit::Order::None,
    .answer = answer,
    .create_answer = kit::CreateAnswer::None,
    .update = kit::skip_zero<ArticleCategoryDetails>().WritingCreatedAt().RefusingZeroId(),
    .update_missing = kit::Missing::Success,
    .remove = kit::hard_delete_if_present,
    .access = kit::public_content,
    .listed = kit::Listed::Every,
    // The public reads the links of published articles only.
    .public_reads =
        [](db::Where<ArticleCategoryDetails>& where) {
          db::OfPublicArticle(where, table, &ArticleCategoryDetails::article_id);
        },
};

class Module final : public ArticleCategoryDetailsModule {
 public:
  Module(db::Database& database, std::shared_ptr<logger::Logger> log, const users::ActingUser& acting)
      : links_(database), store_(database, resource), log_(std::move(log)), acting_(acting) {}
  ArticleCategoryDetailsRepository& repository() override { return links_; }
  void Register(web::App& app, apidoc::Document& docs) override {
    const kit::Words public_reads{.description = "Without a signed-in user, only the links of published articles.",
                                  .bearer = true};
    kit::Routes<ArticleCategoryDetails>(app, docs, store_, log_, &acting_)
        .List(public_reads)
        .Show("/:id", public_reads)
        .Create<C>()
        .Update<U>()
        .Delete();
  }

 private:
  ArticleCategoryDetailsRepository links_;
  kit::Store<ArticleCategoryDetails> store_;
  std::shared_ptr<logger::Logger> log_;
  const users::ActingUser& acting_;
};

}  // namespace

void ArticleCategoryDetailsRepository::CreateMany(std::vector<ArticleCategoryDetails> rows) {
  db::InsertMany(ex_, table, rows);
}

}  // namespace article_category_details

namespace db {

// A link's tenant is its article's. The trigger sets it on every insert and on every update that
// names article_id or client_id, so no writer (the kit's routes, the articles service) can give
// a link another tenant's; the last statement gives the links stored before it theirs.
const Routine& ArticleCategoryDetailsTenant() {
  static const Routine routine{
      "article_category_details_tenant",
      {&article_category_details_table, &articles_table},
      {"CREATE FUNCTION article_category_details_tenant() RETURNS trigger LANGUAGE plpgsql AS $f$\n"
       "BEGIN\n"
       "  NEW.client_id := (SELECT a.client_id FROM articles a WHERE a.id = NEW.article_id);\n"
       "  RETURN NEW;\n"
       "END $f$",
       "CREATE TRIGGER article_category_details_tenant BEFORE INSERT OR UPDATE OF article_id, client_id "
       "ON article_category_details FOR EACH ROW EXECUTE FUNCTION article_category_details_tenant()",
       "UPDATE article_category_details d SET client_id = a.client_id FROM articles a "
       "WHERE a.id = d.article_id AND d.client_id IS DISTINCT FROM a.client_id"}};
  return routine;
}

}  // namespace db

namespace article_category_details {

std::unique_ptr<ArticleCategoryDetailsModule> NewArticleCategoryDetailsModule(db::Database& database,
                                                                              std::shared_ptr<logger::Logger> log,
                                                                              const users::ActingUser& acting) {
  return std::make_unique<Module>(database, std::move(log), acting);
}

}  // namespace article_category_details
