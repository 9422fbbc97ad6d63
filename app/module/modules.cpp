#include "app/module/modules.hpp"

namespace modules {

Modules::Modules(const config::Config& cfg, db::Database& database, std::shared_ptr<logger::Logger> log)
    : user_levels(database, log) {}

void Modules::Register(web::App& app) {
  user_levels.Register(app);
}

}  // namespace modules
