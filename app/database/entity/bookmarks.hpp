#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/entity/articles.hpp"
#include "app/database/table.hpp"

namespace db {

// One user's mark on one article of a tenant. A user marks an article at most once: the pair is
// a unique key, so concurrent saves and toggles cannot leave two rows.
struct Bookmarks {
  int32_t id{};
  int32_t user_id{};
  int32_t article_id{};
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  Time created_at{};
  Time updated_at{};
  Articles article;  // the relation: loaded by reads, all zero values on creation
};

inline const Table<Bookmarks> bookmarks_table{
    "bookmarks",
    col(&Bookmarks::id, "id", "serial", primary_key),
    col(&Bookmarks::user_id, "user_id", "int4", nullable, unique("idx_bookmarks_user_article", 0)),
    col(&Bookmarks::article_id, "article_id", "int4", nullable, fk(articles_table, &Articles::id),
        unique("idx_bookmarks_user_article", 1)),
    col(&Bookmarks::client_id, "client_id", "uuid"),
    col(&Bookmarks::is_active, "is_active", "boolean", default_sql("true")),
    col(&Bookmarks::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&Bookmarks::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db
