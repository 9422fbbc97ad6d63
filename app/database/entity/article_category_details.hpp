#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/migration.hpp"
#include "app/database/table.hpp"

namespace db {

// An article's membership in a category, one row per link. A link belongs to its article's tenant:
// client_id is the article's, set by the database on every insert and on every change of
// article_id (ArticleCategoryDetailsTenant), whoever writes. Links go with their article
// (cascade); a category with links cannot be removed.
struct ArticleCategoryDetails {
  int32_t id{};
  int32_t article_id{};
  int32_t category_id{};
  std::optional<std::string> client_id;
  bool is_active{};
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

inline const Table<ArticleCategoryDetails> article_category_details_table{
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

// The trigger that gives each link its article's tenant, and the fill of the links stored before it.
const Routine& ArticleCategoryDetailsTenant();

}  // namespace db
