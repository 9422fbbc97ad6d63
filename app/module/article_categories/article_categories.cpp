/*
 * Serves the article categories from one resource description, which names the table, filters,
 * answer keys, updatable columns and list scope that the generic store and routes work from.
 * Request records turn a body into a table row through ToEntity, and rows leave as JSON through
 * the mapper built by Answer. The lookups by earlier id and slug and the thumbnail viewer all go
 * through First, which settles duplicates by the lowest id. Thumbnail bytes live in the object
 * store while the row keeps only their key, so an upload writes the object first and the row
 * second. The route handlers capture the module itself, which therefore has to outlive the
 * application's routes.
 */
#include "app/module/article_categories/module.hpp"

#include <map>

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/database/database.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "app/module/kit/kit.hpp"
#include "clients/object_store.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"
#include "utils/uploads/uploads.hpp"
#include "utils/validator/time.hpp"
#include "web/status.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// Each entry ties a member to its column name and SQL type, and the queries below take their
// column names from here through name_of. ToEntity sets neither is_active nor the two timestamps;
// their declared defaults are true and now(). A renamed column has to be changed here and in the
// database together.
const Table<ArticleCategories> article_categories_table{
    "article_categories",
    col(&ArticleCategories::id, "id", "serial", primary_key),
    col(&ArticleCategories::title, "title", "varchar", nullable),
    col(&ArticleCategories::description, "description", "varchar", nullable),
    col(&ArticleCategories::thumbnail_path, "thumbnail_path", "varchar"),
    col(&ArticleCategories::slug, "slug", "varchar"),
    col(&ArticleCategories::parent_id, "parent_id", "int4"),
    col(&ArticleCategories::tags, "tags", "varchar"),
    col(&ArticleCategories::position, "position", "int4"),
    col(&ArticleCategories::created_by_id, "created_by_id", "int4"),
    col(&ArticleCategories::old_category_id, "old_category_id", "int4"),
    col(&ArticleCategories::status_id, "status_id", "int4", nullable, default_sql("1")),
    col(&ArticleCategories::is_publish, "is_publish", "boolean", default_sql("false")),
    col(&ArticleCategories::published_at, "published_at", "timestamptz"),
    col(&ArticleCategories::client_id, "client_id", "uuid", index),
    col(&ArticleCategories::is_active, "is_active", "boolean", default_sql("true")),
    col(&ArticleCategories::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&ArticleCategories::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace article_categories {

using db::ArticleCategories;

namespace {

using Tenant = kit::Tenant;
// A reference to the one table object and not a copy, so the store and the lookups in this file
// work on the same definition.
const auto& table = db::article_categories_table;

// Thumbnails of categories keep no year or month in their keys.
const uploads::Kind kThumbnails{.prefix = "articles/category/thumbnail/", .dated = false};
// Has to match the group name plus the viewer route mounted in Register, because Answer builds
// thumbnailUrl from it. If only one of them changes, the addresses in the answers no longer lead
// to the viewer.
constexpr const char* kViewerPath = "/article-categories/thumbnail/viewer/";

// The creator is createdById when given (a user of the tenant), else the acting user.
struct ArticleCategoriesCreateRequest {
  std::string title, description;
  int32_t status_id{};
  // An absent optional stays empty and reaches the entity as null, which keeps "not given" apart
  // from an empty string.
  std::optional<std::string> tags, slug;
  std::optional<uint32_t> created_by_id;
  std::optional<int32_t> parent_id;
  std::optional<uint32_t> old_category_id;
  // Only declared here: the list takes pointers to the members, which need the complete type, so
  // the definition follows the struct.
  static const validator::Record<ArticleCategoriesCreateRequest> fields;

  // Sets just the columns a body can carry. The id, the thumbnail path, the position and the
  // active flag keep the entity's own initial values. With createdById 12 the row gets creator 12;
  // without it the creator stays empty, and the hook given to Create fills it in.
  ArticleCategories ToEntity() const {
    ArticleCategories e{.title = title,
                        .description = description,
                        .slug = slug,
                        .parent_id = parent_id,
                        .tags = tags,
                        .status_id = status_id};
    // The test comes first because reading an empty optional is undefined. The cast moves the
    // unsigned request value to the signed type of the int4 column.
    if (created_by_id) e.created_by_id = int32_t(*created_by_id);
    if (old_category_id) e.old_category_id = int32_t(*old_category_id);
    return e;
  }
};
using C = ArticleCategoriesCreateRequest;
// The strings are the JSON keys a client sends, so renaming a member is free while renaming a key
// changes the API. Title, description and statusId must be present; the other five may be left
// out.
const validator::Record<C> C::fields = validator::record<C>(
    "ArticleCategoriesCreateRequest", validator::field(&C::title, "title", "required"),
    validator::field(&C::description, "description", "required"),
    validator::field(&C::status_id, "statusId", "required"), validator::field(&C::tags, "tags"),
    validator::field(&C::slug, "slug"), validator::field(&C::created_by_id, "createdById").Refers("users"),
    validator::field(&C::parent_id, "parentId").Refers("article_categories"),
    validator::field(&C::old_category_id, "oldCategoryId"));

// The body's id must be given and is never written; the earlier id is not the update's.
struct ArticleCategoriesUpdateRequest : ArticleCategoriesCreateRequest {
  // Required in the body, yet ToEntity does not read it, so the row built from the request carries
  // no id from here.
  uint32_t id{};
  // Three states: true, false and not given. The last one becomes null in the row and is not the
  // same as false.
  std::optional<bool> is_publish;
  std::optional<db::Time> published_at;
  static const validator::Record<ArticleCategoriesUpdateRequest> fields;

  // Hides the base method and does not override it, as neither is virtual: a call through a
  // reference to the base type would lose the publication fields. A body with only id, title,
  // description and statusId yields a row whose tags, slug, parent, creator and publication are
  // all empty, and the update then clears those columns.
  ArticleCategories ToEntity() const {
    auto e = C::ToEntity();
    e.is_publish = is_publish;
    if (published_at) e.published_at = published_at;
    return e;
  }
};
using U = ArticleCategoriesUpdateRequest;
// Takes over seven of the create record's keys by name. The one left out is oldCategoryId, so the
// inherited member stays empty and an update cannot carry an earlier id. A key added to the create
// record reaches updates only when it is named here too.
const validator::Record<U> U::fields = validator::record<U>(
    "ArticleCategoriesUpdateRequest", validator::field<U>(&U::id, "id", "required"),
    validator::Extends<C>({"title", "description", "statusId", "tags", "slug", "parentId", "createdById"}),
    validator::field<U>(&U::is_publish, "isPublish"), validator::field<U>(&U::published_at, "publishedAt"));

// Stored tags split at each comma as stored (nothing trimmed); no tags: null.
boost::json::value Tags(const std::optional<std::string>& tags) {
  // Becomes JSON null, which the x-nullable mark in the answer's schema announces. An empty string
  // is not this case: it gives an array holding one empty string.
  if (!tags) return nullptr;
  boost::json::array out;
  std::string_view rest = *tags;
  // Adds a piece before testing for the end, so the text after the last comma is kept. "news,
  // sport" gives "news" and " sport" with its space, and "a," gives "a" and an empty string.
  while (true) {
    auto comma = rest.find(',');
    // When no comma is left, find returns npos and substr(0, npos) takes all the remaining text.
    out.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    // A comma in last place leaves an empty rest here, since comma + 1 then equals the length; the
    // next round adds the empty piece and stops.
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// `ArticleCategoriesResponse`.
response::Mapper<ArticleCategories> Answer(const std::string& domain) {
  using response::key;
  // Keys bound to a member are read straight from the row, while thumbnailUrl and tags are
  // computed and bring their own schema. The lambda captures the domain by value because the
  // mapper outlives this call. The key isEnabled is null for every row.
  return response::Mapper<ArticleCategories>{
      key("id", &ArticleCategories::id),
      key("title", &ArticleCategories::title),
      key("description", &ArticleCategories::description),
      key<ArticleCategories>(
          "thumbnailUrl",
          [domain](const ArticleCategories& c) {
            // The link names the category's id and not the object's key, so it stays the same when
            // a new thumbnail replaces the old one. A category 42 without a thumbnail gets an
            // empty string and not null, which keeps to the schema's type string.
            return boost::json::value(c.thumbnail_path ? uploads::ViewerUrl(domain, kViewerPath, std::to_string(c.id))
                                                       : "");
          },
          boost::json::object{{"type", "string"}}),
      key("slug", &ArticleCategories::slug),
      key<ArticleCategories>(
          "tags", [](const ArticleCategories& c) { return Tags(c.tags); },
          boost::json::object{{"type", "array"}, {"items", {{"type", "string"}}}, {"x-nullable", true}}),
      key("thumbnailPath", &ArticleCategories::thumbnail_path),
      key("parentId", &ArticleCategories::parent_id),
      key("oldCategoryId", &ArticleCategories::old_category_id),
      key("createdById", &ArticleCategories::created_by_id),
      key("statusId", &ArticleCategories::status_id),
      key("isPublish", &ArticleCategories::is_publish),
      key("publishedAt", &ArticleCategories::published_at),
      key<ArticleCategories>("isEnabled", [](const ArticleCategories&) { return boost::json::value(nullptr); }),
      key("isActive", &ArticleCategories::is_active),
      key("createdAt", &ArticleCategories::created_at),
      key("updatedAt", &ArticleCategories::updated_at)};
}

// The first category of `where` by id; none throws db::NotFound.
ArticleCategories First(db::Executor& ex, const db::Where<ArticleCategories>& where) {
  // The order matters when several rows match: if ids 4 and 9 share a slug, 4 is answered each
  // time. Without it the database could return either.
  return db::Get(ex, table, where, {db::Asc(&ArticleCategories::id)});
}

// created_by_id names a user whose level is `level` or a direct child of it.
db::Where<ArticleCategories> CreatedAtLevel(int64_t level) {
  using db::UserLevels;
  using db::Users;
  const auto& users = db::users_table;
  const auto& levels = db::user_levels_table;
  auto q = [](std::string_view name) { return db::Quote(name); };
  // Builds a condition of the form: creator IN (select the users joined to their level, where the
  // level's id or its parent's id is $1). For level 7 it matches creators at level 7 and at levels
  // whose parent is 7, but not those two steps down. The inner join drops users without a level,
  // and a category without a creator does not match either.
  std::string sql = q(table.name_of(&ArticleCategories::created_by_id)) + " IN (SELECT u." +
                    q(users.name_of(&Users::id)) + " FROM " + q(users.name()) + " u JOIN " + q(levels.name()) +
                    " l ON u." + q(users.name_of(&Users::user_level_id)) + " = l." +
                    q(levels.name_of(&UserLevels::id)) + " WHERE l." + q(levels.name_of(&UserLevels::id)) +
                    " = $1 OR l." + q(levels.name_of(&UserLevels::parent_level_id)) + " = $1)";
  // One value serves both uses of $1 and is bound as text. The move takes the condition out of the
  // temporary before that is destroyed, and the return by value leaves no reference to it.
  return std::move(db::Where<ArticleCategories>{}.Raw(std::move(sql), {std::to_string(level)}));
}

// The list scope and the route handlers hold a pointer to this object, so it must stay at one
// address for as long as they may run. It keeps the acting-user lookup and the storage by
// reference, and their owner must keep them alive longer.
class Module final : public ArticleCategoriesModule {
 public:
  // Members are initialised in the order they are declared below, whatever the order written here.
  // The resource takes the finished answer mapper, and the store takes the finished resource.
  Module(db::Database& database, const users::ActingUser& acting, const clients::MinioStorage& storage,
         std::shared_ptr<logger::Logger> log, const config::Config& cfg)
      : categories_(database),
        acting_(acting),
        storage_(storage),
        log_(std::move(log)),
        answer_(Answer(cfg.app.domain)),
        resource_{
            .name = "ArticleCategories",
            .group = "/article-categories",
            .table = table,
            .tenancy = kit::Tenancy::PerTenant,
            .filters = {kit::contains("title", &ArticleCategories::title),
                        kit::contains("description", &ArticleCategories::description),
                        kit::number("parentId", &ArticleCategories::parent_id),
                        kit::flag("isPublish", &ArticleCategories::is_publish),
                        kit::number("statusId", &ArticleCategories::status_id)},
            .order = kit::Order::Requested,
            .answer = answer_,
            .create_answer = kit::CreateAnswer::StoredRecord,
            // Absent optional values are written as null; the thumbnail, the earlier id and the
            // active flag are never written here.
            .update = kit::whole(&ArticleCategories::title, &ArticleCategories::description,
                                 &ArticleCategories::status_id, &ArticleCategories::tags, &ArticleCategories::slug,
                                 &ArticleCategories::parent_id, &ArticleCategories::created_by_id,
                                 &ArticleCategories::is_publish, &ArticleCategories::published_at),
            .update_missing = kit::Missing::NotFound,
            .remove = kit::soft_delete,
            // A caller below the top level sees the categories made at their level or the one below.
            .access = kit::public_content,
            .list_scope =
                [this](web::Ctx& c, const Tenant& tenant, db::Where<ArticleCategories>& where) {
                  // A request for which no acting user is found is not narrowed by level at all.
                  if (auto user = acting_.Of(c, *log_)) {
                    // Must come before the next line, which reads through the level. A user
                    // without one gets the not-found error and no list.
                    if (!user->level) throw db::NotFound();
                    // Level number 1 is the top and keeps the whole list. A caller with level
                    // number 2 whose level has id 7 sees only what CreatedAtLevel(7) matches; the
                    // number decides whether to narrow, the id decides to what.
                    if (user->level->level_number > 1) where = CreatedAtLevel(user->row.user_level_id);
                  }
                },
        },
        store_(database, resource_) {}

  // Hands out the module's own repository by reference, valid only as long as the module lives.
  ArticleCategoriesRepository& repository() override { return categories_; }

  void Register(web::App& app, apidoc::Document& docs) override {
    const std::string found = "ArticleCategories successfully retrieved";
    kit::Routes<ArticleCategories>(app, docs, store_, log_)
        .List({.description = "Lists the tenant's active categories; a caller below the top level sees only those "
                              "created at their level or the level directly below.",
               .bearer = true})
        .Show()
        .Add("GET", "/old/:id", web::Access::Public,
             {.summary = "Show an article category by its earlier id",
              .description = "The category whose old_category_id is that id.",
              .data = answer_.Schema(),
              .message = found},
             [this](web::Ctx& c) {
               // The active flag is not part of the condition, so a deleted category is still
               // found by its earlier id. The tenant is, so another tenant's earlier id does not
               // match.
               const auto where = db::Where<ArticleCategories>{}
                                      .Eq(&ArticleCategories::old_category_id, int64_t(service::PathId(c)))
                                      .Tenant(kit::TenantOf(c));
               kit::Reply(c, answer_.ToJson(First(store_.database(), where)));
             })
        .Add("GET", "/slug/:slug", web::Access::Public,
             {.summary = "Show an article category by slug",
              .description = "The first category with exactly that slug.",
              .data = answer_.Schema(),
              .message = found},
             [this](web::Ctx& c) {
               // Goes through the repository, so this route and other users of FindOneBySlug share
               // one lookup rule.
               kit::Reply(c, answer_.ToJson(categories_.FindOneBySlug(kit::TenantOf(c), c.Params("slug"))));
             })
        .Create<C>(
            [this](web::Ctx& c, ArticleCategories& row) {
              // A creator named in the body wins, and the acting user is then not looked up at
              // all.
              if (row.created_by_id) return;
              auto user = acting_.Of(c, *log_);
              // With neither a createdById nor an acting user there is nobody to record, so the
              // hook throws and leaves the creator unset.
              if (!user) throw std::runtime_error("user not found from auth token");
              row.created_by_id = user->row.id;
            },
            {.description = "Creates a category; its creator is createdById or the acting user.", .bearer = true})
        .Update<U>({.description = "Writes title, description, status, tags, slug, parent, creator and publication."})
        .Upload("/thumbnail/:id", web::Access::SignedIn, uploads::FormField{},
                {.summary = "Upload a category thumbnail",
                 .description = "Stores every file of the form field files (each name needs an extension) and names "
                                "the last one on the category. When the object store cannot be reached: 503 \"The "
                                "object store is unavailable, try again later\".",
                 .message = "Thumbnail of ArticleCategories successfully created"},
                [this](web::Ctx& c, const kit::Files& files) {
                  // An id that does not parse throws std::invalid_argument, which is not caught
                  // here, so the upload ends before any file is looked at. The viewer below treats
                  // such an id differently.
                  const auto id = service::PathId(c);
                  SaveThumbnail(kit::TenantOf(c), id, files);
                  kit::Reply(c);
                })
        .Viewer("/thumbnail/viewer/:id",
                {.summary = "View a category thumbnail",
                 .description = "The thumbnail's bytes with their media type; no tenant key needed. Images are "
                                "served inline, active content (HTML, SVG, XML, scripts) as a sandboxed attachment. A "
                                "deleted category answers as a missing one."},
                [this](web::Ctx& c) {
                  // An id that does not parse is 0, which no category has.
                  int64_t id = 0;
                  try {
                    // The catch leaves id at 0, so a malformed id takes the same path as an
                    // unknown one and gets no error of its own.
                    id = service::PathId(c);
                  } catch (const std::invalid_argument&) {
                  }
                  Viewer(c, id);
                })
        .Delete();
  }

 private:
  // Every name is checked before anything is written, the store reached once, the category
  // found in the tenant; then each object is stored before the row names it, the last one kept.
  void SaveThumbnail(const Tenant& tenant, int64_t id, const std::vector<const web::UploadedFile*>& files) {
    // Throws for an unusable name while nothing has been stored yet, so one bad file among several
    // leaves both the object store and the row as they were.
    auto prepared = uploads::Prepare(files, kThumbnails);
    auto client = storage_.ConnectMinio();
    // Comes after the connection, so an unreachable store is reported even for an upload without
    // files. With no files the category is not looked up and the row stays untouched.
    if (prepared.empty()) return;
    auto row = store_.FindOne(tenant, id);
    // The callback runs for one stored file at a time. With files a, b and c the row is written
    // three times and ends on c; if storing c fails, the row still names b, whose object exists.
    uploads::PutEach(client, *log_, prepared, [&](const uploads::PreparedFile& p) {
      row.thumbnail_path = p.key;
      // Limits the write to the one column. The row was read before the uploads, and writing it
      // back whole would undo a title changed in the meantime.
      store_.Update(tenant, id, row, kit::whole(&ArticleCategories::thumbnail_path));
    });
  }

  // Thumbnails are public, whichever the tenant; a category without one answers an empty 200, a
  // deleted one as a missing one.
  void Viewer(web::Ctx& ctx, int64_t id) {
    // The lambda captures this method's id by reference, so it may run only while this call lasts.
    uploads::ServeViewer(
        ctx, storage_, std::to_string(id),
        {.table = db::article_categories_table.name(),
         .remembered_as = "article-categories/" + std::to_string(id),
         .look =
             [&] {
               // The empty tenant is deliberate: the route needs no tenant key, so the id alone
               // selects the category. Active() is what makes a deleted category raise the
               // not-found error, unlike the lookups by earlier id and slug.
               return uploads::Found{
                   First(store_.database(), db::Where<ArticleCategories>{}.Id(id).Active().Tenant(std::nullopt))
                       .thumbnail_path};
             },
         .empty_without_object = true,
         .log = uploads::KeyLog(*log_)});
  }

  ArticleCategoriesRepository categories_;
  // Not owned, like the storage below it; both must outlive the module.
  const users::ActingUser& acting_;
  const clients::MinioStorage& storage_;
  std::shared_ptr<logger::Logger> log_;
  // Keep this member before the resource and the resource before the store. Declared the other way
  // round, one would be built from another that does not exist yet.
  const response::Mapper<ArticleCategories> answer_;
  const kit::Resource<ArticleCategories> resource_;
  kit::Store<ArticleCategories> store_;
};

}  // namespace

// Compares the slug exactly, within the tenant, and finds deleted categories too.
ArticleCategories ArticleCategoriesRepository::FindOneBySlug(const Tenant& tenant, const std::string& slug) {
  return First(ex_, db::Where<ArticleCategories>{}.Eq(&ArticleCategories::slug, slug).Tenant(tenant));
}

boost::json::object ArticleCategoriesResponse(const ArticleCategories& row, const std::string& domain) {
  // One answer record per domain and thread, built once (a process has one domain).
  thread_local std::map<std::string, response::Mapper<ArticleCategories>> by_domain;
  auto it = by_domain.find(domain);
  // Builds the mapper only on the first use of a domain; later calls on the same thread find it.
  // The iterator returned by emplace points at the new entry, so both cases end in the same
  // return.
  if (it == by_domain.end()) it = by_domain.emplace(domain, Answer(domain)).first;
  return it->second.ToJson(row);
}

std::unique_ptr<ArticleCategoriesModule> NewArticleCategoriesModule(db::Database& database,
                                                                    const users::ActingUser& acting,
                                                                    const clients::MinioStorage& storage,
                                                                    std::shared_ptr<logger::Logger> log,
                                                                    const config::Config& cfg) {
  // The caller owns the module. The configuration is needed only during this call, as the domain
  // is copied into the answer mapper, whereas the acting user and the storage are kept by
  // reference.
  return std::make_unique<Module>(database, acting, storage, std::move(log), cfg);
}

}  // namespace article_categories
