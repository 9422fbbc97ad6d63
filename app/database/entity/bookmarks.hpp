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

// Defined with its module (app/module/bookmarks/bookmarks.cpp).
extern const Table<Bookmarks> bookmarks_table;

}  // namespace db
