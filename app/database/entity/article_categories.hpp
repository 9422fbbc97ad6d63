#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A tenant's article category; an article is tied to categories through a link table.
struct ArticleCategories {
  int32_t id{};
  std::string title;
  std::string description;
  std::optional<std::string> thumbnail_path;  // object key of the thumbnail in the bucket
  std::optional<std::string> slug;
  std::optional<int32_t> parent_id;
  std::optional<std::string> tags;  // comma-separated, as sent
  std::optional<int32_t> position;
  std::optional<int32_t> created_by_id;
  std::optional<int32_t> old_category_id;  // the category's earlier id
  int32_t status_id{};
  std::optional<bool> is_publish;
  std::optional<Time> published_at;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<Time> created_at;
  std::optional<Time> updated_at;
};

// Defined with its module (app/module/article_categories/article_categories.cpp).
extern const Table<ArticleCategories> article_categories_table;

}  // namespace db
