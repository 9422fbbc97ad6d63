/*
 * Serves the provinces, one list for all tenants, as a declared resource with no handlers of its
 * own. A request body is checked against its field rules and ToEntity turns it into a row; the
 * kit's plain module stores it as the resource prescribes, and rows are answered through the
 * mapper. The table, rules, mapper and resource are namespace-level objects built on one another,
 * so each is defined after those it uses.
 */
#include "app/module/provinces/module.hpp"

#include "app/database/database.hpp"
#include "app/database/entity/provinces.hpp"
#include "app/module/kit/kit.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// The columns other than the key may be NULL in the database, although the request rules mark all
// four as required.
const Table<Provinces> provinces_table{"provinces",
                                       col(&Provinces::id, "id", "serial", primary_key),
                                       col(&Provinces::prov_name, "prov_name", "varchar", nullable),
                                       col(&Provinces::location_id, "location_id", "int4", nullable),
                                       col(&Provinces::status, "status", "int4", nullable),
                                       col(&Provinces::timezone, "timezone", "varchar", nullable)};

}  // namespace db

namespace provinces {
namespace {

using db::Provinces;

struct ProvincesCreateRequest {
  std::string prov_name, timezone;
  int32_t location_id{}, status{};
  static const validator::Record<ProvincesCreateRequest> fields;

  // The id stays at its default, so an id in an update body never reaches the row. Designated
  // initialisers must keep the member order of Provinces.
  Provinces ToEntity() const {
    return {.prov_name = prov_name, .location_id = location_id, .status = status, .timezone = timezone};
  }
};
using C = ProvincesCreateRequest;
const validator::Record<C> C::fields = validator::record<C>(
    "ProvincesCreateRequest", validator::field(&C::prov_name, "prov_name", "required"),
    validator::field(&C::location_id, "location_id", "required"), validator::field(&C::status, "status", "required"),
    validator::field(&C::timezone, "timezone", "required"));

// The body's id must be given and is otherwise unused: the path names the row.
struct ProvincesUpdateRequest : ProvincesCreateRequest {
  uint32_t id{};
  static const validator::Record<ProvincesUpdateRequest> fields;
};
using U = ProvincesUpdateRequest;
// Extends takes over the four create rules, so a change to those applies to updates too.
const validator::Record<U> U::fields = validator::record<U>(
    "ProvincesUpdateRequest", validator::field<U>(&U::id, "id", "required"), validator::Extends<C>());

const response::Mapper<Provinces> answer{
    response::key("id", &Provinces::id), response::key("prov_name", &Provinces::prov_name),
    response::key("location_id", &Provinces::location_id), response::key("status", &Provinces::status),
    response::key("timezone", &Provinces::timezone)};

// An update writes the four values together and never the id. An update of a missing row is still
// answered as a success, and deletion likewise accepts a row that is not there.
const kit::Resource<Provinces> resource{
    .name = "Provinces",
    .group = "/provinces",
    .table = db::provinces_table,
    .tenancy = kit::Tenancy::Shared,
    .filters = {},
    .order = kit::Order::ById,  // stable pages; sort and sortBy are only echoed
    .answer = answer,
    .create_answer = kit::CreateAnswer::None,
    .update = kit::whole(&Provinces::prov_name, &Provinces::location_id, &Provinces::status, &Provinces::timezone),
    .update_missing = kit::Missing::Success,
    .remove = kit::hard_delete_if_present,
    .access = kit::platform_staff_writes,
};

}  // namespace

std::unique_ptr<kit::Module> NewProvincesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const users::ActingUser& acting) {
  // The acting user is passed by address, so the object behind it should outlive the module.
  return std::make_unique<kit::PlainModule<Provinces, ProvincesCreateRequest, ProvincesUpdateRequest>>(
      database, resource, std::move(log), &acting);
}

}  // namespace provinces
