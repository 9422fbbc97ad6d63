#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/entity/articles.hpp"
#include "app/database/table.hpp"

namespace db {

// A reader's or staff member's comment on an article, optionally answering another comment
// (any number is kept as sent). A review sets its status and whether it is public.
struct ArticleComments {
  int32_t id{};
  std::string message;
  int32_t article_id{};
  std::optional<int32_t> comment_from;  // the author's users id
  std::optional<int32_t> parent_id;
  bool is_public = false;
  int32_t status_id{};              // 0: not reviewed
  std::optional<Time> approved_at;  // timestamp without zone, UTC wall clock
  std::optional<std::string> client_id;
  bool is_active = false;
  Time created_at{};
  Time updated_at{};
};

// The list reads a tenant's active comments, usually of one article.
// Defined with its module (app/module/article_comments/article_comments.cpp).
extern const Table<ArticleComments> article_comments_table;

}  // namespace db
