// The API document as generated from the routes, and as the viewer shows it: a real browser
// (headless Chromium) opens /swagger/index.html and every group's operations must render.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "support/browser.hpp"
#include "support/support.hpp"
#include "support/uploads.hpp"

using testsupport::TestServer;

namespace {

// The document is fetched and parsed once, and the tests only read it, so they can run in any
// order. The sign-in test writes to the shared database, but under a tenant it creates for itself.
class ApiDocument : public ::testing::Test {
 protected:
  // The document is fetched with neither token nor tenant key. Text that is not JSON, or JSON that
  // is not an object, throws here, before any test runs.
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::UploadConfig(testsupport::CreateEmptyDatabase("api_document"), "doc-"));
    doc_ = boost::json::parse(server_->Get("/swagger/doc.json").body).as_object();
  }
  static void TearDownTestSuite() { delete server_; }
  // Takes the port from the running server, so it may be called only after SetUpTestSuite.
  static std::string Url() { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/swagger/index.html"; }

  static TestServer* server_;
  static boost::json::object doc_;
};
TestServer* ApiDocument::server_ = nullptr;
boost::json::object ApiDocument::doc_;

// Uses a few routes as samples of what the generator derives: a flat body, a body with nested
// records, an answer, and the query of a list with and without free sorting. A change to the
// fields of these records has to be repeated here.
TEST_F(ApiDocument, DescribesBodiesAnswersAndQueriesFromTheCode) {
  const auto& info = doc_.at("info");
  for (const char* key : {"title", "version", "description"}) EXPECT_FALSE(info.at(key).as_string().empty()) << key;

  const auto& paths = doc_.at("paths").as_object();
  // A request body is the record's field list: its keys, types and required ones.
  std::string body_ref;
  // Finds the body among the parameters by its "in" value, since its position is not fixed. If
  // there is none, body_ref stays empty and the comparison below fails.
  for (const auto& p : paths.at("/master-menus").at("post").at("parameters").as_array())
    if (p.at("in") == "body") body_ref = p.at("schema").at("$ref").as_string();
  EXPECT_EQ(body_ref, "#/definitions/MasterMenusCreateRequest");
  const auto& body = doc_.at("definitions").at("MasterMenusCreateRequest");
  EXPECT_EQ(body.at("properties").at("moduleId").at("type"), "integer");
  EXPECT_EQ(body.at("properties").at("icon").at("type"), "string");
  // Compared as text, so the order of the required fields is checked along with their names.
  EXPECT_EQ(boost::json::serialize(body.at("required")), R"(["name","description","moduleId","group","statusId"])");
  // Nested records of a body keep their own shape.
  const auto& role = doc_.at("definitions").at("UserRolesCreateRequest").at("properties");
  // The nested record is described in place under items, not by a reference, so its fields can be
  // reached directly from the outer definition.
  EXPECT_EQ(role.at("userRoleAccess").at("items").at("properties").at("isAdminEnabled").at("type"), "boolean");
  // An answer is the answer record: its keys in order, with their types.
  const auto& list = paths.at("/user-roles").at("get");
  const auto& answer = list.at("responses").at("200").at("schema").at("properties");
  // A Boost.JSON object iterates in the order of insertion, which for a parsed document is the
  // order of its text. The vector below can therefore check the order of the keys, not just their
  // presence.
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

// Compares two maps from group to operations, one built from the document and one from what the
// browser shows. Both use the form "get /path", which the script builds from the lower-cased
// method and the row's path attribute.
TEST_F(ApiDocument, TheViewerRendersEveryGroupsOperations) {
  // The groups and operations the document has: an operation shows under each of its tags.
  std::map<std::string, std::set<std::string>> documented;
  // The lookup alone creates an empty set, so a group that is declared but has no operations is
  // still expected to appear in the viewer.
  for (const auto& tag : doc_.at("tags").as_array()) documented[std::string(tag.at("name").as_string())];
  for (const auto& [path, ops] : doc_.at("paths").as_object())
    for (const auto& [method, op] : ops.as_object()) {
      // An operation without tags is shown by the viewer under "default", so it is expected there.
      // if_contains gives a null pointer for the missing key where at would throw.
      const auto* tags = op.as_object().if_contains("tags");
      for (const auto& tag : tags ? tags->as_array() : boost::json::array{"default"})
        documented[std::string(tag.as_string())].insert(std::string(method) + " " + std::string(path));
    }
  // With an empty document and an empty page the comparisons below would have nothing to disagree
  // on. This keeps the test from passing that way.
  ASSERT_GT(documented.size(), 1u);

  testsupport::Browser browser;
  // The script is a promise that ends with an object of groups, title and errors. When its two
  // minutes run out it still returns what it has, so a page that is stuck shows up below as
  // missing operations and not as a lost result.
  const auto page = browser.Evaluate(Url(), kRenderedGroups);

  // Collected before the first check and attached to the failures below. A group that is missing
  // because the viewer reported an error is then explained in the same message.
  std::string notes;
  for (const auto& e : page.at("errors").as_array()) notes += "\n  viewer: " + std::string(e.as_string());
  for (const auto& e : browser.PageErrors()) notes += "\n  page: " + e;
  // Looks for the title inside the shown text instead of asking for equality, because the viewer's
  // title element also holds other text, such as the version.
  EXPECT_NE(page.at("title").as_string().find(std::string(doc_.at("info").at("title").as_string())),
            std::string_view::npos)
      << "title shown: " << page.at("title") << notes;
  std::map<std::string, std::set<std::string>> rendered;
  for (const auto& [tag, ops] : page.at("groups").as_object()) {
    // Taking the reference creates the group even when it has no operations, so a heading that
    // stands alone still counts as a group shown.
    auto& shown = rendered[std::string(tag)];
    for (const auto& op : ops.as_array()) shown.insert(std::string(op.as_string()));
  }
  // This direction finds groups the viewer shows and the document lacks; the loop after it finds
  // missing groups and any difference in their operations.
  for (const auto& [tag, ops] : rendered)
    EXPECT_TRUE(documented.contains(tag)) << "a group the document does not have: " << tag << notes;
  // For a group that was not rendered, the lookup gives an empty set. It then fails as a plain
  // difference that lists the expected operations.
  for (const auto& [tag, ops] : documented) EXPECT_EQ(rendered[tag], ops) << "the operations of group " << tag << notes;
}

// Walks through all operations of the document, so a new route is covered without a change here.
// What a success shows is checked on two routes only.
TEST_F(ApiDocument, ExamplesShowTheAnswersAsSentAndPlaceholdersAsText) {
  const auto& paths = doc_.at("paths").as_object();
  for (const auto& [path, item] : paths)
    for (const auto& [method, op] : item.as_object()) {
      const std::string where = std::string(method) + " " + std::string(path);
      // The viewer reads descriptions as Markdown with HTML: "<year>" would be a tag, and vanish.
      for (const char* key : {"summary", "description"})
        if (const auto* text = op.as_object().if_contains(key)) {
          const std::string_view t = text->as_string();
          // Looks at each "<" and fails if a letter follows, as in "<year>"; "a < b" passes, and
          // so does a "<" at the very end, where the length check prevents reading past the text.
          // The cast is needed because isalpha is undefined for negative values, which the bytes
          // of non-ASCII text can be where char is signed.
          for (size_t at = t.find('<'); at != std::string_view::npos; at = t.find('<', at + 1))
            EXPECT_FALSE(at + 1 < t.size() && std::isalpha(static_cast<unsigned char>(t[at + 1])))
                << where << " " << key << ": " << t;
        }
      // Every failure's example is the error envelope with its own status.
      for (const auto& [status, response] : op.at("responses").as_object()) {
        // Success has an envelope of another shape, and "default" is no number, so the conversion
        // to an integer below would throw on it.
        if (status == "200" || status == "default") continue;
        const auto* example = response.as_object().if_contains("examples");
        // The pointer is used right after this, so a response without examples must end the test
        // here.
        ASSERT_TRUE(example) << where << " " << status;
        const auto& shown = example->at("application/json");
        EXPECT_EQ(shown.at("success"), false) << where << " " << status;
        // The code inside the example has to match the status it is listed under: the example at
        // "401" must say 401. One example shared by several statuses would fail.
        EXPECT_EQ(shown.at("code"), std::stoi(std::string(status))) << where;
      }
    }
  // A success's example says what a success answers.
  const auto& ok = paths.at("/ping").at("get");
  // The emoji also shows that text outside ASCII reaches the document whole.
  EXPECT_EQ(ok.at("responses").at("200").at("description"), "Pong! 👋");
  const auto& envelope = paths.at("/user-roles").at("get").at("responses").at("200").at("schema").at("properties");
  EXPECT_EQ(envelope.at("success").at("example"), true);
  EXPECT_EQ(envelope.at("code").at("example"), 200);
  EXPECT_EQ(envelope.at("messages").at("example").at(0), "UserRoles list successfully retrieved");
}

// Signs in through the viewer's Authorize dialog (the token and the tenant key), then, for each
// operation asked, finds it as a reader scrolls, opens it, "Try it out", fills its parameters
// (text, or a file made in the page), "Execute", and reads the answer the viewer shows.
constexpr const char* kTryItOut = R"((async (token, key, runs) => {
  const pause = () => new Promise((resolve) => setTimeout(resolve, 50));
  const started = Date.now();
  const until = async (what, find) => {
    for (;;) {
      const found = find();
      if (found) return found;
      if (Date.now() - started > 150000) throw new Error('in vain: ' + what);
      await pause();
    }
  };
  // As a person types: the viewer's inputs are React's, which read the input event.
  const type = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', {bubbles: true}));
  };
  await until('the viewer', () => document.querySelector('.opblock-tag'));

  (await until('the Authorize button', () => document.querySelector('.auth-wrapper .btn.authorize'))).click();
  const dialog = await until('the dialog', () => document.querySelector('.dialog-ux .modal-ux'));
  // Each scheme has its own form: its value, then its Authorize button.
  for (const [scheme, value] of [['Bearer', token], ['ClientKey', key]]) {
    const form = await until(scheme, () => [...dialog.querySelectorAll('.auth-container')].find(
        (c) => c.querySelector('h4') && c.querySelector('h4').textContent.trim().startsWith(scheme)));
    type(await until(scheme + "'s input", () => form.querySelector('input')), value);
    form.querySelector('button.authorize').click();
    await until(scheme + ' authorized', () => form.querySelector('h6'));
  }
  dialog.querySelector('.btn-done').click();
  await until('the dialog closed', () => !document.querySelector('.dialog-ux .modal-ux'));

  const answers = [];
  for (const run of runs) {
    // Scrolls down from the top until the operation's row is rendered.
    document.scrollingElement.scrollTop = 0;
    let block = null;
    while (!(block = document.getElementById(run.id))) {
      if (Date.now() - started > 150000) throw new Error('not rendered: ' + run.id);
      document.scrollingElement.scrollTop += Math.floor(window.innerHeight / 2);
      await pause();
    }
    block.scrollIntoView();
    if (!block.classList.contains('is-open')) block.querySelector('.opblock-summary-control').click();
    (await until('Try it out', () => block.querySelector('.try-out__btn'))).click();
    for (const [name, value] of Object.entries(run.text || {}))
      type(await until(name, () => block.querySelector(`tr[data-param-name="${name}"] input`)), value);
    for (const [name, file] of Object.entries(run.files || {})) {
      const field = await until(name, () => block.querySelector(`tr[data-param-name="${name}"] input[type=file]`));
      const chosen = new DataTransfer();
      chosen.items.add(new File([new Uint8Array(file.bytes)], file.name, {type: 'image/png'}));
      field.files = chosen.files;
      field.dispatchEvent(new Event('change', {bubbles: true}));
    }
    // The viewer takes a typed value once typing pauses (it debounces its inputs), as a person's would.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    (await until('Execute', () => block.querySelector('.btn.execute'))).click();
    const shown = (part) => block.querySelector('.live-responses-table tbody .response-col_' + part);
    const status = await until('the answer', () => shown('status'));
    const body = await until('its body', () => shown('description pre'));
    const unauthorized = block.querySelector('tr.response[data-code="401"]');
    const description = block.querySelector('.opblock-description-wrapper');
    answers.push({status: status.textContent.trim(), body: body.textContent,
                  unauthorized: unauthorized ? unauthorized.textContent : '',
                  description: description ? description.textContent : ''});
  }
  return answers;
}))";

// Takes the path of a reader from signing in to the shown answer for two operations: a protected
// list without input, and an upload with an id and a file. The results are then checked in the
// viewer's text, in the database and through the route that serves the image.
TEST_F(ApiDocument, AReaderSignsInAndRunsOperationsFromTheViewer) {
  // A tenant, user and article of its own: the user's token and the tenant's key are what the
  // dialog is given, and the article must belong to that same tenant for the upload to find it.
  const auto key = testsupport::CreateTenant(server_->database());
  const auto bearer = testsupport::SignedInUser(*server_, key);
  const auto article = testsupport::InsertArticle(server_->database(), key);
  // The eight bytes of the PNG signature and 600 more from RandomBytes, 608 in total. It is not a
  // picture that could be drawn, but its content is distinctive enough to compare at the end.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + testsupport::RandomBytes(600, 5);
  // The file reaches the page as a list of numbers from which the script builds a Uint8Array.
  // Reading the string as unsigned char matters: the first byte becomes 137 and not a negative
  // number.
  boost::json::array bytes;
  for (unsigned char c : png) bytes.emplace_back(c);
  // Builds the id the viewer gives an operation's element: "operations-", the first tag, "-" and
  // the operationId. Both parts come from the document, so renaming a group or an operation does
  // not break the test.
  const auto id = [&](const std::string& method, const std::string& path) {
    const auto& op = doc_.at("paths").at(path).at(method);
    return "operations-" + std::string(op.at("tags").at(0).as_string()) + "-" +
           std::string(op.at("operationId").as_string());
  };
  // The order of the runs is the order of the answers read below. The first entry has neither text
  // nor files, which the script takes as nothing to fill in; in the second, the keys are the
  // parameter names of the operation.
  const boost::json::array runs{
      {{"id", id("get", "/activity-logs")}},
      {{"id", id("post", "/articles/thumbnail/{id}")},
       {"text", {{"id", std::to_string(article)}}},
       {"files", {{"files", {{"name", "cover.png"}, {"bytes", bytes}}}}}},
  };

  testsupport::Browser browser;
  // kTryItOut is a function in parentheses, and this adds the call. Serializing the arguments as
  // JSON quotes and escapes them, so they are valid JavaScript literals whatever characters the
  // token or the key holds.
  const std::string script = std::string(kTryItOut) + "(" + boost::json::serialize(boost::json::value(bearer)) + ", " +
                             boost::json::serialize(boost::json::value(key)) + ", " + boost::json::serialize(runs) +
                             ")";
  const auto answers = browser.Evaluate(Url(), "(" + script + ")").as_array();
  // Both answers are indexed below, so their number is settled first.
  ASSERT_EQ(answers.size(), 2u);

  // The protected list, with the token and the key the dialog took.
  const auto& list = answers[0];
  EXPECT_EQ(list.at("status"), "200") << list.at("body");
  // This is the text the viewer displays, not the raw answer, so parsing it also shows that the
  // body was displayed whole.
  const auto listed = boost::json::parse(list.at("body").as_string());
  EXPECT_EQ(listed.at("messages").at(0), "ActivityLogs list successfully retrieved") << listed;
  // Its 401 shows what the service answers.
  EXPECT_NE(list.at("unauthorized").as_string().find(R"("success": false)"), std::string_view::npos)
      << list.at("unauthorized");

  // The upload, from the file input, stored on the article; its placeholders shown as written.
  const auto& upload = answers[1];
  EXPECT_EQ(upload.at("status"), "200") << upload.at("body");
  EXPECT_EQ(boost::json::parse(upload.at("body").as_string()).at("messages").at(0),
            "Thumbnail of Articles successfully created");
  // The placeholders are in braces, which the viewer's Markdown leaves alone; written as tags they
  // would be missing from the text read here.
  EXPECT_NE(upload.at("description").as_string().find("articles/thumbnail/{year}/{month}/"), std::string_view::npos)
      << upload.at("description");
  const auto stored =
      server_->database().Exec("SELECT thumbnail_path FROM articles WHERE id = $1", {std::to_string(article)});
  // The article was inserted directly and the upload has to set this column. The check comes
  // before the image is fetched by the name stored next to it.
  ASSERT_FALSE(stored[0][0].is_null());
  const auto view =
      server_->Get("/articles/thumbnail/viewer/" +
                   server_->database()
                       .Exec("SELECT thumbnail_name FROM articles WHERE id = $1", {std::to_string(article)})[0][0]
                       .as<std::string>());
  // Compares the whole file byte for byte with what the page sent. EXPECT_TRUE with the status
  // prints a short message on failure, where EXPECT_EQ would print both binary strings.
  EXPECT_TRUE(view.body == png) << view.status;
}

}  // namespace
