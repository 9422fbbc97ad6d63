#include "app/module/cities/module.hpp"

#include "app/database/database.hpp"
#include "app/database/entity/cities.hpp"
#include "app/module/kit/kit.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const Table<Cities> cities_table{"cities", col(&Cities::id, "id", "serial", primary_key),
                                 col(&Cities::city_name, "city_name", "varchar", nullable),
                                 col(&Cities::prov_id, "prov_id", "int4", nullable)};

}  // namespace db

namespace cities {
namespace {

using db::Cities;

struct CitiesCreateRequest {
  std::string city_name;
  int32_t prov_id{};
  static const validator::Record<CitiesCreateRequest> fields;

  Cities ToEntity() const { return {.city_name = city_name, .prov_id = prov_id}; }
};
using C = CitiesCreateRequest;
const validator::Record<C> C::fields =
    validator::record<C>("CitiesCreateRequest", validator::field(&C::city_name, "city_name", "required"),
                         validator::field(&C::prov_id, "prov_id", "required"));

// The body's id must be given and is otherwise unused: the path names the row.
struct CitiesUpdateRequest : CitiesCreateRequest {
  uint32_t id{};
  static const validator::Record<CitiesUpdateRequest> fields;
};
using U = CitiesUpdateRequest;
const validator::Record<U> U::fields =
    validator::record<U>("CitiesUpdateRequest", validator::field<U>(&U::id, "id", "required"), validator::Extends<C>());

const response::Mapper<Cities> answer{response::key("id", &Cities::id), response::key("city_name", &Cities::city_name),
                                      response::key("prov_id", &Cities::prov_id)};

// A city may name a province that does not exist: the lists are reference text, not links.
const kit::Resource<Cities> resource{
    .name = "Cities",
    .group = "/cities",
    .table = db::cities_table,
    .tenancy = kit::Tenancy::Shared,
    .filters = {},
    .order = kit::Order::ById,  // stable pages; sort and sortBy are only echoed
    .answer = answer,
    .create_answer = kit::CreateAnswer::None,
    .update = kit::whole(&Cities::city_name, &Cities::prov_id),
    .update_missing = kit::Missing::Success,
    .remove = kit::hard_delete_if_present,
    .access = kit::platform_staff_writes,
};

}  // namespace

std::unique_ptr<kit::Module> NewCitiesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                             const users::ActingUser& acting) {
  return std::make_unique<kit::PlainModule<Cities, CitiesCreateRequest, CitiesUpdateRequest>>(database, resource,
                                                                                              std::move(log), &acting);
}

}  // namespace cities
