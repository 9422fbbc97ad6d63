#include "app/module/districts/module.hpp"

#include "app/database/database.hpp"
#include "app/database/entity/districts.hpp"
#include "app/module/kit/kit.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const Table<Districts> districts_table{"districts", col(&Districts::id, "id", "serial", primary_key),
                                       col(&Districts::dis_name, "dis_name", "varchar", nullable),
                                       col(&Districts::city_id, "city_id", "int4", nullable)};

}  // namespace db

namespace districts {
namespace {

using db::Districts;

// Unlike provinces and cities, the district bodies are camelCase.
struct DistrictsCreateRequest {
  std::string dis_name;
  int32_t city_id{};
  static const validator::Record<DistrictsCreateRequest> fields;

  Districts ToEntity() const { return {.dis_name = dis_name, .city_id = city_id}; }
};
using C = DistrictsCreateRequest;
const validator::Record<C> C::fields =
    validator::record<C>("DistrictsCreateRequest", validator::field(&C::dis_name, "disName", "required"),
                         validator::field(&C::city_id, "cityId", "required"));

// The body's id must be given and is otherwise unused: the path names the row.
struct DistrictsUpdateRequest : DistrictsCreateRequest {
  uint32_t id{};
  static const validator::Record<DistrictsUpdateRequest> fields;
};
using U = DistrictsUpdateRequest;
const validator::Record<U> U::fields = validator::record<U>(
    "DistrictsUpdateRequest", validator::field<U>(&U::id, "id", "required"), validator::Extends<C>());

// The name goes out under "dis_nam", as the sites read it.
const response::Mapper<Districts> answer{response::key("id", &Districts::id),
                                         response::key("dis_nam", &Districts::dis_name),
                                         response::key("city_id", &Districts::city_id)};

const kit::Resource<Districts> resource{
    .name = "Districts",
    .group = "/districts",
    .table = db::districts_table,
    .tenancy = kit::Tenancy::Shared,
    .filters = {},
    .order = kit::Order::ById,  // stable pages; sort and sortBy are only echoed
    .answer = answer,
    .create_answer = kit::CreateAnswer::None,
    .update = kit::whole(&Districts::dis_name, &Districts::city_id),
    .update_missing = kit::Missing::Success,
    .remove = kit::hard_delete_if_present,
    .access = kit::platform_staff_writes,
};

}  // namespace

std::unique_ptr<kit::Module> NewDistrictsModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const users::ActingUser& acting) {
  return std::make_unique<kit::PlainModule<Districts, DistrictsCreateRequest, DistrictsUpdateRequest>>(
      database, resource, std::move(log), &acting);
}

}  // namespace districts
