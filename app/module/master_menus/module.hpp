#pragma once
// Master menus: the entries of the staff front end's menu, each under a master module at a
// position given on creation; one list shared by all tenants. A plain resource on the kit.
#include "app/module/kit/module.hpp"

namespace master_menus {

// Mounts the group /master-menus.
std::unique_ptr<kit::Module> NewMasterMenusModule(db::Database& database, std::shared_ptr<logger::Logger> log);

}  // namespace master_menus
