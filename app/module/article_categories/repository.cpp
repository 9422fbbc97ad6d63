/*
 * Reads and writes the categories table on behalf of the service. The queries are built as Where
 * conditions that carry the tenant, and the single lookups share First, which turns an empty
 * result into db::NotFound. Only the list leaves out deleted rows.
 */
#include "app/database/database.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "app/database/query.hpp"
#include "app/module/article_categories/module.hpp"

namespace article_categories {

using db::ArticleCategories;
namespace {
const auto& table = db::article_categories_table;

ArticleCategories First(db::Database& database, const db::Where<ArticleCategories>& where) {
  // Sorting by id makes the result repeatable when several rows share a slug or an earlier id.
  auto row = db::FindOne(database, table, where, {db::Asc(&ArticleCategories::id)});
  if (!row) throw db::NotFound();
  return *row;
}

// created_by_id names a user whose level is `level` or a direct child of it.
db::Where<ArticleCategories> CreatedAtLevel(int64_t level) {
  using db::UserLevels;
  using db::Users;
  const auto& users = db::users_table;
  const auto& levels = db::user_levels_table;
  auto q = [](std::string_view name) { return db::Quote(name); };
  // The names come from the table definitions, so a renamed column needs no change here. For level
  // 3 the subquery selects the users at level 3 and at levels whose parent is 3.
  std::string sql = q(table.name_of(&ArticleCategories::created_by_id)) + " IN (SELECT u." +
                    q(users.name_of(&Users::id)) + " FROM " + q(users.name()) + " u JOIN " + q(levels.name()) +
                    " l ON u." + q(users.name_of(&Users::user_level_id)) + " = l." + q(levels.name_of(&UserLevels::id)) +
                    " WHERE l." + q(levels.name_of(&UserLevels::id)) + " = $1 OR l." +
                    q(levels.name_of(&UserLevels::parent_level_id)) + " = $1)";
  return std::move(db::Where<ArticleCategories>{}.Raw(std::move(sql), {std::to_string(level)}));
}
}  // namespace

std::vector<ArticleCategories> ArticleCategoriesRepository::GetAll(const Tenant& tenant,
                                                                   ArticleCategoriesQueryRequest& req) {
  db::Where<ArticleCategories> where;
  where.Tenant(tenant).Active();
  // The assignment replaces the condition built above, so the tenant and active tests have to be
  // added again; without them the list would show other tenants' and deleted categories.
  if (req.user_level_id) where = std::move(CreatedAtLevel(*req.user_level_id).Tenant(tenant).Active());
  if (req.title) where.Contains(&ArticleCategories::title, *req.title);
  if (req.description) where.Contains(&ArticleCategories::description, *req.description);
  if (req.parent_id) where.Eq(&ArticleCategories::parent_id, *req.parent_id);
  // Tests whether the filter was given and not its value, so isPublish=false does narrow the list
  // to unpublished rows.
  if (req.is_publish) where.Eq(&ArticleCategories::is_publish, *req.is_publish);
  if (req.status_id) where.Eq(&ArticleCategories::status_id, *req.status_id);
  return db::List(db_, table, where, req.pagination);
}

ArticleCategories ArticleCategoriesRepository::FindOne(const Tenant& tenant, int64_t id) {
  // Has no active test, so a deleted category can still be shown by its id.
  return First(db_, db::Where<ArticleCategories>{}.Id(id).Tenant(tenant));
}

ArticleCategories ArticleCategoriesRepository::FindOneByOldId(const Tenant& tenant, int64_t old_id) {
  return First(db_, db::Where<ArticleCategories>{}.Eq(&ArticleCategories::old_category_id, old_id).Tenant(tenant));
}

ArticleCategories ArticleCategoriesRepository::FindOneBySlug(const Tenant& tenant, const std::string& slug) {
  return First(db_, db::Where<ArticleCategories>{}.Eq(&ArticleCategories::slug, slug).Tenant(tenant));
}

// Works on its own copy: the record handed to Insert is the one returned, and the caller's stays
// as it was.
ArticleCategories ArticleCategoriesRepository::Create(ArticleCategories row) {
  db::Insert(db_, table, row);
  return row;
}

void ArticleCategoriesRepository::Update(const Tenant& tenant, int64_t id, ArticleCategories row,
                                         const db::Columns& columns) {
  // A count of zero means that no row has this id within the tenant, which becomes an error and
  // not a silent success. Columns outside the given list keep their stored values.
  if (db::UpdateWhole(db_, table, row, columns, db::Where<ArticleCategories>{}.Id(id).Tenant(tenant)) == 0)
    throw db::NotFound();
}

void ArticleCategoriesRepository::Delete(const Tenant& tenant, int64_t id) {
  // The tenant is part of the condition, so the id of another tenant's category matches no row.
  db::Delete(db_, table, db::Where<ArticleCategories>{}.Id(id).Tenant(tenant));
}

}  // namespace article_categories
