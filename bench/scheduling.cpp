// Times one publication run (ArticlesService::ExecuteScheduling) against a database filled by
// bench/approval_data.sql whose due articles the caller has scheduled, and counts its statements.
//   scheduling_bench DSN
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/database/database.hpp"
#include "app/module/approval/flows.hpp"
#include "app/module/approval/workflows.hpp"
#include "app/module/article_approvals/module.hpp"
#include "app/module/article_categories/module.hpp"
#include "app/module/article_category_details/module.hpp"
#include "app/module/articles/module.hpp"
#include "clients/object_store.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"

// Exits with 2 when the DSN is missing, 1 when the database cannot be reached, and 0 after a run,
// even one that published nothing.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DSN\n", argv[0]);
    return 2;
  }
  config::Config cfg;
  cfg.postgres.dsn = argv[1];
  cfg.postgres.log_mode = "INFO";  // every statement reaches the sink below
  auto log = std::make_shared<logger::Logger>();
  log->set_level(logger::Level::Warn);
  db::Database database(cfg, log, 4);
  // Atomic, so the count stays right even if the sink is called from several threads.
  std::atomic<int> statements{0};
  database.set_statement_sink([&](std::string_view) { ++statements; });
  if (!database.ConnectDatabase()) return 1;

  articles::ArticlesRepository articles_repo(database);
  article_categories::ArticleCategoriesRepository categories(database);
  article_category_details::ArticleCategoryDetailsRepository links(database);
  article_approvals::ArticleApprovalsRepository approvals(database);
  article_approval_flows::ArticleApprovalFlowsRepository flows(database, log);
  approval_workflows::ApprovalWorkflowsRepository workflows(database);
  users::UsersRepository users(database, log);
  const clients::MinioStorage storage(cfg);  // never reached: the publication job keeps no files
  // The repositories in braces are matched by position. They are declared before the service, so
  // they are destroyed after it.
  articles::ArticlesService service(database, {articles_repo, categories, links, approvals, flows, workflows, users},
                                    log, cfg, storage);

  const auto due =
      database.Exec("SELECT count(*) FROM articles WHERE publish_schedule IS NOT NULL")[0][0].as<int64_t>();
  // Connecting and the count above also went through the sink. Zeroing here leaves only the run's
  // own statements in the figure.
  statements = 0;
  const auto start = std::chrono::steady_clock::now();
  service.ExecuteScheduling();
  const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Copied before the next query, which would otherwise add itself to the count.
  const int run_statements = statements.load();
  const auto left =
      database.Exec("SELECT count(*) FROM articles WHERE publish_schedule IS NOT NULL")[0][0].as<int64_t>();
  // Published is inferred from the drop in rows that still carry a schedule: 120 before and 20
  // after prints 100. An article whose time has not come counts as scheduled but not as published.
  std::printf("publication run: %lld scheduled, %lld published, %.1f ms, %d statements (BEGIN/COMMIT included)\n",
              (long long)due, (long long)(due - left), took, run_statements);
  return 0;
}
