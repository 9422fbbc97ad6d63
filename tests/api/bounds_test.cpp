// The work one request may ask for, over real HTTP: rows per page (also for "every row"), pages
// far past the end, ids per list, files per upload; and input PostgreSQL would refuse (text that
// is not UTF-8, dates no column holds), which is answered without the database's words.
#include <gtest/gtest.h>

#include <functional>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/paginator.hpp"
#include "support/support.hpp"
#include "support/uploads.hpp"

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;

namespace {

// What no answer to bad input may carry: the database's or a library's own words.
void ExpectNoInternalText(const HttpResponse& r) {
  for (const char* word : {"ERROR", "pqxx", "SQL", "SELECT", "invalid byte sequence", "out of range for type",
                           "field value out of range", "OFFSET must not be negative"})
    EXPECT_EQ(r.body.find(word), std::string::npos) << word << " in " << r.body;
}

class Bounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("bounds"));
    cfg.limits = {.page_rows = 5, .upload_files = 3, .list_ids = 4};
    server_ = new TestServer(cfg);
    key_ = testsupport::CreateTenant(server_->database());
    bearer_ = testsupport::SignedInUser(*server_, key_);
    server_->database().Exec(
        "INSERT INTO user_levels (name, alias_name, level_number, client_id, is_active) "
        "SELECT 'Bulk ' || n, 'bulk' || n, 4, $1, true FROM generate_series(1, 12) AS n",
        {key_});
  }
  static void TearDownTestSuite() {
    delete server_;
    paginator::SetMaxRows(paginator::kDefaultMaxRows);
  }

  // As the suite's signed-in user, unless `authorization` names another caller.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& type = "application/json", const std::string& authorization = "") {
    Request r{.method = method, .path = path, .body = body};
    r.headers = {{"X-Client-Key", key_}, {"Authorization", authorization.empty() ? bearer_ : authorization}};
    if (!body.empty()) r.headers.push_back({"Content-Type", type});
    return server_->Send(r);
  }
  // A multipart upload of `parts` to `path` by the signed-in user.
  static HttpResponse Upload(const std::string& path, const std::vector<testsupport::UploadPart>& parts) {
    return server_->Send(testsupport::Multipart(path, parts, key_, bearer_));
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  static size_t Rows(const HttpResponse& r) {
    const auto body = Json(r);
    const auto& data = body.at("data");
    return data.is_array() ? data.as_array().size() : 0;
  }
  static int64_t Number(const std::string& sql) { return server_->database().Exec(sql, {key_})[0][0].as<int64_t>(); }
  static int64_t Levels() { return Number("SELECT count(*) FROM user_levels WHERE client_id = $1 AND is_active"); }
  static int64_t LevelId(const std::string& alias) {
    return server_->database().Exec("SELECT id FROM user_levels WHERE alias_name = $1", {alias})[0][0].as<int64_t>();
  }

  static TestServer* server_;
  static std::string key_, bearer_;
};
TestServer* Bounds::server_ = nullptr;
std::string Bounds::key_, Bounds::bearer_;

TEST_F(Bounds, RowsPerPageStopAtTheConfiguredBound) {
  const int64_t levels = Levels();  // the bulk ones and the signed-in user's
  ASSERT_GT(levels, 10);
  const int64_t pages = (levels + 4) / 5;
  struct Case {
    const char* query;
    size_t rows;
    int64_t limit, page, total, next;
  };
  const Case cases[] = {
      {"limit=-1", 5, 5, 1, pages, 2},                   // "every row" stops at the bound
      {"limit=-1&page=3", 5, 5, 1, pages, 2},            // and always starts from the first
      {"limit=9223372036854775807", 5, 5, 1, pages, 2},  // a huge limit is the bound
      {"limit=1000&page=2", 5, 5, 2, pages, 3},
      {"limit=3", 3, 3, 1, (levels + 2) / 3, 2},  // below the bound: as asked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto r = Call("GET", std::string("/user-levels?") + c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Rows(r), c.rows);
    const auto meta = Json(r).at("meta");
    EXPECT_EQ(meta.at("limit").as_int64(), c.limit);
    EXPECT_EQ(meta.at("page").as_int64(), c.page);
    EXPECT_EQ(meta.at("count").as_int64(), levels);
    EXPECT_EQ(meta.at("totalPage").as_int64(), c.total);
    EXPECT_EQ(meta.at("nextPage").as_int64(), c.next);
  }
}

// Page and limit as large (or small) as the query can hold: every list answers an empty page,
// never an offset that wrapped below zero.
TEST_F(Bounds, PagesFarPastTheEndAnswerAnEmptyPage) {
  const std::string huge = "page=9223372036854775807&limit=9223372036854775807";
  const std::string lowest = "page=-9223372036854775808&limit=9223372036854775807";
  for (const std::string route :
       {"/article-approval-flows/my-queue", "/article-approval-flows/pending", "/articles/pending-approval",
        "/articles/waiting-for-approval", "/article-approval-flows", "/article-approval-flows/history",
        "/article-approval-step-logs", "/approval-workflows", "/approval-workflow-steps", "/articles",
        "/user-levels"}) {
    for (const auto& query : {huge, lowest}) {
      SCOPED_TRACE(route + "?" + query);
      const auto r = Call("GET", route + "?" + query);
      ASSERT_EQ(r.status, 200) << r.body;
      ExpectNoInternalText(r);
      if (query == huge) {
        EXPECT_EQ(Rows(r), 0u) << r.body;
      }
      const auto meta = Json(r).at("meta");
      if (meta.is_object() && meta.as_object().contains("limit")) {
        EXPECT_LE(meta.at("limit").as_int64(), 5);
      }
    }
  }
}

TEST_F(Bounds, IdListsAreBoundedFoldedAndKeepTheirOrder) {
  const auto a = std::to_string(LevelId("bulk1")), b = std::to_string(LevelId("bulk2")),
             c = std::to_string(LevelId("bulk3"));
  const auto approval = [&](const std::string& ids) {
    return Call("PUT", "/user-levels/approval/1", R"({"ids":")" + ids + R"(","isApprovalActive":true})");
  };
  const auto active = [&](const std::string& id) {
    return server_->database()
        .Exec("SELECT coalesce(is_approval_active, false) FROM user_levels WHERE id = $1", {id})[0][0]
        .as<bool>();
  };
  // Too many entries: refused before anything changes.
  auto r = approval(a + "," + b + "," + c + "," + a + "," + b);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find("at most 4"), std::string::npos) << r.body;
  EXPECT_FALSE(active(a));
  // A missing level in the middle: the ones before it are switched, the ones after it are not.
  r = approval(a + ",999999," + b);
  EXPECT_NE(r.status, 200) << r.body;
  EXPECT_TRUE(active(a));
  EXPECT_FALSE(active(b));
  // Repeats are one id.
  r = approval(b + "," + b + "," + c + "," + b);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(active(b));
  EXPECT_TRUE(active(c));

  const auto category = std::to_string(Number(
      "INSERT INTO article_categories (title, description, client_id, is_active) VALUES ('Bounds', '', $1, true) "
      "RETURNING id"));
  const auto article = [&](const std::string& ids) {
    return Call(
        "POST", "/articles",
        R"({"title":"Bounded","slug":"bounded","description":"D","htmlDescription":"<p>H</p>","categoryIds":")" + ids +
            R"(","typeId":1,"tags":"t"})");
  };
  const auto articles = [&] { return Number("SELECT count(*) FROM articles WHERE client_id = $1"); };
  const auto before = articles();
  r = article(category + "," + category + "," + category + "," + category + "," + category);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(articles(), before);
  r = article(category + "," + category + "," + category);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto id = std::to_string(Json(r).at("data").at("id").as_int64());
  EXPECT_EQ(server_->database()
                .Exec("SELECT count(*) FROM article_category_details WHERE article_id = $1", {id})[0][0]
                .as<int64_t>(),
            1);
}

// Every list in a body has the `list-ids` bound, counted as sent, nested lists too: a longer one
// answers 400 before anything is stored. An id list names each row once.
TEST_F(Bounds, BodyListsAreBoundedAndIdListsFolded) {
  const auto count = [&](const std::string& sql) { return server_->database().Exec(sql)[0][0].as<int64_t>(); };
  const auto a = std::to_string(LevelId("bulk4")), b = std::to_string(LevelId("bulk5"));
  const auto role = [&](const std::string& code, const std::string& ids, const std::string& accesses = "") {
    // Roles are shared by every tenant: a user of no tenant makes them.
    return Call("POST", "/user-roles",
                R"({"name":"Bounded","description":"d","code":")" + code + R"(","statusId":1,"userLevelIds":[)" + ids +
                    R"(],"userRoleAccess":[)" + accesses + "]}",
                "application/json", server_->Staff());
  };
  const std::string access =
      R"({"menuId":1,"isViewEnabled":true,"isInsertEnabled":true,"isUpdateEnabled":true,"isDeleteEnabled":true,)"
      R"("isApprovalEnabled":true,"isAdminEnabled":true})";
  std::string many = a;
  for (int i = 1; i < 20000; ++i) many += "," + a;
  std::string steps = R"({"stepOrder":1,"stepName":"Step","requiredUserLevelId":)" + a + "}";
  for (int i = 2; i <= 5; ++i)
    steps += R"(,{"stepOrder":)" + std::to_string(i) + R"(,"stepName":"Step","requiredUserLevelId":)" + a + "}";

  struct Case {
    const char* name;
    std::function<HttpResponse()> send;
    const char* field;
  };
  const Case cases[] = {
      {"five ids, one repeated", [&] { return role("BND1", a + "," + a + "," + a + "," + a + "," + a); },
       "userLevelIds"},
      {"twenty thousand ids", [&] { return role("BND2", many); }, "userLevelIds"},
      {"five nested records",
       [&] { return role("BND3", a, access + "," + access + "," + access + "," + access + "," + access); },
       "userRoleAccess"},
      {"five workflow steps",
       [&] {
         return Call("POST", "/approval-workflows/with-steps",
                     R"({"name":"Bounded flow","description":"d","steps":[)" + steps + "]}");
       },
       "steps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.send();
    EXPECT_EQ(r.status, 400) << r.body.substr(0, 300);
    EXPECT_NE(r.body.find(std::string(R"(Too many entries in \")") + c.field + R"(\": one list takes at most 4)"),
              std::string::npos)
        << r.body.substr(0, 300);
  }
  EXPECT_EQ(count("SELECT count(*) FROM user_roles WHERE code LIKE 'BND%'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM approval_workflows WHERE name = 'Bounded flow'"), 0);

  // Within the bound, a level named three times is linked once.
  const auto r = role("BND4", a + "," + b + "," + a + "," + a, access);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto links = server_->database().Exec(
      "SELECT string_agg(d.user_level_id::text, ',' ORDER BY d.id) FROM user_role_level_details d "
      "JOIN user_roles r ON r.id = d.user_role_id WHERE r.code = 'BND4'");
  EXPECT_EQ(std::string(links[0][0].c_str()), a + "," + b);
}

// A value of the wrong JSON type is the client's mistake: 400 naming the field, and the value is
// neither answered nor recorded (a password sent as a number is still a password).
TEST_F(Bounds, ValuesOfTheWrongTypeAnswer400NamingTheFieldNotTheValue) {
  const std::string secret = "8675309112";
  struct Case {
    const char* route;
    std::string body;
    const char* field;  // "" for a body that is not an object
  };
  const Case cases[] = {
      {"/users", R"({"username":"typed","password":)" + secret + "}", "password"},
      {"/users", R"({"userLevelId":")" + secret + R"("})", "userLevelId"},
      {"/users", R"({"userLevelId":)" + secret + ".5}", "userLevelId"},
      {"/advertisement", R"({"title":)" + secret + "}", "title"},
      {"/custom-static-pages", R"({"htmlBody":{"k":")" + secret + R"("}})", "htmlBody"},
      {"/feedbacks", R"({"message":[")" + secret + R"("]})", "message"},
      {"/feedbacks", "[" + secret + "]", ""},
      {"/magazines", R"({"statusId":")" + secret + R"("})", "statusId"},
      {"/magazines", R"({"isPublish":")" + secret + R"("})", "isPublish"},
      {"/schedules", R"({"typeId":true})", "typeId"},
      {"/schedules", R"({"startDate":"2026-12-18"})", "startDate"},  // a date without its time
      {"/subscription", R"({"email":)" + secret + "}", "email"},
      {"/article-categories", R"({"statusId":[)" + secret + "]}", "statusId"},
      {"/article-comments", R"({"articleId":")" + secret + R"("})", "articleId"},
      {"/articles", R"({"categoryIds":)" + secret + "}", "categoryIds"},
      {"/articles", R"({"typeId":{"n":)" + secret + "}}", "typeId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    const auto r = Call("POST", c.route, c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    const auto message = std::string(Json(r).at("messages").at(0).as_string());
    if (*c.field) {
      EXPECT_NE(message.find(std::string("\"") + c.field + "\""), std::string::npos) << message;
    }
    EXPECT_EQ(r.body.find(secret), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("2026-12-18"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("parsing time"), std::string::npos) << r.body;
  }
  // The audit rows keep the answers as sent: without the value either.
  server_->DrainAudit();
  const auto rows = server_->database().Exec(
      "SELECT count(*) FILTER (WHERE response_body LIKE '%' || $1 || '%'), count(*) FROM audit_trails "
      "WHERE status = 400 AND path = '/users'",
      {secret});
  EXPECT_EQ(rows[0][0].as<int64_t>(), 0);
  EXPECT_GE(rows[0][1].as<int64_t>(), 3);
}

TEST_F(Bounds, UploadsOfTooManyFilesStoreNothing) {
  const auto article = std::to_string(testsupport::InsertArticle(server_->database(), key_));
  const auto files = [&] {
    return server_->database()
        .Exec("SELECT count(*) FROM article_files WHERE article_id = $1", {article})[0][0]
        .as<int64_t>();
  };
  struct Case {
    const char* name;
    std::vector<testsupport::UploadPart> parts;
    const char* says;
  };
  const Case cases[] = {
      {"one file too many", {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}, {"d.txt", "d"}}, "at most 3"},
      {"over several fields",
       {{"a.txt", "a", "one"}, {"b.txt", "b", "two"}, {"c.txt", "c"}, {"d.txt", "d"}},
       "at most 3"},
      {"a name that is not UTF-8", {{"caf\xE9.txt", "a"}}, "UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Upload("/article-files/" + article, c.parts);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body;
    EXPECT_EQ(files(), 0);
  }
  for (const char* path : {"/articles/thumbnail/", "/article-categories/thumbnail/"}) {
    SCOPED_TRACE(path);
    const auto r = Upload(path + article, {{"a.jpg", "a"}, {"b.jpg", "b"}, {"c.jpg", "c"}, {"d.jpg", "d"}});
    EXPECT_EQ(r.status, 400) << r.body;
  }
}

// Text that is not UTF-8 and dates before the year 1, wherever outside text becomes a value.
TEST_F(Bounds, InputPostgresWouldRefuseIsRefusedFirst) {
  const auto levels = Levels();
  struct Case {
    const char* name;
    std::string method, path, body, type;
    int status;
  };
  const Case cases[] = {
      {"query value", "GET", "/user-levels?name=caf%E9", "", "", 400},
      {"query key", "GET", "/user-levels?%FF=1", "", "", 400},
      {"path parameter", "GET", "/user-levels/alias/caf%E9", "", "", 400},
      {"path parameter of a slug", "GET", "/article-categories/slug/%C3%28", "", "", 400},
      {"form value", "POST", "/user-levels", "name=caf%E9&aliasName=x&levelNumber=2",
       "application/x-www-form-urlencoded", 422},
      {"multipart value", "POST", "/user-levels",
       "--b\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\ncaf\xE9\r\n--b\r\nContent-Disposition: "
       "form-data; name=\"aliasName\"\r\n\r\nx\r\n--b\r\nContent-Disposition: form-data; "
       "name=\"levelNumber\"\r\n\r\n2\r\n--b--\r\n",
       "multipart/form-data; boundary=b", 422},
      // The JSON parser refuses it as malformed JSON.
      {"JSON string", "POST", "/user-levels", "{\"name\":\"caf\xE9\",\"aliasName\":\"x\",\"levelNumber\":2}",
       "application/json", 0},
      {"date filter of year 0", "GET", "/articles?startDate=0000-01-01&endDate=0000-12-31", "", "", 200},
      {"date filter of flows", "GET", "/article-approval-flows?dateFrom=0000-01-01&dateTo=0000-01-02", "", "", 200},
      {"statistics of year 0", "GET", "/articles/statistic/user-levels?startDate=0000-01-01&endDate=0000-01-02", "", "",
       200},
      // An id filter beyond the id columns names no row: the filter is dropped, not a 500.
      {"id filter past int4", "GET", "/approval-workflow-steps?workflowId=2147483648", "", "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Call(c.method, c.path, c.body, c.type);
    if (c.status == 0) {
      EXPECT_GE(r.status, 400) << r.body;
    } else {
      EXPECT_EQ(r.status, c.status) << r.body;
      if (c.status != 200) {
        EXPECT_NE(r.body.find("UTF-8"), std::string::npos) << r.body;
      }
    }
    ExpectNoInternalText(r);
  }
  EXPECT_EQ(Levels(), levels);

  // A creation time before the year 1 is refused by the article's own rule, and nothing is stored.
  const auto before = Number("SELECT count(*) FROM articles WHERE client_id = $1");
  const auto r = Call("POST", "/articles",
                      R"({"title":"Old","slug":"old","description":"D","htmlDescription":"H","categoryIds":"999999",)"
                      R"("typeId":1,"tags":"t","createdAt":"0000-01-01 00:00:00"})");
  EXPECT_NE(r.status, 200) << r.body;
  ExpectNoInternalText(r);
  EXPECT_EQ(Number("SELECT count(*) FROM articles WHERE client_id = $1"), before);
}

}  // namespace
