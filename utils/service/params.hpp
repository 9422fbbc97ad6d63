#pragma once
// What controllers read from a request besides the body: path ids, query filters, the tenant.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"  // ParseBool, the one reading of true/false texts

namespace web {
class Ctx;
}

namespace service {

// The path parameter as an unsigned decimal number; anything else throws std::invalid_argument
// naming the text (answered 500 through the error handler). A number beyond the int4 id columns
// throws db::NotFound ("record not found"), as a missing row does.
uint32_t PathId(const web::Ctx& ctx, std::string_view name = "id");
// The path parameter as a signed decimal number, or nullopt when it is not one (callers answer
// 400 with their own text). A number outside the int4 id columns (negative ones included) is
// -1, which names no row.
std::optional<int64_t> SignedPathId(const web::Ctx& ctx, std::string_view name);
// Parses an unsigned decimal number, as PathId does for a path parameter.
uint32_t ParseUnsigned(std::string_view text);

// The entries of a comma-separated id list as sent (split at every comma, nothing trimmed). A
// list of more than `most` entries ([limits] list-ids) is refused with 400 before any is read.
std::vector<std::string_view> ListEntries(std::string_view text, int64_t most);
// `ids` without repeats, each where it first appears: one statement reads or writes the lot.
std::vector<int64_t> Distinct(const std::vector<int64_t>& ids);
// The path parameter as an unsigned decimal number; when it is not one, answers 400 with
// `message` (response::ErrorBadRequest) and gives nullopt, so the handler just returns.
std::optional<uint32_t> PathNumber(web::Ctx& ctx, std::string_view name, std::string_view message);
// A route handler that reads the path number `name` first (as PathNumber) and then runs
// body(ctx, number): WithPathNumber("id", "Invalid ID format", [](web::Ctx& c, uint32_t id) {...}).
template <class F>
auto WithPathNumber(std::string name, std::string message, F body) {
  return [name = std::move(name), message = std::move(message), body = std::move(body)](web::Ctx& ctx) {
    if (auto number = PathNumber(ctx, name, message)) body(ctx, *number);
  };
}

// An unsigned id from a request as the signed 32-bit value of an integer column; an id above
// INT32_MAX throws std::out_of_range naming `what` (refused, never wrapped).
int32_t ColumnId(uint32_t id, std::string_view what);

// A query filter: present when the text is not empty.
std::optional<std::string> QueryText(const web::Ctx& ctx, std::string_view key);
// A numeric query filter: present when the text is a decimal integer; anything else is dropped.
std::optional<int64_t> QueryInt(const web::Ctx& ctx, std::string_view key);
// A decimal integer (an optional leading + or -), or nullopt.
std::optional<int64_t> ParseInt(std::string_view text);

// A boolean the request must give in the query, as ParseBool (base/text.hpp) reads it strictly;
// anything else (also absence) throws std::invalid_argument with strconv's text (answered 500
// with it).
bool RequiredQueryBool(const web::Ctx& ctx, std::string_view key);
// A boolean query filter as ParseBool reads it strictly; anything else (also absence) is
// dropped.
std::optional<bool> QueryBool(const web::Ctx& ctx, std::string_view key);

// A numeric query filter within 0..UINT32_MAX; anything else is dropped.
std::optional<uint32_t> QueryUnsigned(const web::Ctx& ctx, std::string_view key);

// The request's tenant (set by the tenant key check), absent on exempt paths.
std::optional<std::string> Tenant(const web::Ctx& ctx);
// The raw Authorization header.
std::string Authorization(const web::Ctx& ctx);

}  // namespace service
