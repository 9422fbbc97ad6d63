/*
 * Keeps one row of approval settings per tenant and reads, changes and renders it. The service
 * checks that the workflow and exempt ids in a request belong to the tenant, then the request
 * becomes a full row or a list of changed columns, and the repository runs the statement filtered
 * by tenant. One mapper turns rows into JSON. Reading and writing are separate statements, so a
 * concurrent create shows up as a unique key violation and a concurrent delete as an update that
 * hits no row; callers rely on both signals. Ids are narrowed to int4 on conversion, so the checks
 * must run first.
 */
#include <algorithm>
#include <stdexcept>

#include <boost/json.hpp>
#include <pqxx/except>

#include "app/database/database.hpp"
#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/client_approval_settings.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "app/database/query.hpp"
#include "app/module/client_approval_settings/module.hpp"
#include "config/logger.hpp"
#include "utils/response/mapper.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// The unique key on client_id is what holds a tenant to one row, and Create depends on it when two
// requests race. Deleting the tenant cascades to its settings. The exempt lists are plain int4
// arrays without foreign keys, so their ids are checked when added and can outlive the users,
// levels or categories they name.
const Table<ClientApprovalSettings> client_approval_settings_table{
    "client_approval_settings",
    col(&ClientApprovalSettings::id, "id", "serial", primary_key),
    col(&ClientApprovalSettings::client_id, "client_id", "uuid", unique, fk(clients_table, &Clients::id, cascade)),
    col(&ClientApprovalSettings::requires_approval, "requires_approval", "boolean", default_sql("true")),
    col(&ClientApprovalSettings::default_workflow_id, "default_workflow_id", "int4",
        fk(approval_workflows_table, &ApprovalWorkflows::id)),
    col(&ClientApprovalSettings::auto_publish_articles, "auto_publish_articles", "boolean", default_sql("false")),
    col(&ClientApprovalSettings::approval_exempt_users, "approval_exempt_users", "int4[]"),
    col(&ClientApprovalSettings::approval_exempt_roles, "approval_exempt_roles", "int4[]"),
    col(&ClientApprovalSettings::approval_exempt_categories, "approval_exempt_categories", "int4[]"),
    col(&ClientApprovalSettings::require_approval_for, "require_approval_for", "jsonb"),
    col(&ClientApprovalSettings::skip_approval_for, "skip_approval_for", "jsonb"),
    col(&ClientApprovalSettings::is_active, "is_active", "boolean", default_sql("true")),
    col(&ClientApprovalSettings::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&ClientApprovalSettings::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db

namespace client_approval_settings {

using db::ClientApprovalSettings;

namespace {

const auto& table = db::client_approval_settings_table;

// Used both by the service's early check and by the repository when the unique key refuses the
// insert, so the caller reads the same message whichever one catches the duplicate.
constexpr const char* kAlreadyExist = "approval settings already exist for this client";
// Carried by different exception types: a runtime_error when the row was missing from the start, a
// StateConflict when it vanished between read and write.
constexpr const char* kNotFound = "approval settings not found for this client";

// Defines the JSON keys for stored rows and for the schema. GetByClientId spells the same keys by
// hand for the built-in defaults, so a key added or renamed here must be changed there as well.
const response::Mapper<ClientApprovalSettings> mapper{
    response::key("id", &ClientApprovalSettings::id),
    response::key("clientId", &ClientApprovalSettings::client_id),
    response::key("requiresApproval", &ClientApprovalSettings::requires_approval),
    response::key("defaultWorkflowId", &ClientApprovalSettings::default_workflow_id),
    response::key("autoPublishArticles", &ClientApprovalSettings::auto_publish_articles),
    response::key("approvalExemptUsers", &ClientApprovalSettings::approval_exempt_users),
    response::key("approvalExemptRoles", &ClientApprovalSettings::approval_exempt_roles),
    response::key("approvalExemptCategories", &ClientApprovalSettings::approval_exempt_categories),
    response::key("requireApprovalFor", &ClientApprovalSettings::require_approval_for),
    response::key("skipApprovalFor", &ClientApprovalSettings::skip_approval_for),
    response::key("isActive", &ClientApprovalSettings::is_active),
    response::key("createdAt", &ClientApprovalSettings::created_at),
    response::key("updatedAt", &ClientApprovalSettings::updated_at)};

// An absent list stays absent while an empty one stays an empty list; Update relies on the
// difference between "keep" and "clear". The narrowing to int32_t does no check: 3000000000 would
// turn negative, so callers run CheckIds on the same ids beforehand.
std::optional<std::vector<int32_t>> Ids(const std::optional<std::vector<uint32_t>>& ids) {
  if (!ids) return std::nullopt;
  return std::vector<int32_t>(ids->begin(), ids->end());
}

// Builds the JSON array of strings for a jsonb column. As with Ids, absent remains absent and an
// empty list becomes an empty array.
std::optional<boost::json::value> Texts(const std::optional<std::vector<std::string>>& texts) {
  if (!texts) return std::nullopt;
  boost::json::array out;
  for (const auto& t : *texts) out.emplace_back(t);
  return boost::json::value(std::move(out));
}

// Prepares ids for CheckIds. Absent and empty both give an empty list, which has nothing to
// refuse. Widening keeps a value such as 3000000000 intact, so the range test can still see it.
std::vector<int64_t> Wide(const std::optional<std::vector<uint32_t>>& ids) {
  if (!ids) return {};
  return std::vector<int64_t>(ids->begin(), ids->end());
}

// Returns a pointer to the member holding the list, so adding and removing share one statement for
// the three lists. A new ExemptList value needs a case here and in ReferenceOf.
std::optional<std::vector<int32_t>> ClientApprovalSettings::*ListColumn(ExemptList list) {
  switch (list) {
    case ExemptList::Users:
      return &ClientApprovalSettings::approval_exempt_users;
    case ExemptList::Roles:
      return &ClientApprovalSettings::approval_exempt_roles;
    case ExemptList::Categories:
      return &ClientApprovalSettings::approval_exempt_categories;
  }
  // Reached only with a value outside the handled cases; throwing keeps such a value from changing
  // the wrong column.
  throw std::logic_error("unknown exempt list");
}

// What an exempt list's ids name: users, user levels (the list of "roles" is compared with the
// user's level) and categories.
Reference ReferenceOf(ExemptList list) {
  switch (list) {
    case ExemptList::Users:
      return Reference::Users;
    case ExemptList::Roles:
      return Reference::UserLevels;
    case ExemptList::Categories:
      return Reference::Categories;
  }
  throw std::logic_error("unknown exempt list");
}

// Stops with an exception when there is no tenant, so the queries that use it are not built
// without one. The result therefore holds a value, and callers may dereference it directly.
std::optional<std::string> RequireTenant(const Tenant& tenant) {
  if (!tenant) throw std::runtime_error("a tenant is required for approval settings");
  return tenant;
}

// Tells whether each id names a row of the tenant by comparing counts. For {7, 3, 7} the distinct
// ids are {3, 7}, so two rows must match; if 3 belongs to another tenant the count is 1 and the
// answer is false. The list is taken by value because it is reordered here.
template <class E>
bool AllOfTenant(db::Executor& ex, const db::Table<E>& t, const Tenant& tenant, std::vector<int64_t> ids) {
  // Sorting comes first because unique drops only adjacent repeats, and the range test below reads
  // the smallest and largest id from the ends. A repeat left in would make the size exceed the
  // number of rows and refuse a valid list.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // Nothing to check counts as success; it also has to return before front() and back(), which are
  // undefined on an empty vector.
  if (ids.empty()) return true;
  // Ids beyond the int4 key columns name no row.
  if (ids.front() < 1 || ids.back() > INT32_MAX) return false;
  // The id is the key, so a row is counted once and equal numbers mean that no id was missing.
  return db::Count(ex, t, db::Where<E>{}.In(&E::id, ids).Tenant(tenant)) == int64_t(ids.size());
}

}  // namespace

// --- requests ---

ClientApprovalSettings CreateClientApprovalSettingsRequest::ToEntity() const {
  // The tenant is deliberately not part of the conversion: client_id is filled in by the
  // repository's Create from the acting tenant, not from the body.
  ClientApprovalSettings row;
  row.requires_approval = requires_approval;
  if (default_workflow_id) row.default_workflow_id = int32_t(*default_workflow_id);
  row.auto_publish_articles = auto_publish_articles;
  row.approval_exempt_users = Ids(approval_exempt_users);
  row.approval_exempt_roles = Ids(approval_exempt_roles);
  row.approval_exempt_categories = Ids(approval_exempt_categories);
  row.require_approval_for = Texts(require_approval_for);
  row.skip_approval_for = Texts(skip_approval_for);
  row.is_active = is_active;
  return row;
}

// Copies the carried values into the row and returns the matching columns. Both come from the same
// put call, so the row shown to the client and the columns written cannot drift apart.
db::Columns UpdateClientApprovalSettingsRequest::ApplyTo(ClientApprovalSettings& row) const {
  using S = ClientApprovalSettings;
  db::Columns columns;
  // The test asks whether an optional is present, not whether its content is empty: a given empty
  // list is written and clears the stored one, while an absent list leaves it alone.
  auto put = [&](auto S::*member, const auto& value) {
    if (!value) return;
    columns.push_back(db::KeyOf(member));
    row.*member = value;
  };
  put(&S::requires_approval, requires_approval);
  // Wrapped in an optional so that put tests presence and not the number itself. An absent
  // workflow keeps the stored one; this path cannot clear it.
  if (default_workflow_id) put(&S::default_workflow_id, std::optional<int32_t>(int32_t(*default_workflow_id)));
  put(&S::auto_publish_articles, auto_publish_articles);
  put(&S::approval_exempt_users, Ids(approval_exempt_users));
  put(&S::approval_exempt_roles, Ids(approval_exempt_roles));
  put(&S::approval_exempt_categories, Ids(approval_exempt_categories));
  put(&S::require_approval_for, Texts(require_approval_for));
  put(&S::skip_approval_for, Texts(skip_approval_for));
  put(&S::is_active, is_active);
  return columns;
}

// --- store ---

void ClientApprovalSettingsRepository::AddExempt(const Tenant& tenant, ExemptList list, int64_t id) {
  // Without a tenant this is a silent no-op, unlike Create and Update, which throw. The id is
  // appended without looking for it in the list, so adding 5 twice stores it twice; removal takes
  // out both.
  if (!tenant) return;
  db::ChangeArray(db_, table, ListColumn(list), db::ArrayChange::Append, id,
                  db::Where<ClientApprovalSettings>{}.Tenant(tenant));
}

void ClientApprovalSettingsRepository::RemoveExempt(const Tenant& tenant, ExemptList list, int64_t id) {
  // The same silent no-op without a tenant.
  if (!tenant) return;
  db::ChangeArray(db_, table, ListColumn(list), db::ArrayChange::Remove, id,
                  db::Where<ClientApprovalSettings>{}.Tenant(tenant));
}

// Overwrites whatever client_id the row carries with the tenant's, so a caller cannot insert for
// someone else by way of the row.
ClientApprovalSettings ClientApprovalSettingsRepository::Create(const Tenant& tenant, ClientApprovalSettings row) {
  row.client_id = *RequireTenant(tenant);
  try {
    db::Insert(db_, table, row);
  } catch (const pqxx::unique_violation&) {
    // Two creates for one tenant at once: the unique key on client_id refuses the second.
    throw db::AlreadyExists(kAlreadyExist);
  }
  return row;
}

void ClientApprovalSettingsRepository::Delete(const Tenant& tenant) {
  if (!tenant) return;
  db::Delete(db_, table, db::Where<ClientApprovalSettings>{}.Tenant(tenant));
}

// The unique client_id allows one match at most. An empty result means the tenant has no stored
// settings, and the callers decide whether that is an error or calls for defaults.
std::optional<ClientApprovalSettings> ClientApprovalSettingsRepository::FindByClientId(const std::string& client_id) {
  return db::FindOne(db_, table, db::Where<ClientApprovalSettings>{}.Tenant(client_id),
                     {db::Asc(&ClientApprovalSettings::id)});
}

// Returns false when no row matched. The filter needs both id and tenant, so a row deleted and
// created again since the read, which has a new serial id, is not overwritten with stale values.
bool ClientApprovalSettingsRepository::Update(const Tenant& tenant, ClientApprovalSettings& row,
                                              const db::Columns& columns) {
  return db::UpdateWhole(db_, table, row, columns,
                         db::Where<ClientApprovalSettings>{}.Id(row.id).Tenant(RequireTenant(tenant))) > 0;
}

bool ClientApprovalSettingsRepository::AllInTenant(const Tenant& tenant, Reference kind,
                                                   const std::vector<int64_t>& ids) {
  switch (kind) {
    case Reference::Users:
      return AllOfTenant(db_, db::users_table, tenant, ids);
    case Reference::UserLevels:
      return AllOfTenant(db_, db::user_levels_table, tenant, ids);
    case Reference::Categories:
      return AllOfTenant(db_, db::article_categories_table, tenant, ids);
  }
  // A kind without a case is refused, so a new Reference value fails the check until it is
  // handled.
  return false;
}

// The id arrives as 64 bits but the key column is int4, so values outside 1 to INT32_MAX are
// answered without a query. This also makes the later narrowing to int32_t lossless. Inactive
// workflows count as missing.
bool ClientApprovalSettingsRepository::WorkflowInTenant(const Tenant& tenant, int64_t id) {
  if (id < 1 || id > INT32_MAX) return false;
  return db::Exists(db_, db::approval_workflows_table,
                    db::Where<db::ApprovalWorkflows>{}.Id(id).Tenant(RequireTenant(tenant)).Active());
}

// --- mapper ---

boost::json::object ClientApprovalSettingsResponse(const ClientApprovalSettings& row) {
  auto out = mapper.ToJson(row);
  // An unset workflow is left out of the answer instead of being sent as null. stable_erase keeps
  // the order of the remaining keys, where plain erase would move the last key into the gap.
  if (!row.default_workflow_id) out.stable_erase("defaultWorkflowId");
  return out;
}

boost::json::value ClientApprovalSettingsResponseSchema() { return mapper.Schema(); }

// --- service ---

ClientApprovalSettings ClientApprovalSettingsService::Read(const Tenant& tenant) {
  // For operations that need a stored row: a missing one is an error here, while GetByClientId
  // falls back to the defaults.
  auto row = repo_.FindByClientId(*RequireTenant(tenant));
  if (!row) throw std::runtime_error(kNotFound);
  return std::move(*row);
}

// A default workflow must be an active workflow of the tenant; none (clearing it) is always fine.
void ClientApprovalSettingsService::CheckWorkflow(const Tenant& tenant, const std::optional<int64_t>& workflow_id) {
  // An unknown, inactive, out-of-range or foreign workflow gives the same NotFound, so the caller
  // does not learn which it was.
  if (workflow_id && !repo_.WorkflowInTenant(tenant, *workflow_id)) throw db::NotFound();
}

// The tenant is required even when the list is empty, because RequireTenant runs before the ids
// are looked at.
void ClientApprovalSettingsService::CheckIds(const Tenant& tenant, Reference kind, const std::vector<int64_t>& ids) {
  if (!repo_.AllInTenant(RequireTenant(tenant), kind, ids)) throw db::NotFound();
}

void ClientApprovalSettingsService::Write(const Tenant& tenant, ClientApprovalSettings& row,
                                          const db::Columns& columns) {
  // Read by the caller a moment ago: another request deleted it since.
  if (!repo_.Update(tenant, row, columns)) throw db::StateConflict(kNotFound);
}

void ClientApprovalSettingsService::AddExempt(const Tenant& tenant, ExemptList list, int64_t id) {
  // CheckIds would throw without a tenant; skipping it lets the call reach the repository, which
  // then does nothing.
  if (tenant) CheckIds(tenant, ReferenceOf(list), {id});
  repo_.AddExempt(tenant, list, id);
}

void ClientApprovalSettingsService::RemoveExempt(const Tenant& tenant, ExemptList list, int64_t id) {
  // No ownership check here, so the id of a user, level or category that no longer exists can
  // still be taken out of a list.
  repo_.RemoveExempt(tenant, list, id);
}

boost::json::object ClientApprovalSettingsService::Create(const Tenant& tenant,
                                                          const CreateClientApprovalSettingsRequest& req) {
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  // Refuses the usual duplicate before the other checks run; a second create that slips in after
  // this line is caught by the unique key in the repository.
  if (repo_.FindByClientId(*RequireTenant(tenant))) throw db::AlreadyExists(kAlreadyExist);
  // The workflow and the three lists are checked before ToEntity, which narrows the ids without
  // testing them.
  if (req.default_workflow_id) CheckWorkflow(tenant, int64_t(*req.default_workflow_id));
  CheckIds(tenant, Reference::Users, Wide(req.approval_exempt_users));
  CheckIds(tenant, Reference::UserLevels, Wide(req.approval_exempt_roles));
  CheckIds(tenant, Reference::Categories, Wide(req.approval_exempt_categories));
  return ClientApprovalSettingsResponse(repo_.Create(tenant, req.ToEntity()));
}

void ClientApprovalSettingsService::Delete(const Tenant& tenant) { repo_.Delete(tenant); }

void ClientApprovalSettingsService::DisableApprovalWithAutoPublish(const Tenant& tenant, const std::string&) {
  // Reading first means a tenant without a row gets an error; nothing is created. The column list
  // leaves the default workflow and the exempt lists as stored.
  auto row = Read(tenant);
  row.requires_approval = false;
  row.auto_publish_articles = true;
  row.is_active = true;
  using S = ClientApprovalSettings;
  Write(tenant, row, db::cols(&S::requires_approval, &S::auto_publish_articles, &S::is_active));
}

// Updates the tenant's row or inserts one, and copes with another request doing the opposite at
// the same moment. The tenant and workflow are checked once, before the loop, which is why the
// tenant can be dereferenced inside it.
void ClientApprovalSettingsService::EnableApprovalWithTransition(const Tenant& tenant,
                                                                 std::optional<int64_t> workflow_id) {
  CheckWorkflow(RequireTenant(tenant), workflow_id);
  // A fresh row with most fields unset is enough: an update writes just the four columns listed
  // below, so stored exempt lists are not overwritten.
  ClientApprovalSettings row;
  row.requires_approval = true;
  // With no workflow given the field stays unset, and because its column is in the list the update
  // clears the stored default.
  if (workflow_id) row.default_workflow_id = int32_t(*workflow_id);
  row.auto_publish_articles = false;
  row.is_active = true;
  using S = ClientApprovalSettings;
  const auto columns =
      db::cols(&S::requires_approval, &S::default_workflow_id, &S::auto_publish_articles, &S::is_active);
  // Two tries cover one change in between. For example, the first finds no row, its Create is
  // refused because another request inserted one, and the second finds that row and updates it. If
  // both tries lose the race, the loop ends and the call throws.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto stored = repo_.FindByClientId(*tenant)) {
      // Update filters by id as well as tenant, so the fresh row must take the stored id or it
      // would match nothing.
      row.id = stored->id;
      if (repo_.Update(tenant, row, columns)) return;
      continue;  // deleted meanwhile: create it
    }
    try {
      repo_.Create(tenant, row);
      return;
    } catch (const db::AlreadyExists&) {
      // created meanwhile: update it
    }
  }
  throw std::runtime_error(kNotFound);
}

// Reading never inserts. Id 0 marks an answer that is not stored, since serial ids start at 1, and
// defaultWorkflowId is left out just as it is for a stored row without a workflow.
boost::json::object ClientApprovalSettingsService::GetByClientId(const Tenant& tenant) {
  if (auto row = repo_.FindByClientId(*RequireTenant(tenant))) return ClientApprovalSettingsResponse(*row);
  // The built-in defaults: approval required, nothing exempt, active. Not stored.
  return boost::json::object{{"id", 0},
                             {"clientId", *tenant},
                             {"requiresApproval", true},
                             {"autoPublishArticles", false},
                             {"approvalExemptUsers", boost::json::array{}},
                             {"approvalExemptRoles", boost::json::array{}},
                             {"approvalExemptCategories", boost::json::array{}},
                             {"requireApprovalFor", boost::json::array{}},
                             {"skipApprovalFor", boost::json::array{}},
                             {"isActive", true},
                             {"createdAt", db::Codec<db::Time>::Json(db::Time{})},
                             {"updatedAt", db::Codec<db::Time>::Json(db::Time{})}};
}

void ClientApprovalSettingsService::SetDefaultWorkflow(const Tenant& tenant, std::optional<int64_t> workflow_id) {
  // The row is read before the workflow is checked, so missing settings are reported ahead of a
  // bad workflow.
  auto row = Read(tenant);
  CheckWorkflow(tenant, workflow_id);
  // Cleared first so that no workflow id means no default; the column is written in both cases.
  row.default_workflow_id.reset();
  if (workflow_id) row.default_workflow_id = int32_t(*workflow_id);
  Write(tenant, row, db::cols(&ClientApprovalSettings::default_workflow_id));
}

void ClientApprovalSettingsService::ToggleApprovalRequirement(const Tenant& tenant, bool requires_approval) {
  // Changes the one flag; unlike the enable and disable calls it does not touch automatic
  // publication or the active flag.
  auto row = Read(tenant);
  row.requires_approval = requires_approval;
  Write(tenant, row, db::cols(&ClientApprovalSettings::requires_approval));
}

boost::json::object ClientApprovalSettingsService::Update(const Tenant& tenant,
                                                          const UpdateClientApprovalSettingsRequest& req) {
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  auto row = Read(tenant);
  // A workflow id of 0 is not a way to clear the default: it is below 1 and ends in NotFound.
  if (req.default_workflow_id) CheckWorkflow(tenant, int64_t(*req.default_workflow_id));
  CheckIds(tenant, Reference::Users, Wide(req.approval_exempt_users));
  CheckIds(tenant, Reference::UserLevels, Wide(req.approval_exempt_roles));
  CheckIds(tenant, Reference::Categories, Wide(req.approval_exempt_categories));
  // Must follow the checks, because it narrows the ids as it copies them into the row.
  const auto columns = req.ApplyTo(row);
  // Only the carried columns are written; an empty body still moves updated_at.
  Write(tenant, row, columns);
  // The row now holds the stored values overlaid with the carried ones, so the answer shows the
  // full settings and not just the changes.
  return ClientApprovalSettingsResponse(row);
}

}  // namespace client_approval_settings
