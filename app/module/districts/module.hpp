#pragma once
// Districts: one of the three region lists every tenant shares (provinces, cities, districts).
// Anyone reads them; only a signed-in user of no tenant creates, changes or deletes rows.
#include "app/module/kit/module.hpp"

namespace users {
class ActingUser;
}  // namespace users

namespace districts {

// Mounts the group /districts.
std::unique_ptr<kit::Module> NewDistrictsModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const users::ActingUser& acting);

}  // namespace districts
