#pragma once
// Activity logs: one row per sign-in, article view, share or comment that a tenant's public site
// reports, the article counters they move, and the tenant's visitor numbers. Recording and the
// numbers are open; the rows hold visitors' addresses, so listing, showing, changing and deleting
// them need a signed-in user of the tenant or of no tenant. A per-tenant resource on the kit with
// its own record and statistics routes.
#include "app/module/kit/module.hpp"

namespace articles {
class ArticlesService;
}
namespace users {
class ActingUser;
}  // namespace users

namespace activity_logs {

// Mounts the group /activity-logs.
std::unique_ptr<kit::Module> NewActivityLogsModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                   const users::ActingUser& acting,
                                                   articles::ArticlesService& articles);

}  // namespace activity_logs
