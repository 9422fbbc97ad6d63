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
inline const Table<ArticleComments> article_comments_table{
    "article_comments",
    col(&ArticleComments::id, "id", "serial", primary_key),
    col(&ArticleComments::message, "message", "varchar", nullable),
    col(&ArticleComments::article_id, "article_id", "int4", nullable, fk(articles_table, &Articles::id),
        index("idx_article_comments_client_article", 1)),
    col(&ArticleComments::comment_from, "comment_from", "int4"),
    col(&ArticleComments::parent_id, "parent_id", "int4"),
    col(&ArticleComments::is_public, "is_public", "boolean", nullable, default_sql("false")),
    col(&ArticleComments::status_id, "status_id", "int4", nullable, default_sql("0")),
    col(&ArticleComments::approved_at, "approved_at", "timestamp"),
    col(&ArticleComments::client_id, "client_id", "uuid", index("idx_article_comments_client_article", 0)),
    col(&ArticleComments::is_active, "is_active", "boolean", nullable),
    col(&ArticleComments::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&ArticleComments::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db
