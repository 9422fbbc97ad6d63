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

}  // namespace articles
