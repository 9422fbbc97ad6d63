// Times the article list (the visibility rule on, a mid-level caller) and the approvers' queue of
// the level with the most waiting flows against a database filled by bench/approval_data.sql,
// prints the plan of each of their statements with EXPLAIN ANALYZE, and says whether any of them
// reads a table without an index.
//   article_list_bench migrate DSN         bring the schema up to the code's migration list
//   article_list_bench measure DSN [N]     N calls (default 200) per page size
//   article_list_bench queue DSN [N]       N calls of the queue, pages of 10
//   article_list_bench stats DSN [N]       N calls of each article statistic and the thumbnail lookup
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/database/database.hpp"
#include "app/database/query.hpp"
#include "app/database/time.hpp"
#include "app/module/approval/flows.hpp"
#include "app/module/articles/repository.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"

namespace {

// Runs statements on the database and remembers them, so their plans can be asked for.
class Recorder final : public db::Executor {
 public:
  explicit Recorder(db::Database& d) : d_(d) {}
  std::vector<std::pair<std::string, db::Params>> seen;

 private:
  pqxx::result Execute(const std::string& sql, const db::Params& params, db::Plan plan) override {
    seen.emplace_back(sql, params);
    return d_.Exec(sql, params, plan);
  }
  void CopyRows(const std::string& table, const std::vector<std::string>& columns,
                const std::vector<db::Params>& rows) override {
    seen.emplace_back("COPY " + table, db::Params{});
    d_.Copy(table, columns, rows);
  }
  db::Database& d_;
};

constexpr const char* kTenant = "00000000-0000-0000-0000-000000000001";

// Calls `call(recorder, i)` `calls` times after one warm-up call, prints the statements per call
// and the times, and, with `plans`, the plan of each statement of one call.
template <class Call>
void Measure(db::Database& database, const char* label, int calls, bool plans, Call&& call) {
  Recorder recorder(database);
  call(recorder, 0);  // warms the cache and the connection
  recorder.seen.clear();
  std::vector<double> ms;
  for (int i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call(recorder, i);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double m : ms) sum += m;
  const std::size_t per_call = recorder.seen.size() / calls;
  std::printf("%s: %zu statements per call, per call mean %.3f ms, median %.3f ms, p95 %.3f ms\n", label, per_call,
              sum / ms.size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100]);
  if (!plans) return;
  for (std::size_t i = 0; i < per_call && i < recorder.seen.size(); ++i) {
    const auto& [sql, params] = recorder.seen[i];
    std::printf("\n-- %s\n", sql.c_str());
    bool seq = false;
    for (const auto& row : database.Exec("EXPLAIN (ANALYZE, BUFFERS) " + sql, params)) {
      std::string line = row[0].c_str();
      seq = seq || line.find("Seq Scan") != std::string::npos;
      std::printf("%s\n", line.c_str());
    }
    std::printf("-- %s\n", seq ? "READS A TABLE WITHOUT AN INDEX" : "every table read through an index");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s migrate|measure|queue|stats DSN [calls]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  config::Config cfg;
  cfg.postgres.dsn = argv[2];
  cfg.postgres.log_mode = "NONE";
  auto log = std::make_shared<logger::Logger>();
  db::Database database(cfg, log, 2);
  if (!database.ConnectDatabase()) return 1;
  if (mode == "migrate") return database.MigrateModels() ? 0 : 1;

  const int calls = argc > 3 ? std::atoi(argv[3]) : 200;
  // The caller: the Editor level (level_number 3) of tenant 1, which the first step requires.
  const int64_t level =
      database.Exec("SELECT id FROM user_levels WHERE client_id = $1 AND level_number = 3", {kTenant})[0][0]
          .as<int64_t>();
  const auto articles = database.Exec("SELECT count(*) FROM articles")[0][0].as<int64_t>();
  std::printf("articles: %lld, tenant %s, caller level id %lld\n", (long long)articles, kTenant, (long long)level);

  if (mode == "queue") {
    const auto top = database.Exec(
        "SELECT f.client_id, s.required_user_level_id, count(*) FROM article_approval_flows f "
        "JOIN approval_workflow_steps s ON s.workflow_id = f.workflow_id AND s.step_order = f.current_step "
        "WHERE f.status_id IN (1, 4) AND f.current_step > 0 GROUP BY 1, 2 ORDER BY 3 DESC LIMIT 1");
    if (top.empty()) return 1;
    const std::string tenant = top[0][0].c_str();
    const int64_t queue_level = top[0][1].as<int64_t>();
    std::printf("queue of level %lld, tenant %s: %lld waiting flows\n", (long long)queue_level, tenant.c_str(),
                (long long)top[0][2].as<int64_t>());
    Measure(database, "queue page of 10", calls, true, [&](Recorder& recorder, int i) {
      article_approval_flows::ArticleApprovalFlowsRepository repo(recorder, log);
      paginator::Pagination paging;
      repo.GetMyApprovalQueue(tenant, queue_level, 1 + i % 50, 10, false, false, paging);
    });
    return 0;
  }
  if (mode == "stats") {
    // The statistics of tenant 1 for a caller below the top (the Editor level: its own level and
    // the one below), for the top level (the whole hierarchy), and the summary of the tenant's
    // most prolific writer; then the thumbnail viewer's lookup by stored name.
    const int64_t top =
        database.Exec("SELECT id FROM user_levels WHERE client_id = $1 AND level_number = 1", {kTenant})[0][0]
            .as<int64_t>();
    const auto writer = database.Exec(
        "SELECT created_by_id, count(*) FROM articles WHERE client_id = $1 GROUP BY 1 ORDER BY 2 DESC LIMIT 1",
        {kTenant});
    const int64_t user = writer[0][0].as<int64_t>();
    std::printf("summary of user %lld (%lld articles)\n", (long long)user, (long long)writer[0][1].as<int64_t>());
    Measure(database, "summary", calls, true,
            [&](Recorder& recorder, int) { articles::ArticlesRepository(recorder).SummaryStats(kTenant, user); });
    for (auto [label, id, number] : {std::tuple{"per level, Editor (own level and the one below)", level, 3},
                                     std::tuple{"per level, top (whole hierarchy)", top, 1}})
      Measure(database, label, calls, true, [&, id = id, number = number](Recorder& recorder, int) {
        articles::ArticlesRepository(recorder).ArticlePerUserLevelStats(kTenant, id, number);
      });
    Measure(database, "per level, top, one month", calls, true, [&](Recorder& recorder, int) {
      articles::ArticlesRepository(recorder).ArticlePerUserLevelStats(
          kTenant, top, 1,
          articles::Period{db::ParseTime("2026-03-01T00:00:00Z"), db::ParseTime("2026-04-01T00:00:00Z")});
    });
    for (auto [label, id, number] :
         {std::tuple{"monthly 2026, Editor", level, 3}, std::tuple{"monthly 2026, top", top, 1}})
      Measure(database, label, calls, true, [&, id = id, number = number](Recorder& recorder, int) {
        articles::ArticlesRepository(recorder).ArticleMonthlyStats(kTenant, id, number, 2026);
      });
    Measure(database, "thumbnail viewer lookup", calls, true, [&](Recorder& recorder, int) {
      try {
        articles::ArticlesRepository(recorder).FindByFilename(std::nullopt, "0123456789abcdef0123456789abcdef.jpg");
      } catch (const db::NotFound&) {
      }
    });
    return 0;
  }
  for (int64_t limit : {10, 100}) {
    int64_t count = 0;
    Measure(database, limit == 10 ? "page size 10" : "page size 100", calls, limit == 10,
            [&](Recorder& recorder, int i) {
              articles::ArticlesRepository repo(recorder);
              articles::ArticlesQueryRequest req;
              req.pagination.Limit = limit;
              req.pagination.Page = 1 + i % 5;
              repo.GetAll(kTenant, articles::ListReader::SignedIn(level), req);
              count = req.pagination.Count;
            });
    std::printf("visible count %lld\n", (long long)count);
  }
  return 0;
}
