#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// A tenant's piece of content with its publication and approval marks. status_id holds the
// approval status numbers (1 in progress, 2 approved, 3 rejected, 4 revision requested).
struct Articles {
  int32_t id{};
  std::string title;
  std::string slug;
  std::string description;
  int32_t category_id{};
  std::string html_description;
  int32_t type_id{};
  std::string tags;
  std::optional<std::string> thumbnail_name;
  std::optional<std::string> thumbnail_path;
  std::optional<std::string> page_url;
  std::optional<int32_t> created_by_id;
  std::optional<int32_t> ai_article_id;
  std::optional<int32_t> comment_count;
  std::optional<int32_t> share_count;
  std::optional<int32_t> view_count;
  std::optional<int32_t> status_id;
  std::optional<int32_t> old_id;
  std::optional<int32_t> need_approval_from;
  std::optional<std::string> has_approved_by;
  std::optional<int32_t> workflow_id;
  std::optional<int32_t> current_approval_step;
  std::optional<bool> bypass_approval;
  std::optional<bool> approval_exempt;
  std::optional<bool> is_publish;
  std::optional<bool> is_banner;
  std::optional<Time> published_at;  // timestamp without zone, UTC wall clock
  std::optional<bool> is_draft;
  std::optional<Time> drafted_at;  // timestamp without zone, UTC wall clock
  std::optional<std::string> publish_schedule;
  std::optional<std::string> source;
  std::optional<std::string> custom_creator_name;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  Time created_at{};
  Time updated_at{};
};

// The list reads a tenant's active rows: idx_articles_list (active rows only) holds them by id
// with every column the visibility rule of a signed-in caller reads, so the page walks it in id
// order and the list's count never reads the table (an index-only scan); (client_id, is_active,
// created_at) serves the date filters and the order by creation. The publication job reads the
// scheduled rows only.
// Defined with its module (app/module/articles/records.cpp).
extern const Table<Articles> articles_table;

}  // namespace db
