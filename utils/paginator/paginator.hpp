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

struct Pagination {
  int64_t Limit{}, Offset{}, Page{}, NextPage{}, PreviousPage{}, Count{}, TotalPage{};
  std::string Sort, SortBy;

  // limit, page, nextPage, previousPage, count, totalPage, sort, sortBy in that order, each left
  // out when 0 or empty. Offset is internal and never sent.
  boost::json::value ToJson() const;
};

// `limit` (missing or not a whole decimal: 10; zero and negatives kept), `page` (missing or
// invalid: 1; 0 becomes 1; negatives kept), `sort` (empty: "desc"), `sortBy` (empty: "id"),
// and Offset = (Page - 1) * Limit.
Pagination Paginate(const web::Ctx& ctx);

// Completes the page numbers from Count. With Limit >= 1: TotalPage = ceil(Count / Limit),
// PreviousPage = Page - 1 (Page itself below 2), NextPage = Page + 1 (Page itself on the last
// page). With Limit <= 0 nothing is cut (no limit) or nothing is shown (0), so there are no other
// pages: TotalPage is 1 when there are rows and 0 otherwise, and both neighbours are Page.
Pagination& Paging(Pagination& p);

}  // namespace paginator
