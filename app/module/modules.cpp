#include "app/module/modules.hpp"

namespace modules {

Modules::Modules(const config::Config& cfg, db::Database& database, std::shared_ptr<logger::Logger> log,
                 Clients outside)
    : user_levels(database, log),
      users_repository(database, log),
      acting_user(outside.verifier, users_repository),
      users(users_repository, user_levels.repository, log, outside.keycloak, outside.smtp, cfg, acting_user),
      clients_repository(database),
      clients(clients_repository, acting_user, log),
      article_categories(database, users_repository, acting_user, outside.minio, log, cfg) {}

void Modules::Register(web::App& app) {
  article_categories.Register(app);
  clients::RegisterClientsRoutes(app, clients);
  user_levels.Register(app);
  users::RegisterUsersRoutes(app, users);
}

}  // namespace modules
