// Who may call each route, over real HTTP: every route of the stack, taken from its declared
// access class, called by each kind of caller; the rank rules of user levels; the takeover through
// a renumbered level refused at its first step; the public site's reads and posts without a token.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "support/support.hpp"
#include "web/http_app.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;

namespace {

enum class Caller { None, Lower, Equal, Top, OtherTenant, NoTenant };
const std::vector<std::pair<Caller, std::string>> kCallers = {{Caller::None, "no token"},
                                                              {Caller::Lower, "a lower-level user"},
                                                              {Caller::Equal, "an equal-level user"},
                                                              {Caller::Top, "the tenant's top level"},
                                                              {Caller::OtherTenant, "another tenant's user"},
                                                              {Caller::NoTenant, "a user of no tenant"}};

// What a caller gets from a route of a class: 401, 403, or past the access check (0: any status
// but those two).
// `keyless`: a route outside the tenant key (/clients), where another tenant's user is signed in
// but changes only its own tenant.
int Expected(web::Access access, Caller caller, bool keyless) {
  constexpr int kPast = 0;
  if (access == web::Access::Public) return kPast;
  if (caller == Caller::OtherTenant && keyless) return access == web::Access::SignedIn ? kPast : 403;
  // Another tenant's token names nobody on this tenant's key.
  if (caller == Caller::None || caller == Caller::OtherTenant) return 401;
  switch (access) {
    case web::Access::SignedIn:
    case web::Access::Ranked:  // the rank comparison is the route's own (RankRules below)
      return kPast;
    case web::Access::RankedTop:
      return caller == Caller::Top || caller == Caller::NoTenant ? kPast : 403;
    case web::Access::Platform:
      return caller == Caller::NoTenant ? kPast : 403;
    default:
      return -1;  // unclassified: never expected
  }
}

// Public routes that refuse by a rule of their own, whatever the caller.
const std::map<std::pair<std::string, std::string>, std::string> kOwnRefusals = {
    {{"POST", "/users/torvel-login"}, "401 while no local token key is configured"},
    {{"POST", "/users/login"}, "401 for credentials the identity server does not know"},
};
// Bodies where the empty one would be refused before the route's own access rule.
const std::map<std::pair<std::string, std::string>, std::string> kBodies = {
    {{"PUT", "/clients/:id"}, R"({"name":"Renamed"})"},
};

// A tenant with levels 1 to 3 and a user at each, another tenant with its own user, and a user of
// no tenant. Each suite gets its own (the route table ends its tenant at the last row).
template <int Suite>
class World : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(
        testsupport::TestConfig(testsupport::CreateEmptyDatabase("access_classes" + std::to_string(Suite))));
    auto& db = server_->database();
    key_ = testsupport::CreateTenant(db);
    other_ = testsupport::CreateTenant(db);
    top_level_ = testsupport::InsertLevel(db, key_, 1);
    equal_level_ = testsupport::InsertLevel(db, key_, 2);
    lower_level_ = testsupport::InsertLevel(db, key_, 3);
    bearer_[Caller::Top] = testsupport::CreateAccount(*server_, key_, top_level_).bearer;
    bearer_[Caller::Equal] = testsupport::CreateAccount(*server_, key_, equal_level_).bearer;
    bearer_[Caller::Lower] = testsupport::CreateAccount(*server_, key_, lower_level_).bearer;
    bearer_[Caller::OtherTenant] =
        testsupport::CreateAccount(*server_, other_, testsupport::InsertLevel(db, other_, 1)).bearer;
    bearer_[Caller::NoTenant] = testsupport::CreateAccount(*server_, "", lower_level_).bearer;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static HttpResponse As(Caller caller, const std::string& method, const std::string& path,
                         const std::string& body = "") {
    return testsupport::Call(*server_, method, path, body, key_, caller == Caller::None ? "" : bearer_[caller]);
  }
  static inline TestServer* server_ = nullptr;
  static inline std::string key_, other_;
  static inline int32_t top_level_ = 0, equal_level_ = 0, lower_level_ = 0;
  static inline std::map<Caller, std::string> bearer_;
};
using AccessTable = World<1>;
using AccessClasses = World<2>;

// A concrete path for a route pattern: ids that name no row (the access decision comes before the
// lookup), the tenant's own key for /clients/:id.
std::string Concrete(const std::string& pattern, const std::string& key) {
  std::string out;
  size_t start = 1;
  while (start <= pattern.size()) {
    size_t end = pattern.find('/', start);
    if (end == std::string::npos) end = pattern.size();
    std::string segment = pattern.substr(start, end - start);
    if (segment == ":id" && pattern.starts_with("/clients/"))
      segment = key;
    else if (segment == ":action")
      segment = "add";
    else if (segment == ":filename" || segment == "*")
      segment = "none.png";
    else if (segment.starts_with(':'))
      segment = "999999";
    if (!segment.empty()) out += "/" + segment;
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

TEST_F(AccessTable, EveryRouteAnswersEachCallerAsItsClassSays) {
  struct Row {
    std::string method, pattern;
    web::Access access;
  };
  std::vector<Row> rows, last;
  for (const auto& route : server_->app().Stack()) {
    if (route.method.empty()) continue;
    ASSERT_NE(route.access, web::Access::Unclassified) << route.method << " " << route.pattern;
    // Ending the tenant goes last: the table's tenant is needed until then.
    (route.method == "DELETE" && route.pattern == "/clients/:id" ? last : rows)
        .push_back({route.method, route.pattern, route.access});
  }
  rows.insert(rows.end(), last.begin(), last.end());
  for (const auto& row : rows) {
    const auto path = Concrete(row.pattern, key_);
    const bool own_refusal = kOwnRefusals.contains({row.method, row.pattern});
    const auto given = kBodies.find({row.method, row.pattern});
    const std::string body = given != kBodies.end()                          ? given->second
                             : row.method == "GET" || row.method == "DELETE" ? ""
                                                                             : "{}";
    for (const auto& [caller, who] : kCallers) {
      const int want = Expected(row.access, caller, row.pattern.starts_with("/clients"));
      const auto r = As(caller, row.method, path, body);
      const std::string where = row.method + " " + path + " (" + web::AccessName(row.access) + ") by " + who;
      if (want == 0) {
        if (own_refusal) continue;
        EXPECT_NE(r.status, 401) << where << ": " << r.body;
        EXPECT_NE(r.status, 403) << where << ": " << r.body;
      } else {
        EXPECT_EQ(r.status, want) << where << ": " << r.body;
        if (want == 401) {
          EXPECT_NE(r.body.find("user not found from auth token"), std::string::npos) << where;
        }
      }
    }
  }
}

// Levels are changed only below the acting user's own rank, and never numbered at or above it.
TEST_F(AccessClasses, RankRulesOfUserLevels) {
  auto& db = server_->database();
  const auto body = [](int number) {
    return R"({"name":"L","aliasName":"l)" + std::to_string(number) + R"(","levelNumber":)" + std::to_string(number) +
           "}";
  };
  const auto level = [&](int number) { return std::to_string(testsupport::InsertLevel(db, key_, number)); };
  struct Case {
    Caller caller;
    int target;  // the number of the level changed (0: none, a new level)
    int given;   // the number given
    int status;
  };
  // The callers' own numbers: lower 3, equal 2, top 1.
  const Case updates[] = {
      {Caller::Lower, 2, 4, 403}, {Caller::Lower, 3, 4, 403},    {Caller::Lower, 4, 3, 403},
      {Caller::Lower, 4, 5, 200}, {Caller::Equal, 2, 3, 403},    {Caller::Equal, 3, 1, 403},
      {Caller::Equal, 3, 4, 200}, {Caller::Top, 2, 3, 200},      {Caller::Top, 2, 1, 403},
      {Caller::Top, 2, -1, 422},  {Caller::NoTenant, 1, 1, 200}, {Caller::NoTenant, 1, 0, 422},
  };
  for (const auto& c : updates)
    EXPECT_EQ(As(c.caller, "PUT", "/user-levels/" + level(c.target), body(c.given)).status, c.status)
        << "PUT level " << c.target << " to " << c.given << " by caller " << static_cast<int>(c.caller);
  const Case creates[] = {
      {Caller::Lower, 0, 3, 403},    {Caller::Lower, 0, 4, 200},     {Caller::Equal, 0, 2, 403},
      {Caller::Equal, 0, 3, 200},    {Caller::Top, 0, 1, 403},       {Caller::Top, 0, 2, 200},
      {Caller::NoTenant, 0, 1, 200}, {Caller::NoTenant, 0, -1, 422},
  };
  for (const auto& c : creates)
    EXPECT_EQ(As(c.caller, "POST", "/user-levels", body(c.given)).status, c.status)
        << "POST level " << c.given << " by caller " << static_cast<int>(c.caller);
  const Case deletes[] = {
      {Caller::Lower, 3, 0, 403}, {Caller::Lower, 4, 0, 200}, {Caller::Equal, 2, 0, 403},
      {Caller::Top, 1, 0, 403},   {Caller::Top, 2, 0, 200},   {Caller::NoTenant, 1, 0, 200},
  };
  for (const auto& c : deletes) {
    const auto id = level(c.target);
    EXPECT_EQ(As(c.caller, "DELETE", "/user-levels/" + id).status, c.status)
        << "DELETE level " << c.target << " by caller " << static_cast<int>(c.caller);
    EXPECT_EQ(
        As(c.caller, "PUT", "/user-levels/approval/0", R"({"ids":")" + id + R"(","isApprovalActive":true})").status,
        c.status)
        << "approval switch of level " << c.target << " by caller " << static_cast<int>(c.caller);
  }
}

// The takeover: renumbering the lowest level above the administrator's. Refused at that first step,
// without a token and with the lowest user's own, and the level keeps its number.
TEST_F(AccessClasses, TakeoverThroughALevelIsRefusedAtItsFirstStep) {
  const auto lowest = std::to_string(lower_level_);
  const std::string raise = R"({"name":"Low","aliasName":"low","levelNumber":-1})";
  EXPECT_EQ(As(Caller::None, "PUT", "/user-levels/" + lowest, raise).status, 401);
  EXPECT_EQ(As(Caller::None, "POST", "/user-levels", raise).status, 401);
  EXPECT_EQ(As(Caller::None, "DELETE", "/user-levels/" + std::to_string(top_level_)).status, 401);
  EXPECT_EQ(As(Caller::Lower, "PUT", "/user-levels/" + lowest, raise).status, 422);
  EXPECT_EQ(
      As(Caller::Lower, "PUT", "/user-levels/" + lowest, R"({"name":"Low","aliasName":"low","levelNumber":1})").status,
      403);
  EXPECT_EQ(As(Caller::Lower, "DELETE", "/user-levels/" + std::to_string(top_level_)).status, 403);
  const auto shown = As(Caller::None, "GET", "/user-levels/" + lowest);
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(shown.Json().at("data").at("levelNumber").as_int64(), 3);
}

// The public site reads its content and makes its posts without a token.
TEST_F(AccessClasses, PublicSiteWorksWithoutAToken) {
  for (const std::string path :
       {"/articles", "/article-categories", "/article-comments", "/magazines", "/advertisement", "/custom-static-pages",
        "/schedules", "/provinces", "/cities", "/districts", "/activity-logs/statistics"})
    EXPECT_EQ(As(Caller::None, "GET", path).status, 200) << path;
  EXPECT_EQ(
      As(Caller::None, "POST", "/feedbacks", R"({"message":"m","commentFromName":"n","commentFromEmail":"e"})").status,
      200);
  EXPECT_EQ(As(Caller::None, "POST", "/subscription", R"({"email":"reader@example.com"})").status, 200);
  EXPECT_EQ(As(Caller::None, "POST", "/activity-logs", R"({"activityTypeId":1,"url":"/"})").status, 200);
  // And a write of the content is not for the public.
  EXPECT_EQ(As(Caller::None, "POST", "/articles", "{}").status, 401);
  EXPECT_EQ(As(Caller::None, "DELETE", "/articles/1").status, 401);
}

}  // namespace
