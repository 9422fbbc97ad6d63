#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/database/migration.hpp"
#include "app/database/table.hpp"

namespace db {

// The article list's totals, kept by the transactions that change them: per tenant, the active
// articles (user_level_id 0), those the public reads (kPublishedArticles) and, per level of the
// tenant, those the level may see. A key's total is the sum of its rows; a writer adds to a row
// no other transaction holds, or to a new one, so concurrent writers never wait for each other
// here.
struct ArticleListCounts {
  int64_t id{};
  std::string client_id;
  int32_t user_level_id{};
  int64_t total{};
};

// The user_level_id of the tenant's active published articles: the list the public reads
// (db::PublicArticles). No level has it (level ids are positive).
inline constexpr int32_t kPublishedArticles = -1;

// What each article counts towards at present (0: the tenant's active articles,
// kPublishedArticles: those of them published, else the ids of the levels that see it), so that a
// change moves the totals by the difference.
struct ArticleListMarks {
  int32_t article_id{};
  std::optional<std::string> client_id;
  std::vector<int32_t> levels;
};

// Defined with the article store (app/module/articles/list_counts.cpp), as is the upkeep: the
// functions and triggers that keep both tables right through every write of the tables the
// article list's visibility reads.
extern const Table<ArticleListCounts> article_list_counts_table;
extern const Table<ArticleListMarks> article_list_marks_table;
const Routine& ArticleListCountsUpkeep();

}  // namespace db
