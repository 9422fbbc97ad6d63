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
      approval_workflows_repository(database),
      approval_workflow_steps_repository(database),
      approval_workflows(database, approval_workflows_repository, approval_workflow_steps_repository,
                         user_levels.repository, log),
      approval_workflow_steps(database, approval_workflow_steps_repository, approval_workflows_repository,
                              user_levels.repository, log),
      log_(log) {}

void Modules::Register(web::App& app) {
  approval_workflows::RegisterApprovalWorkflowsRoutes(app, approval_workflows, log_);
  approval_workflow_steps::RegisterApprovalWorkflowStepsRoutes(app, approval_workflow_steps, log_);
  clients::RegisterClientsRoutes(app, clients);
  user_levels.Register(app);
  users::RegisterUsersRoutes(app, users);
}

}  // namespace modules
