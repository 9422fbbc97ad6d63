#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/table.hpp"

namespace db {

// An article's membership in a category, one row per link. Not tenant-scoped: client_id is never
// written. Links go with their article (cascade); a category with links cannot be removed.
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
    col(&ArticleCategoryDetails::client_id, "client_id", "uuid"),
    col(&ArticleCategoryDetails::is_active, "is_active", "bool", nullable),
    col(&ArticleCategoryDetails::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&ArticleCategoryDetails::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db
