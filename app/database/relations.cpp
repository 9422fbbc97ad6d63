#include "app/database/relations.hpp"

#include <stdexcept>

namespace db {

PageRequest CheckedPage(int64_t page, int64_t limit) {
  if (limit == 0) throw std::runtime_error("limit must be greater than zero");
  return {page < 1 ? 1 : page, limit < 0 ? 10 : limit};
}

paginator::Pagination PageResult(const PageRequest& req, int64_t count) {
  paginator::Pagination p;
  p.Page = req.page;
  p.Limit = req.limit;
  p.Count = count;
  p.TotalPage = (count + req.limit - 1) / req.limit;
  return p;
}

}  // namespace db
