/*
 * Builds a Swagger 2.0 document for the HTTP API by joining two sources: the mounted routes, which
 * decide what is listed, and the operations registered through Describe, which supply the wording,
 * bodies and answers. Both sides turn method and path into the same normalised key, so a
 * description finds its route however its parameters were written. Descriptions have to be
 * registered before Build runs, since Build just reads them. The helpers make JSON fragments that
 * refer to shared definitions and security schemes by name, so those names must stay in step.
 */
#include "utils/apidoc/apidoc.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

#include <boost/json.hpp>

#include "app/database/table.hpp"
#include "base/text.hpp"
#include "web/http_app.hpp"

namespace apidoc {

namespace json = boost::json;

// Turns a route pattern into the document's path form: "/users/:id?" becomes "/users/{id}". The
// pattern must begin with a slash, because scanning starts at index 1 and the first character is
// never looked at. Empty segments are dropped, so "/users/" and "/users" give the same path, and
// both "" and "/" give "/".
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
    // When no further slash was found, end equals the pattern's size, so this steps past it and
    // ends the loop.
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

// For example, "GET" and "/users/{id}/posts" give "getUsersByIdPosts". Separators leave no trace,
// so different paths can yield one id: "/a-b" and "/a/b" both end in "AB". Build checks for that.
std::string OperationId(const std::string& method, const std::string& path) {
  // Every word of the path capitalised, a parameter as "By" and its name; the method leads.
  std::string out = service::AsciiLower(method);
  bool upper = true;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '{') {
      out += "By";
      // Makes the parameter's name start with a capital after "By", as in "ById".
      upper = true;
    } else if (c == '/' || c == '-' || c == '_' || c == '}' || c == '.') {
      upper = true;
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return out;
}

namespace {

// The lambda takes unsigned char because std::toupper is undefined for negative char values.
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}
// The "in" argument is the Swagger location: path, query, header or formData. An empty description
// is left out of the object rather than written as an empty string.
json::object ParamJson(const Param& p, const char* in) {
  json::object out{{"name", p.name}, {"in", in}, {"type", p.type}, {"required", p.required}};
  if (!p.description.empty()) out["description"] = p.description;
  return out;
}

// The success envelope, its example showing what a success answers: true, 200, the message.
json::value Envelope(const json::value& data, bool paged, const std::string& message) {
  json::object props{{"success", {{"type", "boolean"}, {"example", true}}},
                     {"code", {{"type", "integer"}, {"example", 200}}},
                     {"messages", {{"type", "array"}, {"items", json::object{}}}}};
  if (!message.empty()) props["messages"].as_object()["example"] = json::array{json::value(message)};
  if (!data.is_null()) props["data"] = data;
  if (paged) props["meta"] = {{"$ref", "#/definitions/paginator.Pagination"}};
  return json::object{{"type", "object"}, {"properties", std::move(props)}};
}

// A failure's answer as the error handler writes it, with an example of it: success false, the
// status as code, the message (a field-by-field object for a validation failure).
json::object Failure(const std::string& description, int status, json::value message) {
  return {
      {"description", description},
      {"schema", {{"$ref", "#/definitions/response.Error"}}},
      {"examples",
       {{"application/json", {{"success", false}, {"code", status}, {"messages", json::array{std::move(message)}}}}}}};
}

// The two keys are the targets of the "$ref" strings in Envelope and Failure; renaming one here
// without the other leaves a dangling reference. Build starts from this object and adds the
// request bodies to it.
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
                      {{"success", {{"type", "boolean"}, {"example", false}}},
                       {"code", {{"type", "integer"}, {"example", 500}}},
                       {"messages", {{"type", "array"}, {"items", json::object{}}}}}}};
  return {{"paginator.Pagination", std::move(pagination)}, {"response.Error", std::move(error)}};
}

// Who may call an operation, as security requirements (alternatives; the schemes of one apply
// together): the tenant key where its check covers the route, and the bearer token where the
// access class needs one. A public route that reads the acting user when there is one takes the
// token as an alternative. Nothing at all: no requirement.
json::array Security(bool needs_key, bool needs_token, bool reads_token) {
  json::object key, with_token{{kBearerScheme, json::array{}}};
  if (needs_key) {
    key[kTenantKeyScheme] = json::array{};
    with_token[kTenantKeyScheme] = json::array{};
  }
  // A required token settles the matter, so reads_token has no effect here.
  if (needs_token) return {std::move(with_token)};
  json::array out;
  // When no key is needed but the token is read, this pushes an empty object, which in Swagger
  // stands for anonymous access. Without it the token would appear mandatory.
  if (needs_key || reads_token) out.push_back(std::move(key));
  if (reads_token) out.push_back(std::move(with_token));
  return out;
}

// The keys are the same constants that Security uses, as a requirement has to name a scheme
// defined here. Swagger 2.0 has no bearer type, so the token is described as an API key in the
// Authorization header, which is why the caller types the word Bearer too.
json::object SecurityDefinitions() {
  return {{kBearerScheme,
           {{"type", "apiKey"},
            {"name", "Authorization"},
            {"in", "header"},
            {"description",
             "The acting user's access token (POST /users/login answers it as access_token), typed as the word "
             "Bearer, a space and the token."}}},
          {kTenantKeyScheme,
           {{"type", "apiKey"},
            {"name", "X-Client-Key"},
            {"in", "header"},
            {"description",
             "The tenant's key. Every route but the tenants' own (/clients), sign-in, the health check and the "
             "public file viewers needs it."}}}};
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

// Maps each column's SQL type name to a JSON schema by exact match, prefix or suffix, the first
// matching test winning: "bigserial" becomes an integer, while "jsonb" gets an empty schema that
// accepts any value. A type that matches none of the tests is shown as a string.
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
    // Swagger 2.0 has no keyword for null, hence the vendor extension.
    if (c.nullable) schema["x-nullable"] = true;
    properties[c.name] = std::move(schema);
  }
  return boost::json::object{{"type", "object"}, {"properties", std::move(properties)}};
}

// Storing under the normalised key lets Build find the entry whatever the method's case or the
// parameter's spelling. Describing the same method and path again replaces the earlier operation.
void Document::Describe(const std::string& method, const std::string& path, Operation op) {
  ops_[{Upper(method), DocumentPath(path)}] = std::move(op);
}

// Walks the routes in stack order and writes one operation for each that is not skipped. The
// needs_key callback is called for every described route, so it must hold a callable. Throws
// std::logic_error when two described operations end up with the same id.
json::value Document::Build(const std::vector<web::Route>& stack, const Info& info,
                            const std::function<bool(const web::Route&)>& needs_key,
                            const std::vector<std::string>& skip) const {
  json::object paths, definitions = Definitions();
  json::array tags;
  std::set<std::string> seen_tags, seen_ids;
  for (const auto& route : stack) {
    // The skip list is compared with the pattern as mounted, so its entries use ":id", not "{id}".
    if (route.method.empty() || std::find(skip.begin(), skip.end(), route.pattern) != skip.end()) continue;
    const std::string path = DocumentPath(route.pattern);
    const std::string method = Upper(route.method);
    json::object op;
    json::array params;
    // Path parameters, in order.
    for (const auto& segment : route.segments)
      if (segment.starts_with(':')) {
        std::string name = segment.substr(1);
        if (name.ends_with('?')) name.pop_back();
        // A parameter named exactly "id" is typed as an integer, any other as a string. Even an
        // optional one is marked required, because Swagger 2.0 demands that of path parameters.
        params.push_back(ParamJson({name, name == "id" ? "integer" : "string", "", true}, "path"));
      }
    auto it = ops_.find({method, path});
    if (it != ops_.end()) {
      const Operation& d = it->second;
      if (!d.tag.empty()) {
        op["tags"] = json::array{json::value(d.tag)};
        // The insert succeeds on a tag's first appearance only, so the tag list has no duplicates
        // and follows route order.
        if (seen_tags.insert(d.tag).second) tags.push_back(json::object{{"name", d.tag}});
      }
      op["summary"] = d.summary;
      if (!d.description.empty()) op["description"] = d.description;
      std::string id = OperationId(method, path);
      // Ids must be unique within a Swagger document. This also fires when one described method
      // and path is mounted twice, for instance as "/users" and "/users/".
      if (!seen_ids.insert(id).second) throw std::logic_error("two operations have the id " + id);
      op["operationId"] = std::move(id);
      // The access class comes from the route as mounted, the one declaration the chain enforces.
      const bool needs_token = route.access != web::Access::Public && route.access != web::Access::Unclassified;
      op["x-access"] = web::AccessName(route.access);
      if (auto security = Security(needs_key(route), needs_token, d.bearer); !security.empty())
        op["security"] = std::move(security);
      // Methods that can change state get the CSRF header as an optional parameter; the three
      // read-style methods do not.
      if (method != "GET" && method != "HEAD" && method != "OPTIONS")
        params.push_back(
            ParamJson({"X-Csrf-Token", "string", "the session's CSRF token (GET /csrf-token)", false}, "header"));
      for (const auto& q : d.query) params.push_back(ParamJson(q, "query"));
      if (!d.body_name.empty()) {
        // Operations may share a body name, but they then share one definition, and the last route
        // handled decides its content.
        definitions[d.body_name] = d.body;
        params.push_back(json::object{{"name", "body"},
                                      {"in", "body"},
                                      {"required", true},
                                      {"schema", {{"$ref", "#/definitions/" + d.body_name}}}});
        json::array consumes{"application/json"};
        // The form types are added as accepted media types while the parameter stays a single body
        // schema, since Swagger 2.0 forbids mixing body and formData parameters in one operation.
        // For the same reason the file upload is an alternative branch, and a body name takes
        // precedence over it.
        if (d.form) {
          consumes.emplace_back("multipart/form-data");
          consumes.emplace_back("application/x-www-form-urlencoded");
        }
        op["consumes"] = std::move(consumes);
      } else if (!d.file_field.empty()) {
        // The viewer shows a file input for it and sends the form as multipart.
        params.push_back(ParamJson({d.file_field, "file", "the file to upload", true}, "formData"));
        for (const auto& v : d.form_values) params.push_back(ParamJson(v, "formData"));
        op["consumes"] = json::array{"multipart/form-data"};
      }
      op["produces"] = json::array{json::value(d.produces.empty() ? "application/json" : d.produces)};
      json::object responses;
      // The JSON envelope, and with it the 422 and 500 answers, applies to JSON operations. Other
      // media types get a 200 without a schema. A non-null answer replaces the envelope entirely.
      if (d.produces.empty() || d.produces == "application/json") {
        responses["200"] = {{"description", d.message.empty() ? "OK" : d.message},
                            {"schema", d.answer.is_null() ? Envelope(d.data, d.paged, d.message) : d.answer}};
        if (!d.body_name.empty())
          responses["422"] = Failure("the body fails validation: a message per failing field", 422,
                                     json::object{{"field", "the field's failure"}});
        responses["500"] = Failure("any other failure, with its text", 500, "record not found");
      } else {
        responses["200"] = {{"description", d.message.empty() ? "OK" : d.message}};
      }
      if (needs_token) {
        responses["401"] = Failure("no usable token", 401, "user not found from auth token");
        // A route that asks merely for a signed-in user has no further authority to lack, so 403
        // is listed just for the stricter access classes.
        if (route.access != web::Access::SignedIn)
          responses["403"] = Failure("the signed-in user lacks the authority, with the reason", 403,
                                     "the reason the acting user may not do this");
      }
      // The route's own failures, also a more telling example of a refusal above.
      for (const auto& [status, message] : d.failures)
        responses[std::to_string(status)] = Failure(message, status, json::value(message));
      op["responses"] = std::move(responses);
    } else {
      // An undescribed route is still listed, with its path parameters and this placeholder, as
      // Swagger requires a responses object in every operation.
      op["responses"] = {{"default", {{"description", "not described"}}}};
    }
    if (!params.empty()) op["parameters"] = std::move(params);
    // Routes sharing a path share one entry, with a member per method: GET and POST on "/users"
    // become "get" and "post" under it. The lookup creates a null value the first time, which the
    // next line turns into an object.
    auto& entry = paths[path];
    if (!entry.is_object()) entry = json::object{};
    entry.as_object()[service::AsciiLower(route.method)] = std::move(op);
  }
  // Assembled last because tags, paths and definitions are all filled during the loop and are
  // moved out here.
  return json::object{{"swagger", "2.0"},
                      {"info", {{"title", info.title}, {"version", info.version}, {"description", info.description}}},
                      {"basePath", "/"},
                      {"tags", std::move(tags)},
                      {"paths", std::move(paths)},
                      {"securityDefinitions", SecurityDefinitions()},
                      {"definitions", std::move(definitions)}};
}

}  // namespace apidoc
