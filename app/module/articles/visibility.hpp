#pragma once
// Which articles a caller of a level may see, as SQL over the articles table (`articles`).
#include <string>
#include <string_view>

namespace articles {

// Needing no approval, published and approved, created by a user of a higher level (a smaller
// level_number), waiting (status 1) at a step that requires the level, or approved by the level
// before; `level` is an SQL expression of the level's id. Each alternative is a probe per row
// through the indexes (a scalar subquery is never hashed), so its cost follows the rows asked
// about, not the table.
std::string VisibleToLevelPerRow(std::string_view level);

// The same rule the other way round, for the kept totals: a query of the pairs (id, client_id,
// level) where a level of the article's tenant sees the article, each pair once, for
// the articles of the relation `articles` (a table or CTE name with the articles table's columns
// the rule reads: id, client_id, bypass_approval, approval_exempt, is_publish, status_id,
// created_by_id, workflow_id) and the levels for which `judged` (an SQL condition over `a`, the
// article, and `l`, the level) holds. Set-based: its cost follows the articles and their tenants'
// levels, whichever plan the set's size calls for.
std::string LevelsSeeing(std::string_view articles, std::string_view judged);

}  // namespace articles
