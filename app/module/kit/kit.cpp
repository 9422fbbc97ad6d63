/*
 * Mounts the routes of resource modules, documents them and enforces who may call them. The
 * RoutesBase methods fill in standard wording and pass through AddRoute, which records the
 * operation in the API document and adds the handler to the app with its access class and success
 * message. At request time AccessCheck reads that class from the matched route, and Reply takes
 * the message from it. The remaining helpers read path and query values, and settle the order,
 * totals and page data of lists.
 */
#include "app/module/kit/kit.hpp"

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/paginator.hpp"
#include "app/database/relations.hpp"
#include "app/middleware/client.hpp"
#include "base/uuid.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "web/http_app.hpp"
#include "web/status.hpp"

namespace kit {

// Describes and mounts a route in one step, so that the document and the app agree on its path,
// access and message. The route skips the tenant key if either the whole group or this one route
// says so.
void AddRoute(const RouteContext& rc, const std::string& method, const std::string& path, web::Access access,
              apidoc::Operation op, std::function<void(web::Ctx&)> handler, TenantKey key) {
  const std::string full = rc.group + path;
  // Thrown while routes are being mounted, before anything is documented or added, so a forgotten
  // access class shows at startup and not on a request.
  if (access == web::Access::Unclassified)
    throw std::logic_error(method + " " + full + " is mounted without an access class");
  if (op.tag.empty()) op.tag = rc.name;
  DescribeAccess(access, op);
  // Copied now because op is moved into the document before the app needs the message.
  std::string message = op.message;
  const bool keyless = rc.tenant_key == TenantKey::NotNeeded || key == TenantKey::NotNeeded;
  std::string mark = keyless ? middleware::kNoTenantKey : std::string();
  rc.docs.Describe(method, full, std::move(op));
  rc.app.Add(method, full, {std::move(handler)}, std::move(mark), access, std::move(message));
}

// Mounts a GET route that is public and needs no tenant key, whatever the group's settings. It
// bypasses AddRoute, so no access rule is added to its description.
void AddViewer(const RouteContext& rc, const std::string& path, apidoc::Operation op,
               std::function<void(web::Ctx&)> handler) {
  const std::string full = rc.group + path;
  if (op.tag.empty()) op.tag = rc.name;
  if (op.produces.empty()) op.produces = "application/octet-stream";
  std::string message = op.message;
  rc.docs.Describe("GET", full, std::move(op));
  rc.app.Add("GET", full, {std::move(handler)}, middleware::kNoTenantKey, web::Access::Public, std::move(message));
}

// Wraps the handler so that the files are taken from the form field before it runs, and documents
// the 400 answer for a request without a file. The field is copied into the closure because the
// closure outlives this call.
void AddUpload(const RouteContext& rc, const std::string& path, web::Access access, uploads::FormField field,
               apidoc::Operation op, UploadHandler handler) {
  op.file_field = field.name;
  op.failures.emplace_back(web::status::kBadRequest, uploads::NoFileMessage(field.name));
  AddRoute(rc, "POST", path, access, std::move(op),
           [field, handler = std::move(handler)](web::Ctx& c) { handler(c, uploads::FilesOf(c, field)); });
}

// The handler is registered under the group's path; returning the group lets calls be chained.
Group& Group::Use(std::function<void(web::Ctx&)> handler) {
  rc_.app.Use(rc_.group, std::move(handler));
  return *this;
}

Tenant TenantOf(const web::Ctx& ctx) { return service::Tenant(ctx); }

int64_t IdOf(const web::Ctx& ctx) { return service::PathId(ctx); }

// True when no acting user can be resolved for the request.
bool Anonymous(const users::ActingUser& acting, web::Ctx& ctx) { return !acting.Resolve(ctx); }

// Returns the parser's result rather than the raw path text, and throws invalid_argument for text
// that is no UUID, so callers need no check of their own.
std::string UuidOf(const web::Ctx& ctx) {
  std::string raw = ctx.Params("id");
  auto id = service::ParseUuid(raw);
  if (!id) throw std::invalid_argument("invalid UUID format: " + raw);
  return *id;
}

std::optional<std::string> QueryValue(const web::Ctx& ctx, const std::string& key) {
  return service::QueryText(ctx, key);
}

void LogData(const logger::Logger& log, const boost::json::value& data) { log.Info().Any("data", data).Msg(); }

// Handlers pass no message: it comes from the matched route, which keeps the answer equal to the
// documented one. A missing route or an empty message is a programming error and throws
// logic_error instead of sending a success without text.
void Reply(web::Ctx& ctx, std::optional<boost::json::value> data, std::optional<boost::json::value> meta) {
  const auto* route = ctx.MatchedRoute();
  if (!route || route->message.empty())
    throw std::logic_error((route ? route->method + " " + route->pattern : std::string("a request without a route")) +
                           " replies success but its route declares no message");
  response::Ok(ctx, route->message, std::move(data), std::move(meta));
}

paginator::Pagination PagingOf(const web::Ctx& ctx) { return paginator::Paginate(ctx); }

boost::json::value PagingJson(const paginator::Pagination& p) { return p.ToJson(); }

apidoc::Param FilterParam(const std::string& key, Match match) {
  switch (match) {
    case Match::Contains:
      return {key, "string", "contained in the value, ignoring case"};
    case Match::Like:
      return {key, "string", "contained in the value, ignoring case; % and _ are wildcards"};
    case Match::Exact:
      return {key, "string", "equal to the value"};
    case Match::Number:
      return {key, "integer", "equal to the value; text that is no number is ignored"};
    case Match::Flag:
      return {key, "boolean", "equal to the value; text that is no boolean is ignored"};
    case Match::DateFrom:
      return {key, "string", "YYYY-MM-DD: on or after that day; any other text is ignored"};
    case Match::DateTo:
      return {key, "string", "YYYY-MM-DD: on or before that day; any other text is ignored"};
    // An Own filter has no standard wording; FilterParams uses the description it carries instead,
    // and called directly this gives just the key.
    case Match::Own:
      break;
  }
  return {key};
}

FilterDoc::FilterDoc(std::string key, Match match, apidoc::Param doc)
    : key(std::move(key)), match(match), doc(std::move(doc)) {}
FilterDoc::FilterDoc(const FilterDoc&) = default;
FilterDoc::FilterDoc(FilterDoc&&) noexcept = default;
FilterDoc& FilterDoc::operator=(const FilterDoc&) = default;
FilterDoc& FilterDoc::operator=(FilterDoc&&) noexcept = default;
FilterDoc::~FilterDoc() = default;

// Turns each filter into its documented parameter, in order, then lets the other overload append
// the paging parameters. The pointers must not be null.
std::vector<apidoc::Param> FilterParams(const std::vector<const FilterDoc*>& filters, bool ordered) {
  std::vector<apidoc::Param> out;
  out.reserve(filters.size());
  for (const auto* f : filters) out.push_back(f->match == Match::Own ? f->doc : FilterParam(f->key, f->match));
  return FilterParams(std::move(out), ordered);
}

RoutesBase::RoutesBase(web::App& app, apidoc::Document& docs, std::shared_ptr<logger::Logger> log,
                       const std::string& name, const std::string& group, std::string one, const Access& access,
                       const users::ActingUser* acting, TenantKey tenant_key)
    : rc_{app, docs, std::move(log), name, group, acting, tenant_key}, one_(std::move(one)), access_(access) {}

RoutesBase::~RoutesBase() = default;

namespace {
// Overwrites the description and bearer flag with the module's words. AddRoute runs DescribeAccess
// afterwards, so a signed-in route ends up marked as bearer even if the words say otherwise.
apidoc::Operation Described(const Words& words, apidoc::Operation op) {
  op.description = words.description;
  op.bearer = words.bearer;
  return op;
}
apidoc::Operation WithBody(std::pair<std::string, boost::json::value> body, apidoc::Operation op) {
  op.body_name = std::move(body.first);
  op.body = std::move(body.second);
  return op;
}
}  // namespace

// The caller gives the schema of one item, and it is wrapped here as an array. Messages for lists
// use the resource's name, those for single rows use one_.
void RoutesBase::MountList(const Words& words, std::vector<apidoc::Param> query, boost::json::value item,
                           std::function<void(web::Ctx&)> handler) {
  AddRoute(rc_, "GET", "/", access_.read,
           Described(words, {.summary = "List " + rc_.name,
                             .query = std::move(query),
                             .data = boost::json::object{{"type", "array"}, {"items", std::move(item)}},
                             .paged = true,
                             .message = rc_.name + " list successfully retrieved"}),
           std::move(handler));
}

void RoutesBase::MountShow(const std::string& path, const Words& words, boost::json::value item,
                           std::function<void(web::Ctx&)> handler) {
  AddRoute(rc_, "GET", path, access_.read,
           Described(words, {.summary = "Show one " + rc_.name + " by id",
                             .data = std::move(item),
                             .message = one_ + " successfully retrieved"}),
           std::move(handler));
}

// A null stored schema means the create answers without data, so the operation's data is left
// untouched.
void RoutesBase::MountCreate(const Words& words, std::pair<std::string, boost::json::value> body,
                             boost::json::value stored, std::function<void(web::Ctx&)> handler) {
  auto op = WithBody(std::move(body), {.summary = "Create " + rc_.name, .message = one_ + " successfully created"});
  if (!stored.is_null()) op.data = std::move(stored);
  AddRoute(rc_, "POST", "/", access_.create, Described(words, std::move(op)), std::move(handler));
}

// Update and delete share the change access class, so they cannot be given different ones through
// these two methods.
void RoutesBase::MountUpdate(const Words& words, std::pair<std::string, boost::json::value> body,
                             std::function<void(web::Ctx&)> handler) {
  AddRoute(rc_, "PUT", "/:id", access_.change,
           Described(words, WithBody(std::move(body), {.summary = "Update " + rc_.name + " by id",
                                                       .message = one_ + " successfully updated"})),
           std::move(handler));
}

void RoutesBase::MountDelete(const Words& words, std::function<void(web::Ctx&)> handler) {
  AddRoute(rc_, "DELETE", "/:id", access_.change,
           Described(words, {.summary = "Delete " + rc_.name + " by id", .message = one_ + " successfully deleted"}),
           std::move(handler));
}

void RoutesBase::MountOwn(const std::string& method, const std::string& path, web::Access access, apidoc::Operation op,
                          std::function<void(web::Ctx&)> handler) {
  AddRoute(rc_, method, path, access, std::move(op), std::move(handler));
}

void RoutesBase::MountUpload(const std::string& path, web::Access access, uploads::FormField field,
                             apidoc::Operation op, UploadHandler handler) {
  AddUpload(rc_, path, access, field, std::move(op), std::move(handler));
}

void RoutesBase::MountViewer(const std::string& path, apidoc::Operation op, std::function<void(web::Ctx&)> handler) {
  AddViewer(rc_, path, std::move(op), std::move(handler));
}

std::vector<apidoc::Param> FilterParams(std::vector<apidoc::Param> filters, bool ordered) {
  auto paging = apidoc::PagingParams(ordered);
  filters.insert(filters.end(), paging.begin(), paging.end());
  return filters;
}

// Gives midnight UTC at the start of the day, or nothing for any other text: "2024-03-05" is read
// as 2024-03-05T00:00:00Z, while "2024-3-5" fails on its length.
std::optional<db::Time> ParseDay(std::string_view text) {
  // Exactly four, two and two digits joined by hyphens; the calendar must know the day.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // These are the positions left after the two hyphens at 4 and 7.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  // Text of the right shape can still name no real day, such as 2024-02-30. The parser's exception
  // is turned into an empty result, so callers handle one kind of failure.
  try {
    return db::ParseTime(std::string(text) + "T00:00:00Z");
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// Builds the list query for the chosen order and may change q on the way. ById overwrites the
// requested sort with ascending id; Fixed starts unordered and then takes the given order; a value
// other than Requested, ById or Fixed leaves the rows unordered.
db::Select OrderedSelect(const db::TableBase& table, const db::WhereBase& where, Order order,
                         const std::vector<db::Order>& fixed_order, paginator::Pagination& q) {
  if (order == Order::ById) {
    q.Sort = "asc";
    q.SortBy = "id";
  }
  const bool ordered = order == Order::Requested || order == Order::ById;
  auto select = db::ListSelect(table, where, q, ordered ? db::ListOrder::Requested : db::Unordered);
  if (order == Order::Fixed) select.order = fixed_order;
  return select;
}

// Works out the page data in q and carries it to p, the pagination that is answered. For ById only
// the totals and page links are copied, because OrderedSelect has replaced the sort in q and a
// full copy would report that instead of the request's own.
void OrderedMeta(Order order, paginator::Pagination& q, paginator::Pagination& p) {
  paginator::Paging(q);
  if (order != Order::ById) {
    p = q;
    return;
  }
  // The request's sort and sortBy stay as it gave them.
  p.Count = q.Count;
  p.NextPage = q.NextPage;
  p.PreviousPage = q.PreviousPage;
  p.TotalPage = q.TotalPage;
}

// Finds a maintained total that counts the same rows as the list, or returns null when none fits.
// A total over a different set of rows would give wrong page counts, so each mismatch ends in
// null.
const db::KeptTotal* KeptTotalOf(const db::TableBase& table, Listed listed, Tenancy tenancy,
                                 const db::TableBase* parent, const std::string& parent_key) {
  // Counting only active rows needs an is_active column; a table without one is counted whole even
  // for an active listing.
  const auto counted = listed == Listed::Active && table.find(db::kIsActive) ? db::Counted::Active : db::Counted::Every;
  if (tenancy != Tenancy::ThroughParent) parent = nullptr;
  const auto* kept = db::FindKeptTotal(table, counted, parent);
  // A total kept per parent fits only if it is grouped by the same key column as the list.
  if (kept && parent && kept->key != parent_key) return nullptr;
  if (kept && tenancy == Tenancy::PerTenant && !table.find(db::kClientId)) return nullptr;
  return kept;
}

// Settles a copy, so the caller's pagination stays as it was, and refuses a limit that is too
// small instead of adjusting it.
paginator::Pagination CheckedRequest(const paginator::Pagination& p) {
  auto q = p;
  return paginator::Settle(q, paginator::SmallLimit::Refused);
}

// Only the page, limit and count are taken over; the rest of the page data is worked out afresh
// from them.
paginator::Pagination CheckedMeta(const paginator::Pagination& read) {
  return db::PageResult({read.Page, read.Limit}, read.Count);
}

namespace {
// The refusals of a signed-in user without the class's authority (403).
constexpr const char* kNotPlatform = "only a user of no tenant may change data every tenant shares";
// Both texts are used by AccessCheck for the refusal and by DescribeAccess for the document, so
// the two stay the same.
constexpr const char* kNotTopLevel = "only the tenant's top level or a user of no tenant may do this";

// An empty client id counts as no tenant, just like a missing one.
bool OfTenant(const users::User& user) { return user.row.client_id && !user.row.client_id->empty(); }
}  // namespace

// A smaller level number ranks higher. With active levels 1 and 2 in the tenant, a user at 2 is
// refused because 1 lies below it, and a user at 1 passes. The comparison is strict, so users
// sharing the lowest number all pass. A user of no tenant passes at once, and a tenant's user
// without a level never does.
bool IsTopLevel(db::Executor& database, const users::User& user) {
  if (!OfTenant(user)) return true;
  if (!user.level) return false;
  // One question, not the tenant's levels read back: is any active level of the tenant above it?
  return !db::Exists(database, db::user_levels_table,
                     db::Where<db::UserLevels>{}
                         .Tenant(*user.row.client_id)
                         .Active()
                         .Lt(&db::UserLevels::level_number, user.level->level_number));
}

// Makes the handler that enforces the access class of the matched route. It keeps references to
// both arguments, so they must outlive the app that runs it. SignedIn and Ranked ask here only for
// a resolved user; no rank is compared for Ranked.
web::Handler AccessCheck(const users::ActingUser& acting, db::Executor& database) {
  return [&acting, &database](web::Ctx& ctx) {
    const auto* route = ctx.app().RouteFor(ctx);
    // No route (404/405) or a public one: nothing to check. An unclassified route never gets
    // here (AddRoute refuses it), but a raw mount of one is treated as needing the platform.
    const auto access = route ? route->access : web::Access::Public;
    if (access == web::Access::Public) return ctx.Next();
    const auto user = acting.Resolve(ctx);
    // Identity is settled before authority, so an unknown user gets 401 and 403 is left for known
    // users. The checks below also rely on user being set.
    if (!user) throw response::Error(web::status::kUnauthorized, "user not found from auth token");
    if ((access == web::Access::Platform || access == web::Access::Unclassified) && OfTenant(*user))
      throw response::Error(web::status::kForbidden, kNotPlatform);
    // The access class is tested first, so the level query runs only for routes that need it.
    if (access == web::Access::RankedTop && !IsTopLevel(database, *user))
      throw response::Error(web::status::kForbidden, kNotTopLevel);
    ctx.Next();
  };
}

// Adds the access rule to the operation's description, marks it as needing a bearer token and, for
// the two classes AccessCheck can refuse by authority, lists the 403 answer.
void DescribeAccess(web::Access access, apidoc::Operation& op) {
  std::string rule;
  switch (access) {
    case web::Access::SignedIn:
      rule = "Needs a signed-in user of the request's tenant or of no tenant (Authorization: Bearer ...).";
      break;
    case web::Access::Ranked:
      rule =
          "Needs a signed-in user whose level ranks above what is changed, or a user of no tenant "
          "(Authorization: Bearer ...).";
      break;
    case web::Access::RankedTop:
      rule = "Needs a signed-in user of the tenant's top level, or a user of no tenant (Authorization: Bearer ...).";
      op.failures.emplace_back(web::status::kForbidden, kNotTopLevel);
      break;
    case web::Access::Platform:
      rule = "Needs a signed-in user of no tenant (Authorization: Bearer ...).";
      op.failures.emplace_back(web::status::kForbidden, kNotPlatform);
      break;
    // Public and unclassified routes are left as they are, without a rule or a bearer mark.
    default:
      return;
  }
  op.bearer = true;
  // A description that already contains the rule is not given it twice.
  if (op.description.find(rule) != std::string::npos) return;
  op.description = op.description.empty() ? rule : op.description + " " + rule;
}

}  // namespace kit
