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

// Defined with its module (app/module/article_kavri_ai/article_kavri_ai.cpp).
extern const Table<ArticleKavriAI> article_kavri_ais_table;

}  // namespace db
