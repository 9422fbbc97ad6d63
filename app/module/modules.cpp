#include "app/module/modules.hpp"

#include "app/database/database.hpp"

namespace modules {

Modules::Modules(const config::Config& cfg, db::Database& database, std::shared_ptr<logger::Logger> log,
                 Clients outside)
    : user_levels(database, log),
      users_repository(database, log),
      acting_user(outside.verifier, users_repository),
      users(users_repository, user_levels.repository, log, outside.keycloak, outside.smtp, cfg, acting_user),
      clients_repository(database),
      clients(clients_repository, acting_user, log),
      article_categories(database, users_repository, acting_user, outside.minio, log, cfg),
      article_category_details(database, log),
      approval_workflows_repository(database),
      article_approval_flows_repository(database, log),
      article_approvals_repository(database),
      articles_repository(database),
      articles(database,
               {articles_repository, article_categories.repository, article_category_details.repository,
                article_approvals_repository, article_approval_flows_repository, approval_workflows_repository,
                users_repository},
               log, cfg) {}

void Modules::Register(web::App& app) {
  article_categories.Register(app);
  article_category_details.Register(app);
  articles::RegisterArticlesRoutes(app, articles, acting_user);
  clients::RegisterClientsRoutes(app, clients);
  user_levels.Register(app);
  users::RegisterUsersRoutes(app, users);
}

}  // namespace modules
