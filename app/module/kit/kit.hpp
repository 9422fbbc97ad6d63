#pragma once
// The resource kit: one declaration per plain resource gives its store (create, find, list with
// filters, whitelisted order and paging, update, delete), its standard routes (list, show,
// create, update, delete) with their answers, and their entries in the API document. Every rule
// that differs between resources is a named value of the declaration:
//
//   const kit::Resource<db::MasterModules> resource{
//       .name = "MasterModules",                       // messages and the document's tag
//       .group = "/master-modules",
//       .table = db::master_modules_table,
//       .tenancy = kit::Tenancy::Shared,               // or PerTenant: client_id scopes every statement
//       .filters = {kit::like("name", &MasterModules::name), kit::number("statusId", &MasterModules::status_id)},
//       .order = kit::Order::Requested,                // sort/sortBy (whitelisted), or ById
//       .answer = answer,                              // the answer record (response::Mapper)
//       .create_answer = kit::CreateAnswer::None,      // or StoredRecord (the entity's JSON)
//       .update = kit::skip_zero<MasterModules>(),     // or kit::whole(&E::a, &E::b).WhenSet(&E::c)
//       .update_missing = kit::Missing::Success,       // or NotFound, AccessDenied
//       .remove = kit::soft_delete,                    // soft (updated_at moves or kept) or hard
//       .remove_with = {},                             // rows that go with a hard-deleted one
//       .relations = {},                               // what the answers carry beside the columns
//       .access = kit::platform_staff_writes,          // who may read, create, change (no default)
//   };
//
// Further values, each with a default that keeps the behaviour above: `singular` (the name in
// the messages about one row), `fixed_order` (with Order::Fixed), `paging` (the paging rule and
// meta), `key` (an integer id or a
// UUID text key), `listed` (active rows or every row), `tenant_key` (whether the group's routes
// need X-Client-Key), `list_scope` (narrows the list by the request, e.g. its acting user),
// `public_reads` (what a caller without an acting user reads, list and show), `parent` (with
// Tenancy::ThroughParent: the parent row that holds the tenant, kit::through).
//
// Include this header only from a module's own source file: it carries the templates.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "app/database/time.hpp"

#include "app/database/list_totals.hpp"
#include "app/database/query.hpp"
#include "app/database/relations.hpp"
#include "app/module/kit/module.hpp"
#include "utils/apidoc/apidoc.hpp"
#include "utils/response/mapper.hpp"
#include "utils/service/params.hpp"
#include "utils/uploads/uploads.hpp"
#include "utils/validator/validator.hpp"
#include "web/context.hpp"
#include "web/http_app.hpp"

namespace users {
class ActingUser;
struct User;
}  // namespace users
namespace logger {
class Logger;
}

namespace kit {

using Tenant = std::optional<std::string>;

// Whose rows: each tenant its own (client_id written on create and matched by every statement),
// or one table shared by all tenants (client_id never written or read), or the tenant's through
// the parent row each names (`parent`, made by kit::through: every statement matches the
// parent's client_id; client_id of the row itself is never written or read).
enum class Tenancy { PerTenant, Shared, ThroughParent };

// With Tenancy::ThroughParent: the condition that keeps a statement to the rows whose parent is
// the tenant's.
// Which parent it is (its table, and the column of E naming it) tells the list's kept total.
template <class E>
struct ParentScope {
  std::function<void(db::Where<E>&, const std::string& tenant)> apply;
  const db::TableBase* table = nullptr;
  // The column of E naming the parent. Read when asked, not when the scope is made: a module's
  // declaration is made at start-up, when the tables it names from other files may not be yet.
  std::function<std::string()> key;

  explicit operator bool() const { return bool(apply); }
  void operator()(db::Where<E>& where, const std::string& tenant) const { apply(where, tenant); }
};
// The rows of `table` whose `key` names a row of `parent` with the tenant's client_id (an EXISTS
// on the parent): a row whose parent is another tenant's, or missing, is out of reach.
template <class E, class P, class M>
ParentScope<E> through(const db::Table<E>& table, M E::*key, const db::Table<P>& parent) {
  return {[&table, key, &parent](db::Where<E>& where, const std::string& tenant) {
            where.Raw("EXISTS (SELECT 1 FROM " + db::Quote(parent.name()) + " WHERE " + db::Qualified(parent, &P::id) +
                          " = " + db::Qualified(table, key) + " AND " + db::Qualified(parent, &P::client_id) + " = $1)",
                      {tenant});
          },
          &parent, [&table, key] { return table.name_of(key); }};
}

// How a list filter matches its column.
enum class Match {
  Contains,  // case-insensitive, anywhere in the value; % and _ match themselves
  Like,      // case-insensitive, anywhere in the value; % and _ are LIKE's wildcards
  Exact,     // equal text, case-sensitive
  Number,    // equal to a decimal integer; text that is not one is dropped, not refused
  Flag,      // equal to a boolean (1, t, true, 0, f, false ...); any other text is dropped
  DateFrom,  // the column's day is on or after a YYYY-MM-DD day; any other text is dropped
  DateTo,    // the column's day is on or before a YYYY-MM-DD day; any other text is dropped
  Own,       // the module's own rule, described by the filter's `doc`
};

// What the API document says of a list filter.
struct FilterDoc {
  FilterDoc(std::string key, Match match, apidoc::Param doc);
  // Defined once in kit.cpp rather than inlined into every list of filters.
  FilterDoc(const FilterDoc&);
  FilterDoc(FilterDoc&&) noexcept;
  FilterDoc& operator=(const FilterDoc&);
  FilterDoc& operator=(FilterDoc&&) noexcept;
  ~FilterDoc();

  std::string key;
  Match match;
  apidoc::Param doc;  // with Match::Own: the query parameter's type and description
};

// A list filter: a query key and how it narrows the rows. An empty text filters nothing.
template <class E>
struct Filter : FilterDoc {
  Filter(std::string key, Match match, std::function<void(db::Where<E>&, const std::string&)> apply,
         apidoc::Param doc = {})
      : FilterDoc(std::move(key), match, std::move(doc)), apply(std::move(apply)) {}
  std::function<void(db::Where<E>&, const std::string&)> apply;
};

namespace detail {
template <class M>
constexpr bool kIsNumber = std::is_integral_v<M>;
template <class M>
constexpr bool kIsNumber<std::optional<M>> = std::is_integral_v<M>;
template <class M>
struct Inner {
  using type = M;
};
template <class M>
struct Inner<std::optional<M>> {
  using type = M;
};
}  // namespace detail

template <class E, class M>
Filter<E> contains(std::string key, M E::*column) {
  return {std::move(key), Match::Contains, [column](db::Where<E>& w, const std::string& v) { w.Contains(column, v); }};
}
template <class E, class M>
Filter<E> like(std::string key, M E::*column) {
  return {std::move(key), Match::Like, [column](db::Where<E>& w, const std::string& v) { w.Like(column, v); }};
}
template <class E, class M>
Filter<E> exact(std::string key, M E::*column) {
  return {std::move(key), Match::Exact, [column](db::Where<E>& w, const std::string& v) { w.Eq(column, v); }};
}
// `signed_text`: false for an id that is never negative, so "-1" is no number and is dropped.
template <class E, class M>
requires detail::kIsNumber<M> Filter<E> number(std::string key, M E::*column, bool signed_text = true) {
  return {std::move(key), Match::Number, [column, signed_text](db::Where<E>& w, const std::string& v) {
            const auto parsed = service::ParseInt(v);
            if (!parsed || (!signed_text && (v.front() == '-' || v.front() == '+'))) return;
            const int64_t n = *parsed;
            using N = typename detail::Inner<M>::type;
            // A number the column cannot hold matches no row (never a wrapped value).
            if (std::cmp_less(n, std::numeric_limits<N>::min()) || std::cmp_greater(n, std::numeric_limits<N>::max()))
              w.None();
            else
              w.Eq(column, N(n));
          }};
}

// A number filter that reads only numbers of at least `least` the column can hold: a smaller
// one, one beyond the column or text that is no number sets no filter (where kit::number's
// number beyond the column matches no row). `signed_text`: false when "+5" and "-5" are no numbers.
template <class E, class M>
requires detail::kIsNumber<M> Filter<E> number_at_least(std::string key, M E::*column, int64_t least,
                                                        bool signed_text = true) {
  using N = typename detail::Inner<M>::type;
  const int64_t most = int64_t(std::numeric_limits<N>::max());
  least = std::max(least, int64_t(std::numeric_limits<N>::min()));
  const std::string below =
      least > int64_t(std::numeric_limits<N>::min()) ? ", a number below " + std::to_string(least) : "";
  apidoc::Param doc{key, "integer",
                    "equal to the value; text that is no number" + below + " or a number beyond the column is ignored"};
  return {std::move(key), Match::Own,
          [column, least, most, signed_text](db::Where<E>& w, const std::string& v) {
            const auto parsed = service::ParseInt(v);
            if (!parsed || (!signed_text && (v.front() == '-' || v.front() == '+'))) return;
            if (*parsed < least || *parsed > most) return;
            w.Eq(column, N(*parsed));
          },
          std::move(doc)};
}

template <class E, class M>
Filter<E> flag(std::string key, M E::*column) {
  return {std::move(key), Match::Flag, [column](db::Where<E>& w, const std::string& v) {
            if (const auto parsed = service::ParseBool(v)) w.Eq(column, *parsed);
          }};
}

// A filter whose reading and condition are the module's own (e.g. a subquery); `type` and
// `description` are what the API document says of the query key.
template <class E>
Filter<E> own(std::string key, std::string type, std::string description,
              std::function<void(db::Where<E>&, const std::string&)> apply) {
  apidoc::Param doc{key, std::move(type), std::move(description)};
  return {std::move(key), Match::Own, std::move(apply), std::move(doc)};
}

// The request's value of each filter, in the declaration's order (nullopt: absent or empty).
std::optional<std::string> QueryValue(const web::Ctx& ctx, const std::string& key);
template <class E>
std::vector<std::optional<std::string>> FilterValues(const web::Ctx& ctx, const std::vector<Filter<E>>& filters) {
  std::vector<std::optional<std::string>> values;
  for (const auto& f : filters) values.push_back(QueryValue(ctx, f.key));
  return values;
}
// Narrows `where` by every filter that has a value.
template <class E>
void ApplyFilters(const std::vector<Filter<E>>& filters, const std::vector<std::optional<std::string>>& values,
                  db::Where<E>& where) {
  for (size_t i = 0; i < filters.size() && i < values.size(); ++i)
    if (values[i]) filters[i].apply(where, *values[i]);
}

// A day as YYYY-MM-DD (four, two and two digits), as midnight UTC; anything else is nullopt.
std::optional<db::Time> ParseDay(std::string_view text);

// The checked paging rule (Paging::Checked): the request's page and limit as it reads them (a
// limit of 0 throws), and the meta of a page read so.
paginator::Pagination CheckedRequest(const paginator::Pagination& p);
paginator::Pagination CheckedMeta(const paginator::Pagination& read);

// Date filters: the column's day is on or after (date_from) or on or before (date_to) the day
// the query names. The day is bound as that date, so the session's time zone plays no part.
template <class E, class M>
Filter<E> date_from(std::string key, M E::*column) {
  return {std::move(key), Match::DateFrom, [column](db::Where<E>& w, const std::string& v) {
            if (const auto day = ParseDay(v)) w.Ge(column, *day);
          }};
}
template <class E, class M>
Filter<E> date_to(std::string key, M E::*column) {
  return {std::move(key), Match::DateTo, [column](db::Where<E>& w, const std::string& v) {
            if (const auto day = ParseDay(v)) w.Le(column, *day);
          }};
}

// The list's order: the request's sort/sortBy (a column of the table, else id), always by id
// ascending whatever the request says, the declaration's `fixed_order` whatever it says, or none
// (no ordering clause: the server's order, sort/sortBy ignored).
enum class Order { Requested, ById, Fixed, None };

// How a path names a row: a decimal id (not a number: 500 naming the text; beyond the id
// columns: "record not found"), or a UUID text key (not a UUID: 500 "invalid UUID format: x").
// The entity's `id` is an integer for the one, text for the other.
enum class Key { Number, Uuid };
// The C++ type of a row's key in the store's operations.
template <class E>
using KeyOf = std::conditional_t<std::is_integral_v<decltype(E::id)>, int64_t, std::string>;

// Which rows the list shows: the active ones (where the table has is_active), or every row.
enum class Listed { Active, Every };

// Whether the group's routes need X-Client-Key (the tenant key check), or are passed by it (the
// tenants themselves: their routes are marked middleware::kNoTenantKey and described so).
enum class TenantKey { Required, NotNeeded };

// How a list reads paging and answers it: as every list does (limit 0 lists nothing, a negative
// limit everything; meta the whole completed record), or checked (a limit of 0 is an error, a
// negative one 10, a page below 1 is 1; meta only page, limit, count and totalPage).
enum class Paging { Listing, Checked };

// The access class of the standard routes (web::Access: who may call a route; the chain enforces
// it, see AccessCheck). There is no default: a declaration that leaves one out stops the start.
struct Access {
  web::Access read{};    // list, show
  web::Access create{};  // create
  web::Access change{};  // update, delete
};
// What a public site shows: anyone reads it, a signed-in user of the tenant writes it.
inline constexpr Access public_content{web::Access::Public, web::Access::SignedIn, web::Access::SignedIn};
// The tenant's own working data: every route needs a signed-in user.
inline constexpr Access signed_in{web::Access::SignedIn, web::Access::SignedIn, web::Access::SignedIn};
// Reference data every tenant shares: anyone reads it, only the platform's staff changes it.
inline constexpr Access platform_staff_writes{web::Access::Public, web::Access::Platform, web::Access::Platform};
// The shared access catalogue: read by the tenants' signed-in users, changed by the platform's staff.
inline constexpr Access platform_catalogue{web::Access::SignedIn, web::Access::Platform, web::Access::Platform};
// The public's personal data: the public site posts it anonymously, the tenant's staff (or the
// platform's) reads, changes and deletes it.
inline constexpr Access tenant_staff_reads{web::Access::SignedIn, web::Access::Public, web::Access::SignedIn};

// What the create answers with: no data, or the stored entity (snake_case columns).
enum class CreateAnswer { None, StoredRecord };

// The update form: the whole record (the named columns written as they stand, empty and null
// included, plus those of WhenSet only when they hold a value), or skip-zero (every non-zero
// member and present optional). `updated_at` moves to the time of the update, stays, or takes
// the record's own value.
enum class UpdateForm { Whole, SkipZero };
template <class E>
struct Update {
  UpdateForm form = UpdateForm::SkipZero;
  db::Columns columns, when_set;
  db::UpdatedAt updated_at = db::UpdatedAt::Now;
  db::CreatedAt created_at = db::CreatedAt::Keep;  // skip-zero only: a created_at the record holds
  bool zero_id_refused = false;

  template <class... M>
  Update WhenSet(M E::*... members) && {
    when_set = db::cols(members...);
    return std::move(*this);
  }
  Update Stamp(db::UpdatedAt stamp) && {
    updated_at = stamp;
    return std::move(*this);
  }
  // The skip-zero form also writes created_at when the record holds one.
  Update WritingCreatedAt() && {
    created_at = db::CreatedAt::Write;
    return std::move(*this);
  }
  // An id of 0 is refused as an update without a condition: 500 "WHERE conditions required".
  Update RefusingZeroId() && {
    zero_id_refused = true;
    return std::move(*this);
  }
};
template <class E, class... M>
Update<E> whole(M E::*... members) {
  return {UpdateForm::Whole, db::cols(members...), {}, db::UpdatedAt::Now};
}
template <class E>
Update<E> skip_zero() {
  return {UpdateForm::SkipZero, {}, {}, db::UpdatedAt::Now};
}

// What an update of an id without a row (in the tenant) answers: success (nothing written; only
// where no tenant scopes the row, since a row of another tenant is always a missing row),
// "record not found", or, when a tenant is known, "access denied to this resource".
enum class Missing { Success, NotFound, AccessDenied };

// Soft: is_active becomes false (the row stays readable by id); hard: the row is removed. A
// missing row answers "record not found" either way.
// hard_delete_if_present: the rows with that id are removed, and none is no error.
struct Delete {
  enum Kind { Soft, Hard } kind = Soft;
  db::UpdatedAt updated_at = db::UpdatedAt::Now;
  Missing missing = Missing::NotFound;
};
inline constexpr Delete soft_delete{Delete::Soft, db::UpdatedAt::Now};
inline constexpr Delete soft_delete_keeping_updated_at{Delete::Soft, db::UpdatedAt::Keep};
inline constexpr Delete hard_delete{Delete::Hard, db::UpdatedAt::Now};
inline constexpr Delete hard_delete_if_present{Delete::Hard, db::UpdatedAt::Now, Missing::Success};

template <class E>
struct Resource {
  std::string name;
  std::string group;
  const db::Table<E>& table;
  Tenancy tenancy = Tenancy::PerTenant;
  std::vector<Filter<E>> filters;
  Order order = Order::Requested;
  const response::Mapper<E>& answer;
  CreateAnswer create_answer = CreateAnswer::None;
  Update<E> update;
  Missing update_missing = Missing::Success;
  Delete remove = soft_delete;
  std::string singular;                // messages about one row; empty: `name`
  std::vector<db::Order> fixed_order;  // with Order::Fixed
  Paging paging = Paging::Listing;
  Access access;
  Key key = Key::Number;
  Listed listed = Listed::Active;
  TenantKey tenant_key = TenantKey::Required;

  // Removes, on the same transaction, the rows that belong to the row being hard-deleted (its id).
  std::function<void(db::Executor&, const Tenant&, KeyOf<E>)> remove_with;
  // Loads, for a page of rows at once (or the one row shown), the related records the answer
  // record maps beside the columns: one statement per relation, never one per row.
  std::function<void(const Tenant&, std::vector<E>&)> relations;
  // Narrows the list by the request (e.g. to what its acting user may see): conditions added
  // before the tenant's, the active-row condition and the filters.
  std::function<void(web::Ctx&, const Tenant&, db::Where<E>&)> list_scope;
  // What a caller without an acting user (the public) reads, where that is less than what a
  // signed-in caller reads (e.g. the rows of published articles, db::OfPublicArticle): conditions
  // the list and the show add for such a caller, so a row outside them is shown as a missing one.
  // The routes then need the acting user (Routes' `acting`).
  std::function<void(db::Where<E>&)> public_reads;
  // With Tenancy::ThroughParent: which parent holds the tenant (kit::through).
  ParentScope<E> parent;

  const std::string& one() const { return singular.empty() ? name : singular; }
};

// The page select of a list in the declared order; `q` is the request's paging as that order
// reads it (by id, ascending, whatever the request says).
db::Select OrderedSelect(const db::TableBase& table, const db::WhereBase& where, Order order,
                         const std::vector<db::Order>& fixed_order, paginator::Pagination& q);
// Completes the paging of the page read with `q` (its count set) into the request's `p`.
void OrderedMeta(Order order, paginator::Pagination& q, paginator::Pagination& p);
// The kept total of a list of `table` without filters, when every row it lists is one that the
// total counts; else nullptr.
const db::KeptTotal* KeptTotalOf(const db::TableBase& table, Listed listed, Tenancy tenancy,
                                 const db::TableBase* parent, const std::string& parent_key);

// The store of a resource: every statement runs on `ex` (the database, or a transaction).
template <class E>
class Store {
 public:
  using Id = KeyOf<E>;

  // `database`: the database handle (each statement on a pooled connection).
  Store(db::Executor& database, const Resource<E>& resource) : ex_(database), r_(resource), kept_(Kept(resource)) {
    if ((r_.key == Key::Uuid) != std::is_same_v<Id, std::string>)
      throw std::logic_error(r_.group + ": the declared key does not fit the entity's id");
  }

  const Resource<E>& resource() const { return r_; }
  db::Executor& database() { return ex_; }

  // The tenant's condition for a per-tenant resource; nothing for a shared one.
  db::Where<E> Scope(const Tenant& tenant) const {
    db::Where<E> where;
    ScopeInto(where, tenant);
    return where;
  }
  void ScopeInto(db::Where<E>& where, const Tenant& tenant) const {
    if (r_.tenancy == Tenancy::PerTenant) where.Tenant(tenant);
    if (r_.tenancy == Tenancy::ThroughParent && tenant) r_.parent(where, *tenant);
  }

  // Inserts the row (client_id the tenant for a per-tenant resource) and returns it as stored.
  E Create(const Tenant& tenant, E row) { return Create(ex_, tenant, std::move(row)); }
  // As Create, on `ex` (e.g. a transaction).
  E Create(db::Executor& ex, const Tenant& tenant, E row) {
    Stamp(tenant, row);
    db::Insert(ex, r_.table, row);
    return row;
  }
  // Inserts every row in one statement, in order, on `ex` (e.g. a transaction).
  void CreateAll(db::Executor& ex, const Tenant& tenant, std::vector<E>& rows) {
    for (auto& row : rows) Stamp(tenant, row);
    db::InsertMany(ex, r_.table, rows);
  }
  // The row with that id in the scope, active or not.
  std::optional<E> Find(const Tenant& tenant, const Id& id) { return db::FindOne(ex_, r_.table, Scope(tenant).Id(id)); }
  // As Find, also meeting `where` (e.g. ReadScope's); none throws db::NotFound ("record not
  // found").
  E FindOne(const Tenant& tenant, const Id& id, db::Where<E> where = {}) {
    ScopeInto(where, tenant);
    return db::Get(ex_, r_.table, where.Id(id));
  }

  // Active rows (every row of a table without is_active, or as `listed` says) in the scope,
  // narrowed by `where` (the list scope's conditions) and the declared filters (`values` by query
  // key), counted, ordered and paged into `p`.
  std::vector<E> GetAll(const Tenant& tenant, const std::vector<std::optional<std::string>>& values,
                        paginator::Pagination& p, db::Where<E> where = {}) {
    const bool scoped = !where.empty();
    ScopeInto(where, tenant);
    if (r_.listed == Listed::Active && r_.table.find(db::kIsActive)) where.Active();
    const auto plain = where.size();
    ApplyFilters(r_.filters, values, where);
    // Without a list scope or a filter the list is every row the kept total counts: the tenant's
    // (a shared list's: every tenant's).
    db::CountSource count = [&](db::Params& params) { return db::CountSql(r_.table, where, params); };
    if (kept_ && !scoped && where.size() == plain)
      count = db::KeptCount(*kept_, r_.tenancy == Tenancy::Shared ? Tenant{} : tenant);
    if (r_.paging == Paging::Listing) return Ordered(where, count, p);
    auto q = CheckedRequest(p);
    auto rows = Ordered(where, count, q);
    p = CheckedMeta(q);
    return rows;
  }

  // The list's kept total, when every row it lists without filters is one the total counts.
  const db::KeptTotal* kept() const { return kept_; }

  // Writes `row` to the row with that id in the declared update form.
  void Update(const Tenant& tenant, const Id& id, E row) { Update(tenant, id, std::move(row), r_.update); }
  // As Update, in the form `u` (an operation of the module's own that writes other columns),
  // answering a missing row as declared.
  void Update(const Tenant& tenant, const Id& id, E row, const kit::Update<E>& u) {
    if constexpr (std::is_integral_v<decltype(E::id)>)
      if (u.zero_id_refused && id == 0) throw std::runtime_error("WHERE conditions required");
    if (r_.update_missing == Missing::AccessDenied && tenant && r_.tenancy != Tenancy::Shared &&
        !db::Exists(ex_, r_.table, Scope(tenant).Id(id)))
      throw db::AccessDenied();
    int64_t matched = 0;
    if (u.form == UpdateForm::SkipZero) {
      matched = db::UpdateNonZero(ex_, r_.table, row, Scope(tenant).Id(id), u.created_at, u.updated_at);
    } else {
      auto columns = u.columns;
      const auto cells = r_.table.Cells(row);
      for (const auto& key : u.when_set)
        if (!cells[r_.table.position(r_.table.column(key))].zero) columns.push_back(key);
      matched = db::UpdateWhole(ex_, r_.table, row, columns, Scope(tenant).Id(id), u.updated_at);
    }
    // A row of another tenant is a missing row, never a success.
    if (matched == 0 && (r_.update_missing == Missing::NotFound || (tenant && r_.tenancy != Tenancy::Shared)))
      throw db::NotFound();
  }

  // Removes the row in the declared way; a missing row throws db::NotFound unless the
  // declaration says that deleting nothing succeeds.
  void Remove(const Tenant& tenant, const Id& id) {
    auto found = Find(tenant, id);
    if (!found) {
      if (r_.remove.missing == Missing::Success) return;
      throw db::NotFound();
    }
    if constexpr (requires { found->is_active = false; }) {
      if (r_.remove.kind == Delete::Soft) {
        found->is_active = false;
        db::UpdateWhole(ex_, r_.table, *found, db::cols(&E::is_active), Scope(tenant).Id(id), r_.remove.updated_at);
        return;
      }
    }
    db::InTransaction(ex_, [&](db::Executor& tx) {
      if (r_.remove_with) r_.remove_with(tx, tenant, id);
      db::Delete(tx, r_.table, Scope(tenant).Id(id));
    });
    return;
  }

 private:
  // The page of `where` in the declared order, its total `count`, completed into `p`.
  std::vector<E> Ordered(const db::Where<E>& where, const db::CountSource& count, paginator::Pagination& p) {
    auto q = p;
    const auto select = OrderedSelect(r_.table, where, r_.order, r_.fixed_order, q);
    auto rows = db::CountedPage(ex_, r_.table, count, select, q.Count);
    OrderedMeta(r_.order, q, p);
    return rows;
  }

  // The kept total of the resource's unfiltered list: counting the rows it lists (active ones, or
  // every row) with the tenant it reads (the row's own, or its parent's).
  static const db::KeptTotal* Kept(const Resource<E>& r) {
    return KeptTotalOf(r.table, r.listed, r.tenancy, r.parent.table, r.parent.key ? r.parent.key() : std::string());
  }

  void Stamp(const Tenant& tenant, E& row) const {
    if constexpr (requires { row.client_id = tenant; })
      if (r_.tenancy == Tenancy::PerTenant && tenant) row.client_id = tenant;
  }

  db::Executor& ex_;
  const Resource<E>& r_;
  const db::KeptTotal* kept_;
};

// --- routes ---

// What the standard routes share, without the entity type.
struct RouteContext {
  web::App& app;
  apidoc::Document& docs;
  std::shared_ptr<logger::Logger> log;
  std::string name, group;
  const users::ActingUser* acting = nullptr;   // for hooks that need the acting user
  TenantKey tenant_key = TenantKey::Required;  // of every route of the group
};
// The operation's description of who may call it (nothing for anyone).
void DescribeAccess(web::Access access, apidoc::Operation& op);
// Mounts and describes one route with its access class; a route without one stops the start. A
// route that needs no tenant key (`key`, or a group that needs none) is marked
// middleware::kNoTenantKey, so the check passes it by, and the document reads the mark
// (middleware::RouteNeedsKey): both follow one declaration.
void AddRoute(const RouteContext& rc, const std::string& method, const std::string& path, web::Access access,
              apidoc::Operation op, std::function<void(web::Ctx&)> handler,
              TenantKey key = TenantKey::Required);
// A public file viewer (GET, described without the tenant key): the only routes that skip it.
void AddViewer(const RouteContext& rc, const std::string& path, apidoc::Operation op,
               std::function<void(web::Ctx&)> handler);
// The files an upload's handler is given: those of its form field, checked by uploads::FilesOf.
using Files = std::vector<const web::UploadedFile*>;
using UploadHandler = std::function<void(web::Ctx&, const Files&)>;
// An upload (POST, a multipart form), mounted as AddRoute: its form field is declared once, for
// the document (a file input, the 400 of a form without a file) and for the files the handler gets.
void AddUpload(const RouteContext& rc, const std::string& path, web::Access access, uploads::FormField field,
               apidoc::Operation op, UploadHandler handler);
Tenant TenantOf(const web::Ctx& ctx);
int64_t IdOf(const web::Ctx& ctx);
// Whether the request has no acting user: the public (resolved once per request).
bool Anonymous(const users::ActingUser& acting, web::Ctx& ctx);
// Adds to `where` the conditions every read of `r` adds for this request: its public_reads for a
// caller without an acting user, nothing otherwise.
template <class E>
db::Where<E>& ReadScope(const Resource<E>& r, const users::ActingUser* acting, web::Ctx& ctx, db::Where<E>& where) {
  if (r.public_reads) {
    if (!acting) throw std::logic_error(r.group + ": reads that depend on the acting user need it");
    if (Anonymous(*acting, ctx)) r.public_reads(where);
  }
  return where;
}
// The path's `id` as a UUID key in its canonical text; not a UUID throws std::invalid_argument
// ("invalid UUID format: <text>").
std::string UuidOf(const web::Ctx& ctx);
// The path's key in the form the declaration says.
template <class E>
KeyOf<E> KeyIn(const web::Ctx& ctx) {
  if constexpr (std::is_same_v<KeyOf<E>, std::string>)
    return UuidOf(ctx);
  else
    return IdOf(ctx);
}

// A standard route's own words in the API document beside the kit's: what it does beyond the
// standard, and whether it reads the acting user from the bearer token (where the declaration's
// access does not already say so).
struct Words {
  std::string description;
  bool bearer = false;
};
// A hook of a standard route that needs the request (its acting user, say): it sees the row
// before it is written and may complete or refuse it.
template <class E>
using RequestHook = std::function<void(web::Ctx&, E&)>;
void LogData(const logger::Logger& log, const boost::json::value& data);
// The success envelope with the message the matched route declares (its document entry's, given
// to AddRoute), so that a route's message is written once. A route mounted without one is a
// programming error: std::logic_error, answered 500.
void Reply(web::Ctx& ctx, std::optional<boost::json::value> data = std::nullopt,
           std::optional<boost::json::value> meta = std::nullopt);
// Text is never the data of a reply by mistake for its message: a call that passes one does not compile.
template <class Text, class... Rest>
requires std::is_convertible_v<Text, std::string_view>
void Reply(web::Ctx& ctx, Text&& text, Rest&&... rest) = delete;
paginator::Pagination PagingOf(const web::Ctx& ctx);

// The request body parsed and validated into R.
template <class R>
R Parsed(web::Ctx& ctx) {
  R req;
  validator::ParseAndValidate(ctx, req);
  return req;
}
// The same, then logged under `data`.
template <class R>
R Body(web::Ctx& ctx, const logger::Logger& log) {
  R req = Parsed<R>(ctx);
  LogData(log, validator::ToJson(req));
  return req;
}
boost::json::value PagingJson(const paginator::Pagination& p);
// The document's query parameters of a list: its filters, then paging (`ordered`: with sort and
// sortBy).
apidoc::Param FilterParam(const std::string& key, Match match);
std::vector<apidoc::Param> FilterParams(std::vector<apidoc::Param> filters, bool ordered);

// The part of Routes that does not depend on the entity: the route context and the standard
// routes' entries in the API document, compiled once in kit.cpp.
class RoutesBase {
 public:
  // The route context, for a module's own routes that check sign-in as the standard ones do.
  const RouteContext& context() const { return rc_; }

 protected:
  RoutesBase(web::App& app, apidoc::Document& docs, std::shared_ptr<logger::Logger> log, const std::string& name,
             const std::string& group, std::string one, const Access& access, const users::ActingUser* acting,
             TenantKey tenant_key);
  RoutesBase(const RoutesBase&) = delete;
  RoutesBase& operator=(const RoutesBase&) = delete;
  ~RoutesBase();

  // `query`: the list's query parameters; `item`: the schema of one answer record.
  void MountList(const Words& words, std::vector<apidoc::Param> query, boost::json::value item,
                 std::function<void(web::Ctx&)> handler);
  void MountShow(const std::string& path, const Words& words, boost::json::value item,
                 std::function<void(web::Ctx&)> handler);
  // `body`: the request record's name and schema; `stored`: the stored row's schema when the
  // create answers with it, else null.
  void MountCreate(const Words& words, std::pair<std::string, boost::json::value> body, boost::json::value stored,
                   std::function<void(web::Ctx&)> handler);
  void MountUpdate(const Words& words, std::pair<std::string, boost::json::value> body,
                   std::function<void(web::Ctx&)> handler);
  void MountDelete(const Words& words, std::function<void(web::Ctx&)> handler);
  void MountOwn(const std::string& method, const std::string& path, web::Access access, apidoc::Operation op,
                std::function<void(web::Ctx&)> handler);
  void MountViewer(const std::string& path, apidoc::Operation op, std::function<void(web::Ctx&)> handler);
  void MountUpload(const std::string& path, web::Access access, uploads::FormField field, apidoc::Operation op,
                   UploadHandler handler);

  RouteContext rc_;

 private:
  std::string one_;
  Access access_;
};

// The document's entries of filters, without their entity.
std::vector<apidoc::Param> FilterParams(const std::vector<const FilterDoc*>& filters, bool ordered);
template <class E>
std::vector<apidoc::Param> FilterParams(const std::vector<Filter<E>>& filters, bool ordered) {
  std::vector<const FilterDoc*> docs;
  docs.reserve(filters.size());
  for (const auto& f : filters) docs.push_back(&f);
  return FilterParams(docs, ordered);
}

// Mounts a resource's routes in the order the module calls them; a module's own routes go
// between them with Add. The handlers hold the store and the declaration, never this object, so
// it may be a temporary.
template <class E>
class Routes : public RoutesBase {
 public:
  // `acting`: the acting user, for hooks that need it.
  Routes(web::App& app, apidoc::Document& docs, Store<E>& store, std::shared_ptr<logger::Logger> log,
         const users::ActingUser* acting = nullptr)
      : RoutesBase(app, docs, std::move(log), store.resource().name, store.resource().group, store.resource().one(),
                   store.resource().access, acting, store.resource().tenant_key),
        store_(store),
        r_(store.resource()) {}

  Routes& List(Words words = {}) {
    MountList(words, FilterParams(r_.filters, r_.order == Order::Requested), r_.answer.Schema(),
              [&store = store_, &r = r_, acting = rc_.acting](web::Ctx& c) {
                const auto values = FilterValues(c, r.filters);
                auto p = PagingOf(c);
                const auto tenant = TenantOf(c);
                db::Where<E> scope;
                if (r.list_scope) r.list_scope(c, tenant, scope);
                ReadScope(r, acting, c, scope);
                auto rows = store.GetAll(tenant, values, p, std::move(scope));
                if (r.relations && !rows.empty()) r.relations(tenant, rows);
                Reply(c, r.answer.List(rows), PagingJson(p));
              });
    return *this;
  }

  // `path`: where the id sits in the group, "/:id" or e.g. "/detail/:id".
  Routes& Show(const std::string& path = "/:id", Words words = {}) {
    MountShow(path, words, r_.answer.Schema(), [&store = store_, &r = r_, acting = rc_.acting](web::Ctx& c) {
      const auto tenant = TenantOf(c);
      db::Where<E> scope;
      std::vector<E> one{store.FindOne(tenant, KeyIn<E>(c), ReadScope(r, acting, c, scope))};
      if (r.relations) r.relations(tenant, one);
      Reply(c, r.answer.ToJson(one.front()));
    });
    return *this;
  }

  // `prepare` completes the row before the insert (e.g. a position the server gives).
  template <class C>
  Routes& Create(std::function<void(const Tenant&, E&)> prepare = {}, Words words = {}) {
    return Create<C>(WithTenant(std::move(prepare)), std::move(words));
  }
  template <class C>
  Routes& Create(Words words) {
    return Create<C>(RequestHook<E>{}, std::move(words));
  }
  // As Create, with a hook that needs the request (e.g. the acting user as the creator).
  template <class C>
  Routes& Create(RequestHook<E> prepare, Words words = {}) {
    const bool stored = r_.create_answer == CreateAnswer::StoredRecord;
    MountCreate(words, apidoc::Body<C>(), stored ? apidoc::TableSchema(r_.table) : boost::json::value{},
                [&store = store_, &r = r_, log = rc_.log, prepare](web::Ctx& c) {
                  E row = Body<C>(c, *log).ToEntity();
                  const auto tenant = TenantOf(c);
                  if (prepare) prepare(c, row);
                  row = store.Create(tenant, std::move(row));
                  if (r.create_answer == CreateAnswer::StoredRecord)
                    Reply(c, r.table.ToJson(row));
                  else
                    Reply(c);
                });
    return *this;
  }

  // `prepare` sees the row before the update (e.g. checks the ids it names) and may refuse it.
  template <class U>
  Routes& Update(std::function<void(const Tenant&, E&)> prepare = {}, Words words = {}) {
    return Update<U>(WithTenant(std::move(prepare)), std::move(words));
  }
  template <class U>
  Routes& Update(Words words) {
    return Update<U>(RequestHook<E>{}, std::move(words));
  }
  // As Update, with a hook that needs the request (e.g. who may change the row).
  template <class U>
  Routes& Update(RequestHook<E> prepare, Words words = {}) {
    MountUpdate(words, apidoc::Body<U>(), [&store = store_, log = rc_.log, prepare](web::Ctx& c) {
      const auto id = KeyIn<E>(c);
      const auto tenant = TenantOf(c);
      E row = Body<U>(c, *log).ToEntity();
      if (prepare) prepare(c, row);
      store.Update(tenant, id, std::move(row));
      Reply(c);
    });
    return *this;
  }

  // `check` runs once the path's key is read, before the row is looked up (e.g. who may delete).
  Routes& Delete(std::function<void(web::Ctx&)> check = {}, Words words = {}) {
    MountDelete(words, [&store = store_, check](web::Ctx& c) {
      const auto id = KeyIn<E>(c);
      if (check) check(c);
      store.Remove(TenantOf(c), id);
      Reply(c);
    });
    return *this;
  }

  // The five standard routes in their usual order: list, show, create, update, delete.
  template <class C, class U>
  Routes& Standard() {
    return List().Show().template Create<C>().template Update<U>().Delete();
  }

  // A route of the module's own with its access class, mounted in the group at this point of the
  // order.
  Routes& Add(const std::string& method, const std::string& path, web::Access access, apidoc::Operation op,
              std::function<void(web::Ctx&)> handler) {
    MountOwn(method, path, access, std::move(op), std::move(handler));
    return *this;
  }

  // A public file viewer of the module, mounted at this point of the order; it needs no tenant key.
  Routes& Viewer(const std::string& path, apidoc::Operation op, std::function<void(web::Ctx&)> handler) {
    MountViewer(path, std::move(op), std::move(handler));
    return *this;
  }

  // An upload of the module (AddUpload), mounted at this point of the order.
  Routes& Upload(const std::string& path, web::Access access, uploads::FormField field, apidoc::Operation op,
                 UploadHandler handler) {
    MountUpload(path, access, field, std::move(op), std::move(handler));
    return *this;
  }

 private:
  static RequestHook<E> WithTenant(std::function<void(const Tenant&, E&)> prepare) {
    if (!prepare) return {};
    return [prepare = std::move(prepare)](web::Ctx& c, E& row) { prepare(TenantOf(c), row); };
  }

  Store<E>& store_;
  const Resource<E>& r_;
};

// The routes of a module whose service keeps its own rules (no store of the kit): each route is
// mounted and described in one call beside its handler, in the order called, as Routes::Add and
// Routes::Viewer do.
class Group {
 public:
  // `name`: the document's tag; `group`: the path prefix ("/users").
  Group(web::App& app, apidoc::Document& docs, std::string name, std::string group)
      : rc_{app, docs, nullptr, std::move(name), std::move(group)} {}

  // A middleware step for every path of the group, at this point of the order.
  Group& Use(std::function<void(web::Ctx&)> handler);
  Group& Add(const std::string& method, const std::string& path, web::Access access, apidoc::Operation op,
             std::function<void(web::Ctx&)> handler, TenantKey key = TenantKey::Required) {
    AddRoute(rc_, method, path, access, std::move(op), std::move(handler), key);
    return *this;
  }
  // A public file viewer, mounted at this point of the order; it needs no tenant key.
  Group& Viewer(const std::string& path, apidoc::Operation op, std::function<void(web::Ctx&)> handler) {
    AddViewer(rc_, path, std::move(op), std::move(handler));
    return *this;
  }
  // An upload (AddUpload), mounted at this point of the order.
  Group& Upload(const std::string& path, web::Access access, uploads::FormField field, apidoc::Operation op,
                UploadHandler handler) {
    AddUpload(rc_, path, access, field, std::move(op), std::move(handler));
    return *this;
  }

 private:
  RouteContext rc_;
};

// A module that is nothing but its resource: the store and the five standard routes.
template <class E, class C, class U, class Base = Module>
class PlainModule : public Base {
 public:
  PlainModule(db::Executor& database, const Resource<E>& resource, std::shared_ptr<logger::Logger> log,
              const users::ActingUser* acting = nullptr)
      : store_(database, resource), log_(std::move(log)), acting_(acting) {}
  void Register(web::App& app, apidoc::Document& docs) override {
    Routes<E>(app, docs, store_, log_, acting_).template Standard<C, U>();
  }

 protected:
  Store<E> store_;
  std::shared_ptr<logger::Logger> log_;
  const users::ActingUser* acting_;
};

}  // namespace kit
