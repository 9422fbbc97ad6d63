/*
 * Settles a requested page and limit into the values and offset a read uses, then turns them and
 * the row count into its paging record.
 */
#include "app/database/relations.hpp"

#include <stdexcept>

namespace db {

PageRequest PageOf(int64_t page, int64_t limit, paginator::SmallLimit rule) {
  paginator::Pagination p;
  p.Page = page;
  p.Limit = limit;
  paginator::Settle(p, rule);
  return {p.Page, p.Limit, p.Offset};
}

paginator::Pagination PageResult(const PageRequest& req, int64_t count) {
  paginator::Pagination p;
  p.Page = req.page;
  p.Limit = req.limit;
  p.Count = count;
  p.TotalPage = paginator::TotalPages(count, req.limit);
  return p;
}

}  // namespace db
