/*
 * Builds two sample approval workflows and their steps as rows with fixed ids, which tie each step
 * to its workflow. DataSeeder inserts them; only the count differs, as it covers both tables.
 */
#include "app/database/seeds/approval_workflows_seeder.hpp"

#include "app/database/database.hpp"
#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/approval_workflows.hpp"

namespace db {

namespace {

// Fields not set here keep the entity's own defaults.
ApprovalWorkflows Workflow(int32_t id, std::string name, std::string description) {
  ApprovalWorkflows w;
  w.id = id;
  w.name = std::move(name);
  w.description = std::move(description);
  w.is_active = true;
  return w;
}

// Step(3, 1, 3, ..., 5, 72) is row 3: third step of workflow 1, user level 5, 72 hours.
ApprovalWorkflowSteps Step(int32_t id, int32_t workflow_id, int32_t order, std::string name, int32_t level,
                           int32_t auto_approve_after_hours) {
  ApprovalWorkflowSteps s;
  s.id = id;
  s.workflow_id = workflow_id;
  s.step_order = order;
  s.step_name = std::move(name);
  s.required_user_level_id = level;
  s.can_skip = false;
  s.auto_approve_after_hours = auto_approve_after_hours;
  s.is_active = true;
  return s;
}

}  // namespace

// Workflows are listed before steps because tables are inserted in list order, so workflows 1 and
// 2 are there when the steps name them.
ApprovalWorkflowsSeeder::ApprovalWorkflowsSeeder()
    : DataSeeder(
          "approval_workflows",
          {SeedRows(
               approval_workflows_table,
               {Workflow(1, "3-Level Approval Workflow",
                         "Standard 3-level approval workflow for articles: Editor -> Senior Editor -> Chief Editor"),
                Workflow(2, "2-Level Approval Workflow", "Simple 2-level approval workflow: Editor -> Chief Editor")}),
           SeedRows(approval_workflow_steps_table, {
                                                       Step(1, 1, 1, "Editor Review", 3, 24),
                                                       Step(2, 1, 2, "Senior Editor Review", 4, 48),
                                                       Step(3, 1, 3, "Chief Editor Final Approval", 5, 72),
                                                       Step(4, 2, 1, "Editor Review", 3, 24),
                                                       Step(5, 2, 2, "Chief Editor Approval", 5, 48),
                                                   })}) {}

// Rows in either table make the sum non-zero, so the seeder is skipped even if only steps exist.
// The db:: is needed, as a plain Count would find this member.
int64_t ApprovalWorkflowsSeeder::Count(Database& db) {
  return db::Count(db, approval_workflows_table) + db::Count(db, approval_workflow_steps_table);
}

}  // namespace db
