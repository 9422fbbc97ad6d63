#pragma once
// Cities: one of the three region lists every tenant shares (provinces, cities, districts).
// Anyone reads them; only a signed-in user of no tenant creates, changes or deletes rows.
#include "app/module/kit/module.hpp"

namespace users {
class ActingUser;
}  // namespace users

namespace cities {

// Mounts the group /cities.
std::unique_ptr<kit::Module> NewCitiesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                             const users::ActingUser& acting);

}  // namespace cities
