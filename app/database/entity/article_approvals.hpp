#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/table.hpp"

namespace db {

// The older single-record approval events of articles: one row per recorded decision (and one
// per new article). Plain integers, no foreign keys.
struct ArticleApprovals {
  int32_t id{};
  int32_t article_id{};
  int32_t approval_by{};
  int32_t status_id{};
  std::string message;
  std::optional<int32_t> approval_at_level;
  std::optional<std::string> client_id;
  Time created_at{};
};

inline const Table<ArticleApprovals> article_approvals_table{
    "article_approvals",
    col(&ArticleApprovals::id, "id", "serial", primary_key),
    col(&ArticleApprovals::article_id, "article_id", "int4", nullable, index),
    col(&ArticleApprovals::approval_by, "approval_by", "int4", nullable),
    col(&ArticleApprovals::status_id, "status_id", "int4", nullable),
    col(&ArticleApprovals::message, "message", "varchar", nullable),
    col(&ArticleApprovals::approval_at_level, "approval_at_level", "int4"),
    col(&ArticleApprovals::client_id, "client_id", "uuid"),
    col(&ArticleApprovals::created_at, "created_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db
