#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// An article draft from the outside AI writing service (`kavri_ai_id` is that service's id of
// it). Drafts belong to the tenant that stored them.
struct ArticleKavriAI {
  int32_t id{};
  int32_t kavri_ai_id{};
  int32_t article_id{};
  std::string title;
  std::string description;
  std::string html_description;
  int32_t category_id{};
  int32_t creator_id{};
  std::string tags;
  std::string thumbnail_path;
  bool is_publish = false;
  Time published_at{};  // timestamp without zone; the zero time until published
  bool is_active = false;
  std::optional<std::string> client_id;
  Time created_at{};
  Time updated_at{};
};

inline const Table<ArticleKavriAI> article_kavri_ais_table{
    "article_kavri_ais",
    col(&ArticleKavriAI::id, "id", "serial", primary_key),
    col(&ArticleKavriAI::kavri_ai_id, "kavri_ai_id", "int4", nullable),
    col(&ArticleKavriAI::article_id, "article_id", "int4", nullable),
    col(&ArticleKavriAI::title, "title", "varchar", nullable),
    col(&ArticleKavriAI::description, "description", "varchar", nullable),
    col(&ArticleKavriAI::html_description, "html_description", "varchar", nullable),
    col(&ArticleKavriAI::category_id, "category_id", "int4", nullable),
    col(&ArticleKavriAI::creator_id, "creator_id", "int4", nullable),
    col(&ArticleKavriAI::tags, "tags", "varchar", nullable),
    col(&ArticleKavriAI::thumbnail_path, "thumbnail_path", "varchar", nullable),
    col(&ArticleKavriAI::is_publish, "is_publish", "boolean", nullable),
    col(&ArticleKavriAI::published_at, "published_at", "timestamp", nullable),
    col(&ArticleKavriAI::is_active, "is_active", "boolean", nullable),
    col(&ArticleKavriAI::client_id, "client_id", "uuid", index),
    col(&ArticleKavriAI::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&ArticleKavriAI::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db
