#include "utils/service/params.hpp"

#include <charconv>
#include <stdexcept>

#include "app/middleware/client.hpp"
#include "config/webserver/context.hpp"

namespace service {

uint32_t ParseUnsigned(std::string_view text) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw std::invalid_argument("invalid id \"" + std::string(text) + "\": not an unsigned decimal number");
  return value;
}

uint32_t PathId(const web::Ctx& ctx, std::string_view name) { return ParseUnsigned(ctx.Params(name)); }

std::optional<std::string> QueryText(const web::Ctx& ctx, std::string_view key) {
  std::string v = ctx.Query(key);
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<int64_t> QueryInt(const web::Ctx& ctx, std::string_view key) {
  std::string v = ctx.Query(key);
  std::string_view digits = v;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<bool> ParseBool(std::string_view v) {
  static constexpr std::string_view yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto y : yes)
    if (v == y) return true;
  for (auto n : no)
    if (v == n) return false;
  return std::nullopt;
}

std::optional<bool> QueryBool(const web::Ctx& ctx, std::string_view key) { return ParseBool(ctx.Query(key)); }

std::optional<std::string> Tenant(const web::Ctx& ctx) { return middleware::ClientIdOf(ctx); }

std::string Authorization(const web::Ctx& ctx) { return std::string(ctx.Get("Authorization")); }

}  // namespace service
