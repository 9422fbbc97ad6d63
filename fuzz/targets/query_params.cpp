// Paging and query parameters: the input is a query string. Every list's paging stays within
// its bounds, and the number and flag readers take exactly their texts.
#include <charconv>
#include <limits>

#include "app/database/paginator.hpp"
#include "support/fuzz.hpp"
#include "utils/service/params.hpp"

namespace {

bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void Numbers(std::string_view text) {
  // ParseInt: one optional sign and digits, read exactly; what it reads, it writes back the same.
  std::string_view digits = text;
  const bool signed_text = !digits.empty() && (digits.front() == '+' || digits.front() == '-');
  if (signed_text) digits.remove_prefix(1);
  if (auto n = service::ParseInt(text)) {
    FUZZ_CHECK(Digits(digits), text);
    FUZZ_CHECK(service::ParseInt(std::to_string(*n)) == n, text);
    FUZZ_CHECK(text.front() == '-' ? *n <= 0 : *n >= 0, text);
  } else if (Digits(digits)) {
    // A well-formed number is refused only beyond 64 bits.
    const std::string_view number = text.front() == '+' ? text.substr(1) : text;
    int64_t ignored = 0;
    FUZZ_CHECK(
        std::from_chars(number.data(), number.data() + number.size(), ignored).ec == std::errc::result_out_of_range,
        text);
  }
  // ParseUnsigned: an id of the int4 columns, else one of its two refusals.
  try {
    const uint32_t id = service::ParseUnsigned(text);
    FUZZ_CHECK(Digits(text) && id <= uint32_t(std::numeric_limits<int32_t>::max()), text);
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK(!Digits(text), text);
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(Digits(text) && std::string_view(e.what()) == "record not found", text);
  }
  if (auto flag = service::ParseBool(text)) {
    static constexpr std::string_view texts[] = {"1", "t", "T", "TRUE",  "true",  "True",
                                                 "0", "f", "F", "FALSE", "false", "False"};
    FUZZ_CHECK(std::find(std::begin(texts), std::end(texts), text) != std::end(texts), text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view query = fuzz::Bytes(data, size);
  web::Ctx ctx(fuzz::TheApp(),
               web::Ctx::Init{.method = "GET", .raw_url = "/list?" + std::string(query), .path = "/list"});

  auto page = paginator::Paginate(ctx);
  const int64_t most = paginator::MaxRows();
  // A negative page or limit is kept as asked; its negative offset is no OFFSET in a statement,
  // and the offset never wraps (UBSan watches the arithmetic).
  FUZZ_CHECK(page.Limit <= most && (page.Offset >= 0 || page.Page < 0 || page.Limit < 0), query);
  FUZZ_CHECK(paginator::RowLimit(page) >= 0 && paginator::RowLimit(page) <= most, query);
  FUZZ_CHECK(!page.Sort.empty() && !page.SortBy.empty(), query);
  // Completed with a count read from the query too: the page numbers stay in range.
  page.Count = service::ParseInt(ctx.Query("count")).value_or(0);
  if (page.Count >= 0) {
    paginator::Paging(page);
    FUZZ_CHECK(page.TotalPage >= 0 && page.Limit <= most, query);
    FUZZ_CHECK(page.Limit < 1 || page.TotalPage == paginator::TotalPages(page.Count, page.Limit), query);
    (void)boost::json::serialize(page.ToJson());
  }
  for (auto rule : {paginator::SmallLimit::Default, paginator::SmallLimit::Refused}) {
    paginator::Pagination p = paginator::Paginate(ctx);
    try {
      paginator::Settle(p, rule);
      FUZZ_CHECK(p.Limit >= 1 && p.Limit <= most && p.Page >= 1 && p.Offset >= 0, query);
    } catch (const std::runtime_error& e) {
      FUZZ_CHECK(rule == paginator::SmallLimit::Refused, e.what());
    }
  }

  for (const auto& [key, value] : ctx.QueryPairs()) {
    Numbers(value);
    // A filter is read as its parser reads it, or dropped: never an error.
    FUZZ_CHECK(service::QueryInt(ctx, key) == service::ParseInt(ctx.Query(key)), key);
    if (auto id = service::QueryUnsigned(ctx, key))
      FUZZ_CHECK(*id <= uint32_t(std::numeric_limits<int32_t>::max()), key);
    try {
      auto ids = service::ListEntries(value, 100);
      std::string joined;
      for (size_t i = 0; i < ids.size(); ++i) joined += (i ? "," : "") + std::string(ids[i]);
      FUZZ_CHECK(joined == value && ids.size() <= 100, value);
    } catch (const response::Error& e) {
      FUZZ_CHECK(e.code == 400 && std::count(value.begin(), value.end(), ',') >= 100, value);
    }
  }
  return 0;
}
