// The users, approval workflows and step logs lists read their total without filters from the
// totals kept by the writes (list_totals), and count the rows when filtered: the kept total is
// exact after writes, a total set off by hand shows in the plain list only, and other tenants'
// rows never count.
#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;

namespace {

class KeptListTotals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("kept_lists")));
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
  }
  static void TearDownTestSuite() { delete server_; }

  static int64_t Count(const std::string& path, const std::string& key) {
    Request r{.method = "GET", .path = path};
    r.headers.push_back({"X-Client-Key", key});
    r.headers.push_back({"Authorization", server_->Staff()});
    const auto answer = server_->Send(r);
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return boost::json::parse(answer.body).at("meta").at("count").as_int64();
  }
  static int64_t Sql(const std::string& sql, db::Params params) {
    return server_->database().Exec(sql, std::move(params))[0][0].as<int64_t>();
  }
  static std::string Id(const std::string& sql, db::Params params) {
    return server_->database().Exec(sql, std::move(params))[0][0].c_str();
  }
  static void Exec(const std::string& sql, db::Params params = {}) { server_->database().Exec(sql, std::move(params)); }

  // Rows of both tenants in each list, some of them not listed (inactive users and workflows).
  static void Fill(const std::string& tenant, const std::string& tag) {
    Exec(
        "INSERT INTO users (username, email, client_id, is_active) SELECT $2 || g, $2 || g || '@example.test', $1,"
        " g % 4 <> 0 FROM generate_series(1, 9) g",
        {tenant, tag});
    Exec(
        "INSERT INTO approval_workflows (name, description, is_default, is_active, client_id)"
        " SELECT $2 || g, 'd', false, g % 3 <> 0, $1 FROM generate_series(1, 5) g",
        {tenant, tag});
    const auto user = Id("SELECT id FROM users WHERE client_id = $1 ORDER BY id LIMIT 1", {tenant});
    const auto workflow = Id("SELECT id FROM approval_workflows WHERE client_id = $1 ORDER BY id LIMIT 1", {tenant});
    const auto level =
        Id("INSERT INTO user_levels (name, alias_name, level_number, client_id, is_active)"
           " VALUES ('Level', $2 || 'level', 1, $1, true) RETURNING id",
           {tenant, tag});
    const auto article = Id("INSERT INTO articles (title, client_id) VALUES ('a', $1) RETURNING id", {tenant});
    const auto flow =
        Id("INSERT INTO article_approval_flows (article_id, workflow_id, current_step, status_id, submitted_by_id,"
           " client_id) VALUES ($1, $2, 1, 1, $3, $4) RETURNING id",
           {article, workflow, user, tenant});
    Exec(
        "INSERT INTO article_approval_step_logs (approval_flow_id, step_order, step_name, approved_by_id, action,"
        " user_level_id, client_id)"
        " SELECT $1, g, 'Step', $2, 'approve', $4, $3 FROM generate_series(1, 4) g",
        {flow, user, tenant, level});
  }

  static TestServer* server_;
  static std::string key_, other_;
};

TestServer* KeptListTotals::server_ = nullptr;
std::string KeptListTotals::key_, KeptListTotals::other_;

struct ListCase {
  std::string name;
  std::string path;
  std::string table;
  // The tenant's rows the plain list shows ($1: the tenant).
  std::string listed;
  // A filter of the list matching some rows, and those rows counted ($1: the tenant).
  std::string filter;
  std::string filtered;
  // A write that changes what the plain list shows ($1: the tenant).
  std::string write;
};

TEST_F(KeptListTotals, PlainListsReadTheKeptTotalAndFilteredListsCount) {
  Fill(key_, "kept-");
  Fill(other_, "theirs-");
  const std::string key_flow =
      Id("SELECT min(approval_flow_id) FROM article_approval_step_logs WHERE client_id = $1", {key_});
  const std::vector<ListCase> cases{
      {"users", "/users", "users", "SELECT count(*) FROM users WHERE client_id = $1 AND is_active", "?username=kept-1",
       "SELECT count(*) FROM users WHERE client_id = $1 AND is_active AND username LIKE 'kept-1%'",
       "UPDATE users SET is_active = NOT is_active WHERE client_id = $1 AND username IN ('kept-2', 'kept-4', "
       "'kept-6')"},
      {"workflows", "/approval-workflows", "approval_workflows",
       "SELECT count(*) FROM approval_workflows WHERE client_id = $1 AND is_active", "?name=kept-2",
       "SELECT count(*) FROM approval_workflows WHERE client_id = $1 AND is_active AND name LIKE '%kept-2%'",
       "UPDATE approval_workflows SET is_active = false WHERE client_id = $1 AND name = 'kept-1'"},
      {"step logs", "/article-approval-step-logs", "article_approval_step_logs",
       "SELECT count(*) FROM article_approval_step_logs WHERE client_id = $1", "?approvalFlowId=" + key_flow,
       "SELECT count(*) FROM article_approval_step_logs WHERE client_id = $1 AND approval_flow_id = " + key_flow,
       "DELETE FROM article_approval_step_logs WHERE client_id = $1 AND step_order = 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto listed = Sql(c.listed, {key_});
    ASSERT_GT(listed, 0);
    EXPECT_EQ(Count(c.path + "?limit=1", key_), listed);
    EXPECT_EQ(Count(c.path + "?limit=1", other_), Sql(c.listed, {other_}));
    Exec(c.write, {key_});
    const auto written = Sql(c.listed, {key_});
    EXPECT_NE(written, listed);
    EXPECT_EQ(Count(c.path + "?limit=1", key_), written) << "after a write";

    // A total set off by hand shows in the plain list (it is read, not counted), never in a
    // filtered one or another tenant's.
    const std::string one = "(SELECT min(id) FROM list_totals WHERE table_name = $1 AND client_id = $2)";
    Exec("UPDATE list_totals SET total = total + 1000 WHERE id = " + one, {c.table, key_});
    EXPECT_EQ(Count(c.path + "?limit=1", key_), written + 1000);
    EXPECT_EQ(Count(c.path + c.filter + "&limit=1", key_), Sql(c.filtered, {key_}));
    EXPECT_EQ(Count(c.path + "?limit=1", other_), Sql(c.listed, {other_}));
    Exec("UPDATE list_totals SET total = total - 1000 WHERE id = " + one, {c.table, key_});
  }
}

}  // namespace
