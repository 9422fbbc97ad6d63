#include "app/module/kit/kit.hpp"

#include <boost/json.hpp>

#include "app/middleware/client.hpp"
#include "config/logger.hpp"
#include "config/webserver/http_app.hpp"
#include "utils/paginator/paginator.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"

namespace kit {

void AddRoute(const RouteContext& rc, const std::string& method, const std::string& path, apidoc::Operation op,
              std::function<void(web::Ctx&)> handler) {
  const std::string full = rc.group + path;
  if (op.tag.empty()) op.tag = rc.name;
  rc.docs.Describe(method, full, std::move(op));
  rc.app.Add(method, full, {std::move(handler)});
}

void AddViewer(const RouteContext& rc, const std::string& path, apidoc::Operation op,
               std::function<void(web::Ctx&)> handler) {
  const std::string full = rc.group + path;
  if (op.tag.empty()) op.tag = rc.name;
  op.tenant = false;
  if (op.produces.empty()) op.produces = "application/octet-stream";
  rc.docs.Describe("GET", full, std::move(op));
  rc.app.Add("GET", full, {std::move(handler)}, middleware::kNoTenantKey);
}

Tenant TenantOf(const web::Ctx& ctx) { return service::Tenant(ctx); }

int64_t IdOf(const web::Ctx& ctx) { return service::PathId(ctx); }

std::optional<std::string> QueryValue(const web::Ctx& ctx, const std::string& key) {
  return service::QueryText(ctx, key);
}

void LogData(const logger::Logger& log, const boost::json::value& data) { log.Info().Any("data", data).Msg(); }

void Answer(web::Ctx& ctx, const std::string& message, std::optional<boost::json::value> data,
            std::optional<boost::json::value> meta) {
  response::Ok(ctx, message, std::move(data), std::move(meta));
}

paginator::Pagination PagingOf(const web::Ctx& ctx) { return paginator::Paginate(ctx); }

boost::json::value PagingJson(const paginator::Pagination& p) { return p.ToJson(); }

std::vector<apidoc::Param> FilterParams(const std::vector<std::pair<std::string, Match>>& filters, bool ordered) {
  std::vector<apidoc::Param> out;
  for (const auto& [key, match] : filters) {
    switch (match) {
      case Match::Contains: out.push_back({key, "string", "contained in the value, ignoring case"}); break;
      case Match::Like:
        out.push_back({key, "string", "contained in the value, ignoring case; % and _ are wildcards"});
        break;
      case Match::Exact: out.push_back({key, "string", "equal to the value"}); break;
      case Match::Number: out.push_back({key, "integer", "equal to the value; text that is no number is ignored"}); break;
      case Match::Flag: out.push_back({key, "boolean", "equal to the value; text that is no boolean is ignored"}); break;
    }
  }
  auto paging = apidoc::PagingParams(ordered);
  out.insert(out.end(), paging.begin(), paging.end());
  return out;
}

}  // namespace kit
