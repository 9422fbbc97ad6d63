// The plain lists' totals kept by the writes (list_totals): after every kind of statement the kept
// sums equal a fresh count, writers of one tenant do not wait for each other, and a migration
// fills the totals of rows stored before the upkeep existed.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <pqxx/pqxx>

#include "app/database/database.hpp"
#include "config/logger.hpp"
#include "support/support.hpp"

namespace {

constexpr const char* kNil = "00000000-0000-0000-0000-000000000000";

using Totals = std::map<std::string, int64_t>;  // tenant -> total (none at zero)

// What each checked list holds, counted afresh: its tenant's rows as the list reads them.
const std::map<std::string, std::string> kFresh{
    {"magazines", "SELECT coalesce(client_id::text, $1), count(*) FROM magazines WHERE is_active IS TRUE GROUP BY 1"},
    {"cities", "SELECT $1, count(*) FROM cities GROUP BY 1"},
    {"article_approvals",
     "SELECT coalesce(a.client_id::text, $1), count(*) FROM article_approvals r"
     " LEFT JOIN articles a ON a.id = r.article_id GROUP BY 1"},
};

class ListTotalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dsn_ = testsupport::CreateEmptyDatabase("totals");
    database_ = std::make_unique<db::Database>(testsupport::TestConfig(dsn_), std::make_shared<logger::Logger>(), 4);
    ASSERT_TRUE(database_->ConnectDatabase());
    ASSERT_TRUE(database_->MigrateModels());
    a_ = testsupport::CreateTenant(*database_);
    b_ = testsupport::CreateTenant(*database_);
  }
  db::Database& D() { return *database_; }
  void Exec(const std::string& sql, db::Params params = {}) { D().Exec(sql, std::move(params)); }

  Totals Kept(const std::string& table) {
    Totals out;
    for (const auto& row : D().Exec("SELECT client_id::text, sum(total)::int8 FROM list_totals WHERE table_name = $1"
                                    " GROUP BY 1 HAVING sum(total) <> 0",
                                    {table}))
      out[row[0].c_str()] = row[1].as<int64_t>();
    return out;
  }
  Totals Fresh(const std::string& table) {
    Totals out;
    for (const auto& row : D().Exec(kFresh.at(table), {kNil})) out[row[0].c_str()] = row[1].as<int64_t>();
    return out;
  }
  void ExpectKept(const std::string& step) {
    for (const auto& [table, _] : kFresh) EXPECT_EQ(Kept(table), Fresh(table)) << table << " after " << step;
  }
  // A new article of `tenant` (no tenant: NULL), or with the given id.
  int32_t Article(const std::optional<std::string>& tenant, std::optional<int32_t> id = {}) {
    static int serial = 0;
    const auto slug = "totals-" + std::to_string(++serial);
    if (id) {
      Exec("INSERT INTO articles (id, title, slug, description, client_id) VALUES ($1, 't', $2, 'd', $3)",
           {std::to_string(*id), slug, tenant ? db::Param(*tenant) : db::Param()});
      return *id;
    }
    return D()
        .Exec("INSERT INTO articles (title, slug, description, client_id) VALUES ('t', $1, 'd', $2) RETURNING id",
              {slug, tenant ? db::Param(*tenant) : db::Param()})[0][0]
        .as<int32_t>();
  }

  std::string dsn_;
  std::unique_ptr<db::Database> database_;
  std::string a_, b_;
};

TEST_F(ListTotalsTest, EveryKindOfStatementKeepsTheTotals) {
  const auto magazine = [&](const std::string& tenant, bool active) {
    return D()
        .Exec(
            "INSERT INTO magazines (title, description, status_id, client_id, is_active) VALUES ('m', 'd', 1, $1, $2)"
            " RETURNING id",
            {tenant, active ? "true" : "false"})[0][0]
        .as<std::string>();
  };
  // Rows of the tenant-owned list: inserted one by one and in bulk, switched off and on in bulk,
  // moved between tenants, left without a tenant, removed.
  const auto first = magazine(a_, true);
  magazine(a_, false);
  const auto moved = magazine(b_, true);
  Exec(
      "INSERT INTO magazines (title, description, status_id, client_id, is_active)"
      " SELECT 'bulk', 'd', 1, $1, g % 3 <> 0 FROM generate_series(1, 50) g",
      {a_});
  ExpectKept("inserts");
  Exec("UPDATE magazines SET is_active = false WHERE client_id = $1", {a_});
  ExpectKept("a soft delete of many");
  Exec("UPDATE magazines SET is_active = true WHERE client_id = $1 AND id % 2 = 0", {a_});
  ExpectKept("an undelete of some");
  Exec("UPDATE magazines SET client_id = $1 WHERE id = $2", {a_, moved});
  Exec("UPDATE magazines SET client_id = CASE WHEN client_id = $1 THEN $2::uuid ELSE $1::uuid END WHERE id % 5 = 0",
       {a_, b_});
  ExpectKept("rows moved between tenants");
  Exec("UPDATE magazines SET client_id = NULL, is_active = true WHERE id = $1", {first});
  ExpectKept("a row left without a tenant");
  Exec("UPDATE magazines SET title = 'renamed'");
  Exec("DELETE FROM magazines WHERE id % 3 = 0");
  ExpectKept("a delete of many");

  // A shared list counts every row under no tenant.
  Exec("INSERT INTO cities (city_name, prov_id) SELECT 'c', g FROM generate_series(1, 7) g");
  Exec("DELETE FROM cities WHERE prov_id < 3");
  ExpectKept("shared rows");

  // A list whose tenant is its parent's: the parent's changes move the rows' tenant.
  const auto x = Article(a_), y = Article(b_);
  const int32_t orphaned = 900001, adopted = 900002;
  Exec(
      "INSERT INTO article_approvals (article_id, approval_by, status_id, message)"
      " SELECT unnest($1::int4[]), 1, 1, 'm'",
      {"{" + std::to_string(x) + "," + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(orphaned) +
       "," + std::to_string(adopted) + "}"});
  ExpectKept("records of articles and of none");
  Exec("UPDATE articles SET client_id = $1 WHERE id = $2", {b_, std::to_string(x)});
  ExpectKept("the parent moved to another tenant");
  Exec("UPDATE articles SET title = 'renamed'");
  ExpectKept("the parents changed otherwise");
  Exec("UPDATE articles SET id = $1 WHERE id = $2", {std::to_string(orphaned), std::to_string(y)});
  ExpectKept("the parent's id changed");
  Article(a_, adopted);
  ExpectKept("a parent came for records of none");
  Exec("UPDATE article_approvals SET article_id = $1 WHERE article_id = $2",
       {std::to_string(adopted), std::to_string(x)});
  ExpectKept("records moved to another parent");
  Exec("DELETE FROM articles WHERE id = $1", {std::to_string(adopted)});
  ExpectKept("the parent deleted");

  // TRUNCATE of the list's table, and of the parent only.
  Article(a_, adopted);
  Exec("TRUNCATE articles CASCADE");
  ExpectKept("the parent table truncated");
  EXPECT_FALSE(Kept("article_approvals").empty());
  Exec("TRUNCATE magazines, article_approvals CASCADE");
  ExpectKept("the tables truncated");
  EXPECT_TRUE(Kept("magazines").empty());
  magazine(a_, true);
  ExpectKept("an insert after TRUNCATE");
}

// Two transactions adding rows of one tenant at once do not wait for each other (each adds to a
// total row the other does not hold), and both count.
TEST_F(ListTotalsTest, WritersOfOneTenantDoNotWait) {
  const auto insert = [&](pqxx::work& tx) {
    tx.exec_params(
        "INSERT INTO magazines (title, description, status_id, client_id, is_active)"
        " VALUES ('m', 'd', 1, $1, true)",
        a_);
  };
  pqxx::connection one(dsn_), two(dsn_);
  pqxx::work first(one);
  insert(first);
  first.exec("UPDATE magazines SET is_active = false WHERE id = (SELECT min(id) FROM magazines)");
  pqxx::work second(two);
  // Waiting would end in a lock time-out instead of hanging the test.
  second.exec("SET LOCAL lock_timeout = '10s'");
  EXPECT_NO_THROW(insert(second));
  EXPECT_NO_THROW(
      second.exec_params("INSERT INTO magazines (title, description, status_id, client_id, is_active)"
                         " SELECT 'bulk', 'd', 1, $1, true FROM generate_series(1, 20)",
                         a_));
  second.commit();
  first.commit();
  ExpectKept("two writers at once");
  EXPECT_EQ(Kept("magazines")[a_], 21);
}

// A database whose rows were stored before the upkeep existed gets their totals from the
// migration that creates it.
TEST_F(ListTotalsTest, MigrationCountsTheRowsStoredBefore) {
  Exec("DROP FUNCTION list_totals_magazines() CASCADE");
  Exec("DELETE FROM list_totals WHERE table_name = 'magazines'");
  Exec(
      "INSERT INTO magazines (title, description, status_id, client_id, is_active)"
      " SELECT 'old', 'd', 1, CASE WHEN g % 2 = 0 THEN $1::uuid ELSE $2::uuid END, g % 5 <> 0"
      " FROM generate_series(1, 40) g",
      {a_, b_});
  EXPECT_TRUE(Kept("magazines").empty());
  ASSERT_TRUE(D().MigrateModels());
  ExpectKept("the migration");
  Exec("INSERT INTO magazines (title, description, status_id, client_id, is_active) VALUES ('m', 'd', 1, $1, true)",
       {a_});
  ExpectKept("an insert after the migration");
}

}  // namespace
