#pragma once
// Schedules: a tenant's events and agenda entries (title, place, speakers, days, free-text times,
// an optional live stream and poster path). The list has its own filters, its fixed newest-first
// order and its own paging rule; entries are deleted for good.
#include "app/module/kit/module.hpp"

namespace users {
class ActingUser;
}  // namespace users

namespace schedules {

// Mounts the group /schedules behind the user middleware.
std::unique_ptr<kit::Module> NewSchedulesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const users::ActingUser& acting);

}  // namespace schedules
