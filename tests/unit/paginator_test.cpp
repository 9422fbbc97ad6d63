/*
 * Checks list paging from the query string to the JSON of a reply. Paginate turns a URL into a
 * limit, page, offset and sort order. Settle applies the row bound and one of three rules for
 * small limits. Paging needs Count set beforehand and then fills in the total, previous and next
 * page, which ToJson writes out. Many rows sit at the ends of int64_t, where a plain product or
 * sum would overflow.
 */
#include "app/database/paginator.hpp"

#include <limits>

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include "web/context.hpp"
#include "web/http_app.hpp"

namespace {

paginator::Pagination FromUrl(const std::string& url) {
  // Built on the first call and shared by every later one; the context below is new each time, so
  // no query carries over to the next case.
  static web::App app(web::Settings{});
  web::Ctx::Init init;
  init.method = "GET";
  init.raw_url = url;
  // The path carries no query and is the same for every case, so the cases differ only in raw_url.
  init.path = "/items";
  web::Ctx ctx(app, std::move(init));
  return paginator::Paginate(ctx);
}

TEST(Paginate, ReadsTheQueryWithDefaults) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* url;
    int64_t limit, page, offset;
    const char* sort;
    const char* sort_by;
  };
  // The offset is (page - 1) * limit: page 3 of 5 starts at 10, and page -2 of 10 gives -30. Text
  // that isn't a whole number falls back to the default, and page 0 becomes 1. The bound is
  // applied before the offset is computed: the largest limit with page 3 becomes 1000, hence
  // offset 2000.
  const Case cases[] = {
      {"/items", 10, 1, 0, "desc", "id"},
      {"/items?limit=&page=&sort=&sortBy=", 10, 1, 0, "desc", "id"},
      {"/items?limit=5&page=3&sort=asc&sortBy=name", 5, 3, 10, "asc", "name"},
      {"/items?sort=DESC&sortBy=NAME", 10, 1, 0, "DESC", "NAME"},  // kept as sent; List decides
      {"/items?limit=0", 0, 1, 0, "desc", "id"},
      {"/items?limit=-1&page=2", -1, 2, -1, "desc", "id"},
      {"/items?limit=%2B7", 7, 1, 0, "desc", "id"},  // "+7"
      {"/items?limit=abc", 10, 1, 0, "desc", "id"},
      {"/items?limit=1.5", 10, 1, 0, "desc", "id"},
      {"/items?limit=%205", 10, 1, 0, "desc", "id"},  // " 5"
      {"/items?limit=5x", 10, 1, 0, "desc", "id"},
      {"/items?limit=-", 10, 1, 0, "desc", "id"},
      {"/items?limit=--5", 10, 1, 0, "desc", "id"},
      {"/items?limit=99999999999999999999", 10, 1, 0, "desc", "id"},  // out of range is invalid
      {"/items?page=0", 10, 1, 0, "desc", "id"},
      {"/items?page=-2", 10, -2, -30, "desc", "id"},
      {"/items?page=two", 10, 1, 0, "desc", "id"},
      {"/items?page=9223372036854775807", 10, kMax, kMax, "desc", "id"},  // offset saturates
      {"/items?page=9223372036854775807&limit=1000", 1000, kMax, kMax, "desc", "id"},
      {"/items?page=-9223372036854775808&limit=1000", 1000, std::numeric_limits<int64_t>::min(),
       std::numeric_limits<int64_t>::min(), "desc", "id"},  // no offset, never a wrapped one
      {"/items?limit=1001", 1000, 1, 0, "desc", "id"},      // above the page bound: the bound
      {"/items?limit=9223372036854775807&page=3", 1000, 3, 2000, "desc", "id"},
      {"/items?limit=-9223372036854775808", std::numeric_limits<int64_t>::min(), 1, 0, "desc", "id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto p = FromUrl(c.url);
    EXPECT_EQ(p.Limit, c.limit);
    EXPECT_EQ(p.Page, c.page);
    EXPECT_EQ(p.Offset, c.offset);
    EXPECT_EQ(p.Sort, c.sort);
    EXPECT_EQ(p.SortBy, c.sort_by);
  }
}

TEST(Paging, CompletesThePageNumbers) {
  struct Case {
    int64_t limit, page, count;
    int64_t total, previous, next;
  };
  // The total rounds up, so 25 rows at 10 a page make 3 pages. Previous stays put on page 1 or
  // below, and next stays put only when the page equals the total. That is why page 5 of 3 still
  // gives 6, and page 1 of 0 gives 2. With a limit of 0 or less, both neighbours are the page
  // itself.
  const Case cases[] = {
      {10, 1, 25, 3, 1, 2},    {10, 2, 25, 3, 1, 3}, {10, 3, 25, 3, 2, 3},  // last page: next stays
      {10, 2, 20, 2, 1, 2},                                                 // exact multiple
      {10, 5, 25, 3, 4, 6},                                                 // past the end
      {10, 1, 0, 0, 1, 2},                                                  // no rows
      {1, 1, 1, 1, 1, 1},      {0, 1, 5, 1, 1, 1},   // limit 0: one (empty) page when there are rows
      {0, 1, 0, 0, 1, 1},      {-1, 3, 7, 1, 3, 3},  // no limit: everything on one page
      {10, -2, 25, 3, -2, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " page " << c.page << " count " << c.count);
    paginator::Pagination p;
    p.Limit = c.limit;
    p.Page = c.page;
    p.Count = c.count;
    paginator::Paging(p);
    EXPECT_EQ(p.TotalPage, c.total);
    EXPECT_EQ(p.PreviousPage, c.previous);
    EXPECT_EQ(p.NextPage, c.next);
  }
}

// Every list's own reading of small limits, and the rule they share: the page bound and an offset
// that never wraps.
TEST(Settle, OneRuleForEveryList) {
  using paginator::SmallLimit;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    SmallLimit rule;
    int64_t page, limit;
    int64_t want_page, want_limit, want_offset;
  };
  // AsAsked keeps zero and negative limits and negative pages, changing only page 0 to 1. Default
  // turns a limit below 1 into 10 and a page below 1 into 1. Refused does the same for negative
  // values, but throws on a limit of zero, as checked after the loop. Under all three, 1000 caps
  // the limit: page 3 of 5000 becomes 1000 rows from offset 2000.
  const Case cases[] = {
      {SmallLimit::AsAsked, 0, 0, 1, 0, 0},
      {SmallLimit::AsAsked, 2, -1, 2, -1, -1},  // every row from the first
      {SmallLimit::AsAsked, kMax, kMax, kMax, 1000, kMax},
      {SmallLimit::AsAsked, kMin, 10, kMin, 10, kMin},
      {SmallLimit::Default, 0, 0, 1, 10, 0},
      {SmallLimit::Default, -5, -1, 1, 10, 0},
      {SmallLimit::Default, kMax, kMax, kMax, 1000, kMax},
      {SmallLimit::Default, 4, 25, 4, 25, 75},
      {SmallLimit::Refused, kMin, kMin, 1, 10, 0},
      {SmallLimit::Refused, kMax, 10, kMax, 10, kMax},
      {SmallLimit::Refused, 3, 5000, 3, 1000, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rule " << int(c.rule) << " page " << c.page << " limit " << c.limit);
    paginator::Pagination p;
    p.MaxRows = 1000;
    p.Page = c.page;
    p.Limit = c.limit;
    paginator::Settle(p, c.rule);
    EXPECT_EQ(p.Page, c.want_page);
    EXPECT_EQ(p.Limit, c.want_limit);
    EXPECT_EQ(p.Offset, c.want_offset);
    // Even a negative limit, which asks for every row, must give a row count between zero and
    // MaxRows.
    EXPECT_GE(paginator::RowLimit(p), 0);
    EXPECT_LE(paginator::RowLimit(p), 1000);
  }
  paginator::Pagination zero;
  zero.Limit = 0;
  EXPECT_THROW(paginator::Settle(zero, SmallLimit::Refused), std::runtime_error);
}

TEST(Paging, EveryRowStopsAtTheBoundAndTellsTheNextPage) {
  struct Case {
    int64_t limit, page, count;
    int64_t row_limit, shown_limit, shown_page, total, next;
  };
  // Limit -1 keeps its meaning while the count fits in MaxRows. One row more, 51 against 50, turns
  // it into pages of 50: the total is 2, the requested page 3 is replaced by 1, and next is 2.
  // From there it gives the same answer as an explicit limit of 50.
  const Case cases[] = {
      {-1, 1, 40, 50, -1, 1, 1, 1},                                         // within the bound: one page of every row
      {-1, 1, 50, 50, -1, 1, 1, 1},          {-1, 3, 51, 50, 50, 1, 2, 2},  // beyond: page 1 of the bound
      {-1, 1, 1000000, 50, 50, 1, 20000, 2}, {50, 1, 1000000, 50, 50, 1, 20000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " page " << c.page << " count " << c.count);
    paginator::Pagination p;
    p.MaxRows = 50;
    p.Limit = c.limit;
    p.Page = c.page;
    // Asked before Paging, which may rewrite Limit from -1 to 50, and before any count is known.
    EXPECT_EQ(paginator::RowLimit(p), c.row_limit);
    p.Count = c.count;
    paginator::Paging(p);
    EXPECT_EQ(p.Limit, c.shown_limit);
    EXPECT_EQ(p.Page, c.shown_page);
    EXPECT_EQ(p.TotalPage, c.total);
    EXPECT_EQ(p.NextPage, c.next);
  }
  // The count comes first, then the limit. Rounding up by adding limit - 1 to the count would
  // overflow in both calls.
  EXPECT_EQ(paginator::TotalPages(std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()), 1);
  EXPECT_EQ(paginator::TotalPages(std::numeric_limits<int64_t>::max(), 1000), 9223372036854776);
}

TEST(PaginationJson, KeysInOrderZeroAndEmptyLeftOut) {
  auto p = FromUrl("/items");
  p.Count = 25;
  paginator::Paging(p);
  EXPECT_EQ(
      boost::json::serialize(p.ToJson()),
      R"({"limit":10,"page":1,"nextPage":2,"previousPage":1,"count":25,"totalPage":3,"sort":"desc","sortBy":"id"})");

  // A count and total of zero are dropped from the JSON, while the neighbours of page 3 remain:
  // with a total of 0, next still moves on to 4.
  auto empty = FromUrl("/items?page=3&limit=5");
  empty.Count = 0;
  paginator::Paging(empty);
  EXPECT_EQ(boost::json::serialize(empty.ToJson()),
            R"({"limit":5,"page":3,"nextPage":4,"previousPage":2,"sort":"desc","sortBy":"id"})");

  // The offset is not written even when set, and an otherwise untouched Pagination has nothing
  // else to write.
  paginator::Pagination offset_only;
  offset_only.Offset = 40;
  EXPECT_EQ(boost::json::serialize(offset_only.ToJson()), "{}");
}

}  // namespace
