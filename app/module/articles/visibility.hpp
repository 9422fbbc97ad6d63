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

// The same rule the other way round, for the kept totals: the ids of the levels of the article's
// tenant that see the article `a` (an alias of the articles table in the enclosing statement), in
// id order, as an int4[]; only those among `only` (an int4[] expression) unless it is NULL. The
// article's own part of the rule (its creator's level number, the levels its waiting step
// requires, the levels that approved it) is read once per article and each level is then a
// comparison, so the cost follows the tenant's levels, not a probe per level.
std::string LevelsSeeing(std::string_view a, std::string_view only);

}  // namespace articles
