/*
 * Reads ids, numbers, flags and texts out of a request's path, query and locals for the handlers.
 * The readers fetch the raw text from the context and mostly hand it to ParseUnsigned, ParseInt or
 * ParseBool. They differ in how bad input is reported: by an exception, by an empty optional, or
 * by a 400 already written to the context.
 */
#include "utils/service/params.hpp"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "app/database/errors.hpp"
#include "utils/response/response.hpp"
#include "web/context.hpp"
#include "web/status.hpp"

namespace service {

// Text that is no number and a number too large fail differently: "", "-1" and "12x" throw
// std::invalid_argument, while "2147483648" throws db::NotFound. So does a run of digits beyond 64
// bits, since from_chars still consumes it to the end.
uint32_t ParseUnsigned(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool digits = !text.empty() && end == text.data() + text.size();
  if (digits && ec == std::errc::result_out_of_range) throw db::NotFound();
  if (!digits || ec != std::errc())
    throw std::invalid_argument("invalid id \"" + std::string(text) + "\": not an unsigned decimal number");
  // Ids live in int4 columns: a larger number names no row (and must not reach the server,
  // which would answer with an out-of-range error).
  if (value > uint64_t(std::numeric_limits<int32_t>::max())) throw db::NotFound();
  return static_cast<uint32_t>(value);
}

// The entries are views into `text`, which must outlive them. Empty entries are kept: "1," gives
// "1" and "", and an empty text gives one empty entry.
std::vector<std::string_view> ListEntries(std::string_view text, int64_t most) {
  std::vector<std::string_view> out;
  while (true) {
    // Checked before each push: with `most` 2, "1,2" passes and "1,2,3" throws on reaching the
    // third entry.
    if (int64_t(out.size()) == most)
      throw response::Error(web::status::kBadRequest, "Too many ids: one list takes at most " + std::to_string(most));
    const auto comma = text.find(',');
    out.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

// Keeps the first occurrence of each id in the given order: {3, 1, 3} becomes {3, 1}.
std::vector<int64_t> Distinct(const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  std::unordered_set<int64_t> seen;
  for (auto id : ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

uint32_t PathId(const web::Ctx& ctx, std::string_view name) { return ParseUnsigned(ctx.Params(name)); }

std::optional<int64_t> SignedPathId(const web::Ctx& ctx, std::string_view name) {
  auto value = ParseInt(ctx.Params(name));
  // Keeps two cases apart: a number outside the id range becomes -1, text that is no number stays
  // nullopt.
  if (value && (*value < 0 || *value > std::numeric_limits<int32_t>::max())) return -1;
  return value;
}

// On nullopt the 400 is already written, so the caller must just return. db::NotFound from a too
// large number passes through to the caller.
std::optional<uint32_t> PathNumber(web::Ctx& ctx, std::string_view name, std::string_view message) {
  try {
    return PathId(ctx, name);
  } catch (const std::invalid_argument&) {
    response::ErrorBadRequest(ctx, message);
    return std::nullopt;
  }
}

int32_t ColumnId(uint32_t id, std::string_view what) {
  if (id > uint32_t(INT32_MAX))
    throw std::out_of_range(std::string(what) + " " + std::to_string(id) + " is out of range");
  return int32_t(id);
}

std::optional<std::string> QueryText(const web::Ctx& ctx, std::string_view key) {
  std::string v = ctx.Query(key);
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<int64_t> QueryInt(const web::Ctx& ctx, std::string_view key) { return ParseInt(ctx.Query(key)); }

std::optional<int64_t> ParseInt(std::string_view digits) {
  // One sign at most: "+5" is 5, "+-5" is no number.
  if (!digits.empty() && digits.front() == '+') {
    // from_chars accepts a minus but no plus, so the plus is dropped here.
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> QueryUnsigned(const web::Ctx& ctx, std::string_view key) {
  const std::string v = ctx.Query(key);
  try {
    return ParseUnsigned(v);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  } catch (const db::NotFound&) {  // beyond the id columns: no row can match, so no filter
    return std::nullopt;
  }
}

std::optional<bool> QueryBool(const web::Ctx& ctx, std::string_view key) { return ParseBool(ctx.Query(key)); }

bool RequiredQueryBool(const web::Ctx& ctx, std::string_view key) {
  const std::string text = ctx.Query(key);
  const auto flag = ParseBool(text);
  if (!flag) throw std::invalid_argument("strconv.ParseBool: parsing \"" + text + "\": invalid syntax");
  return *flag;
}

// Returns a copy of the request's `client_id` local, or nullopt when none is set.
std::optional<std::string> Tenant(const web::Ctx& ctx) {
  auto* id = ctx.Local<std::string>("client_id");
  if (!id) return std::nullopt;
  return *id;
}

std::string Authorization(const web::Ctx& ctx) { return std::string(ctx.Get("Authorization")); }

}  // namespace service
