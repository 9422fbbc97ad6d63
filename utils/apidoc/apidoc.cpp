#include "utils/apidoc/apidoc.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include <boost/json.hpp>

#include "app/database/table.hpp"
#include "base/text.hpp"
#include "web/http_app.hpp"

namespace apidoc {

namespace json = boost::json;

std::string DocumentPath(const std::string& pattern) {
  std::string out;
  size_t start = 1;
  while (start <= pattern.size()) {
    size_t end = pattern.find('/', start);
    if (end == std::string::npos) end = pattern.size();
    std::string segment = pattern.substr(start, end - start);
    if (segment.starts_with(':')) {
      if (segment.ends_with('?')) segment.pop_back();
      segment = "{" + segment.substr(1) + "}";
    }
    if (!segment.empty()) out += "/" + segment;
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}
json::object ParamJson(const Param& p, const char* in) {
  json::object out{{"name", p.name}, {"in", in}, {"type", p.type}, {"required", p.required}};
  if (!p.description.empty()) out["description"] = p.description;
  return out;
}

json::value Envelope(const json::value& data, bool paged, const std::string& message) {
  json::object props{{"success", {{"type", "boolean"}}},
                     {"code", {{"type", "integer"}}},
                     {"messages", {{"type", "array"}, {"items", json::object{}}}}};
  if (!message.empty()) props["messages"].as_object()["example"] = json::array{json::value(message)};
  if (!data.is_null()) props["data"] = data;
  if (paged) props["meta"] = {{"$ref", "#/definitions/paginator.Pagination"}};
  return json::object{{"type", "object"}, {"properties", std::move(props)}};
}

json::object Definitions() {
  json::object pagination{{"type", "object"},
                          {"properties",
                           {{"limit", {{"type", "integer"}}},
                            {"page", {{"type", "integer"}}},
                            {"nextPage", {{"type", "integer"}}},
                            {"previousPage", {{"type", "integer"}}},
                            {"count", {{"type", "integer"}}},
                            {"totalPage", {{"type", "integer"}}},
                            {"sort", {{"type", "string"}}},
                            {"sortBy", {{"type", "string"}}}}}};
  json::object error{{"type", "object"},
                     {"properties",
                      {{"success", {{"type", "boolean"}}},
                       {"code", {{"type", "integer"}}},
                       {"messages", {{"type", "array"}, {"items", json::object{}}}}}}};
  return {{"paginator.Pagination", std::move(pagination)}, {"response.Error", std::move(error)}};
}

}  // namespace

std::vector<Param> PagingParams(bool ordered) {
  std::vector<Param> out{{"page", "integer", "page number (default 1)"},
                         {"limit", "integer", "rows per page (default 10)"}};
  if (ordered) {
    out.push_back({"sort", "string", "\"desc\" (default) or \"asc\""});
    out.push_back({"sortBy", "string", "a column of the record (default id)"});
  }
  return out;
}

Info DefaultInfo() {
  return {"Content publishing platform API", "1.0",
          "The back end of a multi-tenant content publishing platform with editorial approval. "
          "Every request names its tenant in the X-Client-Key header (the tenants' own routes "
          "excepted); a bearer token in Authorization names the acting user. Answers use one "
          "envelope: success, code, messages, data and, on lists, meta (the paging record)."};
}

boost::json::value TableSchema(const db::TableBase& table) {
  boost::json::object properties;
  for (const auto& c : table.columns()) {
    const std::string& t = c.sql_type;
    boost::json::object schema;
    if (t == "bool" || t == "boolean")
      schema = {{"type", "boolean"}};
    else if (t.starts_with("int") || t.ends_with("serial"))
      schema = {{"type", "integer"}};
    else if (t.starts_with("float") || t.starts_with("numeric") || t.starts_with("double"))
      schema = {{"type", "number"}};
    else if (t.starts_with("timestamp"))
      schema = {{"type", "string"}, {"format", "date-time"}};
    else if (t == "uuid")
      schema = {{"type", "string"}, {"format", "uuid"}};
    else if (t.starts_with("json"))
      schema = {};
    else
      schema = {{"type", "string"}};
    if (c.nullable) schema["x-nullable"] = true;
    properties[c.name] = std::move(schema);
  }
  return boost::json::object{{"type", "object"}, {"properties", std::move(properties)}};
}

void Document::Describe(const std::string& method, const std::string& path, Operation op) {
  ops_[{Upper(method), DocumentPath(path)}] = std::move(op);
}

json::value Document::Build(const std::vector<web::Route>& stack, const Info& info,
                            const std::vector<std::string>& skip) const {
  json::object paths, definitions = Definitions();
  json::array tags;
  std::set<std::string> seen_tags;
  for (const auto& route : stack) {
    if (route.method.empty() || std::find(skip.begin(), skip.end(), route.pattern) != skip.end()) continue;
    const std::string path = DocumentPath(route.pattern);
    json::object op;
    json::array params;
    // Path parameters, in order.
    for (const auto& segment : route.segments)
      if (segment.starts_with(':')) {
        std::string name = segment.substr(1);
        if (name.ends_with('?')) name.pop_back();
        params.push_back(ParamJson({name, name == "id" ? "integer" : "string", "", true}, "path"));
      }
    auto it = ops_.find({Upper(route.method), path});
    if (it != ops_.end()) {
      const Operation& d = it->second;
      if (!d.tag.empty()) {
        op["tags"] = json::array{json::value(d.tag)};
        if (seen_tags.insert(d.tag).second) tags.push_back(json::object{{"name", d.tag}});
      }
      op["summary"] = d.summary;
      if (!d.description.empty()) op["description"] = d.description;
      if (d.tenant) params.push_back(ParamJson({"X-Client-Key", "string", "the tenant's key", true}, "header"));
      // The access class comes from the route as mounted, the one declaration the chain enforces.
      const bool needs_token = route.access != web::Access::Public && route.access != web::Access::Unclassified;
      op["x-access"] = web::AccessName(route.access);
      if (needs_token || d.bearer) {
        params.push_back(
            ParamJson({"Authorization", "string", "Bearer token of the acting user", needs_token}, "header"));
        op["security"] = json::array{json::object{{"Bearer", json::array{}}}};
      }
      const std::string method = Upper(route.method);
      if (method != "GET" && method != "HEAD" && method != "OPTIONS")
        params.push_back(
            ParamJson({"X-Csrf-Token", "string", "the session's CSRF token (GET /csrf-token)", false}, "header"));
      for (const auto& q : d.query) params.push_back(ParamJson(q, "query"));
      if (!d.body_name.empty()) {
        definitions[d.body_name] = d.body;
        params.push_back(json::object{{"name", "body"},
                                      {"in", "body"},
                                      {"required", true},
                                      {"schema", {{"$ref", "#/definitions/" + d.body_name}}}});
        json::array consumes{"application/json"};
        if (d.form) {
          consumes.emplace_back("multipart/form-data");
          consumes.emplace_back("application/x-www-form-urlencoded");
        }
        op["consumes"] = std::move(consumes);
      }
      op["produces"] = json::array{json::value(d.produces.empty() ? "application/json" : d.produces)};
      json::object responses;
      if (d.produces.empty() || d.produces == "application/json") {
        responses["200"] = {{"description", d.message.empty() ? "OK" : d.message},
                            {"schema", d.answer.is_null() ? Envelope(d.data, d.paged, d.message) : d.answer}};
        if (!d.body_name.empty())
          responses["422"] = {{"description", "the body fails validation"},
                              {"schema", {{"$ref", "#/definitions/response.Error"}}}};
        responses["500"] = {{"description", "any other failure, with its text"},
                            {"schema", {{"$ref", "#/definitions/response.Error"}}}};
      } else {
        responses["200"] = {{"description", d.message.empty() ? "OK" : d.message}};
      }
      op["responses"] = std::move(responses);
      if (needs_token) {
        auto& responses_out = op["responses"].as_object();
        responses_out["401"] = {{"description", "user not found from auth token"},
                                {"schema", {{"$ref", "#/definitions/response.Error"}}}};
        if (route.access != web::Access::SignedIn)
          responses_out["403"] = {{"description", "the signed-in user lacks the authority, with the reason"},
                                  {"schema", {{"$ref", "#/definitions/response.Error"}}}};
      }
    } else {
      op["responses"] = {{"default", {{"description", "not described"}}}};
    }
    if (!params.empty()) op["parameters"] = std::move(params);
    auto& entry = paths[path];
    if (!entry.is_object()) entry = json::object{};
    entry.as_object()[service::AsciiLower(route.method)] = std::move(op);
  }
  return json::object{
      {"swagger", "2.0"},
      {"info", {{"title", info.title}, {"version", info.version}, {"description", info.description}}},
      {"basePath", "/"},
      {"tags", std::move(tags)},
      {"paths", std::move(paths)},
      {"securityDefinitions", {{"Bearer", {{"type", "apiKey"}, {"name", "Authorization"}, {"in", "header"}}}}},
      {"definitions", std::move(definitions)}};
}

}  // namespace apidoc
