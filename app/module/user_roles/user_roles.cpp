/*
 * Serves the user roles over HTTP: list, show, update and delete come from the kit, driven by the
 * resource description, while creation is written by hand. A POST is parsed and validated, then
 * Save finds the acting user and opens one transaction. Inside it the role is inserted first,
 * because its new id has to go into the access rows and level links that follow. Those rows are
 * written by two collaborators that receive the same transaction, so a failure in either one
 * undoes the role too.
 */
#include "app/module/user_roles/module.hpp"

#include "app/acting/acting_user.hpp"
#include "app/database/database.hpp"
#include "app/database/entity/user_roles.hpp"
#include "app/module/kit/kit.hpp"
#include "app/module/user_role_accesses/module.hpp"
#include "app/module/user_role_level_details/module.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// created_by_id is neither nullable nor given a default, so an insert has to supply it; Save fills
// it from the acting user. status_id falls back to 1 when an insert leaves it out.
const Table<UserRoles> user_roles_table{"user_roles",
                                        col(&UserRoles::id, "id", "serial", primary_key),
                                        col(&UserRoles::name, "name", "varchar", nullable),
                                        col(&UserRoles::description, "description", "varchar", nullable),
                                        col(&UserRoles::code, "code", "varchar", nullable),
                                        col(&UserRoles::status_id, "status_id", "int4", nullable, default_sql("1")),
                                        col(&UserRoles::created_by_id, "created_by_id", "int4"),
                                        col(&UserRoles::user_level_id, "user_level_id", "int4", nullable),
                                        col(&UserRoles::client_id, "client_id", "uuid"),
                                        col(&UserRoles::is_active, "is_active", "bool", default_sql("true")),
                                        col(&UserRoles::created_at, "created_at", "timestamptz", default_sql("now()")),
                                        col(&UserRoles::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace user_roles {
namespace {

using db::UserRoles;
using user_role_accesses::UserRoleAccessesCreateRequest;

// The lists must be present (null fails) and may be empty; the access entries are stored as sent,
// their own rules not applied. The linked levels must be the tenant's.
struct UserRolesCreateRequest {
  std::string name, description, code;
  // std::optional keeps an absent or null list apart from an empty one. Save dereferences this
  // list and user_role_access without testing them, so it depends on the "required" rules in
  // fields having run first.
  std::optional<std::vector<uint32_t>> user_level_ids;
  std::optional<std::vector<validator::Unchecked<UserRoleAccessesCreateRequest>>> user_role_access;
  int32_t status_id{};
  static const validator::Record<UserRolesCreateRequest> fields;
};
using C = UserRolesCreateRequest;
const validator::Record<C> C::fields = validator::record<C>(
    "UserRolesCreateRequest", validator::field(&C::name, "name", "required"),
    validator::field(&C::description, "description", "required"), validator::field(&C::code, "code", "required"),
    validator::field(&C::user_level_ids, "userLevelIds", "required").Refers("user_levels"),
    validator::field(&C::user_role_access, "userRoleAccess", "required"),
    validator::field(&C::status_id, "statusId", "required"));

// Mixed key styles as the front end sends them; level_number and userLevelIds are checked and
// never stored.
struct UserRolesUpdateRequest {
  std::string name, description, code;
  int32_t level_number{};
  std::optional<std::vector<uint32_t>> user_level_ids;
  int32_t status_id{};
  static const validator::Record<UserRolesUpdateRequest> fields;

  // Fills the same four columns that the resource names under update. A new request field is
  // stored only after it has been added both here and there; level_number and user_level_ids are
  // left out of both.
  UserRoles ToEntity() const {
    return {.name = name, .description = description, .code = code, .status_id = status_id};
  }
};
using U = UserRolesUpdateRequest;
// The status is read from status_id here but from statusId on creation, so a client that sends one
// body to both routes fails the required check on one of them.
const validator::Record<U> U::fields = validator::record<U>(
    "UserRolesUpdateRequest", validator::field(&U::name, "name", "required"),
    validator::field(&U::description, "description", "required"), validator::field(&U::code, "code", "required"),
    validator::field(&U::level_number, "level_number", "required"),
    validator::field(&U::user_level_ids, "userLevelIds", "required"),
    validator::field(&U::status_id, "status_id", "required"));

// client_id is a column of the table but has no key in the answer.
const response::Mapper<UserRoles> answer{response::key("id", &UserRoles::id),
                                         response::key("name", &UserRoles::name),
                                         response::key("description", &UserRoles::description),
                                         response::key("code", &UserRoles::code),
                                         response::key("user_level_id", &UserRoles::user_level_id),
                                         response::key("status_id", &UserRoles::status_id),
                                         response::key("created_by_id", &UserRoles::created_by_id),
                                         response::key("is_active", &UserRoles::is_active),
                                         response::key("created_at", &UserRoles::created_at),
                                         response::key("updated_at", &UserRoles::updated_at)};

// Uses the table and the mapper defined above, so it has to stay below them. The update list
// leaves out created_by_id and user_level_id, which an update request does not carry either.
const kit::Resource<UserRoles> resource{
    .name = "UserRoles",
    .group = "/user-roles",
    .table = db::user_roles_table,
    .tenancy = kit::Tenancy::Shared,
    .filters = {kit::like("name", &UserRoles::name), kit::exact("code", &UserRoles::code),
                kit::number("userLevelId", &UserRoles::user_level_id), kit::number("statusId", &UserRoles::status_id)},
    .order = kit::Order::Requested,
    .answer = answer,
    .update = kit::whole(&UserRoles::name, &UserRoles::description, &UserRoles::code, &UserRoles::status_id),
    .update_missing = kit::Missing::Success,
    .remove = kit::soft_delete_keeping_updated_at,
    .access = kit::platform_catalogue,
};

class UserRolesModule final : public kit::Module {
 public:
  // Keeps plain references to the database, the acting-user lookup and the two writers, so their
  // owner must keep them alive as long as this module. The logger is shared and stays alive with
  // the module.
  UserRolesModule(db::Database& database, std::shared_ptr<logger::Logger> log, const users::ActingUser& acting,
                  user_role_accesses::UserRoleAccessesModule& accesses,
                  user_role_level_details::UserRoleLevelDetailsRepository& links)
      : database_(database),
        repository_(database, resource),
        log_(std::move(log)),
        acting_(acting),
        accesses_(accesses),
        links_(links) {}

  // The role, its accesses and its level links are written together or not at all.
  void Save(const kit::Tenant& tenant, const UserRolesCreateRequest& req, const std::string& authorization) {
    // Runs before the user lookup and the transaction, so a call that fails further down still
    // leaves its request in the log.
    log_->Info().Any("data", validator::ToJson(req)).Msg();
    UserRoles role{.name = req.name, .description = req.description, .code = req.code, .status_id = req.status_id};
    // Resolved before the transaction opens: if the lookup throws, nothing has been written yet.
    // The id is narrowed to 32 bits to match the int4 column.
    role.created_by_id = int32_t(acting_.RequireUser(*log_, authorization, tenant).row.id);
    // The transaction body overwrites role with the created row, id included. This copy keeps the
    // row as requested, so a repeated run does not start from the id of an attempt that was rolled
    // back.
    const UserRoles asked = role;
    database_.Transaction([&](db::Tx& tx) {
      role = repository_.Create(tx, std::nullopt, asked);  // from the request again in a second run
      // Declared inside the transaction body, as links is below, so that a second run starts with
      // empty lists and does not insert the rows of the first run again.
      std::vector<db::UserRoleAccesses> accesses;
      for (const auto& entry : *req.user_role_access) {
        accesses.push_back(entry.value.ToEntity());
        // Set after ToEntity, so the id of the role just created replaces whatever the entry
        // brought along.
        accesses.back().user_role_id = role.id;
      }
      accesses_.CreateAll(tx, accesses);
      std::vector<db::UserRoleLevelDetails> links;
      // One link per listed level, in the order sent. With role id 9 and userLevelIds [2, 5] the
      // rows are (9, 2) and (9, 5); a level listed twice gives two rows, and an empty list still
      // calls CreateAll, with no rows.
      for (uint32_t level : *req.user_level_ids)
        links.push_back({.user_role_id = role.id, .user_level_id = int32_t(level), .is_active = true});
      links_.CreateAll(tx, links);
    });
  }

  void Register(web::App& app, apidoc::Document& docs) override {
    kit::Routes<UserRoles>(app, docs, repository_, log_)
        .List()
        .Show()
        .Add("POST", "/", web::Access::Platform,
             apidoc::WithBody<UserRolesCreateRequest>(
                 {.summary = "Create UserRoles with its accesses and level links",
                  .description = "The role, its accesses and its level links are stored in one transaction; the "
                                 "acting user of the bearer token is recorded as the creator.",
                  .message = "UserRoles successfully created",
                  .bearer = true}),
             [this](web::Ctx& c) {
               // Validation has to come before Save, which takes the presence of both lists for
               // granted.
               UserRolesCreateRequest req;
               validator::ParseAndValidate(c, req);
               Save(kit::TenantOf(c), req, service::Authorization(c));
               // Replies without data, so the client does not learn the new role's id from this
               // answer.
               kit::Reply(c);
             })
        .Update<UserRolesUpdateRequest>()
        .Delete();
  }

 private:
  db::Database& database_;
  kit::Store<UserRoles> repository_;
  std::shared_ptr<logger::Logger> log_;
  const users::ActingUser& acting_;
  user_role_accesses::UserRoleAccessesModule& accesses_;
  user_role_level_details::UserRoleLevelDetailsRepository& links_;
};

}  // namespace

std::unique_ptr<kit::Module> NewUserRolesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const users::ActingUser& acting,
                                                user_role_accesses::UserRoleAccessesModule& accesses,
                                                user_role_level_details::UserRoleLevelDetailsRepository& links) {
  // The logger is moved on into the module; the other arguments are passed as references and stay
  // owned by the caller.
  return std::make_unique<UserRolesModule>(database, std::move(log), acting, accesses, links);
}

}  // namespace user_roles
