/*
 * Reads and writes links through the executor the repository was built with, which In can swap for
 * a transaction. Single rows and pages go through the general db helpers, while links with their
 * categories come from one joined statement, whose column order the decoding in FindByArticleIds
 * relies on.
 */
#include <stdexcept>

#include "app/database/query.hpp"
#include "app/database/relations.hpp"
#include "app/module/article_category_details/module.hpp"

namespace article_category_details {

using db::ArticleCategoryDetails;
namespace {
const auto& table = db::article_category_details_table;
const auto& categories = db::article_categories_table;

// The links of these articles joined to their categories, in link id order.
std::string LinksWithCategoriesSql() {
  // Names are qualified because both tables have columns such as id. The link's columns must come
  // first, as the decoder counts on it. The inner join leaves out links that name no category.
  return "SELECT " + db::QualifiedSelectList(table) + ", " + db::QualifiedSelectList(categories) + " FROM " +
         db::Quote(table.name()) + " JOIN " + db::Quote(categories.name()) + " ON " +
         db::Qualified(categories, &db::ArticleCategories::id) + " = " +
         db::Qualified(table, &ArticleCategoryDetails::category_id) + " WHERE " +
         db::Qualified(table, &ArticleCategoryDetails::article_id) + " = ANY($1) ORDER BY " +
         db::Qualified(table, &ArticleCategoryDetails::id);
}
}  // namespace

// No filter and no order are applied. The paging is passed on from the caller's req, which the
// route handler reads again for its answer.
std::vector<ArticleCategoryDetails> ArticleCategoryDetailsRepository::GetAll(ArticleCategoryDetailsQueryRequest& req) {
  return db::List(ex_, table, db::Where<db::ArticleCategoryDetails>{}, req.pagination, db::Unordered);
}

ArticleCategoryDetails ArticleCategoryDetailsRepository::FindOne(int64_t id) {
  auto row = db::FindById(ex_, table, id);
  if (!row) throw db::NotFound();
  return *row;
}

// Runs the batch lookup with a single id. An article without links is missing from the map and
// gives an empty list here.
std::vector<LinkWithCategory> ArticleCategoryDetailsRepository::FindByArticleId(int64_t article_id) {
  auto found = FindByArticleIds({article_id});
  auto it = found.find(article_id);
  return it == found.end() ? std::vector<LinkWithCategory>{} : std::move(it->second);
}

std::map<int64_t, std::vector<LinkWithCategory>> ArticleCategoryDetailsRepository::FindByArticleIds(
    const std::vector<int64_t>& article_ids) {
  std::map<int64_t, std::vector<LinkWithCategory>> out;
  // No ids means no query.
  if (article_ids.empty()) return out;
  // Built on the first call and kept, since the text depends on the tables alone; the ids travel
  // as one array parameter.
  static const std::string sql = LinksWithCategoriesSql();
  const auto width = table.columns().size();
  for (const auto& r : ex_.Exec(sql, {db::IdArray(article_ids)})) {
    // The category's columns start right after the link's: with seven link columns, at index 7.
    LinkWithCategory item{table.Decode(r), categories.Decode(r, width)};
    out[item.link.article_id].push_back(std::move(item));
  }
  return out;
}

void ArticleCategoryDetailsRepository::Create(ArticleCategoryDetails row) { db::Insert(ex_, table, row); }

void ArticleCategoryDetailsRepository::CreateMany(std::vector<ArticleCategoryDetails> rows) {
  db::InsertMany(ex_, table, rows);
}

void ArticleCategoryDetailsRepository::Update(int64_t id, ArticleCategoryDetails row) {
  // Refuses id 0 before a statement is built. The update below skips zero fields and may write
  // created_at, which the request can carry.
  if (id == 0) throw std::runtime_error("WHERE conditions required");
  db::UpdateNonZero(ex_, table, row, db::Where<db::ArticleCategoryDetails>{}.Id(id), db::CreatedAt::Write);
}

void ArticleCategoryDetailsRepository::Delete(int64_t id) { db::Delete(ex_, table, db::Where<db::ArticleCategoryDetails>{}.Id(id)); }

}  // namespace article_category_details
