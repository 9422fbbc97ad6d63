// Times the article list (the visibility rule on, a mid-level caller) against a database filled
// by bench/approval_data.sql, prints the plan of each of its statements with EXPLAIN ANALYZE, and
// says whether any of them reads a table without an index.
//   article_list_bench migrate DSN         bring the schema up to the code's migration list
//   article_list_bench measure DSN [N]     N calls (default 200) per page size
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/database/database.hpp"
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
  pqxx::result Execute(const std::string& sql, const db::Params& params) override {
    seen.emplace_back(sql, params);
    return d_.Exec(sql, params);
  }
  db::Database& d_;
};

constexpr const char* kTenant = "00000000-0000-0000-0000-000000000001";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s migrate|measure DSN [calls]\n", argv[0]);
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
  const int64_t level = database.Exec("SELECT id FROM user_levels WHERE client_id = $1 AND level_number = 3",
                                      {kTenant})[0][0].as<int64_t>();
  const auto articles = database.Exec("SELECT count(*) FROM articles")[0][0].as<int64_t>();
  std::printf("articles: %lld, tenant %s, caller level id %lld\n", (long long)articles, kTenant, (long long)level);

  for (int64_t limit : {10, 100}) {
    Recorder recorder(database);
    articles::ArticlesRepository repo(recorder);
    articles::ArticlesQueryRequest warm;
    warm.pagination.Limit = limit;
    repo.GetAll(kTenant, level, warm);  // warms the cache and the connection
    recorder.seen.clear();
    std::vector<double> ms;
    int64_t count = 0;
    for (int i = 0; i < calls; ++i) {
      articles::ArticlesQueryRequest req;
      req.pagination.Limit = limit;
      req.pagination.Page = 1 + i % 5;
      const auto start = std::chrono::steady_clock::now();
      repo.GetAll(kTenant, level, req);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      count = req.pagination.Count;
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double m : ms) sum += m;
    std::printf("page size %lld: %zu statements per call, visible count %lld, per call mean %.3f ms, median %.3f ms, "
                "p95 %.3f ms\n",
                (long long)limit, recorder.seen.size() / calls, (long long)count, sum / ms.size(), ms[ms.size() / 2],
                ms[ms.size() * 95 / 100]);
    if (limit != 10) continue;
    for (std::size_t i = 0; i < 2 && i < recorder.seen.size(); ++i) {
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
  return 0;
}
