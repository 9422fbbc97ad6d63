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

// Defined with its module (app/module/approval/article_approvals.cpp).
extern const Table<ArticleApprovals> article_approvals_table;

}  // namespace db
