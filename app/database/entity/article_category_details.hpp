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

// Defined with its module (app/module/article_category_details/article_category_details.cpp).
extern const Table<ArticleCategoryDetails> article_category_details_table;

// The trigger that gives each link its article's tenant, and the fill of the links stored before it.
const Routine& ArticleCategoryDetailsTenant();

}  // namespace db
