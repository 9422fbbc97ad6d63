// The API document as generated from the routes, and as the viewer shows it: a real browser
// (headless Chromium) opens /swagger/index.html and every group's operations must render.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include <boost/json.hpp>

#include "support/browser.hpp"
#include "support/support.hpp"

using testsupport::TestServer;

namespace {

class ApiDocument : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("api_document")));
    doc_ = boost::json::parse(server_->Get("/swagger/doc.json").body).as_object();
  }
  static void TearDownTestSuite() { delete server_; }

  static TestServer* server_;
  static boost::json::object doc_;
};
TestServer* ApiDocument::server_ = nullptr;
boost::json::object ApiDocument::doc_;

TEST_F(ApiDocument, DescribesBodiesAnswersAndQueriesFromTheCode) {
  const auto& info = doc_.at("info");
  for (const char* key : {"title", "version", "description"}) EXPECT_FALSE(info.at(key).as_string().empty()) << key;

  const auto& paths = doc_.at("paths").as_object();
  // A request body is the record's field list: its keys, types and required ones.
  std::string body_ref;
  for (const auto& p : paths.at("/master-menus").at("post").at("parameters").as_array())
    if (p.at("in") == "body") body_ref = p.at("schema").at("$ref").as_string();
  EXPECT_EQ(body_ref, "#/definitions/MasterMenusCreateRequest");
  const auto& body = doc_.at("definitions").at("MasterMenusCreateRequest");
  EXPECT_EQ(body.at("properties").at("moduleId").at("type"), "integer");
  EXPECT_EQ(body.at("properties").at("icon").at("type"), "string");
  EXPECT_EQ(boost::json::serialize(body.at("required")), R"(["name","description","moduleId","group","statusId"])");
  // Nested records of a body keep their own shape.
  const auto& role = doc_.at("definitions").at("UserRolesCreateRequest").at("properties");
  EXPECT_EQ(role.at("userRoleAccess").at("items").at("properties").at("isAdminEnabled").at("type"), "boolean");
  // An answer is the answer record: its keys in order, with their types.
  const auto& list = paths.at("/user-roles").at("get");
  const auto& answer = list.at("responses").at("200").at("schema").at("properties");
  const auto& row = answer.at("data").at("items").at("properties").as_object();
  std::vector<std::string> keys;
  for (const auto& kv : row) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "code", "user_level_id", "status_id",
                                            "created_by_id", "is_active", "created_at", "updated_at"}));
  EXPECT_EQ(row.at("created_at").at("format"), "date-time");
  EXPECT_EQ(answer.at("meta").at("$ref"), "#/definitions/paginator.Pagination");
  // Query parameters come from the list declaration; a list with a fixed order takes no sort keys.
  std::set<std::string> roles_query, accesses_query;
  for (const auto& p : list.at("parameters").as_array())
    if (p.at("in") == "query") roles_query.insert(std::string(p.at("name").as_string()));
  for (const auto& p : paths.at("/user-role-accesses").at("get").at("parameters").as_array())
    if (p.at("in") == "query") accesses_query.insert(std::string(p.at("name").as_string()));
  EXPECT_EQ(roles_query,
            (std::set<std::string>{"name", "code", "userLevelId", "statusId", "page", "limit", "sort", "sortBy"}));
  EXPECT_EQ(accesses_query, (std::set<std::string>{"userRoleId", "menuId", "page", "limit"}));
  // The unmounted group has no paths.
  for (const auto& kv : paths) EXPECT_FALSE(kv.key().starts_with("/user-role-level-details")) << kv.key();
}

// What the viewer shows, read the way a reader sees it: from top to bottom. With many operations
// the viewer keeps only the rows near the window in the page (a virtual list), so the script
// scrolls through the list and notes every row that is rendered, by its place in the list, and
// moves on only once the rendered rows cover the window. It gives up after two minutes
// (a page that never gets there) and returns what it has: each group's operations ("get /path"),
// the title, and the viewer's own error notes.
constexpr const char* kRenderedGroups = R"((async () => {
  const pause = () => new Promise((resolve) => setTimeout(resolve, 50));
  const started = Date.now();
  const inTime = () => Date.now() - started < 120000;
  // The first group's heading shows once the document is loaded and rendered.
  while (!document.querySelector('.opblock-tag') && inTime()) await pause();
  const rows = new Map();
  const describe = (row) => {
    if (row.classList.contains('opblock-tag')) return {tag: row.getAttribute('data-tag')};
    const method = row.querySelector('.opblock-summary-method');
    const path = row.querySelector('.opblock-summary-path');
    return {op: (method ? method.textContent.toLowerCase() : '?') + ' ' + (path ? path.getAttribute('data-path') : '?')};
  };
  // Notes the rows rendered now: have they reached across the window, and to the list's end?
  const capture = () => {
    const list = document.querySelector('.operations-virtual__list');
    if (!list) {  // a short document: every row is in the page
      document.querySelectorAll('.opblock-tag, .opblock').forEach((row, i) => rows.set(i, describe(row)));
      return {covered: true, end: true};
    }
    const items = [...list.querySelectorAll(':scope > .operations-virtual__item')];
    for (const item of items) {
      const row = item.querySelector('.opblock-tag, .opblock');
      if (row) rows.set(Number(item.dataset.index), describe(row));
    }
    if (!items.length) return {covered: false};
    const first = items[0].getBoundingClientRect(), last = items[items.length - 1].getBoundingClientRect();
    const end = list.style.paddingBottom === '0px';
    return {covered: (first.top <= 0 || list.style.paddingTop === '0px') && (last.bottom >= window.innerHeight || end), end};
  };
  const page = document.scrollingElement;
  for (;;) {
    let seen = capture();
    while (!seen.covered && inTime()) {
      await pause();
      seen = capture();
    }
    if (seen.end || page.scrollTop + window.innerHeight >= page.scrollHeight - 1 || !inTime()) break;
    page.scrollTop += Math.max(1, Math.floor(window.innerHeight / 2));
    await pause();
  }
  const groups = {};
  let group = '(none)';
  for (const [, row] of [...rows].sort((a, b) => a[0] - b[0])) {
    if (row.tag !== undefined) group = row.tag;
    (groups[group] = groups[group] || []).push(...(row.op ? [row.op] : []));
  }
  const title = document.querySelector('.information-container .title');
  return {groups, title: title ? title.textContent : '',
          errors: [...document.querySelectorAll('.errors-wrapper .error-wrapper')].map((e) => e.textContent)};
})())";

TEST_F(ApiDocument, TheViewerRendersEveryGroupsOperations) {
  // The groups and operations the document has: an operation shows under each of its tags.
  std::map<std::string, std::set<std::string>> documented;
  for (const auto& tag : doc_.at("tags").as_array()) documented[std::string(tag.at("name").as_string())];
  for (const auto& [path, ops] : doc_.at("paths").as_object())
    for (const auto& [method, op] : ops.as_object()) {
      const auto* tags = op.as_object().if_contains("tags");
      for (const auto& tag : tags ? tags->as_array() : boost::json::array{"default"})
        documented[std::string(tag.as_string())].insert(std::string(method) + " " + std::string(path));
    }
  ASSERT_GT(documented.size(), 1u);

  testsupport::Browser browser;
  const auto page =
      browser.Evaluate("http://127.0.0.1:" + std::to_string(server_->port()) + "/swagger/index.html", kRenderedGroups);

  std::string notes;
  for (const auto& e : page.at("errors").as_array()) notes += "\n  viewer: " + std::string(e.as_string());
  for (const auto& e : browser.PageErrors()) notes += "\n  page: " + e;
  EXPECT_NE(page.at("title").as_string().find(std::string(doc_.at("info").at("title").as_string())),
            std::string_view::npos)
      << "title shown: " << page.at("title") << notes;
  std::map<std::string, std::set<std::string>> rendered;
  for (const auto& [tag, ops] : page.at("groups").as_object()) {
    auto& shown = rendered[std::string(tag)];
    for (const auto& op : ops.as_array()) shown.insert(std::string(op.as_string()));
  }
  for (const auto& [tag, ops] : rendered)
    EXPECT_TRUE(documented.contains(tag)) << "a group the document does not have: " << tag << notes;
  for (const auto& [tag, ops] : documented) EXPECT_EQ(rendered[tag], ops) << "the operations of group " << tag << notes;
}

}  // namespace
