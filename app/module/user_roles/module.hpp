#pragma once
// User roles: named bundles of rights (accesses per menu entry and linked user levels) kept for
// the front end; shared by all tenants. A plain resource on the kit, except its creation, which
// writes the role, its accesses and its level links in one transaction.
#include "app/module/kit/module.hpp"

namespace users {
class ActingUser;
}  // namespace users
namespace user_role_accesses {
class UserRoleAccessesModule;
}
namespace user_role_level_details {
class UserRoleLevelDetailsRepository;
}

namespace user_roles {

// Mounts the group /user-roles.
std::unique_ptr<kit::Module> NewUserRolesModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const users::ActingUser& acting,
                                                user_role_accesses::UserRoleAccessesModule& accesses,
                                                user_role_level_details::UserRoleLevelDetailsRepository& links);

}  // namespace user_roles
