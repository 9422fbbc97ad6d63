#pragma once
// The API document (Swagger 2.0), generated from the code: the paths come from the application's
// route stack, each operation's words and schemas from the description given where the route is
// mounted (request bodies from request records' field lists, answers from answer records, query
// parameters from list declarations). Nothing is written by hand, so it cannot drift. Who may
// call an operation comes from its route as mounted: the tenant key and the bearer token are the
// document's two security schemes, required per operation as the chain requires them, so the
// viewer's Authorize dialog is all a reader fills in.
//
//   docs.Describe("GET", "/user-levels/:id", {.tag = "UserLevels", .summary = "Show a level",
//                 .data = mapper.Schema(), .message = "UserLevels successfully retrieved"});
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace db {
class TableBase;
}
namespace web {
struct Route;
}

namespace apidoc {

struct Param {
  std::string name;
  std::string type = "string";  // string, integer, boolean
  std::string description;
  bool required = false;
};

struct Operation {
  std::string tag;      // the group the viewer shows it under
  std::string summary;  // one line
  std::string description;
  std::vector<Param> query;
  // The request body's record name and schema; an empty name: no body.
  std::string body_name;
  boost::json::value body;
  bool form = false;  // the body may also come as a multipart or url-encoded form
  // An upload: a multipart form whose files the route reads from this field, beside the plain
  // form values `form_values`.
  std::string file_field;
  std::vector<Param> form_values;
  boost::json::value data;  // the answer's `data`; null: the answer has none
  bool paged = false;       // the answer's `meta` is the paging record
  std::string message;      // the success message
  bool bearer = false;      // reads the acting user from the Authorization header
  std::string produces;     // empty: application/json
  // Failures the route answers beside those every route may (a refused token, a body failing
  // validation, any other failure): status and an example message, e.g. {400, "No file ..."}.
  std::vector<std::pair<int, std::string>> failures;
  boost::json::value answer;  // the whole answer's schema where it is not the envelope
};

// A request record's body description: its name and schema from its field list.
template <class R>
std::pair<std::string, boost::json::value> Body() {
  return {R::fields.name, R::fields.Schema()};
}
template <class R>
Operation WithBody(Operation op) {
  std::tie(op.body_name, op.body) = Body<R>();
  return op;
}

// A stored row as the entity's JSON carries it: the columns with their types, in order.
boost::json::value TableSchema(const db::TableBase& table);

// The paging keys every ordered list reads.
std::vector<Param> PagingParams(bool ordered = true);

// The document's fixed parts.
struct Info {
  std::string title, version, description;
};
Info DefaultInfo();

class Document {
 public:
  // Describes the route `method path` (the path as mounted, ":id" parameters included).
  void Describe(const std::string& method, const std::string& path, Operation op);
  // Every described operation of a group's tag, e.g. for checks.
  const std::map<std::pair<std::string, std::string>, Operation>& operations() const { return ops_; }

  // The document of the routes in `stack`, in mount order. A route without description is
  // listed with its path only (no summary), which the route check of the tests catches.
  // Middleware and the `skip` patterns are left out. `needs_key` tells the routes the tenant key
  // check covers (the check's own rule); the route's access class tells those that need a token.
  // Each operation's operationId is OperationId of its method and path; two alike throw
  // std::logic_error.
  boost::json::value Build(const std::vector<web::Route>& stack, const Info& info,
                           const std::function<bool(const web::Route&)>& needs_key,
                           const std::vector<std::string>& skip = {}) const;

 private:
  std::map<std::pair<std::string, std::string>, Operation> ops_;  // (METHOD, path) -> operation
};

// "/a/:id/:name?" -> "/a/{id}/{name}"; no trailing slash.
std::string DocumentPath(const std::string& pattern);

// An operation's id from its method and document path, stable as long as they are:
// ("POST", "/article-categories/thumbnail/{id}") -> "postArticleCategoriesThumbnailById".
std::string OperationId(const std::string& method, const std::string& path);

// The names of the document's security schemes.
inline constexpr const char* kBearerScheme = "Bearer";
inline constexpr const char* kTenantKeyScheme = "ClientKey";

}  // namespace apidoc
