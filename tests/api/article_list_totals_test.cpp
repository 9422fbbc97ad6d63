// The article list's total, kept by the writes: after every kind of write that changes which
// articles a reader sees, each reader's total equals a direct count of the articles that reader
// may see, and so does every kept total of every level of both tenants. Concurrent writers of one
// tenant do not wait for each other's totals.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include <boost/json.hpp>
#include <pqxx/pqxx>

#include "app/database/database.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/query.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/modules.hpp"
#include "support/support.hpp"

namespace {

using testsupport::HttpResponse;
using testsupport::TestServer;
using testsupport::Unique;

// The articles of tenant $1 that a reader of level $2 may see (0: every active one; -1: the
// public's, the published ones), stated plainly: active, and, for a level, needing no approval,
// published and approved, created by a user of a higher level, waiting at a step of the level, or
// approved by the level before.
constexpr const char* kDirectCount =
    "SELECT count(*) FROM articles a WHERE a.is_active AND a.client_id = $1 AND ($2::int = 0"
    " OR ($2::int = -1 AND a.is_publish) OR $2::int > 0 AND (a.bypass_approval OR a.approval_exempt"
    " OR (a.is_publish AND a.status_id = 2)"
    " OR EXISTS (SELECT FROM users u JOIN user_levels c ON c.id = u.user_level_id WHERE u.id = a.created_by_id"
    "   AND c.level_number < (SELECT level_number FROM user_levels WHERE id = $2::int))"
    " OR (a.workflow_id IS NOT NULL AND EXISTS (SELECT FROM article_approval_flows f JOIN approval_workflow_steps s"
    "   ON s.workflow_id = f.workflow_id AND s.step_order = f.current_step"
    "   WHERE f.article_id = a.id AND f.status_id = 1 AND s.required_user_level_id = $2::int))"
    " OR (a.workflow_id IS NOT NULL AND EXISTS (SELECT FROM article_approval_flows f JOIN article_approval_step_logs g"
    "   ON g.approval_flow_id = f.id WHERE f.article_id = a.id AND g.user_level_id = $2::int AND g.action = "
    "'approve'))))";

class ArticleListTotals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dsn_ = testsupport::CreateEmptyDatabase("listtotals");
    server_ = new TestServer(testsupport::TestConfig(dsn_));
    key_ = testsupport::CreateTenant(D());
    other_ = testsupport::CreateTenant(D());
    top_ = testsupport::InsertLevel(D(), key_, 1);
    mid_ = testsupport::InsertLevel(D(), key_, 2);
    low_ = testsupport::InsertLevel(D(), key_, 3);
    foreign_ = testsupport::InsertLevel(D(), other_, 2);
    // What the lowest level writes waits for approval.
    D().Exec("UPDATE user_levels SET is_approval_active = true WHERE id = $1", {std::to_string(low_)});
    workflow_ = testsupport::CreateWorkflow(D(), key_, {mid_, top_}, {}, true);
    category_ = Category(key_);
    author_ = testsupport::CreateAccount(*server_, key_, low_);
    low_user_ = testsupport::CreateAccount(*server_, key_, low_);
    mid_user_ = testsupport::CreateAccount(*server_, key_, mid_);
    top_user_ = testsupport::CreateAccount(*server_, key_, top_);
    // A user of no tenant whose level is another tenant's: its total is counted, not kept.
    roaming_ = testsupport::CreateAccount(*server_, "", foreign_);
  }
  static void TearDownTestSuite() { delete server_; }

  static db::Database& D() { return server_->database(); }

  static int64_t Category(const std::string& tenant) {
    db::ArticleCategories c;
    c.title = "News";
    c.description = "News";
    c.slug = Unique("news");
    c.client_id = tenant;
    c.is_active = true;
    db::Insert(D(), db::article_categories_table, c);
    return c.id;
  }

  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& bearer = server_->Staff()) {
    return testsupport::Call(*server_, method, path, body, key_, bearer);
  }
  // Answered 200, or the test stops with what was answered.
  static boost::json::value Ok(const HttpResponse& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return boost::json::parse(r.body);
  }
  static std::string ArticleBody(const std::string& extra = "") {
    return R"({"title":"A title","slug":"a-title","description":"Plain","htmlDescription":"<p>Html</p>","categoryIds":")" +
           std::to_string(category_) + R"(","typeId":1,"tags":"one")" + extra + "}";
  }
  static int64_t Create(const testsupport::Account& who, const std::string& extra = "") {
    return Ok(Call("POST", "/articles", ArticleBody(extra), who.bearer)).at("data").at("id").as_int64();
  }
  static void Update(int64_t article, const std::string& extra) {
    Ok(Call("PUT", "/articles/" + std::to_string(article), ArticleBody(extra), top_user_.bearer));
  }
  static std::string Scalar(const std::string& sql, const db::Params& params = {}) {
    return D().Exec(sql, params).at(0).at(0).c_str();
  }
  // The article's open flow (waiting or sent back for revision).
  static std::string FlowOf(int64_t article) {
    return Scalar("SELECT id FROM article_approval_flows WHERE article_id = $1 ORDER BY id DESC LIMIT 1",
                  {std::to_string(article)});
  }
  static void Act(int64_t article, const std::string& action, const testsupport::Account& who,
                  const std::string& body = "{}") {
    Ok(Call("PUT", "/article-approval-flows/" + FlowOf(article) + "/" + action, body, who.bearer));
  }
  static int64_t Direct(const std::string& tenant, int64_t level) {
    return std::stoll(Scalar(kDirectCount, {tenant, std::to_string(level)}));
  }

  // `n` articles titled `title`, inserted by one statement (kInsertMany). Article i: tenant by
  // i % 3 (the other tenant for 0), author by i % 4 (the lowest, middle and top level, or none),
  // state by i % 5: bypassed, exempt, published and approved, waiting in the workflow, draft.
  static constexpr const char* kInsertMany =
      "INSERT INTO articles (title, client_id, created_by_id, bypass_approval, approval_exempt, is_publish,"
      " status_id, workflow_id, is_active)"
      " SELECT $7, CASE WHEN i % 3 = 0 THEN $2 ELSE $1 END::uuid,"
      " (ARRAY[$3, $4, $5, NULL])[i % 4 + 1]::int4, i % 5 = 0, i % 5 = 1, i % 5 = 2, CASE WHEN i % 5 = 2 THEN 2"
      " ELSE 1 END, CASE WHEN i % 5 = 3 THEN $6::int4 END, true FROM generate_series(1, $8::int) i";
  static std::vector<std::string> Many(const std::string& title, int n) {
    return {key_,
            other_,
            std::to_string(author_.id),
            std::to_string(mid_user_.id),
            std::to_string(top_user_.id),
            std::to_string(workflow_),
            title,
            std::to_string(n)};
  }
  // Runs `sql` with `params` in a transaction of its own on `conn`.
  static void Run(pqxx::connection& conn, const std::string& sql, const std::vector<std::string>& params) {
    pqxx::work w(conn);
    w.exec_params(sql, pqxx::prepare::make_dynamic_params(params));
    w.commit();
  }
  // The number of sessions of the test's database waiting for a lock.
  static int Waiting(pqxx::connection& conn) {
    pqxx::nontransaction q(conn);
    return q
        .exec1(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = "
            "'Lock'")[0]
        .as<int>();
  }

  // Every reader's total against the direct count, and every kept total against its direct count.
  static void ExpectTotals(const std::string& after) {
    SCOPED_TRACE(after);
    const struct {
      const char* name;
      std::string bearer;
      int64_t level;
    } readers[] = {{"anonymous", "", -1},
                   {"top level", top_user_.bearer, top_},
                   {"middle level", mid_user_.bearer, mid_},
                   {"lowest level", low_user_.bearer, low_},
                   {"another tenant's level", roaming_.bearer, foreign_}};
    for (const auto& r : readers) {
      const auto meta = Ok(Call("GET", "/articles?limit=1", "", r.bearer)).at("meta").as_object();
      const auto* count = meta.if_contains("count");  // an empty list's meta leaves it out
      EXPECT_EQ(count ? count->as_int64() : 0, Direct(key_, r.level)) << r.name;
    }
    const auto kept = D().Exec(
        "SELECT t.id, k.level, (SELECT coalesce(sum(total), 0) FROM article_list_counts c"
        "   WHERE c.client_id = t.id AND c.user_level_id = k.level)"
        " FROM clients t CROSS JOIN LATERAL (SELECT 0 AS level UNION ALL SELECT -1 UNION ALL"
        "   SELECT id FROM user_levels WHERE client_id = t.id) k WHERE t.id IN ($1, $2)",
        {key_, other_});
    ASSERT_GT(kept.size(), 7u);
    for (const auto& row : kept)
      EXPECT_EQ(row[2].as<int64_t>(), Direct(row[0].c_str(), row[1].as<int64_t>()))
          << "tenant " << row[0].c_str() << ", level " << row[1].c_str();
  }

  static inline std::string dsn_, key_, other_;
  static inline TestServer* server_ = nullptr;
  static inline int32_t top_ = 0, mid_ = 0, low_ = 0, foreign_ = 0, workflow_ = 0;
  static inline int64_t category_ = 0;
  static inline testsupport::Account author_, low_user_, mid_user_, top_user_, roaming_;
};

TEST_F(ArticleListTotals, EveryWriteKeepsEveryReadersTotalExact) {
  std::map<std::string, int64_t> a;  // the articles the writes name
  const auto yesterday = [] {
    using namespace std::chrono;
    const year_month_day d(floor<days>(system_clock::now()) - days(1));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return std::string(buf);
  };
  const struct {
    const char* name;
    std::function<void()> write;
  } writes[] = {
      {"the lowest level creates (waits at the middle level)", [&] { a["waiting"] = Create(author_); }},
      {"the lowest level creates another", [&] { a["second"] = Create(author_); }},
      {"the top level creates", [&] { a["top"] = Create(top_user_); }},
      {"the middle level creates a draft", [&] { a["draft"] = Create(mid_user_, R"(,"isDraft":true)"); }},
      {"an update of the text", [&] { Update(a["draft"], R"(,"isDraft":true)"); }},
      {"a publication by update", [&] { Update(a["draft"], R"(,"isPublish":true,"statusId":2)"); }},
      {"an unpublication by update", [&] { Update(a["draft"], R"(,"isPublish":false)"); }},
      {"the publication job publishes a due schedule",
       [&] {
         Ok(Call("POST", "/articles/publish-scheduling?id=" + std::to_string(a["second"]) + "&date=" + yesterday()));
         server_->modules().articles().ExecuteScheduling();
       }},
      {"the middle level approves (the flow moves to the top)", [&] { Act(a["waiting"], "approve", mid_user_); }},
      {"the top level asks for a revision",
       [&] { Act(a["waiting"], "request-revision", top_user_, R"({"message":"m"})"); }},
      {"the author resubmits", [&] { Act(a["waiting"], "resubmit", author_); }},
      {"the middle level approves again", [&] { Act(a["waiting"], "approve", mid_user_); }},
      {"the top level approves (published)", [&] { Act(a["waiting"], "approve", top_user_); }},
      {"a third article waits", [&] { a["rejected"] = Create(author_); }},
      {"the middle level rejects it", [&] { Act(a["rejected"], "reject", mid_user_, R"({"reason":"no"})"); }},
      {"it is submitted again by hand",
       [&] {
         Ok(Call(
             "POST", "/article-approval-flows/submit",
             R"({"articleId":)" + std::to_string(a["rejected"]) + R"(,"workflowId":)" + std::to_string(workflow_) + "}",
             author_.bearer));
       }},
      {"an article is deleted", [&] { Ok(Call("DELETE", "/articles/" + std::to_string(a["top"]))); }},
      {"the author's level changes to the top",
       [&] {
         D().Exec("UPDATE users SET user_level_id = $1 WHERE id = $2",
                  {std::to_string(top_), std::to_string(author_.id)});
       }},
      {"and back",
       [&] {
         D().Exec("UPDATE users SET user_level_id = $1 WHERE id = $2",
                  {std::to_string(low_), std::to_string(author_.id)});
       }},
      {"a level's number changes (the middle level ranks lowest)",
       [&] {
         Ok(Call("PUT", "/user-levels/" + std::to_string(mid_), R"({"name":"mid","aliasName":"mid","levelNumber":4})"));
       }},
      {"a workflow step asks another level",
       [&] {
         D().Exec(
             "UPDATE approval_workflow_steps SET required_user_level_id = $1 WHERE workflow_id = $2 AND step_order = 1",
             {std::to_string(low_), std::to_string(workflow_)});
       }},
      {"a level is created",
       [&] {
         a["level"] = Ok(Call("POST", "/user-levels", R"({"name":"new","aliasName":"new","levelNumber":5})"))
                          .at("data")
                          .at("id")
                          .as_int64();
       }},
      {"the author takes the new level",
       [&] {
         D().Exec("UPDATE users SET user_level_id = $1 WHERE id = $2",
                  {std::to_string(a["level"]), std::to_string(author_.id)});
       }},
      {"the new level ranks first",
       [&] { D().Exec("UPDATE user_levels SET level_number = 0 WHERE id = $1", {std::to_string(a["level"])}); }},
      {"a level moves to the other tenant",
       [&] {
         D().Exec("UPDATE user_levels SET client_id = $1 WHERE id = $2", {other_, std::to_string(a["level"])});
       }},
      {"the author gets a level again",
       [&] {
         D().Exec("UPDATE users SET user_level_id = $1 WHERE id = $2",
                  {std::to_string(low_), std::to_string(author_.id)});
       }},
      {"a level is removed for good",
       [&] { D().Exec("DELETE FROM user_levels WHERE id = $1", {std::to_string(a["level"])}); }},
      {"an article moves to the other tenant",
       [&] {
         D().Exec("UPDATE articles SET client_id = $1 WHERE id = $2", {other_, std::to_string(a["second"])});
       }},
      {"an article's flow and its logs are removed",
       [&] { D().Exec("DELETE FROM article_approval_flows WHERE article_id = $1", {std::to_string(a["waiting"])}); }},
      {"an article is removed for good",
       [&] { D().Exec("DELETE FROM articles WHERE id = $1", {std::to_string(a["rejected"])}); }},
  };
  ExpectTotals("nothing written yet");
  for (const auto& w : writes) {
    w.write();
    ExpectTotals(w.name);
  }
}

// A change of a level holds its tenant's totals until it commits; another tenant's article is
// written meanwhile, without waiting for it. The change is held at a lock of the test's own (one
// of its tenant's marks, which the change locks once it holds its tenant's lock).
TEST_F(ArticleListTotals, AnotherTenantsWritesDoNotWaitForALevelChange) {
  const auto held = Create(top_user_);
  const auto level = testsupport::InsertLevel(D(), key_, 7);
  const auto other_category = Category(other_);
  const auto writer = testsupport::CreateAccount(*server_, other_, foreign_);
  pqxx::connection holder(dsn_), watcher(dsn_);
  pqxx::work lock(holder);
  lock.exec_params("SELECT article_id FROM article_list_marks WHERE article_id = $1 FOR UPDATE", held);
  const auto waiting = [&] { return Waiting(watcher); };
  auto change = std::async(std::launch::async, [&] {
    return Call("PUT", "/user-levels/" + std::to_string(level), R"({"name":"l","aliasName":"l","levelNumber":8})");
  });
  bool reached = false;
  for (int i = 0; i < 1000 && !reached; ++i) {
    reached = waiting() > 0;
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Bounded: a wait for the change would last as long as the test holds the lock.
  bool answered = false;
  std::future<HttpResponse> insert;
  if (reached) {
    insert = std::async(std::launch::async, [&] {
      return testsupport::Call(*server_, "POST", "/articles",
                               R"({"title":"Elsewhere","slug":"elsewhere","description":"D","htmlDescription":"H",)"
                               R"("categoryIds":")" +
                                   std::to_string(other_category) + R"(","typeId":1,"tags":"t"})",
                               other_, writer.bearer);
    });
    answered = insert.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  lock.commit();
  ASSERT_TRUE(reached) << "the level change never reached the held lock";
  EXPECT_TRUE(answered) << "another tenant's article waited for the level change";
  EXPECT_EQ(insert.get().status, 200);
  EXPECT_EQ(change.get().status, 200);
  ExpectTotals("a level change beside another tenant's article");
}

// Two transactions of one tenant that each add an article: the second does not wait for the
// first's totals (it adds to another row of the key), and both count once committed.
TEST_F(ArticleListTotals, ConcurrentWritersDoNotWaitForEachOther) {
  const auto before = Direct(key_, 0);
  pqxx::connection first(dsn_), second(dsn_);
  pqxx::work holding(first);
  holding.exec_params("INSERT INTO articles (title, client_id) VALUES ('held', $1)", key_);
  {
    pqxx::work other(second);
    // A wait for the first transaction's rows would end here in an error instead of hanging.
    other.exec("SET LOCAL lock_timeout = '10s'");
    other.exec_params("INSERT INTO articles (title, client_id) VALUES ('free', $1)", key_);
    other.commit();
  }
  holding.commit();
  EXPECT_EQ(Direct(key_, 0), before + 2);
  ExpectTotals("two concurrent writers");
}

// A database whose articles were written before the totals were kept gets them from the next
// migration.
TEST_F(ArticleListTotals, AMigrationCountsTheRowsAlreadyThere) {
  Create(author_);
  Create(top_user_);
  D().Exec("DROP TABLE article_list_counts, article_list_marks");
  D().Exec(
      "DO $$ DECLARE f text; BEGIN FOR f IN SELECT proname FROM pg_proc WHERE proname LIKE 'article\\_list\\_%'"
      " LOOP EXECUTE 'DROP FUNCTION ' || f || ' CASCADE'; END LOOP; END $$");
  ASSERT_TRUE(D().MigrateModels());
  ExpectTotals("a migration of a database without totals");
}

// A database whose totals were kept before the public's (the published articles) was: the next
// migration adds it, from the rows and marks already there.
TEST_F(ArticleListTotals, AMigrationAddsThePublicsTotalToTotalsKeptBefore) {
  Update(Create(top_user_), R"(,"isPublish":true,"statusId":2)");
  D().Exec("DELETE FROM article_list_counts WHERE user_level_id = -1");
  D().Exec("UPDATE article_list_marks SET levels = array_remove(levels, -1)");
  // The earlier form's routines had other names.
  D().Exec("DROP FUNCTION article_list_articles_counted() CASCADE");
  ASSERT_TRUE(D().MigrateModels());
  ExpectTotals("a migration of a database kept without the public's total");
}

// Statements that each touch many articles at once, of both tenants and in every state, on one
// connection that has first run one-row statements (so the triggers' plans were made for a row):
// after each, every total equals a direct count. The publication job publishes them all in one
// run.
TEST_F(ArticleListTotals, StatementsOfManyArticlesKeepEveryTotalExact) {
  pqxx::connection conn(dsn_);
  const auto run = [&](const std::string& sql, const std::vector<std::string>& params) { Run(conn, sql, params); };
  const auto one = Create(author_);
  const struct {
    const char* name;
    std::string sql;
    std::vector<std::string> params;
  } writes[] = {
      {"one row first", "UPDATE articles SET is_publish = NOT is_publish WHERE id = $1", {std::to_string(one)}},
      {"one flow first",
       "UPDATE article_approval_flows SET current_step = 1 WHERE article_id = $1",
       {std::to_string(one)}},
      {"300 articles of both tenants", kInsertMany, Many("bulk", 300)},
      {"their flows, waiting at the first step",
       "INSERT INTO article_approval_flows (article_id, workflow_id, current_step, status_id, submitted_by_id,"
       " client_id) SELECT id, workflow_id, 1, 1, $1, client_id FROM articles WHERE title = 'bulk'"
       " AND workflow_id IS NOT NULL",
       {std::to_string(author_.id)}},
      {"half of them approved by the middle level",
       "INSERT INTO article_approval_step_logs (approval_flow_id, step_order, user_level_id, approved_by_id,"
       " action, step_name, processed_at, client_id) SELECT f.id, 1, $1, $2, 'approve', 's', now(), f.client_id"
       " FROM article_approval_flows f"
       " JOIN articles a ON a.id = f.article_id WHERE a.title = 'bulk' AND a.id % 2 = 0",
       {std::to_string(mid_), std::to_string(mid_user_.id)}},
      {"the flows move to the second step",
       "UPDATE article_approval_flows f SET current_step = 2 FROM articles a WHERE a.id = f.article_id"
       " AND a.title = 'bulk'",
       {}},
      {"a level's number changes under them",
       "UPDATE user_levels SET level_number = level_number + 10 WHERE id = $1",
       {std::to_string(mid_)}},
      {"an author's level changes",
       "UPDATE users SET user_level_id = $1 WHERE id = $2",
       {std::to_string(top_), std::to_string(author_.id)}},
      {"a third deleted", "UPDATE articles SET is_active = false WHERE title = 'bulk' AND id % 3 = 1", {}},
      {"some move tenant",
       "UPDATE articles SET client_id = CASE WHEN client_id = $1::uuid THEN $2 ELSE $1 END::uuid"
       " WHERE title = 'bulk' AND id % 7 < 3",
       {key_, other_}},
      {"an update of columns the rule does not read", "UPDATE articles SET tags = 'retagged' WHERE title = 'bulk'", {}},
      {"one statement moves some to the other tenant and changes their state",
       "UPDATE articles SET client_id = CASE WHEN client_id = $1::uuid THEN $2 ELSE $1 END::uuid,"
       " is_publish = NOT is_publish, approval_exempt = id % 2 = 0 WHERE title = 'bulk' AND id % 5 < 2",
       {key_, other_}},
      {"half of them unpublished, of both tenants",
       "UPDATE articles SET is_publish = false, status_id = 1 WHERE title = 'bulk' AND id % 2 = 0",
       {}},
      {"the flows of some removed",
       "DELETE FROM article_approval_flows f USING articles a WHERE a.id = f.article_id AND a.title = 'bulk'"
       " AND a.id % 4 = 0",
       {}},
  };
  ExpectTotals("before");
  for (const auto& w : writes) {
    run(w.sql, w.params);
    ExpectTotals(w.name);
  }
  run("UPDATE articles SET publish_schedule = '2000-01-01 00:00:00' WHERE title = 'bulk'", {});
  server_->modules().articles().ExecuteScheduling();
  EXPECT_EQ(Scalar("SELECT count(*) FROM articles WHERE title = 'bulk' AND publish_schedule IS NOT NULL"), "0");
  ExpectTotals("the publication job publishes them all at once");
  run("UPDATE users SET user_level_id = $1 WHERE id = $2", {std::to_string(low_), std::to_string(author_.id)});
  run("DELETE FROM articles WHERE title = 'bulk' AND id % 2 = 1", {});
  ExpectTotals("half of them removed for good");
}

// Two transactions writing one tenant at once, the second started while the first is still open:
// either it goes on (other articles of the tenant: no lock in common) or it waits for the first
// (the same articles, or a change of the tenant's levels, whose tenant lock a refresh takes
// shared); either way both commit with every total exact.
TEST_F(ArticleListTotals, ConcurrentStatementsOfOneTenantEndExact) {
  pqxx::connection first_conn(dsn_), second_conn(dsn_), watcher(dsn_);
  Run(first_conn, kInsertMany, Many("pair", 200));
  // The middle level ranks below or above every author, each time the other way round.
  const std::string flip =
      "UPDATE user_levels SET level_number = CASE WHEN level_number > 50 THEN 2 ELSE 99 END WHERE id = $1";
  const std::string mid = std::to_string(mid_), mid_user = std::to_string(mid_user_.id);
  const struct {
    const char* name;
    std::string first;
    std::vector<std::string> first_params;
    std::string second;
    std::vector<std::string> second_params;
    bool waits;
  } cases[] = {
      {"two updates of different articles",
       "UPDATE articles SET is_publish = NOT is_publish WHERE title = 'pair' AND id % 2 = 0",
       {},
       "UPDATE articles SET approval_exempt = NOT approval_exempt, status_id = 3 - status_id"
       " WHERE title = 'pair' AND id % 2 = 1",
       {},
       false},
      {"two updates of the same articles",
       "UPDATE articles SET is_publish = NOT is_publish WHERE title = 'pair'",
       {},
       "UPDATE articles SET status_id = 3 - status_id, bypass_approval = id % 3 = 0 WHERE title = 'pair'",
       {},
       true},
      // Articles that the level's change does not name (none of them by its users) move into
      // its tenant: only the tenant's lock holds them until the change commits.
      {"a level's change, then articles moving into its tenant",
       flip,
       {mid},
       "UPDATE articles SET client_id = $1 WHERE title = 'pair' AND client_id = $2"
       " AND created_by_id IS DISTINCT FROM $3::int4",
       {key_, other_, mid_user},
       true},
      {"articles of a tenant updated, then a change of its level",
       "UPDATE articles SET is_publish = NOT is_publish, client_id = $1 WHERE title = 'pair' AND id % 3 = 0",
       {key_},
       flip,
       {mid},
       true},
  };
  ExpectTotals("before");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pqxx::work first(first_conn);
    first.exec_params(c.first, pqxx::prepare::make_dynamic_params(c.first_params));
    auto second = std::async(std::launch::async, [&] { Run(second_conn, c.second, c.second_params); });
    bool waited = false, done = false;
    for (int i = 0; i < 1000 && !waited && !done; ++i) {
      done = second.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
      waited = !done && Waiting(watcher) > 0;
    }
    first.commit();
    second.get();
    EXPECT_EQ(waited, c.waits) << (c.waits ? "the second went on before the first committed"
                                           : "the second waited for the first");
    if (!c.waits) {
      EXPECT_TRUE(done) << "the second did not end while the first was open";
    }
    ExpectTotals(c.name);
  }
}

// Writes made while the totals' triggers were off leave marks that disagree with their articles
// (of the tenant the article left, or none at all): the next statement touching such an article,
// alone or among many, sets its mark and the totals right, and the one after that moves them from
// the corrected mark.
TEST_F(ArticleListTotals, MarksLeftByWritesWithoutTheTriggersAreSetRight) {
  pqxx::connection conn(dsn_);
  Run(conn, kInsertMany, Many("stray", 100));
  const auto untriggered = [&](const std::string& sql, const std::vector<std::string>& params) {
    pqxx::work w(conn);
    w.exec(
        "ALTER TABLE articles DISABLE TRIGGER article_list_articles_insert, "
        "DISABLE TRIGGER article_list_articles_update");
    const auto id = w.exec_params1(sql, pqxx::prepare::make_dynamic_params(params))[0].as<std::string>();
    w.exec(
        "ALTER TABLE articles ENABLE TRIGGER article_list_articles_insert, "
        "ENABLE TRIGGER article_list_articles_update");
    w.commit();
    return id;
  };
  const std::string moved =
      "UPDATE articles SET client_id = $2 WHERE id = (SELECT min(id) FROM articles WHERE title = 'stray'"
      " AND client_id = $1 AND bypass_approval) RETURNING id";
  const struct {
    const char* name;
    std::string sql;
    std::vector<std::string> params;
    bool many;
  } cases[] = {
      {"an article moved to the other tenant, then updated alone", moved, {key_, other_}, false},
      {"an article moved to the other tenant, then updated among many", moved, {key_, other_}, true},
      {"an article moved back, then updated among many", moved, {other_, key_}, true},
      {"an article inserted without a mark, then updated alone",
       "INSERT INTO articles (title, client_id, bypass_approval, is_active) VALUES ('stray', $1, true, true)"
       " RETURNING id",
       {key_},
       false},
      {"an article inserted without a mark, then updated among many",
       "INSERT INTO articles (title, client_id, bypass_approval, is_active) VALUES ('stray', $1, true, true)"
       " RETURNING id",
       {key_},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = untriggered(c.sql, c.params);
    const std::string touch = std::string(
                                  "UPDATE articles SET is_publish = NOT is_publish, approval_exempt = NOT "
                                  "approval_exempt WHERE ") +
                              (c.many ? "title = 'stray'" : "id = $1::int4");
    const auto params = c.many ? std::vector<std::string>{} : std::vector<std::string>{id};
    Run(conn, touch, params);
    ExpectTotals(std::string(c.name) + ": set right");
    Run(conn, touch, params);
    ExpectTotals(std::string(c.name) + ": moved from the corrected mark");
  }
}

}  // namespace
