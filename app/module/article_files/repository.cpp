/*
 * Reads and writes article file rows by building a Where condition per call, with the caller's
 * tenant in it, and handing it to the db query helpers. Lookups of one row turn an empty result
 * into NotFound, while edits first check that the row is the tenant's and raise AccessDenied if
 * not. The upload in the service and the edit here both rely on ArticleExists before they tie a
 * file to an article.
 */
#include <stdexcept>

#include "app/database/database.hpp"
#include "app/database/query.hpp"
#include "app/module/article_files/module.hpp"
#include "config/logger.hpp"

namespace article_files {

using db::ArticleFiles;
namespace {
const auto& table = db::article_files_table;

using Where = db::Where<ArticleFiles>;

// The row named by an edit or a delete must belong to the tenant.
void RequireOwned(db::Database& database, const Tenant& tenant, int64_t id) {
  // Without a tenant the check is skipped, so an unknown id passes here and is left to the caller
  // or the write to notice.
  if (tenant && db::Count(database, table, Where{}.Id(id).Tenant(tenant)) == 0)
    throw db::AccessDenied();
}
}  // namespace

std::vector<ArticleFiles> ArticleFilesRepository::GetAll(const Tenant& tenant, ArticleFilesQueryRequest& req) {
  Where where;
  where.Active().Tenant(tenant);
  // The tests ask whether a filter was given, not what it holds: isPublish=false still narrows the
  // list to unpublished files.
  if (req.article_id) where.Eq(&ArticleFiles::article_id, *req.article_id);
  if (req.file_name) where.Like(&ArticleFiles::file_name, *req.file_name);
  if (req.is_publish) where.Eq(&ArticleFiles::is_publish, *req.is_publish);
  if (req.status_id) where.Eq(&ArticleFiles::status_id, *req.status_id);
  return db::List(db_, table, where, req.pagination);
}

ArticleFiles ArticleFilesRepository::FindOne(const Tenant& tenant, int64_t id) {
  auto row = db::FindOne(db_, table, Where{}.Id(id).Tenant(tenant));
  if (!row) throw db::NotFound();
  return *row;
}

std::vector<ArticleFiles> ArticleFilesRepository::FindByArticle(const Tenant& tenant, int64_t article_id) {
  return db::FindAll(db_, table, Where{}.Eq(&ArticleFiles::article_id, article_id).Tenant(tenant),
                     {db::Asc(&ArticleFiles::id)});
}

std::vector<ArticleFiles> ArticleFilesRepository::FindByArticles(const Tenant& tenant,
                                                                 const std::vector<int64_t>& article_ids) {
  if (article_ids.empty()) return {};
  // The ids travel as one array parameter, so the condition's text is the same for two ids or two
  // hundred.
  auto where = Where{}.Raw(db::Quote(table.name_of(&ArticleFiles::article_id)) + " = ANY($1)",
                           {db::IdArray(article_ids)});
  where.Tenant(tenant);
  // Files of one article come out side by side: rows (article 7, id 2), (3, 9), (3, 4) are
  // returned as (3, 4), (3, 9), (7, 2).
  return db::FindAll(db_, table, where, {db::Asc(&ArticleFiles::article_id), db::Asc(&ArticleFiles::id)});
}

ArticleFiles ArticleFilesRepository::FindByFilename(const Tenant& tenant, const std::string& name) {
  // If several rows share a name, the one with the lowest id wins.
  auto row = db::FindOne(db_, table, Where{}.Eq(&ArticleFiles::file_name, name).Tenant(tenant),
                         {db::Asc(&ArticleFiles::id)});
  if (!row) throw db::NotFound();
  return *row;
}

void ArticleFilesRepository::Create(const Tenant& tenant, ArticleFiles& row) {
  if (tenant) row.client_id = tenant;
  db::Insert(db_, table, row);
}

void ArticleFilesRepository::Update(const Tenant& tenant, int64_t id, ArticleFiles row) {
  RequireOwned(db_, tenant, id);
  // The article a file moves to is one of the tenant's.
  if (!ArticleExists(tenant, row.article_id)) throw db::NotFound();
  auto matched = db::UpdateWhole(
      db_, table, row,
      db::cols(&ArticleFiles::article_id, &ArticleFiles::status_id, &ArticleFiles::file_url,
               &ArticleFiles::file_thumbnail, &ArticleFiles::file_alt, &ArticleFiles::width_pixel,
               &ArticleFiles::height_pixel, &ArticleFiles::size, &ArticleFiles::is_publish,
               &ArticleFiles::published_at),
      Where{}.Id(id).Tenant(tenant));
  // With no tenant, RequireOwned lets an unknown id through; zero matched rows catches it here.
  if (matched == 0) throw db::AccessDenied();
}

void ArticleFilesRepository::UpdateSkipNull(const Tenant& tenant, int64_t id, ArticleFiles row) {
  RequireOwned(db_, tenant, id);
  // updated_at becomes now with the write.
  log_->Info().Any("updateData : ", table.ToJson(row)).Msg();
  // Members left unset keep their columns, which Delete relies on to change the mark alone.
  db::UpdateNonZero(db_, table, row, Where{}.Id(id).Tenant(tenant));
}

bool ArticleFilesRepository::ArticleExists(const Tenant& tenant, int64_t article_id) {
  return db::Exists(db_, db::articles_table, db::Where<db::Articles>{}.Id(article_id).Tenant(tenant));
}

}  // namespace article_files
