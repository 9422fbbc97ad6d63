/*
 * Holds the fixed lists that drive the schema and the plain lists: the tables, the kept totals,
 * and two lists derived from other sources, the tenant-paged tables and the routines. KeptTotals
 * is the source for TenantPagedTables, so an entry there also decides which tables get the tenant
 * index and the page order that relies on it. Each list is a function-local static, built on the
 * first call and constant afterwards, which C++ makes thread-safe. The lists hold addresses of the
 * global table objects, and other code compares those addresses, so a table must not be copied.
 */
#include "app/database/models.hpp"

#include "app/database/entity/activity_log_types.hpp"
#include "app/database/entity/activity_logs.hpp"
#include "app/database/entity/advertisements.hpp"
#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/approval_workflows.hpp"
#include "app/database/entity/article_approval_flows.hpp"
#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/entity/article_approvals.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/article_category_details.hpp"
#include "app/database/entity/article_comments.hpp"
#include "app/database/entity/article_files.hpp"
#include "app/database/entity/article_kavri_ais.hpp"
#include "app/database/entity/article_list_counts.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/audit_trails.hpp"
#include "app/database/entity/auth_throttles.hpp"
#include "app/database/entity/bookmarks.hpp"
#include "app/database/entity/cities.hpp"
#include "app/database/entity/client_approval_settings.hpp"
#include "app/database/entity/clients.hpp"
#include "app/database/entity/csrf_token_records.hpp"
#include "app/database/entity/custom_static_pages.hpp"
#include "app/database/entity/districts.hpp"
#include "app/database/entity/feedbacks.hpp"
#include "app/database/entity/forgot_passwords.hpp"
#include "app/database/entity/magazine_files.hpp"
#include "app/database/entity/magazines.hpp"
#include "app/database/entity/master_approval_statuses.hpp"
#include "app/database/entity/master_menus.hpp"
#include "app/database/entity/master_modules.hpp"
#include "app/database/entity/master_statuses.hpp"
#include "app/database/entity/one_time_passwords.hpp"
#include "app/database/entity/provinces.hpp"
#include "app/database/entity/schedules.hpp"
#include "app/database/entity/subscriptions.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/user_role_accesses.hpp"
#include "app/database/entity/user_role_level_details.hpp"
#include "app/database/entity/user_roles.hpp"
#include "app/database/entity/users.hpp"
#include "app/database/list_totals.hpp"

namespace db {

// The order is that of the CREATE TABLE statements. A parent need not come before its child, since
// foreign keys are added after the tables. PlanMigration skips a routine when one of its tables is
// not in the list it is given, so a table left out here also loses the routines that name it.
const std::vector<const TableBase*>& Models() {
  static const std::vector<const TableBase*> models{
      &activity_log_types_table,
      &activity_logs_table,
      &advertisements_table,
      &approval_workflows_table,
      &approval_workflow_steps_table,
      &articles_table,
      &article_list_counts_table,
      &article_list_marks_table,
      &article_approval_flows_table,
      &article_approval_step_logs_table,
      &article_approvals_table,
      &article_categories_table,
      &article_category_details_table,
      &article_files_table,
      &article_comments_table,
      &article_kavri_ais_table,
      &audit_trails_table,
      &auth_throttles_table,
      &bookmarks_table,
      &clients_table,
      &client_approval_settings_table,
      &csrf_token_records_table,
      &forgot_passwords_table,
      &magazines_table,
      &magazine_files_table,
      &master_statuses_table,
      &master_approval_statuses_table,
      &master_menus_table,
      &master_modules_table,
      &one_time_passwords_table,
      &user_levels_table,
      &user_role_accesses_table,
      &user_role_level_details_table,
      &user_roles_table,
      &users_table,
      &cities_table,
      &custom_static_pages_table,
      &districts_table,
      &feedbacks_table,
      &provinces_table,
      &schedules_table,
      &subscriptions_table,
      &list_totals_table,
  };
  return models;
}

namespace {
// The total of a plain list: its active rows where the table has is_active, else every row.
KeptTotal Plain(const TableBase& table) { return {&table, table.find(kIsActive) ? Counted::Active : Counted::Every}; }
}  // namespace

// FindKeptTotal looks an entry up by table, counted rows and parent together. When an entry no
// longer fits what a list asks for, ListTotal gives no error but counts the rows on each request.
// The entry of article_approvals reads its tenant from the articles row named by article_id, so
// ListTotal, which asks with no parent, does not find it. article_category_details is written out
// to count every row without consulting its columns. Plain looks at the table's columns, so the
// table objects must be constructed before the first call.
const std::vector<KeptTotal>& KeptTotals() {
  static const std::vector<KeptTotal> kept{
      Plain(activity_logs_table),
      Plain(advertisements_table),
      Plain(approval_workflows_table),
      Plain(article_approval_step_logs_table),
      {&article_approvals_table, Counted::Every, &articles_table, "article_id"},
      Plain(article_categories_table),
      {&article_category_details_table, Counted::Every},
      Plain(article_comments_table),
      Plain(article_files_table),
      Plain(article_kavri_ais_table),
      Plain(cities_table),
      Plain(clients_table),
      Plain(custom_static_pages_table),
      Plain(districts_table),
      Plain(feedbacks_table),
      Plain(magazine_files_table),
      Plain(magazines_table),
      Plain(master_menus_table),
      Plain(master_modules_table),
      Plain(provinces_table),
      Plain(schedules_table),
      Plain(subscriptions_table),
      Plain(user_levels_table),
      Plain(user_role_accesses_table),
      Plain(user_role_level_details_table),
      Plain(user_roles_table),
      Plain(users_table),
  };
  return kept;
}

// PlanMigration builds an index for the tables it is handed as tenant-paged, and ListSelect orders
// by client_id and id for the tables found here. Taking both from this list keeps the order and
// its index together.
const std::vector<const TableBase*>& TenantPagedTables() {
  static const std::vector<const TableBase*> tables = [] {
    std::vector<const TableBase*> out;
    // A total with a parent is left out because its tenant is not read from a column of the table
    // itself, so an index on the table's own client_id would not serve it. article_approvals drops
    // out this way.
    for (const auto& k : KeptTotals())
      if (!k.parent && k.table->find(kClientId) && k.table->find("id")) out.push_back(k.table);
    return out;
  }();
  return tables;
}

// PlanMigration emits the statements of missing routines in this order, the two article routines
// before those of the kept totals.
const std::vector<const Routine*>& Routines() {
  static const std::vector<const Routine*> routines = [] {
    std::vector<const Routine*> out{&ArticleListCountsUpkeep(), &ArticleCategoryDetailsTenant()};
    // The loop variable must stay a reference: the stored pointers lead into the vector
    // KeptTotalRoutines returns, and the address of a copy would dangle after its iteration.
    for (const auto& r : KeptTotalRoutines()) out.push_back(&r);
    return out;
  }();
  return routines;
}

}  // namespace db
