/*
 * Describes the master modules as a kit resource and leaves the handling of requests to the kit's
 * PlainModule, so there is no module class here. A body is checked against its record, turned into
 * a row by ToEntity and stored; reads go out through the answer mapper. To change behaviour, edit
 * the resource; to add a step of its own, such as a create hook, the module would need a class
 * like the one for the master menus.
 */
#include "app/module/master_modules/module.hpp"

#include "app/database/database.hpp"
#include "app/database/entity/master_modules.hpp"
#include "app/module/kit/kit.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// ToEntity sets neither client_id, is_active nor the timestamps. The last three have defaults
// here; client_id has none, and the list is shared by all tenants.
const Table<MasterModules> master_modules_table{
    "master_modules",
    col(&MasterModules::id, "id", "serial", primary_key),
    col(&MasterModules::name, "name", "varchar", nullable),
    col(&MasterModules::description, "description", "varchar", nullable),
    col(&MasterModules::path_url, "path_url", "varchar", nullable),
    col(&MasterModules::status_id, "status_id", "int4", nullable),
    col(&MasterModules::client_id, "client_id", "uuid"),
    col(&MasterModules::is_active, "is_active", "bool", default_sql("true")),
    col(&MasterModules::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&MasterModules::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace master_modules {
namespace {

using db::MasterModules;

// The four values are required, so none is optional. The update request inherits them together
// with ToEntity.
struct MasterModulesCreateRequest {
  std::string name, description, path_url;
  int32_t status_id{};
  static const validator::Record<MasterModulesCreateRequest> fields;

  // The initialisers must follow the order in which MasterModules declares its members, or the
  // code does not compile.
  MasterModules ToEntity() const {
    return {.name = name, .description = description, .path_url = path_url, .status_id = status_id};
  }
};
using C = MasterModulesCreateRequest;
// Stays above U::fields, which builds on it, since both are initialised in the order written.
const validator::Record<C> C::fields = validator::record<C>(
    "MasterModulesCreateRequest", validator::field(&C::name, "name", "required"),
    validator::field(&C::description, "description", "required"), validator::field(&C::path_url, "pathUrl", "required"),
    validator::field(&C::status_id, "statusId", "required"));

// The body's id must be given and is otherwise unused: the path names the row.
struct MasterModulesUpdateRequest : MasterModulesCreateRequest {
  uint32_t id{};
  static const validator::Record<MasterModulesUpdateRequest> fields;
};
using U = MasterModulesUpdateRequest;
// Adds the id to the create body's rules, so an update must also bring name, description, pathUrl
// and statusId.
const validator::Record<U> U::fields = validator::record<U>(
    "MasterModulesUpdateRequest", validator::field<U>(&U::id, "id", "required"), validator::Extends<C>());

// Keys are snake_case here but camelCase in the bodies: what is sent as pathUrl is answered as
// path_url. client_id has no key and is left out of answers.
const response::Mapper<MasterModules> answer{response::key("id", &MasterModules::id),
                                             response::key("name", &MasterModules::name),
                                             response::key("description", &MasterModules::description),
                                             response::key("path_url", &MasterModules::path_url),
                                             response::key("status_id", &MasterModules::status_id),
                                             response::key("is_active", &MasterModules::is_active),
                                             response::key("created_at", &MasterModules::created_at),
                                             response::key("updated_at", &MasterModules::updated_at)};

// Refers to the table and the answer, so it must come after both. As a constant at file level it
// lasts as long as the program, and the module built below can rely on it.
const kit::Resource<MasterModules> resource{
    .name = "MasterModules",
    .group = "/master-modules",
    .table = db::master_modules_table,
    .tenancy = kit::Tenancy::Shared,
    .filters = {kit::like("name", &MasterModules::name), kit::like("description", &MasterModules::description),
                kit::number("statusId", &MasterModules::status_id)},
    .order = kit::Order::Requested,
    .answer = answer,
    .create_answer = kit::CreateAnswer::None,
    .update = kit::skip_zero<MasterModules>(),
    .update_missing = kit::Missing::Success,
    .remove = kit::soft_delete,
    .access = kit::platform_catalogue,
};

}  // namespace

// The template arguments are the entity, the create body and the update body, in that order; the
// two bodies are what PlainModule needs beyond the resource.
std::unique_ptr<kit::Module> NewMasterModulesModule(db::Database& database, std::shared_ptr<logger::Logger> log) {
  return std::make_unique<kit::PlainModule<MasterModules, MasterModulesCreateRequest, MasterModulesUpdateRequest>>(
      database, resource, std::move(log));
}

}  // namespace master_modules
