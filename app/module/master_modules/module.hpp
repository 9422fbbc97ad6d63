#pragma once
// Master modules: the staff front end's modules (name, description, path), one list shared by
// all tenants. A plain resource on the kit: the whole module is master_modules.cpp.
#include "app/module/kit/module.hpp"

namespace master_modules {

// Mounts the group /master-modules.
std::unique_ptr<kit::Module> NewMasterModulesModule(db::Database& database, std::shared_ptr<logger::Logger> log);

}  // namespace master_modules
