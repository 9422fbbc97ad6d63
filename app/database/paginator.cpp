/*
 * Turns the paging values of a request into a bounded limit and offset, and later into the page
 * numbers of the answer. Paginate reads the query string and has Settle bound it; the caller runs
 * its statement with RowLimit and Offset, stores the total in Count, and then calls Paging, which
 * must come after Count is set. ToJson writes the result. The row bound is a process-wide atomic,
 * copied into each Pagination when it is made.
 */
#include "app/database/paginator.hpp"

#include <atomic>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>

#include <boost/json/object.hpp>

#include "web/context.hpp"

namespace paginator {

namespace {

// An optional sign and digits, nothing else; out of range counts as invalid.
std::optional<int64_t> WholeNumber(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  // One sign is removed here, and from_chars takes none for an unsigned type, so "+-5" is invalid,
  // as is a lone "-".
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  // A negative number may be one larger in magnitude: 9223372036854775808 is accepted only with a
  // minus, and the unsigned subtraction below yields it without signed overflow.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

// Page arithmetic on values taken from the request: saturate instead of overflowing.
int64_t Add(int64_t a, int64_t b) {
  // A sum overflows only when both operands have the same sign, so the sign of `b` tells which end
  // to return.
  int64_t out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t Mul(int64_t a, int64_t b) {
  int64_t out;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

namespace {
std::atomic<int64_t> max_rows{kDefaultMaxRows};
}

void SetMaxRows(int64_t rows) { max_rows = rows > 0 ? rows : kDefaultMaxRows; }
int64_t MaxRows() { return max_rows; }

boost::json::value Pagination::ToJson() const {
  boost::json::object out;
  const auto number = [&](std::string_view key, int64_t v) {
    if (v != 0) out.emplace(key, v);
  };
  const auto text = [&](std::string_view key, const std::string& v) {
    if (!v.empty()) out.emplace(key, v);
  };
  number("limit", Limit);
  number("page", Page);
  number("nextPage", NextPage);
  number("previousPage", PreviousPage);
  number("count", Count);
  number("totalPage", TotalPage);
  text("sort", Sort);
  text("sortBy", SortBy);
  return out;
}

Pagination& Settle(Pagination& p, SmallLimit rule) {
  if (p.MaxRows < 1) p.MaxRows = kDefaultMaxRows;
  switch (rule) {
    case SmallLimit::AsAsked:
      if (p.Page == 0) p.Page = 1;
      break;
    case SmallLimit::Refused:
      // Must be tested before the fall-through, which would turn 0 into 10.
      if (p.Limit == 0) throw std::runtime_error("limit must be greater than zero");
      [[fallthrough]];
    case SmallLimit::Default:
      if (p.Limit < 1) p.Limit = 10;
      if (p.Page < 1) p.Page = 1;
      break;
  }
  if (p.Limit > p.MaxRows) p.Limit = p.MaxRows;
  // Page 3 with limit 10 gives offset 20; page -1 gives -20, which SelectSql leaves out.
  p.Offset = Mul(Add(p.Page, -1), p.Limit);
  return p;
}

int64_t RowLimit(const Pagination& p) {
  const int64_t max = p.MaxRows < 1 ? kDefaultMaxRows : p.MaxRows;
  return p.Limit < 0 || p.Limit > max ? max : p.Limit;
}

int64_t TotalPages(int64_t count, int64_t limit) {
  if (limit < 1 || count < 1) return 0;
  // 21 rows at limit 10 give 2 + 1 = 3 pages. Adding limit - 1 before dividing could overflow.
  return count / limit + (count % limit != 0 ? 1 : 0);
}

Pagination Paginate(const web::Ctx& ctx) {
  Pagination p;
  p.Limit = WholeNumber(ctx.Query("limit")).value_or(10);
  p.Page = WholeNumber(ctx.Query("page")).value_or(1);
  p.Sort = ctx.Query("sort", "desc");
  p.SortBy = ctx.Query("sortBy", "id");
  return Settle(p, SmallLimit::AsAsked);
}

Pagination& Paging(Pagination& p) {
  // With Limit -1, MaxRows 1000 and Count 2500, Limit becomes 1000 and Page 1, so TotalPage is 3
  // and NextPage 2.
  if (p.Limit < 0 && p.Count > RowLimit(p)) {
    p.Limit = RowLimit(p);
    p.Page = 1;
  }
  if (p.Limit <= 0) {
    p.TotalPage = p.Count > 0 ? 1 : 0;
    p.PreviousPage = p.NextPage = p.Page;
    return p;
  }
  p.TotalPage = TotalPages(p.Count, p.Limit);
  p.PreviousPage = p.Page < 2 ? p.Page : p.Page - 1;
  p.NextPage = p.Page == p.TotalPage ? p.Page : Add(p.Page, 1);
  return p;
}

}  // namespace paginator
