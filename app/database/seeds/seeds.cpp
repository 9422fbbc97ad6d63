/*
 * Builds the list of seeders and fixes the order they are handed out in.
 */
#include "app/database/seeds/seeds.hpp"

#include "app/database/seeds/activity_logs_seeder.hpp"
#include "app/database/seeds/approval_workflows_seeder.hpp"
#include "app/database/seeds/master_approval_statuses_seeder.hpp"
#include "app/database/seeds/master_statuses_seeder.hpp"

namespace db {

// The seeders are local statics, built on the first call and kept until exit; callers share them
// and must not delete them.
std::vector<Seeder*> DefaultSeeders() {
  static MasterStatusesSeeder master_statuses;
  static MasterApprovalStatusesSeeder master_approval_statuses;
  static ActivityLogsSeeder activity_logs;
  static ApprovalWorkflowsSeeder approval_workflows;
  return {&master_statuses, &master_approval_statuses, &activity_logs, &approval_workflows};
}

}  // namespace db
