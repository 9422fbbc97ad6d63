#pragma once
// Tenants: list, show, create (by an acting user, who becomes the creator; the service makes the
// key), rename and delete (by a user of that tenant or of no tenant). A resource on the kit keyed
// by its UUID; the group is exempt from the tenant key check, and deleting a tenant revokes its key.
#include "app/module/kit/module.hpp"

namespace users {
class ActingUser;
}

namespace clients {

// Mounts the group /clients.
std::unique_ptr<kit::Module> NewClientsModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                              const users::ActingUser& acting);

}  // namespace clients
