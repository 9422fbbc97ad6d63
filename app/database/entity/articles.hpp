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
inline const Table<Articles> articles_table{
    "articles",
    col(&Articles::id, "id", "serial", primary_key, index("idx_articles_list", 2)),
    col(&Articles::title, "title", "varchar", nullable),
    col(&Articles::slug, "slug", "varchar", nullable),
    col(&Articles::description, "description", "varchar", nullable),
    col(&Articles::category_id, "category_id", "int4", nullable),
    col(&Articles::html_description, "html_description", "varchar", nullable),
    col(&Articles::type_id, "type_id", "int4", nullable),
    col(&Articles::tags, "tags", "varchar", nullable),
    col(&Articles::thumbnail_name, "thumbnail_name", "varchar", index),
    col(&Articles::thumbnail_path, "thumbnail_path", "varchar"),
    col(&Articles::page_url, "page_url", "varchar"),
    col(&Articles::created_by_id, "created_by_id", "int4", index, index("idx_articles_list", 3)),
    col(&Articles::ai_article_id, "ai_article_id", "int4"),
    col(&Articles::comment_count, "comment_count", "int4", default_sql("0")),
    col(&Articles::share_count, "share_count", "int4", default_sql("0")),
    col(&Articles::view_count, "view_count", "int4", default_sql("0")),
    col(&Articles::status_id, "status_id", "int4", index("idx_articles_list", 8)),
    col(&Articles::old_id, "old_id", "int4", index),
    col(&Articles::need_approval_from, "need_approval_from", "int4"),
    col(&Articles::has_approved_by, "has_approved_by", "varchar"),
    col(&Articles::workflow_id, "workflow_id", "int4", index("idx_articles_list", 4)),
    col(&Articles::current_approval_step, "current_approval_step", "int4", default_sql("0")),
    col(&Articles::bypass_approval, "bypass_approval", "boolean", default_sql("false"), index("idx_articles_list", 5)),
    col(&Articles::approval_exempt, "approval_exempt", "boolean", default_sql("false"), index("idx_articles_list", 6)),
    col(&Articles::is_publish, "is_publish", "boolean", default_sql("false"), index("idx_articles_list", 7)),
    col(&Articles::is_banner, "is_banner", "boolean", default_sql("false")),
    col(&Articles::published_at, "published_at", "timestamp"),
    col(&Articles::is_draft, "is_draft", "boolean", default_sql("false")),
    col(&Articles::drafted_at, "drafted_at", "timestamp"),
    col(&Articles::publish_schedule, "publish_schedule", "varchar"),
    col(&Articles::source, "source", "varchar"),
    col(&Articles::custom_creator_name, "custom_creator_name", "varchar"),
    col(&Articles::client_id, "client_id", "uuid", index("idx_articles_client_active_created"),
        index("idx_articles_list", 1).where("is_active = true"),
        index("idx_articles_scheduled").where("publish_schedule IS NOT NULL")),
    col(&Articles::is_active, "is_active", "boolean", default_sql("true"), index("idx_articles_client_active_created")),
    col(&Articles::created_at, "created_at", "timestamptz", nullable, default_sql("now()"),
        index("idx_articles_client_active_created")),
    col(&Articles::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db
