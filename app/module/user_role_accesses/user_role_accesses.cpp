/*
 * Defines the role access resource: its table, request bodies, answer format and the settings from
 * which the kit builds the routes. A body is checked against its fields record, turned into a row
 * by ToEntity and stored through the kit, and rows go out through the answer mapper. Role creation
 * takes a second way in, CreateAll, which writes on the caller's executor instead of going through
 * a route. The rows belong to no tenant.
 */
#include "app/module/user_role_accesses/module.hpp"

#include "app/database/database.hpp"
#include "app/database/entity/user_role_accesses.hpp"
#include "app/module/kit/kit.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// is_active and the two timestamps have database defaults, and neither ToEntity below sets them.
// client_id exists as a column, but the resource is shared and CreateAll passes no tenant.
const Table<UserRoleAccesses> user_role_accesses_table{
    "user_role_accesses",
    col(&UserRoleAccesses::id, "id", "serial", primary_key),
    col(&UserRoleAccesses::user_role_id, "user_role_id", "int4", nullable),
    col(&UserRoleAccesses::menu_id, "menu_id", "int4", nullable),
    col(&UserRoleAccesses::is_view_enabled, "is_view_enabled", "bool", nullable),
    col(&UserRoleAccesses::is_insert_enabled, "is_insert_enabled", "bool", nullable),
    col(&UserRoleAccesses::is_update_enabled, "is_update_enabled", "bool", nullable),
    col(&UserRoleAccesses::is_delete_enabled, "is_delete_enabled", "bool", nullable),
    col(&UserRoleAccesses::is_approval_enabled, "is_approval_enabled", "bool", nullable),
    col(&UserRoleAccesses::is_admin_enabled, "is_admin_enabled", "bool", nullable),
    col(&UserRoleAccesses::is_active, "is_active", "bool", default_sql("true")),
    col(&UserRoleAccesses::client_id, "client_id", "uuid"),
    col(&UserRoleAccesses::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&UserRoleAccesses::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace user_role_accesses {

using db::UserRoleAccesses;

using C = UserRoleAccessesCreateRequest;
// Creation uses camelCase keys, while the update body and the answers use snake_case, so a client
// cannot send an answer back as a creation. userRoleId is the one key without a rule, because the
// role may not be known yet when the body is checked.
const validator::Record<C> C::fields =
    validator::record<C>("UserRoleAccessesCreateRequest", validator::field(&C::menu_id, "menuId", "required"),
                         validator::field(&C::is_view_enabled, "isViewEnabled", "required"),
                         validator::field(&C::is_insert_enabled, "isInsertEnabled", "required"),
                         validator::field(&C::is_update_enabled, "isUpdateEnabled", "required"),
                         validator::field(&C::is_delete_enabled, "isDeleteEnabled", "required"),
                         validator::field(&C::is_approval_enabled, "isApprovalEnabled", "required"),
                         validator::field(&C::is_admin_enabled, "isAdminEnabled", "required"),
                         validator::field(&C::user_role_id, "userRoleId"));

// Copies the body into a new row; id, is_active, client_id and the timestamps are left at the
// row's defaults.
UserRoleAccesses C::ToEntity() const {
  // A body without a role gives 0, a placeholder that the caller must replace when it creates the
  // role and its accesses together. For example, an empty user_role_id becomes 0, while 12 stays
  // 12.
  return {.user_role_id = user_role_id.value_or(0),
          .menu_id = menu_id,
          .is_view_enabled = is_view_enabled,
          .is_insert_enabled = is_insert_enabled,
          .is_update_enabled = is_update_enabled,
          .is_delete_enabled = is_delete_enabled,
          .is_approval_enabled = is_approval_enabled,
          .is_admin_enabled = is_admin_enabled};
}

namespace {

// Snake_case keys, every one required (a false flag fails like a missing one). The body's id is
// checked and otherwise unused: the path names the row.
struct UserRoleAccessesUpdateRequest {
  // Both ids are unsigned here although the role column is a signed int4; the upper limit in the
  // fields record makes up for the difference.
  uint32_t id{}, user_role_id{};
  int32_t menu_id{};
  bool is_view_enabled{}, is_insert_enabled{}, is_update_enabled{}, is_delete_enabled{}, is_approval_enabled{},
      is_admin_enabled{};
  static const validator::Record<UserRoleAccessesUpdateRequest> fields;

  // The body's id is not copied, so a body whose id differs from the path cannot redirect the
  // update to another row.
  UserRoleAccesses ToEntity() const {
    // The cast keeps the value because validation has already limited it to 2147483647, the
    // largest int32_t. Without that limit 2147483648 would turn into -2147483648. Code that builds
    // this request without validating it must keep to the same range.
    return {.user_role_id = int32_t(user_role_id),
            .menu_id = menu_id,
            .is_view_enabled = is_view_enabled,
            .is_insert_enabled = is_insert_enabled,
            .is_update_enabled = is_update_enabled,
            .is_delete_enabled = is_delete_enabled,
            .is_approval_enabled = is_approval_enabled,
            .is_admin_enabled = is_admin_enabled};
  }
};
using U = UserRoleAccessesUpdateRequest;
// Keep max on user_role_id in step with the cast in ToEntity and with the int4 column.
const validator::Record<U> U::fields =
    validator::record<U>("UserRoleAccessesUpdateRequest", validator::field(&U::id, "id", "required"),
                         validator::field(&U::user_role_id, "user_role_id", "required,max=2147483647"),
                         validator::field(&U::menu_id, "menu_id", "required"),
                         validator::field(&U::is_view_enabled, "is_view_enabled", "required"),
                         validator::field(&U::is_insert_enabled, "is_insert_enabled", "required"),
                         validator::field(&U::is_update_enabled, "is_update_enabled", "required"),
                         validator::field(&U::is_delete_enabled, "is_delete_enabled", "required"),
                         validator::field(&U::is_approval_enabled, "is_approval_enabled", "required"),
                         validator::field(&U::is_admin_enabled, "is_admin_enabled", "required"));

// The keys equal the column names. client_id is not among them, so it is not shown to clients.
const response::Mapper<UserRoleAccesses> answer{
    response::key("id", &UserRoleAccesses::id),
    response::key("user_role_id", &UserRoleAccesses::user_role_id),
    response::key("menu_id", &UserRoleAccesses::menu_id),
    response::key("is_view_enabled", &UserRoleAccesses::is_view_enabled),
    response::key("is_insert_enabled", &UserRoleAccesses::is_insert_enabled),
    response::key("is_update_enabled", &UserRoleAccesses::is_update_enabled),
    response::key("is_delete_enabled", &UserRoleAccesses::is_delete_enabled),
    response::key("is_approval_enabled", &UserRoleAccesses::is_approval_enabled),
    response::key("is_admin_enabled", &UserRoleAccesses::is_admin_enabled),
    response::key("is_active", &UserRoleAccesses::is_active),
    response::key("created_at", &UserRoleAccesses::created_at),
    response::key("updated_at", &UserRoleAccesses::updated_at)};

// Must stay below the table and the mapper it uses: objects in one source file are initialised in
// the order they are written. The choices differ from those of user levels: the rows are shared
// instead of per tenant, the list is ordered by id instead of as requested, creation returns no
// record, and updating a missing row counts as success instead of denied access. An update
// therefore cannot tell the client whether the row existed.
const kit::Resource<UserRoleAccesses> resource{
    .name = "UserRoleAccesses",
    .group = "/user-role-accesses",
    .table = db::user_role_accesses_table,
    .tenancy = kit::Tenancy::Shared,
    .filters = {kit::number("userRoleId", &UserRoleAccesses::user_role_id),
                kit::number("menuId", &UserRoleAccesses::menu_id)},
    .order = kit::Order::ById,
    .answer = answer,
    .create_answer = kit::CreateAnswer::None,
    .update = kit::skip_zero<UserRoleAccesses>(),
    .update_missing = kit::Missing::Success,
    .remove = kit::soft_delete,
    .access = kit::platform_catalogue,
};

// The base template supplies the constructor and store_, and takes the row type, both request
// types and the interface to implement. What is left to add here is the bulk insert.
class Module final : public kit::PlainModule<UserRoleAccesses, UserRoleAccessesCreateRequest,
                                             UserRoleAccessesUpdateRequest, UserRoleAccessesModule> {
 public:
  using PlainModule::PlainModule;
  // Runs on the executor passed in, so the new rows share the fate of the caller's transaction: if
  // it rolls back, they go with the role. Each row must already carry its role id, since nothing
  // is filled in here.
  void CreateAll(db::Executor& ex, std::vector<UserRoleAccesses>& rows) override {
    // std::nullopt stands for no tenant, in line with the shared tenancy of the resource.
    store_.CreateAll(ex, std::nullopt, rows);
  }
};

}  // namespace

// Callers receive the interface and own the module; the concrete class stays private to this
// source file.
std::unique_ptr<UserRoleAccessesModule> NewUserRoleAccessesModule(db::Database& database,
                                                                  std::shared_ptr<logger::Logger> log) {
  // The logger pointer arrives by value and is moved on, which saves a change of its reference
  // count.
  return std::make_unique<Module>(database, resource, std::move(log));
}

}  // namespace user_role_accesses
