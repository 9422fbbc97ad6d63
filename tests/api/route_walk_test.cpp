// The route stack walked against the API document, both ways: every mounted route is described
// where it is mounted and served in the document, every described operation is mounted, the
// module groups come in their fixed order, and the role-level links' group has no route at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "app/middleware/client.hpp"
#include "app/router/router.hpp"
#include "base/text.hpp"
#include "support/support.hpp"
#include "utils/apidoc/apidoc.hpp"
#include "web/http_app.hpp"

using testsupport::TestServer;

namespace {

using Operation = std::pair<std::string, std::string>;  // method, document path

// Routes mounted on purpose without an operation in the document, and why.
const std::map<Operation, std::string> kUndocumented = {
    {{"GET", "/swagger/*"}, "the viewer's files and the document itself: the reader of the API, not part of it"},
};

// The module groups in the order the router mounts them.
const std::vector<std::string> kGroups = {
    "/activity-logs",
    "/advertisement",
    "/approval-workflows",
    "/approval-workflow-steps",
    "/article-approval-flows",
    "/article-approval-step-logs",
    "/article-categories",
    "/article-category-details",
    "/article-files",
    "/article-approvals",
    "/articles",
    "/article-comments",
    "/article-kavri-ai",
    "/bookmarks",
    "/cities",
    "/client-approval-settings",
    "/clients",
    "/custom-static-pages",
    "/districts",
    "/feedbacks",
    "/magazines",
    "/magazine-files",
    "/master-menus",
    "/master-modules",
    "/provinces",
    "/schedules",
    "/subscription",
    "/user-levels",
    "/user-role-accesses",
    "/users",
    "/user-roles",
};

std::string Show(const Operation& op) { return op.first + " " + op.second; }

class RouteWalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("route_walk")));
    key_ = testsupport::CreateTenant(server_->database());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The routes of the stack (middleware left out), in mount order, as the document names them.
  static std::vector<std::pair<Operation, const web::Route*>> Mounted() {
    std::vector<std::pair<Operation, const web::Route*>> out;
    for (const auto& route : server_->app().Stack())
      if (!route.method.empty()) out.push_back({{route.method, apidoc::DocumentPath(route.pattern)}, &route});
    return out;
  }
  static const std::map<std::pair<std::string, std::string>, apidoc::Operation>& Described() {
    return server_->router().document().operations();
  }
  static TestServer* server_;
  static std::string key_;
};
TestServer* RouteWalk::server_ = nullptr;
std::string RouteWalk::key_;

TEST_F(RouteWalk, EveryMountedRouteIsDescribedAndServedInTheDocument) {
  auto doc = server_->Get("/swagger/doc.json");
  ASSERT_EQ(doc.status, 200);
  const auto served = boost::json::parse(doc.body);
  const auto& paths = served.at("paths").as_object();
  std::set<Operation> seen;
  for (const auto& [op, route] : Mounted()) {
    // A second route of the same method and path never answers: the first one takes its requests.
    EXPECT_TRUE(seen.insert(op).second) << route->pattern << " is mounted twice; the second is never reached";
    if (kUndocumented.contains(op)) continue;
    EXPECT_TRUE(Described().contains(op)) << Show(op) << " (" << route->pattern << ") is mounted without a description";
    const auto* item = paths.if_contains(op.second);
    const auto* served_op =
        item && item->is_object() ? item->as_object().if_contains(service::AsciiLower(op.first)) : nullptr;
    ASSERT_TRUE(served_op && served_op->is_object()) << Show(op) << " is not in the served document";
    EXPECT_TRUE(served_op->as_object().contains("summary")) << Show(op) << " is served without its description";
  }
  // And nothing else is served: one operation in the document per mounted, documented route.
  size_t operations = 0;
  for (const auto& path : paths) operations += path.value().as_object().size();
  EXPECT_EQ(operations, seen.size() - kUndocumented.size());
}

TEST_F(RouteWalk, EveryDescribedOperationIsMounted) {
  std::set<Operation> mounted;
  for (const auto& [op, route] : Mounted()) mounted.insert(op);
  for (const auto& [op, description] : Described())
    EXPECT_TRUE(mounted.contains(op)) << Show(op) << " (" << description.summary << ") is described but not mounted";
  // The list of routes left out of the document names mounted routes only.
  for (const auto& [op, reason] : kUndocumented) {
    EXPECT_TRUE(mounted.contains(op)) << Show(op) << " is listed as undocumented but not mounted";
    EXPECT_FALSE(Described().contains(op)) << Show(op) << " is listed as undocumented but described";
  }
}

TEST_F(RouteWalk, ModuleGroupsAreMountedInTheirOrderEachInOnePiece) {
  // The core routes come first; from the first module group on, every route belongs to a group,
  // and the groups follow one another in the fixed order without coming back.
  std::vector<std::string> order;
  bool in_groups = false;
  for (const auto& [op, route] : Mounted()) {
    const std::string& pattern = route->pattern;
    auto group = std::find_if(kGroups.begin(), kGroups.end(),
                              [&](const std::string& g) { return pattern == g || pattern.starts_with(g + "/"); });
    if (group == kGroups.end()) {
      EXPECT_FALSE(in_groups) << pattern << " is mounted among the module groups but belongs to none";
      continue;
    }
    in_groups = true;
    if (order.empty() || order.back() != *group) order.push_back(*group);
  }
  EXPECT_EQ(order, kGroups);
}

TEST_F(RouteWalk, TheRoleLevelLinksGroupIsAPathWithoutARoute) {
  const std::string group = "/user-role-level-details";
  for (const auto& route : server_->app().Stack())
    EXPECT_FALSE(route.pattern == group || route.pattern.starts_with(group + "/"))
        << (route.method.empty() ? "middleware" : route.method) << " " << route.pattern;
  for (const auto& [op, description] : Described()) EXPECT_FALSE(op.second.starts_with(group)) << Show(op);
  // Answered by the error handler as any path without a route.
  auto r = testsupport::Call(*server_, "GET", group + "/1", "", key_);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"success":false,"code":404,"messages":["Cannot GET /user-role-level-details/1"]})");
}

// The README's table of the routes that need a token, between its markers, as written.
std::vector<std::string> ReadmeAccessRows() {
  std::ifstream in("README.md");
  std::vector<std::string> rows;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == "<!-- access-table:begin -->")
      inside = true;
    else if (line == "<!-- access-table:end -->")
      inside = false;
    else if (inside && line.starts_with("| `"))
      rows.push_back(line);
  }
  return rows;
}

TEST_F(RouteWalk, EveryRouteHasAnAccessClassAndTheReadmeTableAgrees) {
  std::vector<std::string> expected;
  for (const auto& [op, route] : Mounted()) {
    EXPECT_NE(route->access, web::Access::Unclassified) << Show(op) << " is mounted without an access class";
    // The served document marks the operation from the same declaration.
    if (route->access == web::Access::Public) continue;
    expected.push_back("| `" + op.first + " " + route->pattern + "` | " + web::AccessName(route->access) + " |");
  }
  const auto written = ReadmeAccessRows();
  std::string table;
  for (const auto& row : expected) table += row + "\n";
  EXPECT_EQ(written, expected) << "the README's table of routes that need a token should read:\n" << table;
}

TEST_F(RouteWalk, TheDocumentMarksEachOperationWithItsClass) {
  const auto served = boost::json::parse(server_->Get("/swagger/doc.json").body);
  const auto& paths = served.at("paths").as_object();
  for (const auto& [op, route] : Mounted()) {
    if (kUndocumented.contains(op)) continue;
    const auto& item = paths.at(op.second).as_object().at(service::AsciiLower(op.first)).as_object();
    EXPECT_EQ(item.at("x-access"), boost::json::value(web::AccessName(route->access))) << Show(op);
    // A token is required wherever the class is not public (a public route may still read one).
    if (route->access != web::Access::Public) {
      EXPECT_TRUE(item.contains("security")) << Show(op);
    }
  }
}

// The route's pattern as a path a request can take: every parameter and wildcard filled.
std::string Concrete(const std::string& pattern) {
  std::string out;
  for (size_t start = 1; start <= pattern.size();) {
    size_t end = pattern.find('/', start);
    if (end == std::string::npos) end = pattern.size();
    const std::string segment = pattern.substr(start, end - start);
    out += "/" + (segment.starts_with(':') || segment == "*" ? std::string("1") : segment);
    start = end + 1;
  }
  return out;
}

TEST_F(RouteWalk, TheDocumentsSecurityIsWhatTheChainAsksFor) {
  const auto served = boost::json::parse(server_->Get("/swagger/doc.json").body);
  const auto& schemes = served.at("securityDefinitions").as_object();
  EXPECT_EQ(schemes.size(), 2u);
  for (const auto& [scheme, header] :
       {std::pair{apidoc::kBearerScheme, "Authorization"}, std::pair{apidoc::kTenantKeyScheme, "X-Client-Key"}}) {
    EXPECT_EQ(schemes.at(scheme).at("type"), "apiKey");
    EXPECT_EQ(schemes.at(scheme).at("in"), "header");
    EXPECT_EQ(schemes.at(scheme).at("name"), header);
  }
  const auto& paths = served.at("paths").as_object();
  std::set<std::string> ids;
  for (const auto& [op, route] : Mounted()) {
    if (kUndocumented.contains(op)) continue;
    const auto& item = paths.at(op.second).as_object().at(service::AsciiLower(op.first)).as_object();
    EXPECT_TRUE(ids.insert(std::string(item.at("operationId").as_string())).second) << Show(op);
    // The schemes carry the key and the token: no operation asks for them as its own parameters.
    if (const auto* params = item.if_contains("parameters"))
      for (const auto& p : params->as_array()) {
        const auto name = service::AsciiLower(p.at("name").as_string());
        EXPECT_TRUE(name != "authorization" && name != "x-client-key") << Show(op) << " asks for " << name;
      }
    // What every alternative of the requirements asks for is what the chain asks for.
    boost::json::array requirements{boost::json::object{}};
    if (const auto* security = item.if_contains("security")) requirements = security->as_array();
    bool key = true, token = true;
    for (const auto& r : requirements) {
      key = key && r.as_object().contains(apidoc::kTenantKeyScheme);
      token = token && r.as_object().contains(apidoc::kBearerScheme);
    }
    const auto path = Concrete(route->pattern);
    const auto keyless = testsupport::Call(*server_, op.first, path);
    EXPECT_EQ(key, keyless.body.find("Client Key is required") != std::string::npos)
        << Show(op) << " without the key answers " << keyless.status << " " << keyless.body;
    EXPECT_EQ(token, route->access != web::Access::Public) << Show(op);
    if (token) {
      const auto tokenless = testsupport::Call(*server_, op.first, path, "", key_);
      EXPECT_EQ(tokenless.status, 401) << Show(op) << " without a token answers " << tokenless.body;
    }
  }
}

// The README's first steps name the routes that need no tenant key ("every request outside ...").
std::vector<std::string> ReadmeKeylessRoutes() {
  std::ifstream in("README.md");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto start = text.find("on every request outside ");
  const auto end = text.find(". ", start);
  std::vector<std::string> out;
  if (start == std::string::npos || end == std::string::npos) return out;
  const auto sentence = text.substr(start, end - start);
  for (auto open = sentence.find('`'); open != std::string::npos; open = sentence.find('`', open)) {
    const auto close = sentence.find('`', open + 1);
    out.push_back(sentence.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return out;
}

TEST_F(RouteWalk, TheReadmeNamesTheRoutesThatNeedNoTenantKey) {
  const auto named = ReadmeKeylessRoutes();
  ASSERT_FALSE(named.empty());
  // A named path covers the routes at it and below it; ".../viewer/:filename", every viewer.
  const auto covers = [](const std::string& name, const std::string& pattern) {
    if (name.starts_with("...")) return pattern.find(name.substr(3, name.find(':') - 3)) != std::string::npos;
    return pattern == name || pattern.starts_with(name + "/");
  };
  std::set<std::string> used;
  for (const auto& [op, route] : Mounted()) {
    if (route->mark != middleware::kNoTenantKey) continue;
    const auto it =
        std::find_if(named.begin(), named.end(), [&](const std::string& n) { return covers(n, route->pattern); });
    EXPECT_NE(it, named.end()) << Show(op) << " needs no tenant key, but the README's first steps do not say so";
    if (it != named.end()) used.insert(*it);
  }
  for (const auto& n : named) EXPECT_TRUE(used.contains(n)) << n << " is named in the README but needs its key";
}

// Module routes that answer success without the kit's reply, and why they declare no message.
const std::map<Operation, std::string> kNoSuccessMessage = {
    {{"POST", "/approval-workflow-steps/bulk"}, "checks the batch and always fails: there is no success to answer"},
};

TEST_F(RouteWalk, EveryRouteAnswersTheMessageItsDocumentDeclares) {
  // The reply reads the message from the route that matched: a module route carries its document
  // entry's, and every one that answers JSON has one (a reply without one is a 500). The core
  // routes answer text of their own.
  for (const auto& [op, route] : Mounted()) {
    const bool in_group = std::any_of(kGroups.begin(), kGroups.end(), [&](const std::string& g) {
      return route->pattern == g || route->pattern.starts_with(g + "/");
    });
    const auto described = Described().find(op);
    if (!in_group || described == Described().end()) continue;
    EXPECT_EQ(route->message, described->second.message) << Show(op);
    const bool file = !described->second.produces.empty() && described->second.produces != "application/json";
    if (file || kNoSuccessMessage.contains(op)) continue;
    EXPECT_FALSE(route->message.empty()) << Show(op) << " answers JSON but declares no success message";
  }
  for (const auto& [op, reason] : kNoSuccessMessage)
    EXPECT_TRUE(Described().contains(op)) << Show(op) << " is listed without a message but not described";
}

}  // namespace
