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

inline const Table<ArticleCategories> article_categories_table{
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
