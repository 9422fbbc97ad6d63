// The approval side of /articles over HTTP: submission by hand (its refusals write nothing), the
// approval status in every state, the approver's queue with its priorities by age, the waiting
// list's paging, the routes' parsing; and the operations no route serves, called on the service.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/approval_workflows.hpp"
#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/query.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/modules.hpp"
#include "support/support.hpp"

namespace {

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;
using testsupport::Unique;
using Flow = db::ArticleApprovalFlows;

// Runs its tests against one server, database and set of tenants, levels, accounts and workflows,
// built once before the first test, so rows written by one test are still there for the next.
// Tests therefore create their own articles, and a level or tenant of their own where a list would
// otherwise pick up foreign rows. State is prepared by direct inserts and SQL, then exercised
// through an HTTP request or a call on the running server's service, and finally checked both in
// the reply and in the rows read back.
class ArticleApprovalOps : public ::testing::Test {
 protected:
  // The order matters: the server must be up before D() can be used, and levels need a tenant's
  // key, accounts need a level, and workflows need the level ids.
  static void SetUpTestSuite() {
    dsn_ = testsupport::CreateEmptyDatabase("approval_ops");
    server_ = new TestServer(testsupport::TestConfig(dsn_));
    key_ = testsupport::CreateTenant(D());
    other_ = testsupport::CreateTenant(D());
    // This tenant gets an account but no workflow, so a submission here that names none has no
    // default to fall back on.
    bare_ = testsupport::CreateTenant(D());
    editor_level_ = Level("Editor", key_);
    chief_level_ = Level("Chief", key_);
    queue_level_ = Level("Queue", key_);
    // The author's level acts at steps 1 and 3 of three_steps_, which lets a test show that
    // submitting does not skip the submitter's own step. The queue level is kept out of the shared
    // workflows, so its queue holds only what the queue test puts there.
    author_ = testsupport::CreateAccount(*server_, key_, editor_level_);
    queue_approver_ = testsupport::CreateAccount(*server_, key_, queue_level_);
    bare_author_ = testsupport::CreateAccount(*server_, bare_, editor_level_);
    three_steps_ = Workflow(key_, {editor_level_, chief_level_, editor_level_});
    // The one default workflow of key_. A second default for this tenant would make the submission
    // without workflow_id ambiguous.
    default_ = Workflow(key_, {chief_level_}, {1}, true);
  }
  // D() reaches the database through the server, so no helper that uses it may run after this.
  static void TearDownTestSuite() { delete server_; }

  static db::Database& D() { return server_->database(); }

  // Levels made here share level_number 1, so they differ by id and name only. The name is what
  // the approval status shows as nextStep, while the alias is made unique so that names can
  // repeat.
  static int32_t Level(const std::string& name, const std::string& tenant) {
    db::UserLevels l;
    l.name = name;
    l.alias_name = Unique("level");
    l.level_number = 1;
    l.client_id = tenant;
    l.is_active = true;
    db::Insert(D(), db::user_levels_table, l);
    return l.id;
  }
  static int32_t Workflow(const std::string& tenant, const std::vector<int32_t>& levels,
                          const std::vector<int32_t>& orders = {}, bool is_default = false, bool active = true) {
    return testsupport::CreateWorkflow(D(), tenant, levels, orders, is_default, active);
  }
  // Returns an unsaved draft, so a test can set columns before inserting it. Status, workflow,
  // creator and category are left unset, and several tests rely on that. The default tenant is
  // read at each call, after the suite setup has filled key_.
  static db::Articles NewArticle(const std::string& tenant = key_) {
    db::Articles a;
    a.title = Unique("title");
    a.slug = Unique("slug");
    a.description = "Body";
    a.type_id = 1;
    a.is_draft = true;
    a.client_id = tenant;
    return a;
  }
  static int32_t Article(const std::string& tenant = key_) {
    auto a = NewArticle(tenant);
    db::Insert(D(), db::articles_table, a);
    return a.id;
  }
  // Takes the row by value: the new id lands on the copy and is handed back, while the caller's
  // row stays as it was and can still be compared or inserted again.
  static int32_t Insert(db::Articles a) {
    db::Insert(D(), db::articles_table, a);
    return a.id;
  }
  // A flow row as the engine leaves it, made `age` old (created and submitted then).
  static int32_t FlowAt(int32_t article, int32_t workflow, int32_t step, int32_t status,
                        std::chrono::hours age = std::chrono::hours(0)) {
    Flow f;
    f.article_id = article;
    f.workflow_id = workflow;
    f.status_id = status;
    f.submitted_by_id = int32_t(author_.id);
    // Tenant and submitter are fixed, so this helper suits only articles of key_.
    f.client_id = key_;
    db::Insert(D(), db::article_approval_flows_table, f);
    // current_step 0 is a value of its own here (a completed flow), which an insert would default.
    const auto at = db::FormatTime(db::Now() - age);
    // One time serves both columns, so an age of 48 hours puts creation and submission at the same
    // moment two days ago. updated_at is not set by this statement.
    D().Exec("UPDATE article_approval_flows SET current_step = $1, created_at = $2, submitted_at = $2 WHERE id = $3",
             {std::to_string(step), at, std::to_string(f.id)});
    return f.id;
  }

  // An empty key, bearer or type leaves its header out, which is how a test sends a request
  // without an acting user. The defaults are evaluated at each call, so they see the values from
  // the suite setup.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& bearer = server_->Staff(), const std::string& key = key_,
                           const std::string& type = "application/json") {
    Request r{.method = method, .path = path, .body = body};
    if (!key.empty()) r.headers.push_back({"X-Client-Key", key});
    // A request without a body carries no Content-Type, even when a type is given.
    if (!type.empty() && !body.empty()) r.headers.push_back({"Content-Type", type});
    if (!bearer.empty()) r.headers.push_back({"Authorization", bearer});
    return server_->Send(r);
  }
  // Sends the author's token by default instead of the staff one, because the flow must record
  // that account as its submitter.
  static HttpResponse Submit(int64_t article, const std::string& body, const std::string& bearer = author_.bearer,
                             const std::string& key = key_) {
    return Call("POST", "/articles/" + std::to_string(article) + "/submit-approval", body, bearer, key);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  // Reads the first message only. A reply that is not JSON or has no message throws, which fails
  // the test.
  static std::string Message(const HttpResponse& r) { return std::string(Json(r).at("messages").at(0).as_string()); }

  // The id must belong to an existing row, as the result is dereferenced directly.
  static db::Articles ArticleRow(int32_t id) { return *db::FindById(D(), db::articles_table, id); }
  // Sorted by id, so index 0 is the first submission and index 1 the one after it.
  static std::vector<Flow> Flows(int32_t article) {
    return db::FindAll(D(), db::article_approval_flows_table, db::Where<Flow>{}.Eq(&Flow::article_id, article),
                       {db::Asc(&Flow::id)});
  }
  // The query must return at least one row with an integer in its first column.
  static int64_t Count(const std::string& sql) { return D().Exec(sql)[0][0].as<int64_t>(); }
  // This is the service of the running server, so what a direct call writes can be read back over
  // HTTP.
  static articles::ArticlesService& Service() { return server_->modules().articles(); }

  // Static because the framework builds a new fixture object for each test while these values must
  // outlive all of them.
  static inline TestServer* server_ = nullptr;
  static inline std::string dsn_, key_, other_, bare_;
  static inline int32_t editor_level_ = 0, chief_level_ = 0, queue_level_ = 0, three_steps_ = 0, default_ = 0;
  static inline testsupport::Account author_, queue_approver_, bare_author_;
};

TEST_F(ArticleApprovalOps, SubmissionWritesTheFlowAndTheApprovalColumnsOnlyAndOnce) {
  // A published article that stands at an approval step of its own.
  auto a = NewArticle();
  // These values differ from what a submission could write: status 3 must become 1, while step 7
  // and the published flag must survive. With default values an unwanted write could pass
  // unnoticed.
  a.is_publish = true;
  a.is_draft = false;
  a.current_approval_step = 7;
  a.status_id = 3;
  const int32_t article = Insert(a);

  // The message is read and not kept, however long.
  const std::string body =
      R"({"workflow_id":)" + std::to_string(three_steps_) + R"(,"message":")" + std::string(600, 'm') + R"("})";
  auto r = Submit(article, body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Article successfully submitted for approval");
  EXPECT_FALSE(Json(r).as_object().contains("data"));

  auto flows = Flows(article);
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].workflow_id, three_steps_);
  EXPECT_EQ(flows[0].current_step, 1);
  EXPECT_EQ(flows[0].status_id, 1);
  // The submitter is taken from the bearer token, as the body names none.
  EXPECT_EQ(flows[0].submitted_by_id, author_.id);
  EXPECT_EQ(flows[0].client_id, key_);
  // No step is skipped and no step log written, though the submitter's level acts at step 1.
  EXPECT_EQ(
      Count("SELECT count(*) FROM article_approval_step_logs WHERE approval_flow_id = " + std::to_string(flows[0].id)),
      0);
  // The article's own step stays 7 although the new flow stands at step 1: the two counters are
  // separate, and submission sets only the flow's.
  const auto after = ArticleRow(article);
  EXPECT_EQ(after.status_id, 1);
  EXPECT_EQ(after.workflow_id, three_steps_);
  EXPECT_EQ(after.current_approval_step, 7);
  EXPECT_EQ(after.is_publish, true);
  EXPECT_EQ(after.title, a.title);

  // Twice: refused while the first flow is active, and nothing more is written.
  r = Submit(article, body);
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(Message(r), "article already has an active approval flow");
  EXPECT_EQ(Flows(article).size(), 1u);

  // Once that flow is over, the article can enter approval again; the old flow stays as history.
  D().Exec("UPDATE article_approval_flows SET status_id = 3 WHERE id = $1", {std::to_string(flows[0].id)});
  // The empty object names no workflow, so the second flow must differ from the first in
  // workflow_id, which shows that the default was looked up and the earlier choice was not reused.
  r = Submit(article, "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  flows = Flows(article);
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_EQ(flows[1].workflow_id, default_) << "without workflow_id: the tenant's default";
  EXPECT_EQ(ArticleRow(article).workflow_id, default_);
}

TEST_F(ArticleApprovalOps, RefusedSubmissionsWriteNothing) {
  // The steps are numbered 2 and 3, so the workflow exists and is active but has nothing at the
  // step where a flow starts.
  const auto no_step_one = Workflow(key_, {editor_level_, chief_level_}, {2, 3});
  const auto inactive = Workflow(key_, {editor_level_}, {}, false, false);
  const auto foreign = Workflow(other_, {editor_level_});
  const std::string not_found = "record not found";
  // The last two members have defaults, so most cases state only what they vary. A case that sets
  // the content type has to repeat the bearer, since the members are filled in order.
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;
    std::string bearer = author_.bearer;
    std::string type = "application/json";
  };
  // Takes 64 bits so that an id too large for the column can be written into the body unchanged.
  const auto with = [](int64_t id) { return R"({"workflow_id":)" + std::to_string(id) + "}"; };
  // 4294967295 is above 2147483647, the largest 32-bit signed value, and must be refused as
  // invalid input with 422, not looked up as some other id. Its empty message means that the text
  // is not checked.
  const std::vector<Case> cases = {
      {"a workflow without a step 1", with(no_step_one), 500, not_found},
      {"an inactive workflow", with(inactive), 500, not_found},
      {"another tenant's workflow", with(foreign), 500, not_found},
      {"workflow 0", with(0), 500, not_found},
      {"a workflow id beyond the column", with(4294967295), 422, ""},
      {"no acting user", with(three_steps_), 401, "user not found from auth token", ""},
      {"a body that is no JSON", "{", 400, "unexpected end of JSON input", author_.bearer},
      {"a body of another content type", with(three_steps_), 422, "Unprocessable Entity", author_.bearer, "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new article per case keeps a flow written by one case from hiding in, or spoiling, the
    // next.
    const int32_t article = Article();
    // The whole row is compared as JSON, so a changed column is caught without having to be listed
    // here.
    const auto before = db::articles_table.ToJson(ArticleRow(article));
    // Goes through Call directly because Submit does not let the content type vary.
    auto r = Call("POST", "/articles/" + std::to_string(article) + "/submit-approval", c.body, c.bearer, key_, c.type);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(Json(r).at("success"), false);
    if (!c.message.empty()) {
      EXPECT_EQ(Message(r), c.message);
    }
    EXPECT_TRUE(Flows(article).empty());
    EXPECT_EQ(db::articles_table.ToJson(ArticleRow(article)), before);
  }

  // Articles the request cannot reach, and a tenant without a default workflow.
  const int32_t theirs = Article(other_);
  // The workflow is valid for key_, so only the article's tenant can cause the refusal. The text
  // is the same as for an id that does not exist, so the reply does not reveal that the article is
  // there.
  auto r = Submit(theirs, with(three_steps_));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), not_found);
  EXPECT_TRUE(Flows(theirs).empty());
  EXPECT_EQ(Message(Submit(99999999, with(three_steps_))), not_found);
  const int32_t bare = Article(bare_);
  // The account and the article both belong to this tenant, which leaves the absent default
  // workflow as the reason for the refusal.
  r = Submit(bare, "{}", bare_author_.bearer, bare_);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), not_found);
  EXPECT_TRUE(Flows(bare).empty());
  EXPECT_EQ(ArticleRow(bare).status_id, std::nullopt);

  // The path id is an unsigned decimal.
  r = Call("POST", "/articles/abc/submit-approval", "{}", author_.bearer);
  EXPECT_EQ(r.status, 500);
}

TEST_F(ArticleApprovalOps, StatusInEveryState) {
  // Gives a total of 0, for which progress must come out as 0 and not as the result of a division
  // by zero.
  const auto no_steps = Workflow(key_, {});
  struct Case {
    const char* name;
    int32_t workflow, step, status;
    int64_t total;
    std::string word;
    double progress;
    std::optional<std::string> next;
  };
  // Progress counts the steps already passed: at step 2 of 3 it is 1 / 3 of 100, about 33.3, and
  // at step 3 it is about 66.7. Approval gives 100 at whatever step the flow stands, while
  // rejection and revision keep the value of their step. The status ids 1 to 4 read as
  // in_progress, approved, rejected and revision_requested. With the levels Editor, Chief, Editor,
  // the expected nextStep is Editor at step 1, Chief at step 2 and null at step 3.
  const std::vector<Case> cases = {
      {"at step 1 of 3", three_steps_, 1, 1, 3, "in_progress", 0, "Editor"},
      {"at step 2 of 3", three_steps_, 2, 1, 3, "in_progress", 100.0 / 3, "Chief"},
      {"at the last step", three_steps_, 3, 1, 3, "in_progress", 200.0 / 3, std::nullopt},
      {"completed by the engine (step 0)", three_steps_, 0, 2, 3, "approved", 100, std::nullopt},
      {"approved at a step", three_steps_, 2, 2, 3, "approved", 100, std::nullopt},
      {"rejected at step 2", three_steps_, 2, 3, 3, "rejected", 100.0 / 3, std::nullopt},
      {"revision requested", three_steps_, 2, 4, 3, "revision_requested", 100.0 / 3, std::nullopt},
      {"a workflow without steps", no_steps, 1, 1, 0, "in_progress", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t article = Article();
    // An older finished flow is history: the newest one answers.
    FlowAt(article, default_, 1, 3, std::chrono::hours(48));
    // The earlier flow was rejected in another workflow, so answering from it would show up in
    // workflowId. This one has both the higher id and the later creation time.
    const int32_t flow = FlowAt(article, c.workflow, c.step, c.status);
    auto r = Call("GET", "/articles/" + std::to_string(article) + "/approval-status");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r), "Article approval status successfully retrieved");
    const auto data = Json(r).at("data").as_object();
    // The expected times come from the stored row, because created_at was rewritten by SQL after
    // the insert.
    const auto row = *db::FindById(D(), db::article_approval_flows_table, flow);
    EXPECT_EQ(data.at("articleId"), article);
    EXPECT_EQ(data.at("workflowId"), c.workflow);
    EXPECT_TRUE(data.at("workflowName").is_string());
    EXPECT_EQ(data.at("currentStep"), c.step);
    EXPECT_EQ(data.at("totalSteps"), c.total);
    EXPECT_EQ(data.at("status"), boost::json::value(c.word));
    // Thirds of 100 have no exact binary form, so the comparison allows a tiny difference.
    EXPECT_NEAR(data.at("progress").to_number<double>(), c.progress, 1e-9);
    EXPECT_TRUE(data.at("currentApprover").is_null());
    EXPECT_EQ(data.at("canApprove"), false);
    EXPECT_EQ(data.at("submittedAt"), boost::json::value(db::FormatTime(row.created_at)));
    EXPECT_EQ(data.at("lastActionAt"), boost::json::value(db::FormatTime(row.updated_at)));
    if (c.next)
      EXPECT_EQ(data.at("nextStep"), boost::json::value(*c.next));
    else
      EXPECT_TRUE(data.at("nextStep").is_null());
  }

  // Never submitted: needs no acting user either.
  const int32_t fresh = Article();
  auto r = Call("GET", "/articles/" + std::to_string(fresh) + "/approval-status");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto data = Json(r).at("data").as_object();
  EXPECT_EQ(data.at("status"), "not_submitted");
  EXPECT_EQ(data.at("currentStep"), 0);
  EXPECT_EQ(data.at("totalSteps"), 0);
  EXPECT_EQ(data.at("progress").to_number<double>(), 0);
  // The keys must be present and null: at() throws on a key that is left out.
  for (const char* key : {"workflowId", "workflowName", "currentApprover", "submittedAt", "lastActionAt", "nextStep"})
    EXPECT_TRUE(data.at(key).is_null()) << key;

  // A flow whose workflow was deactivated fails; so does another tenant's article.
  const auto retired = Workflow(key_, {editor_level_});
  const int32_t stranded = Article();
  FlowAt(stranded, retired, 1, 1);
  // The workflow is switched off only after the flow exists, as it would happen to an article
  // already under way.
  D().Exec("UPDATE approval_workflows SET is_active = false WHERE id = $1", {std::to_string(retired)});
  r = Call("GET", "/articles/" + std::to_string(stranded) + "/approval-status");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), "record not found");
  r = Call("GET", "/articles/" + std::to_string(Article(other_)) + "/approval-status");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), "record not found");
}

TEST_F(ArticleApprovalOps, QueueListsTheLevelsFlowsOldestFirstWithPrioritiesByAge) {
  using std::chrono::hours;
  // Only this workflow uses the queue level, so the approver's list can be compared entry by
  // entry.
  const auto queue = Workflow(key_, {queue_level_, chief_level_});
  db::ArticleCategories category;
  category.title = "Politics";
  category.slug = Unique("slug");
  category.client_id = key_;
  category.is_active = true;
  db::Insert(D(), db::article_categories_table, category);

  struct Aged {
    hours age;
    int64_t days;
    const char* priority;
    // Just one row departs from type 1, so filtering by type 2 must return exactly that row.
    int32_t type = 1;
  };
  // Listed oldest first, the order the queue must return. Days are whole and rounded down: 7 days
  // and 23 hours are 191 hours, which gives 7 and therefore high, while 8 days is urgent. The hour
  // of slack keeps that row below 8 days while the test runs; the other ages can only grow by
  // moments and keep their day count.
  const std::vector<Aged> ages = {{hours(8 * 24), 8, "urgent"},
                                  {hours(7 * 24 + 23), 7, "high", 2},
                                  {hours(4 * 24), 4, "high"},
                                  {hours(2 * 24), 2, "medium"},
                                  {hours(24), 1, "low"}};
  std::vector<int32_t> ids;
  for (const auto& a : ages) {
    auto row = NewArticle();
    row.created_by_id = int32_t(author_.id);
    row.category_id = category.id;
    row.type_id = a.type;
    ids.push_back(Insert(row));
    FlowAt(ids.back(), queue, 1, 1, a.age);
  }
  // Not in this level's queue: waiting at the chief's step, or finished.
  FlowAt(Article(), queue, 2, 1);
  // This flow stands at the right step but has status 2, so the step alone must not put it in the
  // queue.
  FlowAt(Article(), queue, 1, 2);
  // Waiting for revision at the level's step: listed.
  const int32_t revised = Article();
  FlowAt(revised, queue, 1, 4, hours(1));
  // One hour old, it is the youngest and must come last, which makes six expected entries.
  ids.push_back(revised);

  auto r = Call("GET", "/articles/pending-approval", "", queue_approver_.bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Pending approvals successfully retrieved");
  auto json = Json(r);
  const auto& data = json.at("data").as_array();
  ASSERT_EQ(data.size(), ids.size());
  // Covers the five aged rows; the sixth entry, waiting for revision, is checked after the loop.
  for (size_t i = 0; i < ages.size(); ++i) {
    SCOPED_TRACE(ages[i].priority + std::string(" ") + std::to_string(ages[i].days));
    const auto& e = data[i].as_object();
    EXPECT_EQ(e.at("id"), ids[i]);
    EXPECT_EQ(e.at("daysInQueue"), ages[i].days);
    EXPECT_EQ(e.at("priority"), boost::json::value(ages[i].priority));
    EXPECT_EQ(e.at("authorName"), boost::json::value("Account " + author_.username));
    EXPECT_EQ(e.at("categoryName"), "Politics");
    EXPECT_EQ(e.at("currentStep"), 1);
    EXPECT_EQ(e.at("totalSteps"), 2);
    EXPECT_EQ(e.at("canApprove"), true);
    EXPECT_EQ(e.at("estimatedTime"), "2-3 days");
    EXPECT_FALSE(std::string(e.at("workflowName").as_string()).empty());
  }
  // No creator and no category: empty names.
  EXPECT_EQ(data.back().at("authorName"), "");
  // The flow of this entry was submitted by the author, yet the name is empty: it comes from the
  // article's creator, not from the submitter.
  EXPECT_EQ(data.back().at("categoryName"), "");
  EXPECT_EQ(json.at("meta").at("count"), int64_t(ids.size()));

  // Paging text that is no number is the default; a type that is no number filters nothing.
  r = Call("GET", "/articles/pending-approval?page=abc&limit=x&typeId=abc", "", queue_approver_.bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r).at("meta").at("page"), 1);
  EXPECT_EQ(Json(r).at("meta").at("limit"), 10);
  EXPECT_EQ(Json(r).at("data").as_array().size(), ids.size());
  r = Call("GET", "/articles/pending-approval?typeId=2", "", queue_approver_.bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(Json(r).at("data").as_array().size(), 1u);
  EXPECT_EQ(Json(r).at("data").at(0).at("id"), ids[1]);
  // Page 2 by 4 skips the first four of six entries, so it holds two, starting at ids[4], and six
  // entries make two pages.
  r = Call("GET", "/articles/pending-approval?page=2&limit=4", "", queue_approver_.bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r).at("data").as_array().size(), ids.size() - 4);
  EXPECT_EQ(Json(r).at("data").at(0).at("id"), ids[4]);
  EXPECT_EQ(Json(r).at("meta").at("totalPage"), 2);
  // A zero limit is an error here, whereas the waiting list replaces it with 10.
  r = Call("GET", "/articles/pending-approval?limit=0", "", queue_approver_.bearer);
  EXPECT_EQ(r.status, 500);

  // A deactivated workflow's flows leave the page but stay counted.
  D().Exec("UPDATE approval_workflows SET is_active = false WHERE id = $1", {std::to_string(queue)});
  r = Call("GET", "/articles/pending-approval", "", queue_approver_.bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(Json(r).at("data").is_null());
  EXPECT_EQ(Json(r).at("meta").at("count"), int64_t(ids.size()));
}

TEST_F(ArticleApprovalOps, WaitingListPagesTheArticlesTheLevelMaySee) {
  // A tenant of its own, so that only these articles are visible.
  const auto tenant = testsupport::CreateTenant(D());
  const auto reader = testsupport::CreateAccount(*server_, tenant, editor_level_);
  std::vector<int32_t> visible;
  for (int i = 0; i < 3; ++i) {
    auto a = NewArticle(tenant);
    // The bypass flag is what makes these articles visible to the reader. The hidden one below
    // lacks it and has status 1, and must stay out of both page and count.
    a.bypass_approval = true;
    // The articles are 10, 9 and 8 hours old in order of insertion, so newest first reverses them:
    // visible[2] and visible[1] fill page 1, and visible[0] is left for page 2.
    a.created_at = db::Now() - std::chrono::hours(10 - i);
    visible.push_back(Insert(a));
  }
  auto hidden = NewArticle(tenant);
  hidden.status_id = 1;
  Insert(hidden);

  auto r = Call("GET", "/articles/waiting-for-approval?page=1&limit=2", "", reader.bearer, tenant);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Articles waiting for approval retrieved successfully");
  auto json = Json(r);
  // The whole object is compared, so an added or missing field fails too. Three articles at two
  // per page make two pages.
  EXPECT_EQ(json.at("meta"), boost::json::parse(R"({"limit":2,"page":1,"count":3,"totalPage":2})"));
  const auto& first = json.at("data").as_array();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].at("id"), visible[2]) << "newest first";
  EXPECT_EQ(first[1].at("id"), visible[1]);
  const auto entry = first[0].as_object();
  // These articles have no flow, so the time of submission is the article's own creation time.
  EXPECT_EQ(entry.at("submittedAt"), boost::json::value(db::FormatTime(ArticleRow(visible[2]).created_at)));
  // Without a flow there is nothing to take these values from, so the entry carries fixed ones:
  // step 1 of 0, empty texts, and canApprove still true.
  for (const auto& [key, value] : std::vector<std::pair<const char*, boost::json::value>>{{"currentStep", 1},
                                                                                          {"totalSteps", 0},
                                                                                          {"daysInQueue", 0},
                                                                                          {"priority", ""},
                                                                                          {"categoryName", ""},
                                                                                          {"authorName", ""},
                                                                                          {"workflowName", ""},
                                                                                          {"estimatedTime", ""},
                                                                                          {"canApprove", true}})
    EXPECT_EQ(entry.at(key), value) << key;

  r = Call("GET", "/articles/waiting-for-approval?page=2&limit=2", "", reader.bearer, tenant);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(Json(r).at("data").as_array().size(), 1u);
  EXPECT_EQ(Json(r).at("data").at(0).at("id"), visible[0]);
  // A limit below 1 pages by 10.
  r = Call("GET", "/articles/waiting-for-approval?limit=0", "", reader.bearer, tenant);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r).at("meta").at("limit"), 10);
  EXPECT_EQ(Json(r).at("data").as_array().size(), 3u);

  // Paging text that is no number fails here.
  for (const char* query : {"page=abc", "limit=x"}) {
    // The pending list falls back to its defaults for the same text, so the two routes must not be
    // given one shared parser without changing a result.
    r = Call("GET", std::string("/articles/waiting-for-approval?") + query, "", reader.bearer, tenant);
    EXPECT_EQ(r.status, 500) << query;
    EXPECT_NE(Message(r).find("invalid syntax"), std::string::npos) << Message(r);
  }
}

TEST_F(ArticleApprovalOps, ListsNeedAnActingUser) {
  for (const char* path : {"/articles/pending-approval", "/articles/waiting-for-approval"}) {
    // The tenant key is still sent, so the absent token alone must lead to 401 and not to an empty
    // list.
    auto r = Call("GET", path, "", "");
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(Message(r), "user not found from auth token") << path;
  }
}

TEST_F(ArticleApprovalOps, AutoApprovalPublishesAndRecordsAFinishedFlowOrWritesNothing) {
  auto& service = Service();
  auto a = NewArticle();
  a.workflow_id = three_steps_;
  a.created_by_id = int32_t(author_.id);
  // A nonzero start makes the reset to 0 visible.
  a.current_approval_step = 2;
  const int32_t article = Insert(a);
  service.AutoApproveArticle(key_, article, "trusted author");
  const auto row = ArticleRow(article);
  EXPECT_EQ(row.status_id, 2);
  EXPECT_EQ(row.is_publish, true);
  EXPECT_TRUE(row.published_at.has_value());
  EXPECT_EQ(row.current_approval_step, 0);
  auto flows = Flows(article);
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].status_id, 2);
  EXPECT_EQ(flows[0].workflow_id, three_steps_);
  // The call names no user, so the submitter has to be the article's creator. That is why an
  // article without one is refused below.
  EXPECT_EQ(flows[0].submitted_by_id, author_.id);
  EXPECT_TRUE(flows[0].completed_at.has_value());
  EXPECT_EQ(flows[0].client_id, key_);
  // Its status reads as done.
  auto status = Json(Call("GET", "/articles/" + std::to_string(article) + "/approval-status")).at("data");
  EXPECT_EQ(status.at("status"), "approved");
  EXPECT_EQ(status.at("progress").to_number<double>(), 100);

  // Without a workflow, without a creator, with a creator the flow cannot name, or of another
  // tenant: refused, and the article is not published.
  auto no_workflow = NewArticle();
  no_workflow.created_by_id = int32_t(author_.id);
  auto no_creator = NewArticle();
  no_creator.workflow_id = three_steps_;
  auto ghost = NewArticle();
  ghost.workflow_id = three_steps_;
  ghost.created_by_id = 99999999;
  auto theirs = NewArticle(other_);
  theirs.workflow_id = three_steps_;
  theirs.created_by_id = int32_t(author_.id);
  for (auto& refused : {no_workflow, no_creator, ghost, theirs}) {
    const int32_t id = Insert(refused);
    SCOPED_TRACE(id);
    const auto before = db::articles_table.ToJson(ArticleRow(id));
    // Only the presence of an error is required, not its text, since the four cases fail for
    // different reasons.
    EXPECT_FALSE(testsupport::ErrorOf([&] { service.AutoApproveArticle(key_, id, "r"); }).empty());
    EXPECT_EQ(db::articles_table.ToJson(ArticleRow(id)), before);
    EXPECT_TRUE(Flows(id).empty());
  }
}

TEST_F(ArticleApprovalOps, ExemptionAndTheApprovalCheck) {
  auto& service = Service();
  const int32_t article = Article();
  // A draft with no exemption and no workflow needs approval: that is the answer when nothing says
  // otherwise.
  EXPECT_TRUE(service.CheckApprovalRequired(key_, article, 0, 0));

  service.SetArticleApprovalExempt(key_, article, true, "columnist");
  auto row = ArticleRow(article);
  EXPECT_EQ(row.approval_exempt, true);
  EXPECT_EQ(row.bypass_approval, true);
  EXPECT_EQ(row.current_approval_step, 0);
  EXPECT_FALSE(service.CheckApprovalRequired(key_, article, 0, 0));

  // Lifting the exemption clears approval_exempt only.
  D().Exec("UPDATE articles SET current_approval_step = 3 WHERE id = $1", {std::to_string(article)});
  service.SetArticleApprovalExempt(key_, article, false, "back in line");
  row = ArticleRow(article);
  EXPECT_EQ(row.approval_exempt, false);
  EXPECT_EQ(row.bypass_approval, true);
  EXPECT_EQ(row.current_approval_step, 3);

  const int32_t theirs = Article(other_);
  // Another tenant's article gives an access error here, while the approval check on the same
  // article reports it as not found.
  EXPECT_EQ(testsupport::ErrorOf([&] { service.SetArticleApprovalExempt(key_, theirs, true, "r"); }),
            "access denied to this resource");
  EXPECT_EQ(ArticleRow(theirs).approval_exempt, false);

  // The workflow decides when the article itself does not.
  const auto with_workflow = [&](const std::string& set) {
    const auto w = Workflow(key_, {editor_level_});
    if (!set.empty()) D().Exec("UPDATE approval_workflows SET " + set + " WHERE id = $1", {std::to_string(w)});
    auto a = NewArticle();
    a.workflow_id = w;
    return Insert(a);
  };
  EXPECT_FALSE(service.CheckApprovalRequired(key_, with_workflow("requires_approval = false"), 0, 0));
  EXPECT_FALSE(service.CheckApprovalRequired(key_, with_workflow("auto_publish = true"), 0, 0));
  EXPECT_TRUE(service.CheckApprovalRequired(key_, with_workflow(""), 0, 0));
  // Were this workflow consulted, requires_approval = false would make the answer false. The
  // expected true shows that the inactive workflow is passed over.
  EXPECT_TRUE(service.CheckApprovalRequired(key_, with_workflow("is_active = false, requires_approval = false"), 0, 0))
      << "an inactive workflow decides nothing";
  EXPECT_EQ(testsupport::ErrorOf([&] { service.CheckApprovalRequired(key_, theirs, 0, 0); }), "record not found");

  // The built-in settings, whatever the tenant stored.
  const auto settings = service.GetClientApprovalSettings(key_);
  EXPECT_EQ(settings.at("clientId"), boost::json::value(key_));
  EXPECT_EQ(settings.at("requiresApproval"), true);
  EXPECT_EQ(settings.at("autoPublishArticles"), false);
  EXPECT_EQ(settings.at("isActive"), true);
  EXPECT_TRUE(settings.at("defaultWorkflowId").is_null());
  EXPECT_TRUE(settings.at("approvalExemptUsers").is_null());
}

}  // namespace
