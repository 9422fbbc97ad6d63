#pragma once
// Paging of list endpoints: read from the query string (`limit`, `page`, `sort`, `sortBy`),
// completed once the matching rows are counted, and echoed back in the answer's meta.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace web {
class Ctx;
}

namespace paginator {

// The most rows one page holds: [limits] page-rows, set once as the application is built
// (boot::NewHttpApp) and read by every paging rule; 1000 until then.
inline constexpr int64_t kDefaultMaxRows = 1000;
void SetMaxRows(int64_t rows);
int64_t MaxRows();

struct Pagination {
  int64_t Limit{}, Offset{}, Page{}, NextPage{}, PreviousPage{}, Count{}, TotalPage{};
  std::string Sort, SortBy;
  // Never sent: the most rows a page reads, "every row" (a negative Limit) included.
  int64_t MaxRows = paginator::MaxRows();

  // limit, page, nextPage, previousPage, count, totalPage, sort, sortBy in that order, each left
  // out when 0 or empty. Offset is internal and never sent.
  boost::json::value ToJson() const;
};

// What a list makes of a limit below 1. The rest of the rule is the same for every list: a
// limit above MaxRows is MaxRows, and Offset = (Page - 1) * Limit saturates instead of wrapping.
enum class SmallLimit {
  AsAsked,  // 0 shows no rows, a negative limit every row from the first (at most MaxRows);
            // page 0 is 1, a negative page is kept (no offset)
  Default,  // a limit below 1 is 10; a page below 1 is 1
  Refused,  // 0 throws std::runtime_error("limit must be greater than zero"); a negative
            // limit is 10; a page below 1 is 1
};

// The one paging rule: settles Page, Limit and Offset of `p` by `rule`.
Pagination& Settle(Pagination& p, SmallLimit rule);

// The LIMIT of the page's statement: Limit, or MaxRows for a negative Limit. Never negative.
int64_t RowLimit(const Pagination& p);

// ceil(count / limit) without overflow; 0 for a limit below 1.
int64_t TotalPages(int64_t count, int64_t limit);

// `limit` (missing or not a whole decimal: 10; zero and negatives kept, above `page-rows` that
// bound), `page` (missing or invalid: 1; 0 becomes 1; negatives kept), `sort` (empty: "desc"),
// `sortBy` (empty: "id"), and Offset: Settle(p, SmallLimit::AsAsked).
Pagination Paginate(const web::Ctx& ctx);

// Completes the page numbers from Count. With Limit >= 1: TotalPage = ceil(Count / Limit),
// PreviousPage = Page - 1 (Page itself below 2), NextPage = Page + 1 (Page itself on the last
// page). With Limit 0 nothing is shown, and with a negative Limit every row up to MaxRows, so
// there are no other pages: TotalPage is 1 when there are rows and 0 otherwise, and both
// neighbours are Page. A negative Limit with more than MaxRows rows answers as page 1 of
// Limit = MaxRows (the rows it read), so the next pages can be asked for.
Pagination& Paging(Pagination& p);

}  // namespace paginator
