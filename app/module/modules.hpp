#pragma once
// Every feature module, built once in the fixed order, and mounted by the router in its own
// fixed order.
#include <memory>

#include "app/middleware/user.hpp"
#include "app/module/approval_workflows/repository.hpp"
#include "app/module/article_approval_flows/repository.hpp"
#include "app/module/article_approvals/repository.hpp"
#include "app/module/article_categories/module.hpp"
#include "app/module/article_category_details/module.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/clients/module.hpp"
#include "app/module/user_levels/module.hpp"
#include "app/module/users/module.hpp"

namespace auth {
class TokenVerifier;
}
namespace config {
struct Config;
class KeycloakConfig;
class MinioStorage;
class SmtpConfig;
}
namespace db {
class Database;
}
namespace logger {
class Logger;
}
namespace web {
class App;
}

namespace modules {

// The outside-service clients the modules use.
struct Clients {
  const config::KeycloakConfig& keycloak;
  const auth::TokenVerifier& verifier;
  const config::SmtpConfig& smtp;
  const config::MinioStorage& minio;
};

struct Modules {
  Modules(const config::Config& cfg, db::Database& database, std::shared_ptr<logger::Logger> log, Clients clients);

  user_levels::UserLevelsModule user_levels;
  users::UsersRepository users_repository;
  middleware::ActingUser acting_user;
  users::UsersService users;
  clients::ClientsRepository clients_repository;
  clients::ClientsService clients;
  article_categories::ArticleCategoriesModule article_categories;
  article_category_details::ArticleCategoryDetailsModule article_category_details;
  approval_workflows::ApprovalWorkflowsRepository approval_workflows_repository;
  article_approval_flows::ArticleApprovalFlowsRepository article_approval_flows_repository;
  article_approvals::ArticleApprovalsRepository article_approvals_repository;
  articles::ArticlesRepository articles_repository;
  articles::ArticlesService articles;

  // Mounts the modules' route groups in their fixed order.
  void Register(web::App& app);
};

}  // namespace modules
