/*
 * Carries article categories between request records, database rows and JSON answers. A write
 * turns its request into a row through ToEntity, the service adds the tenant and the creator, and
 * the repository stores it. A read passes each row through one mapper, and
 * ArticleCategoriesResponse then puts in the thumbnail address. Updates name the columns they
 * write, so a new field has to be added both to ToEntity and to the column list in Update.
 * Thumbnails are kept in the object store, and the row holds just their key.
 */
#include <boost/json.hpp>

#include "app/module/users/acting_user.hpp"
#include "app/module/article_categories/module.hpp"
#include "app/database/query.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"
#include "clients/object_store.hpp"
#include "web/context.hpp"
#include "utils/response/mapper.hpp"
#include "utils/service/params.hpp"
#include "utils/uploads/uploads.hpp"

namespace article_categories {

using db::ArticleCategories;

namespace {

// Thumbnails of categories keep no year or month in their keys.
const uploads::Kind kThumbnails{.prefix = "articles/category/thumbnail/", .dated = false};

// Splits the stored text at its commas; absent tags give null, not an empty array. Pieces are kept
// as they stand, spaces and empty ones included: "a, b,,c" gives "a", " b", "" and "c".
boost::json::value Tags(const std::optional<std::string>& tags) {
  if (!tags) return nullptr;
  boost::json::array out;
  std::string_view rest = *tags;
  while (true) {
    auto comma = rest.find(',');
    // Without a further comma find returns npos, and substr then takes all the rest, so the last
    // piece is added before the loop ends.
    out.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// Two keys do not come from the row: isEnabled is always null, and thumbnailUrl is an empty text
// that ArticleCategoriesResponse replaces when the row has a thumbnail. The row's client_id is not
// among the keys.
const response::Mapper<ArticleCategories> mapper{
    response::key("id", &ArticleCategories::id),
    response::key("title", &ArticleCategories::title),
    response::key("description", &ArticleCategories::description),
    response::key<ArticleCategories>("thumbnailUrl", [](const ArticleCategories&) { return boost::json::value(""); }),
    response::key("slug", &ArticleCategories::slug),
    response::key<ArticleCategories>("tags", [](const ArticleCategories& c) { return Tags(c.tags); }),
    response::key("thumbnailPath", &ArticleCategories::thumbnail_path),
    response::key("parentId", &ArticleCategories::parent_id),
    response::key("oldCategoryId", &ArticleCategories::old_category_id),
    response::key("createdById", &ArticleCategories::created_by_id),
    response::key("statusId", &ArticleCategories::status_id),
    response::key("isPublish", &ArticleCategories::is_publish),
    response::key("publishedAt", &ArticleCategories::published_at),
    response::key<ArticleCategories>("isEnabled", [](const ArticleCategories&) { return boost::json::value(nullptr); }),
    response::key("isActive", &ArticleCategories::is_active),
    response::key("createdAt", &ArticleCategories::created_at),
    response::key("updatedAt", &ArticleCategories::updated_at)};

std::string Timestamp() { return db::FormatTime(db::Now()); }

}  // namespace

boost::json::value ArticleCategoriesResponseSchema() { return mapper.Schema(); }

// The address is built from the category's id, not from the object key, so a browser comes back
// through Viewer, which looks the key up. Without a thumbnail_path the mapper's empty thumbnailUrl
// stays.
boost::json::object ArticleCategoriesResponse(const ArticleCategories& row, const std::string& domain) {
  auto out = mapper.ToJson(row);
  if (row.thumbnail_path)
    out["thumbnailUrl"] = uploads::ViewerUrl(domain, "/article-categories/thumbnail/viewer/", std::to_string(row.id));
  return out;
}

// Leaves client_id and created_by_id unset; Save fills both before the row is stored.
ArticleCategories ArticleCategoriesCreateRequest::ToEntity() const {
  ArticleCategories e;
  e.title = title;
  e.description = description;
  e.tags = tags;
  e.parent_id = parent_id;
  e.slug = slug;
  // Cast only when given, so that an absent old id stays absent instead of becoming 0.
  if (old_category_id) e.old_category_id = static_cast<int32_t>(*old_category_id);
  e.status_id = status_id;
  return e;
}

ArticleCategories ArticleCategoriesUpdateRequest::ToEntity() const {
  ArticleCategories e;
  e.id = static_cast<int32_t>(id);
  e.title = title;
  e.description = description;
  e.parent_id = parent_id;
  e.slug = slug;
  e.tags = tags;
  e.status_id = status_id;
  e.is_publish = is_publish;
  if (published_at) e.published_at = db::ParseTime(*published_at);
  e.updated_at = db::Now();
  return e;
}

// Leaves user_level_id unset, whatever the query says; All sets it from the signed-in user.
ArticleCategoriesQueryRequest ArticleCategoriesQueryRequest::FromQuery(const web::Ctx& ctx) {
  ArticleCategoriesQueryRequest q;
  q.title = service::QueryText(ctx, "title");
  q.description = service::QueryText(ctx, "description");
  q.parent_id = service::QueryInt(ctx, "parentId");
  q.status_id = service::QueryInt(ctx, "statusId");
  q.is_publish = service::QueryBool(ctx, "isPublish");
  q.pagination = paginator::Paginate(ctx);
  return q;
}

// The level filter is written into the caller's req, and this has to happen before GetAll reads
// it. When no acting user is found, no level filter is set.
boost::json::value ArticleCategoriesService::All(const Tenant& tenant, ArticleCategoriesQueryRequest& req,
                                                 const std::string& authorization) {
  // A caller below the top level sees the categories made at their level or the one below.
  if (auto user = acting_.GetUserInfo(*log_, authorization, tenant)) {
    // A user without a level gets NotFound; the check also has to come before the next line, which
    // reads through level.
    if (!user->level) throw db::NotFound();
    // Level number 1 is left unfiltered; from 2 upwards the list is narrowed by the user's own
    // user_level_id, which is the level's id and not its number.
    if (user->level->level_number > 1) req.user_level_id = user->row.user_level_id;
  }
  auto rows = repo_.GetAll(tenant, req);
  // A page without rows answers null, not an empty array.
  if (rows.empty()) return nullptr;
  boost::json::array out;
  for (const auto& row : rows) out.emplace_back(ArticleCategoriesResponse(row, cfg_.app.domain));
  return out;
}

boost::json::value ArticleCategoriesService::Show(const Tenant& tenant, int64_t id) {
  return ArticleCategoriesResponse(repo_.FindOne(tenant, id), cfg_.app.domain);
}

boost::json::value ArticleCategoriesService::ShowByOldId(const Tenant& tenant, int64_t old_id) {
  return ArticleCategoriesResponse(repo_.FindOneByOldId(tenant, old_id), cfg_.app.domain);
}

boost::json::value ArticleCategoriesService::ShowBySlug(const Tenant& tenant, const std::string& slug) {
  return ArticleCategoriesResponse(repo_.FindOneBySlug(tenant, slug), cfg_.app.domain);
}

// The creator is the one named in the request or, failing that, the user behind the authorization
// header. The header is not looked at when the request names one.
ArticleCategories ArticleCategoriesService::Save(const Tenant& tenant, const ArticleCategoriesCreateRequest& req,
                                                 const std::string& authorization) {
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  ArticleCategories row = req.ToEntity();
  row.client_id = tenant;
  if (req.created_by_id) {
    row.created_by_id = int32_t(*req.created_by_id);
  } else {
    auto user = acting_.GetUserInfo(*log_, authorization, tenant);
    // Thrown before Create, so no category is stored without a creator.
    if (!user) throw std::runtime_error("user not found from auth token");
    row.created_by_id = user->row.id;
  }
  return repo_.Create(row);
}

// The row to change is picked by the id argument. The request never fills thumbnail_path,
// old_category_id or is_active, and the column list leaves them out, so that an edit does not
// touch them.
void ArticleCategoriesService::Update(const Tenant& tenant, int64_t id, const ArticleCategoriesUpdateRequest& req) {
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  ArticleCategories row = req.ToEntity();
  // ToEntity does not copy the creator, so it is set here when the request names one.
  if (req.created_by_id) row.created_by_id = int32_t(*req.created_by_id);
  repo_.Update(tenant, id, row,
               db::cols(&ArticleCategories::title, &ArticleCategories::description, &ArticleCategories::status_id,
                        &ArticleCategories::tags, &ArticleCategories::slug, &ArticleCategories::parent_id,
                        &ArticleCategories::created_by_id, &ArticleCategories::is_publish,
                        &ArticleCategories::published_at));
}

// The row is kept and only marked inactive. Naming the single column keeps the other values just
// read from being written back.
void ArticleCategoriesService::Delete(const Tenant& tenant, int64_t id) {
  auto row = repo_.FindOne(tenant, id);
  row.is_active = false;
  repo_.Update(tenant, id, row, db::cols(&ArticleCategories::is_active));
}

void ArticleCategoriesService::SaveThumbnail(const Tenant& tenant, int64_t id,
                                             const std::vector<const web::UploadedFile*>& files) {
  // Every name is checked before anything is written, the store reached once, the category
  // found in the tenant; then each object is stored before the row names it.
  auto prepared = uploads::Prepare(files, kThumbnails);
  auto client = storage_.ConnectMinio();
  // Without files nothing is changed, and the category is not looked up.
  if (prepared.empty()) return;
  auto row = repo_.FindOne(tenant, id);
  // All files share one row, so with two files it names the first key and then the second, which
  // is the one that stays.
  uploads::PutEach(client, *log_, prepared, [&](const uploads::PreparedFile& p) {
    row.thumbnail_path = p.key;
    repo_.Update(tenant, id, row, db::cols(&ArticleCategories::thumbnail_path));
  });
}

void ArticleCategoriesService::Viewer(web::Ctx& ctx, int64_t id) {
  // The lookup is handed over as a function, under a key that holds the id, such as
  // "article-categories/7", so that categories do not share an entry.
  const auto found =
      uploads::Remembered(storage_, db::article_categories_table.name(), "article-categories/" + std::to_string(id), [&] {
        return uploads::Found{repo_.FindOne(std::nullopt, id).thumbnail_path};  // public, whichever the tenant
      });
  // A category without a thumbnail answers 200 with no content, before the object store is
  // contacted.
  if (!found.object) {
    ctx.Status(200);
    return;
  }
  log_->Info().Str("timestamp", Timestamp()).Str("Service:Resource", "Article:Uploads").Str("data", *found.object).Msg();
  auto client = storage_.ConnectMinio();
  uploads::ServeObject(ctx, client, *found.object);
}

}  // namespace article_categories
