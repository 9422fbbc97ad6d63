// The approval flow engine over HTTP: every transition from every state, the automatic skipping
// at submission, the approver's refusals, concurrent actions on one flow, tenant isolation, and
// the routes' parsing and answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include <boost/json.hpp>
#include <pqxx/pqxx>

#include "app/database/database.hpp"
#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/query.hpp"
#include "support/support.hpp"

namespace {

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;
using testsupport::Unique;
using Flow = db::ArticleApprovalFlows;
using StepLog = db::ArticleApprovalStepLogs;

// Who acts: the author (lowest level), a second member of the middle level, the approvers of the
// middle and top levels, a middle-level user of no tenant (who acts under any tenant key), and two
// who are nobody here: a deactivated middle-level user and a user of the other tenant.
enum Who { kNobody, kAuthor, kPeer, kMid, kTop, kRoaming, kInactive, kForeign, kWhoCount };

// The fixture keeps one database and one server for the whole suite, held in static members, so
// rows written by one test are still there for the next. Tests therefore make their own articles
// and workflows and look rows up by those ids. The usual path is Submit to open a flow, Act to
// move it over HTTP, then FlowRow, ArticleRow and Logs to read straight from the database what the
// routes wrote.
class ApprovalFlows : public ::testing::Test {
 protected:
  // The order matters: the server needs the database name, the tenants need the server, Level()
  // stores key_ in its rows, and the accounts need the level ids.
  static void SetUpTestSuite() {
    dsn_ = testsupport::CreateEmptyDatabase("flows");
    server_ = new TestServer(testsupport::TestConfig(dsn_));
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
    // Created in this order, so top_ < mid_ < low_ as ids; their level numbers run the other way
    // round, which the skipping must not look at.
    top_ = Level(3, "top");
    mid_ = Level(2, "mid");
    low_ = Level(1, "low");
    accounts_[kAuthor] = testsupport::CreateAccount(*server_, key_, low_);
    accounts_[kPeer] = testsupport::CreateAccount(*server_, key_, mid_);
    accounts_[kMid] = testsupport::CreateAccount(*server_, key_, mid_);
    accounts_[kTop] = testsupport::CreateAccount(*server_, key_, top_);
    accounts_[kRoaming] = testsupport::CreateAccount(*server_, "", mid_);
    accounts_[kInactive] = testsupport::CreateAccount(*server_, key_, mid_);
    // Deactivated after its account was made, so it still holds a bearer token. Requests with that
    // token must be refused because of the user row, not for want of a token.
    D().Exec("UPDATE users SET is_active = false WHERE id = $1", {std::to_string(accounts_[kInactive].id)});
    accounts_[kForeign] = testsupport::CreateAccount(*server_, other_, mid_);
  }
  static void TearDownTestSuite() { delete server_; }

  static db::Database& D() { return server_->database(); }

  // Reads key_, so it can be called only once the tenant exists. Insert fills in the generated id
  // on the struct, which is what gets returned.
  static int32_t Level(int32_t number, const std::string& name) {
    db::UserLevels l;
    l.name = name;
    l.alias_name = name;
    l.level_number = number;
    l.client_id = key_;
    l.is_active = true;
    db::Insert(D(), db::user_levels_table, l);
    return l.id;
  }
  // A workflow of the tenant with one active step per level, at `orders` (1, 2, 3... by default).
  static int32_t Workflow(const std::vector<int32_t>& levels, std::vector<int32_t> orders = {},
                          const std::string& tenant = key_) {
    return testsupport::CreateWorkflow(D(), tenant, levels, orders);
  }
  // The slug is unique per call, so tests can create as many articles as they like in one tenant.
  // The default argument is evaluated at each call and so picks up the key_ set at suite start.
  // The fixed title lets a test check that an approval action left the content alone.
  static int32_t Article(const std::string& tenant = key_) {
    db::Articles a;
    a.title = "Title";
    a.slug = Unique("slug");
    a.description = "Body";
    a.is_draft = true;
    a.client_id = tenant;
    db::Insert(D(), db::articles_table, a);
    return a.id;
  }

  // Each header is left out when its input is empty: no tenant key, no content type, or no
  // Authorization for kNobody. That is how the tests send requests that are not signed in.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           Who who = kNobody, const std::string& key = key_) {
    Request r{.method = method, .path = path, .body = body};
    if (!key.empty()) r.headers.push_back({"X-Client-Key", key});
    if (!body.empty()) r.headers.push_back({"Content-Type", "application/json"});
    if (who != kNobody) r.headers.push_back({"Authorization", accounts_[who].bearer});
    return server_->Send(r);
  }
  // Parsing throws on a body that is not JSON, which fails the running test.
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  // The first entry of "messages" is either a plain string or, for a validation failure, an object
  // of fields. The object is serialised, so both kinds can be compared as text.
  static std::string Message(const HttpResponse& r) {
    const auto json = Json(r);
    const auto& m = json.at("messages").at(0);
    return m.is_string() ? std::string(m.as_string()) : boost::json::serialize(m);
  }

  // Submits as the author by default. The author's level has the largest id of the three, so no
  // step of a workflow is passed over and the flow opens at step 1 without a log.
  static HttpResponse Submit(int32_t article, int32_t workflow, Who who = kAuthor, const std::string& key = key_) {
    return Call("POST", "/article-approval-flows/submit",
                R"({"articleId":)" + std::to_string(article) + R"(,"workflowId":)" + std::to_string(workflow) + "}",
                who, key);
  }
  // Sends the suite's own tenant key in each request; a test acting under another tenant has to
  // use Call directly.
  static HttpResponse Act(int32_t flow, const std::string& op, Who who, const std::string& body = "{}") {
    return Call("PUT", "/article-approval-flows/" + std::to_string(flow) + "/" + op, body, who);
  }
  // The id must name an existing row, since the result is dereferenced directly. Callers pass ids
  // the server has just answered.
  static Flow FlowRow(int32_t id) { return *db::FindById(D(), db::article_approval_flows_table, id); }
  static db::Articles ArticleRow(int32_t id) { return *db::FindById(D(), db::articles_table, id); }
  // Ordered by id, so back() is the newest log and a log's index follows the order of writing.
  // Several tests depend on both.
  static std::vector<StepLog> Logs(int32_t flow) {
    return db::FindAll(D(), db::article_approval_step_logs_table,
                       db::Where<StepLog>{}.Eq(&StepLog::approval_flow_id, flow), {db::Asc(&StepLog::id)});
  }
  // Counts with the application's own condition for an active flow, so the tests and the engine
  // share one definition of it.
  static int64_t ActiveFlows(int32_t article) {
    return db::FindAll(D(), db::article_approval_flows_table,
                       db::Where<Flow>{}.Eq(&Flow::article_id, article).Raw(db::kFlowActiveSql))
        .size();
  }
  // Everything an action could have written about a flow: the flow row, its article, its logs.
  static std::string Snapshot(int32_t flow) {
    // The flow and article go in with the columns their tables serialise, so a change to one of
    // those shows up. Logs go in by number, so this detects an added or removed log but not an
    // edit inside an existing one.
    const auto f = FlowRow(flow);
    return boost::json::serialize(db::article_approval_flows_table.ToJson(f)) +
           boost::json::serialize(db::articles_table.ToJson(ArticleRow(f.article_id))) +
           std::to_string(Logs(flow).size());
  }

  // Runs `n` requests while the test holds the row lock `lock_sql` takes, releasing it once all
  // of them wait for it (or have finished, when they do not wait), so they meet at the lock.
  static std::vector<HttpResponse> AtOnce(const std::string& lock_sql, int n,
                                          const std::function<HttpResponse(int)>& request,
                                          testsupport::Arrival arrival = testsupport::Arrival::Together) {
    // The result at index i belongs to request(i). The requests are in progress together, so the
    // callback must bear concurrent calls. Together promises no order among them, while InTurn
    // lets request 0 queue before request 1, which the order-dependent tests need.
    return testsupport::AtOnce(dsn_, lock_sql, n, request, arrival);
  }

  static inline TestServer* server_ = nullptr;
  static inline std::string dsn_, key_, other_;
  static inline int32_t top_ = 0, mid_ = 0, low_ = 0;
  // Indexed by Who. The kNobody entry stays default-constructed, because Call skips the
  // Authorization header for it.
  static inline testsupport::Account accounts_[kWhoCount];
};

// Throws when the answer has no data.id, as a refusal would, so callers first assert status 200.
int32_t IdOf(const HttpResponse& r) { return int32_t(boost::json::parse(r.body).at("data").at("id").as_int64()); }

// One operation from a state reached by `before`, and what it leaves behind.
struct Transition {
  // Shown through SCOPED_TRACE when an expectation fails, to tell which row of the table it was.
  const char* name;
  Who submitter;
  std::vector<std::pair<std::string, Who>> before;  // operations (all succeeding) after submission
  // The last path segment of the route. It can differ from the logged action: the route is
  // "request-revision" while the log says "request_revision".
  std::string op;
  Who who;
  std::string body;
  int status;
  std::string message;
  // After a success: the flow, the article's marks, and the new log row.
  int32_t flow_status = 0, flow_step = 0;
  // Kept apart from the flow's values because the two can differ: approving from revision puts the
  // flow back to status 1 while the article stays at 4. An empty optional is an expectation too:
  // after a reject the article's step must be null.
  std::optional<int32_t> article_status, article_step;
  // The draft mark is expected to be the opposite of this one.
  bool published = false;
  std::string action;
  // The step acted on, not the one the flow ends at. The first approval logs step 1 while the flow
  // moves on to step 2.
  int32_t log_step = 0;
  bool log_level_top = false;  // the logged level: top_ (else mid_)
};

// Table-driven: each case opens a new flow, brings it to a starting state with `before`, runs one
// operation, and checks either the full set of marks or that nothing changed. The statuses seen
// here are 1 in progress, 2 approved, 3 rejected and 4 revision requested.
TEST_F(ApprovalFlows, EveryOperationFromEveryStateWritesItsMarksOrNothing) {
  // Despite its wording, approve and reject also accept a flow in revision and give this answer
  // once the flow is finished. For request-revision it also covers a flow that is already in
  // revision.
  const std::string not_pending = "approval flow is not in pending state";
  const std::string not_revision = "approval flow is not in revision requested state";
  // Brings a flow to status 4 at step 1, the starting state of the cases that act on a requested
  // revision.
  const std::vector<std::pair<std::string, Who>> revised{{"request-revision", kMid}};
  // The values follow the field order of Transition, so a field added in the middle shifts each
  // row. Refused cases stop at the message and leave the success fields at their defaults, which
  // are not read. In the last case kPeer has the right level for step 1, so the refusal can only
  // come from being the submitter.
  const std::vector<Transition> cases = {
      {"approve moves to the next step",
       kAuthor,
       {},
       "approve",
       kMid,
       R"({"message":"fine"})",
       200,
       "Article successfully approved",
       1,
       2,
       1,
       2,
       false,
       "approve",
       1,
       false},
      {"approving the last step completes and publishes",
       kAuthor,
       {{"approve", kMid}},
       "approve",
       kTop,
       "{}",
       200,
       "Article successfully approved",
       2,
       0,
       2,
       0,
       true,
       "approve",
       2,
       true},
      {"reject ends the flow",
       kAuthor,
       {},
       "reject",
       kMid,
       R"({"reason":"no"})",
       200,
       "Article successfully rejected",
       3,
       1,
       3,
       std::nullopt,
       false,
       "reject",
       1,
       false},
      {"request revision keeps the position",
       kAuthor,
       {},
       "request-revision",
       kMid,
       R"({"message":"fix"})",
       200,
       "Revision successfully requested",
       4,
       1,
       4,
       1,
       false,
       "request_revision",
       1,
       false},
      {"resubmit restarts at step 1", kAuthor, revised, "resubmit", kAuthor, R"({"message":"done"})", 200,
       "Article successfully resubmitted", 1, 1, 1, 1, false, "resubmit", 1, false},
      {"approve from revision moves on, the article stays in revision", kAuthor, revised, "approve", kMid, "{}", 200,
       "Article successfully approved", 1, 2, 4, 2, false, "approve", 1, false},
      {"approve from revision at the last step completes",
       kAuthor,
       {{"approve", kMid}, {"request-revision", kTop}},
       "approve",
       kTop,
       "{}",
       200,
       "Article successfully approved",
       2,
       0,
       2,
       0,
       true,
       "approve",
       2,
       true},
      {"reject from revision", kAuthor, revised, "reject", kMid, R"({"reason":"late"})", 200,
       "Article successfully rejected", 3, 1, 3, std::nullopt, false, "reject", 1, false},
      {"revision twice", kAuthor, revised, "request-revision", kMid, R"({"message":"again"})", 409, not_pending},
      {"resubmit in progress", kAuthor, {}, "resubmit", kAuthor, "{}", 409, not_revision},
      {"resubmit approved",
       kAuthor,
       {{"approve", kMid}, {"approve", kTop}},
       "resubmit",
       kAuthor,
       "{}",
       409,
       not_revision},
      {"resubmit rejected", kAuthor, {{"reject", kMid}}, "resubmit", kAuthor, "{}", 409, not_revision},
      {"approve rejected", kAuthor, {{"reject", kMid}}, "approve", kMid, "{}", 409, not_pending},
      {"reject approved",
       kAuthor,
       {{"approve", kMid}, {"approve", kTop}},
       "reject",
       kTop,
       R"({"reason":"x"})",
       409,
       not_pending},
      {"approver of another level",
       kAuthor,
       {},
       "approve",
       kTop,
       "{}",
       500,
       "user level does not match required level for this step"},
      {"rejecter of another level at step 2",
       kAuthor,
       {{"approve", kMid}},
       "reject",
       kMid,
       R"({"reason":"x"})",
       500,
       "user level does not match required level for this step"},
      {"revision by another level",
       kAuthor,
       {},
       "request-revision",
       kTop,
       R"({"message":"x"})",
       500,
       "user level does not match required level for this step"},
      {"own submission", kPeer, {}, "approve", kPeer, "{}", 500, "cannot approve own submission"},
  };
  // Shared by the cases, as a flow belongs to an article and each case makes its own. Neither
  // submitter causes a skip: the author's low_ has the largest id, and kPeer's mid_ equals the
  // level of step 1. Each flow therefore starts at step 1 with no logs.
  const int32_t workflow = Workflow({mid_, top_});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new article each time, because one that already has an active flow would be refused with
    // 409.
    const int32_t article = Article();
    auto submitted = Submit(article, workflow, c.submitter);
    ASSERT_EQ(submitted.status, 200) << submitted.body;
    const int32_t flow = IdOf(submitted);
    for (const auto& [op, who] : c.before) {
      // A reject needs a reason, while the other operations take a message.
      auto r = Act(flow, op, who, op == "reject" ? R"({"reason":"r"})" : R"({"message":"m"})");
      ASSERT_EQ(r.status, 200) << op << " " << r.body;
    }
    // Taken after the preparing operations, so that only the operation under test can make a
    // difference.
    const auto before = Snapshot(flow);
    const auto logs_before = Logs(flow).size();

    auto r = Act(flow, c.op, c.who, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(Message(r), c.message);
    // The rest of the loop describes a success, so a refused case ends after comparing the
    // snapshots.
    if (c.status != 200) {
      EXPECT_EQ(Snapshot(flow), before) << "a refused action wrote something";
      continue;
    }
    const auto f = FlowRow(flow);
    EXPECT_EQ(f.status_id, c.flow_status);
    EXPECT_EQ(f.current_step, c.flow_step);
    // Set exactly when the flow is finished, that is approved (2) or rejected (3). Going back for
    // revision does not complete it.
    EXPECT_EQ(f.completed_at.has_value(), c.flow_status == 2 || c.flow_status == 3);
    const auto a = ArticleRow(article);
    EXPECT_EQ(a.status_id, c.article_status);
    EXPECT_EQ(a.current_approval_step, c.article_step);
    EXPECT_EQ(a.is_publish, std::optional<bool>(c.published));
    EXPECT_EQ(a.is_draft, std::optional<bool>(!c.published));
    // An action may change the article's marks, not its content.
    EXPECT_EQ(a.title, "Title");
    const auto logs = Logs(flow);
    // One operation writes one log. It must be an ASSERT, because logs.back() below needs a row to
    // exist.
    ASSERT_EQ(logs.size(), logs_before + 1);
    const auto& log = logs.back();
    EXPECT_EQ(log.action, c.action);
    EXPECT_EQ(log.step_order, c.log_step);
    // The level of the step, not of the person acting: the author is on low_, yet the log of a
    // resubmission carries mid_, the level step 1 requires.
    EXPECT_EQ(log.user_level_id, c.log_level_top ? top_ : mid_);
    EXPECT_EQ(log.approved_by_id, std::optional<int32_t>(int32_t(accounts_[c.who].id)));
    EXPECT_EQ(log.client_id, std::optional<std::string>(key_));
    if (c.op == "reject") {
      // The reason is stored twice, on the flow and in the log, and the two copies must agree.
      EXPECT_EQ(f.rejection_reason, log.message);
    }
    if (c.op == "resubmit") {
      EXPECT_EQ(log.step_name, "Resubmission");
      // A resubmission logs a fixed text. The "done" sent in the body does not end up in the log.
      EXPECT_EQ(log.message, std::optional<std::string>("Article resubmitted after revision"));
      // Resubmitting clears both revision marks, so the flow does not carry an old request into
      // its next round.
      EXPECT_EQ(f.revision_requested, std::optional<bool>(false));
      EXPECT_EQ(f.revision_message, std::nullopt);
    }
    if (c.op == "request-revision") {
      EXPECT_EQ(f.revision_requested, std::optional<bool>(true));
      // The text is the one sent by the table's single successful request-revision case. Another
      // such case would have to send "fix" too, or this expectation would need to take the text
      // from the case.
      EXPECT_EQ(f.revision_message, std::optional<std::string>("fix"));
    }
  }
}

// A leading step is passed over while its level id is greater than the submitter's level id; level
// numbers play no part. With top_ < mid_ < low_ as ids, kTop passes over low_ and mid_ but not
// top_, so a flow through {low_, mid_, top_} opens at step 3.
TEST_F(ApprovalFlows, SubmissionPassesOverTheLeadingStepsAboveTheSubmittersLevelId) {
  struct Case {
    const char* name;
    // Empty orders stand for 1, 2, 3 and so on.
    std::vector<int32_t> levels, orders;
    Who submitter;
    // `step` is 0 when each step was passed over. `skipped` is the number of logs the submission
    // writes.
    int32_t status, step, skipped;
  };
  // While steps remain, the flow opens at 1 plus the number passed over. In the third case low_
  // goes, top_ stops the skipping, and the later low_ stays in place although kPeer would pass it
  // too. In the last case step 1 goes and the flow opens at 2, although the next step sits at 3.
  const std::vector<Case> cases = {
      {"a submitter at the first step's level skips nothing", {mid_, top_}, {}, kPeer, 1, 1, 0},
      {"steps above the submitter are passed over up to one that is not", {low_, mid_, top_}, {}, kTop, 1, 3, 2},
      {"skipping stops at the first step not passed over", {low_, top_, low_}, {}, kPeer, 1, 2, 1},
      {"every step passed over approves without publishing", {low_, mid_}, {}, kTop, 2, 0, 2},
      {"a gap in the orders leaves the flow at a free position", {low_, mid_}, {1, 3}, kPeer, 1, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t article = Article();
    auto r = Submit(article, Workflow(c.levels, c.orders), c.submitter);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r), "Article successfully submitted for approval");
    // Copies the value out, since the parsed document is a temporary that is gone after this
    // statement.
    const auto answered = Json(r).at("data");
    EXPECT_EQ(answered.at("status_id"), c.status);
    EXPECT_EQ(answered.at("current_step"), c.step);
    // The answer to a submission leaves this null even though the submitter is known. The list
    // route fills it with an object, as the queue test checks.
    EXPECT_TRUE(answered.at("submitted_by").is_null());
    const auto f = FlowRow(IdOf(r));
    EXPECT_EQ(f.status_id, c.status);
    EXPECT_EQ(f.current_step, c.step);
    // A flow with each step passed over is finished at the moment of submission.
    EXPECT_EQ(f.completed_at.has_value(), c.status == 2);
    const auto a = ArticleRow(article);
    EXPECT_EQ(a.status_id, std::optional<int32_t>(c.status));
    EXPECT_EQ(a.current_approval_step, std::optional<int32_t>(c.step));
    // Holds for status 2 as well: skipping to the end approves the article but does not publish
    // it, unlike an approval of the last step.
    EXPECT_EQ(a.is_publish, std::optional<bool>(false));
    const auto logs = Logs(f.id);
    ASSERT_EQ(logs.size(), size_t(c.skipped));
    // Skipped steps are the leading ones and the logs come in writing order, so log i belongs to
    // levels[i].
    for (size_t i = 0; i < logs.size(); ++i) {
      EXPECT_EQ(logs[i].action, "auto_skip");
      EXPECT_EQ(logs[i].message, std::optional<std::string>("Step auto-skipped due to user level"));
      EXPECT_EQ(logs[i].user_level_id, c.levels[i]);
      // The submitter is recorded as the approver of the steps passed over.
      EXPECT_EQ(logs[i].approved_by_id, std::optional<int32_t>(int32_t(accounts_[c.submitter].id)));
    }
  }
}

// With steps at 1 and 3, kPeer's submission passes over step 1 and leaves the flow at 2. kMid has
// the level of step 3, but the engine looks for a step at exactly the current position and finds
// none, so the flow stays where it is.
TEST_F(ApprovalFlows, ApprovingAtAFreePositionFindsNoStepAndWritesNothing) {
  const int32_t article = Article();
  auto r = Submit(article, Workflow({low_, mid_}, {1, 3}), kPeer);
  ASSERT_EQ(r.status, 200) << r.body;
  const int32_t flow = IdOf(r);
  const auto before = Snapshot(flow);
  auto approved = Act(flow, "approve", kMid);
  EXPECT_EQ(approved.status, 500);
  EXPECT_EQ(Message(approved), "record not found");
  EXPECT_EQ(Snapshot(flow), before);
}

// Each refusal must leave the article and its number of flows as they were. Snapshot does not fit
// here, since it starts from a flow id and most of these articles have no flow.
TEST_F(ApprovalFlows, SubmissionRefusalsWriteNothing) {
  const int32_t workflow = Workflow({mid_, top_});
  const int32_t active = Article();
  // Gives this article an active flow, which the first case runs into.
  ASSERT_EQ(Submit(active, workflow).status, 200);
  db::ApprovalWorkflows inactive;
  inactive.name = "off";
  inactive.is_active = false;
  inactive.client_id = key_;
  db::Insert(D(), db::approval_workflows_table, inactive);
  const int32_t stepless = Workflow({});
  const int32_t foreign_workflow = Workflow({mid_}, {}, other_);
  const int32_t foreign_article = Article(other_);

  struct Case {
    const char* name;
    // Article 0 means that the loop makes a new one, so that only the workflow can be the cause of
    // the refusal.
    int32_t article, workflow;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an article with an active flow", active, workflow, 409, "article already has an active approval flow"},
      {"an inactive workflow", 0, inactive.id, 500, "record not found"},
      {"a workflow without step 1", 0, stepless, 500, "record not found"},
      {"another tenant's workflow", 0, foreign_workflow, 500, "record not found"},
      {"another tenant's article", foreign_article, workflow, 500, "record not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t article = c.article ? c.article : Article();
    const auto marks = boost::json::serialize(db::articles_table.ToJson(ArticleRow(article)));
    // Counted before and compared after, not against zero: the article with an active flow has one
    // already and must still have one.
    const auto flows =
        db::FindAll(D(), db::article_approval_flows_table, db::Where<Flow>{}.Eq(&Flow::article_id, article)).size();
    auto r = Submit(article, c.workflow);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(Message(r), c.message);
    EXPECT_EQ(boost::json::serialize(db::articles_table.ToJson(ArticleRow(article))), marks);
    EXPECT_EQ(
        db::FindAll(D(), db::article_approval_flows_table, db::Where<Flow>{}.Eq(&Flow::article_id, article)).size(),
        flows);
  }
  // Without a workflow id and without a default workflow.
  auto r =
      Call("POST", "/article-approval-flows/submit", R"({"articleId":)" + std::to_string(Article()) + "}", kAuthor);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), "record not found");
}

// kRoaming belongs to no tenant, so it is accepted under the other tenant's key and has the level
// step 1 requires. The answer is "record not found" and not 401, which shows that the tenant check
// on the flow itself is what stops the request.
TEST_F(ApprovalFlows, AnotherTenantsFlowCannotBeReadOrMoved) {
  auto flow = Submit(Article(), Workflow({mid_, top_}));
  ASSERT_EQ(flow.status, 200);
  const std::string id = std::to_string(IdOf(flow));
  const auto before = Snapshot(IdOf(flow));
  // An approver of the right level, acting under the other tenant's key, finds no such flow.
  const std::vector<std::tuple<std::string, std::string, std::string>> requests = {
      {"GET", "", ""},
      {"PUT", "/approve", "{}"},
      {"PUT", "/reject", R"({"reason":"no"})"},
      {"PUT", "/request-revision", R"({"message":"m"})"},
  };
  // The GET has an empty op and body, so it reads the flow itself.
  for (const auto& [method, op, body] : requests) {
    auto r = Call(method, "/article-approval-flows/" + id + op, body, kRoaming, other_);
    EXPECT_EQ(r.status, 500) << op;
    EXPECT_EQ(Message(r), "record not found") << op;
  }
  // Compared once after the loop, which covers the four requests together.
  EXPECT_EQ(Snapshot(IdOf(flow)), before);
}

// kMid and kPeer share the level of step 1 and neither submitted the article, so either may win.
// Whoever comes second must judge the flow as the winner left it: at step 2, which requires top_,
// so it is refused for its level. Deciding on a position read before the lock would count two
// approvals.
TEST_F(ApprovalFlows, TwoApprovalsOfOneStepMoveTheFlowOnce) {
  auto submitted = Submit(Article(), Workflow({mid_, top_}));
  ASSERT_EQ(submitted.status, 200);
  const int32_t flow = IdOf(submitted);
  // Both requests need this flow row, so holding it makes them wait at the same point.
  auto results = AtOnce("SELECT id FROM article_approval_flows WHERE id = " + std::to_string(flow) + " FOR UPDATE", 2,
                        [&](int i) { return Act(flow, "approve", i == 0 ? kMid : kPeer); });
  const int wins = (results[0].status == 200) + (results[1].status == 200);
  EXPECT_EQ(wins, 1) << results[0].body << results[1].body;
  for (const auto& r : results)
    if (r.status != 200) {
      EXPECT_EQ(Message(r), "user level does not match required level for this step");
    }
  EXPECT_EQ(FlowRow(flow).current_step, 2);
  // A single log, from the winner. The author's submission passed over nothing and wrote none.
  EXPECT_EQ(Logs(flow).size(), 1u);
}

// The workflow has one step, so either action finishes the flow. That is why the loser is refused
// for the flow's state with 409, and not for its level as in the two-step test.
TEST_F(ApprovalFlows, ARejectAndAnApproveAtOnceHaveOneWinner) {
  auto submitted = Submit(Article(), Workflow({mid_}));
  ASSERT_EQ(submitted.status, 200);
  const int32_t flow = IdOf(submitted);
  auto results = AtOnce(
      "SELECT id FROM article_approval_flows WHERE id = " + std::to_string(flow) + " FOR UPDATE", 2,
      [&](int i) { return i == 0 ? Act(flow, "reject", kMid, R"({"reason":"no"})") : Act(flow, "approve", kPeer); });
  const int wins = (results[0].status == 200) + (results[1].status == 200);
  // An ASSERT, because the checks below pick winner and loser from the two answers and need
  // exactly one of each.
  ASSERT_EQ(wins, 1) << results[0].body << results[1].body;
  const auto f = FlowRow(flow);
  const auto a = ArticleRow(f.article_id);
  // The loser found the flow finished (409); the flow and its article agree with the winner.
  const auto& loser = results[0].status == 200 ? results[1] : results[0];
  EXPECT_EQ(loser.status, 409);
  EXPECT_EQ(Message(loser), "approval flow is not in pending state");
  // Request 0 is the reject, so its success means status 3; otherwise the approval won and the
  // status is 2.
  EXPECT_EQ(f.status_id, results[0].status == 200 ? 3 : 2);
  EXPECT_EQ(a.status_id, std::optional<int32_t>(f.status_id));
  EXPECT_EQ(Logs(flow).size(), 1u);
}

TEST_F(ApprovalFlows, TwoSubmissionsOfOneArticleOpenOneFlow) {
  const int32_t article = Article();
  const int32_t workflow = Workflow({mid_, top_});
  // No flow exists yet that could be locked, so the article row is where two submissions of the
  // same article meet.
  auto results = AtOnce("SELECT id FROM articles WHERE id = " + std::to_string(article) + " FOR UPDATE", 2,
                        [&](int) { return Submit(article, workflow); });
  const int wins = (results[0].status == 200) + (results[1].status == 200);
  EXPECT_EQ(wins, 1) << results[0].body << results[1].body;
  for (const auto& r : results)
    if (r.status != 200) {
      // The second submission sees the flow the first one opened and is refused as a conflict, not
      // with a database failure.
      EXPECT_EQ(r.status, 409);
      EXPECT_EQ(Message(r), "article already has an active approval flow");
    }
  EXPECT_EQ(ActiveFlows(article), 1);
}

// An article's edit or its submission meeting the approval of its flow, queued for a lock in
// either order: the article row (which the edit and the submission take first), or the
// article's mark in the list totals (which the approval takes after the flow, once it has
// written its log). Either way both end as running them one after the other in that order
// would: nothing deadlocks, nothing answers a failure of the database, and the article, its
// flows and its logs agree.
TEST_F(ApprovalFlows, EditsAndSubmissionsMeetingAnApprovalEndAsOneAfterTheOther) {
  enum Other { kEdit, kSubmit };
  struct Case {
    const char* name;
    Other other;
    // Selects both the queueing order and the row the test locks.
    bool approval_first;
    int other_status;
    std::string other_message;  // on refusal
    size_t flows;               // of the article at the end
  };
  const std::string active = "article already has an active approval flow";
  // Only the submission cases differ by order. Before the approval the submission meets the active
  // flow and gets 409, leaving one flow. After the approval that flow is finished, so a second one
  // opens and the article has two. An edit succeeds either way.
  const std::vector<Case> cases = {
      {"edit, then the approval", kEdit, false, 200, "", 1},
      {"the approval, then an edit", kEdit, true, 200, "", 1},
      {"submission, then the approval", kSubmit, false, 409, active, 1},
      {"the approval, then a submission", kSubmit, true, 200, "", 2},
  };
  const std::string edit =
      R"({"title":"Edited","slug":"edited","description":"D","htmlDescription":"H","categoryIds":"1","typeId":1,)"
      R"("tags":"t"})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One step, so that a single approval finishes the flow and publishes the article.
    const int32_t workflow = Workflow({mid_});
    const int32_t article = Article();
    auto submitted = Submit(article, workflow);
    ASSERT_EQ(submitted.status, 200) << submitted.body;
    const int32_t flow = IdOf(submitted);

    // These lambdas capture locals by reference. That works because AtOnce hands back its results,
    // and so is done with them, before the case ends.
    const auto approve = [&] { return Act(flow, "approve", kMid, R"({"message":"fine"})"); };
    const auto other = [&] {
      return c.other == kEdit ? Call("PUT", "/articles/" + std::to_string(article), edit, kMid)
                              : Submit(article, workflow);
    };
    // With the approval first, the lock sits late on its path, at the list mark, so it already
    // holds the flow when the other request arrives. With the other request first, the lock is on
    // the article row, where that request begins.
    const std::string lock =
        c.approval_first ? "SELECT article_id FROM article_list_marks WHERE article_id = " + std::to_string(article)
                         : "SELECT id FROM articles WHERE id = " + std::to_string(article);
    // Request 0 queues first. With approval_first true, index 0 approves and index 1 does the
    // other thing; with it false, the comparison turns round and index 0 does the other thing.
    auto results = AtOnce(
        lock + " FOR UPDATE", 2, [&](int i) { return (i == 0) == c.approval_first ? approve() : other(); },
        testsupport::Arrival::InTurn);
    // Undoes the mapping above, so the checks can name the answers by role and not by position.
    const auto& approval = results[c.approval_first ? 0 : 1];
    const auto& second = results[c.approval_first ? 1 : 0];

    EXPECT_EQ(approval.status, 200) << approval.body;
    EXPECT_EQ(second.status, c.other_status) << second.body;
    if (c.other_status != 200) {
      EXPECT_EQ(Message(second), c.other_message);
    }

    // The approved flow, its one log, and the article's marks as the last writer left them.
    const auto f = FlowRow(flow);
    // Expected in each of the four cases: neither an edit nor a submission may keep the approval
    // from finishing its flow.
    EXPECT_EQ(f.status_id, db::kFlowApproved);
    EXPECT_EQ(Logs(flow).size(), 1u);
    const auto flows =
        db::FindAll(D(), db::article_approval_flows_table, db::Where<Flow>{}.Eq(&Flow::article_id, article));
    EXPECT_EQ(flows.size(), c.flows);
    const auto a = ArticleRow(article);
    // Stays true even when a second submission opens a new flow after the approval, so
    // resubmitting an article does not take it offline.
    EXPECT_EQ(a.is_publish, std::optional<bool>(true));
    if (c.other == kEdit) {
      EXPECT_EQ(a.title, "Edited");
      // The edit changes the content and leaves the approval status alone, whichever of the two
      // came last.
      EXPECT_EQ(a.status_id, std::optional<int32_t>(db::kFlowApproved));
    } else if (c.flows == 2) {
      EXPECT_EQ(ActiveFlows(article), 1);
      // The article's status follows its newest flow, which is in progress again although the
      // first one was approved.
      EXPECT_EQ(a.status_id, std::optional<int32_t>(db::kFlowInProgress));
    } else {
      EXPECT_EQ(ActiveFlows(article), 0);
      EXPECT_EQ(a.status_id, std::optional<int32_t>(db::kFlowApproved));
    }
  }
}

// An edit of a workflow or its steps meeting an engine operation that reads the steps. The two
// queue for the lock in a chosen order, held there by a row lock of the test's own: with the edit
// first, the test holds the workflow row, which both need; with the engine first, a row the
// engine writes only after it has read the steps (the submitter, whose key the new flow checks,
// or the article's mark in the list totals), so the engine is half-way through while the edit
// arrives. Either way the outcome must be the one of running them one after the other in that
// order, and no active flow may be left on an inactive workflow or at a position without a step.
TEST_F(ApprovalFlows, WorkflowEditsAndFlowMovesEndAsOneAfterTheOther) {
  enum Engine { kSubmit, kApprove, kResubmit };
  struct Case {
    const char* name;
    std::vector<int32_t> levels;  // the workflow's steps, at 1, 2, 3...
    Engine engine;
    std::string method, path, body;  // the edit; {wf} and {s1}, {s2} stand for the ids
    bool engine_first;
    int engine_status;
    std::string engine_message;  // on refusal
    int edit_status;
    std::string edit_message;        // on refusal
    // For a refused engine operation this is where the flow was before it, as the refusal must not
    // move it.
    int32_t flow_status, flow_step;  // where the flow ends; status 0: no flow
  };
  // The count is 1 because each case has its own workflow with a single flow on it.
  const std::string at_step = "1 active approval flows are currently at this step";
  const std::string uses = "1 active approval flows use this workflow";
  // The path of the workflow itself: here the deactivation comes from isActive false in an
  // ordinary update. Other cases use the separate /deactivate route, and both must be refused
  // alike while a flow is active.
  const std::string deactivate = "/approval-workflows/{wf}", off = R"({"name":"n","description":"d","isActive":false})";
  // Moves step 2 to position 4, so a workflow with steps 1, 2, 3 is left with 1, 3, 4.
  const std::string reorder_body = R"({"stepOrders":[{"id":{s2},"stepOrder":4}]})";
  // Adds a second step to a workflow that has one. An approval of step 1 then either still
  // finishes the flow or moves on to the new step, depending on the order.
  const std::string new_step =
      R"({"workflowId":{wf},"stepOrder":2,"stepName":"late","approverRoleId":)" + std::to_string(top_) + "}";
  // The third step gives an approval somewhere to go once step 2 is gone. It moves from 1 to 3,
  // the next step that exists, whereas a submission that passes over steps stops at the next
  // number even when it is free.
  const std::vector<int32_t> three = {mid_, top_, top_};
  // Each edit appears in both orders. When the engine goes first, an edit that would strand the
  // flow gets 409. When the edit goes first, the engine works with the changed steps or is
  // refused. In the last case step 1 may be deleted because the flow waits at step 2; the
  // resubmission then finds no step 1 to restart at, and the flow stays at status 4, step 2.
  const std::vector<Case> cases = {
      {"submission, then delete",
       {mid_, top_},
       kSubmit,
       "DELETE",
       "/approval-workflows/{wf}",
       "",
       true,
       200,
       "",
       409,
       uses,
       1,
       1},
      {"delete, then submission",
       {mid_, top_},
       kSubmit,
       "DELETE",
       "/approval-workflows/{wf}",
       "",
       false,
       500,
       "record not found",
       200,
       "",
       0,
       0},
      {"submission, then deactivate",
       {mid_, top_},
       kSubmit,
       "PUT",
       "/approval-workflows/{wf}/deactivate",
       "",
       true,
       200,
       "",
       409,
       "Cannot deactivate workflow: " + uses,
       1,
       1},
      {"deactivate, then submission",
       {mid_, top_},
       kSubmit,
       "PUT",
       "/approval-workflows/{wf}/deactivate",
       "",
       false,
       500,
       "record not found",
       200,
       "",
       0,
       0},
      {"submission, then isActive false",
       {mid_, top_},
       kSubmit,
       "PUT",
       deactivate,
       off,
       true,
       200,
       "",
       409,
       "Cannot deactivate workflow: " + uses,
       1,
       1},
      {"isActive false, then submission",
       {mid_, top_},
       kSubmit,
       "PUT",
       deactivate,
       off,
       false,
       500,
       "record not found",
       200,
       "",
       0,
       0},
      {"approval into step 2, then its delete", three, kApprove, "DELETE", "/approval-workflow-steps/{s2}", "", true,
       200, "", 409, at_step, 1, 2},
      {"step 2 deleted, then the approval", three, kApprove, "DELETE", "/approval-workflow-steps/{s2}", "", false, 200,
       "", 200, "", 1, 3},
      {"approval into step 2, then its reorder", three, kApprove, "PUT",
       "/approval-workflow-steps/workflow/{wf}/reorder", reorder_body, true, 200, "", 409, at_step, 1, 2},
      {"step 2 reordered, then the approval", three, kApprove, "PUT", "/approval-workflow-steps/workflow/{wf}/reorder",
       reorder_body, false, 200, "", 200, "", 1, 3},
      {"approval into step 2, then its move", three, kApprove, "PUT", "/approval-workflow-steps/{s2}",
       R"({"stepOrder":7})", true, 200, "", 409, at_step, 1, 2},
      {"step 2 moved, then the approval", three, kApprove, "PUT", "/approval-workflow-steps/{s2}", R"({"stepOrder":7})",
       false, 200, "", 200, "", 1, 3},
      {"approval of the last step, then a step added",
       {mid_},
       kApprove,
       "POST",
       "/approval-workflow-steps",
       new_step,
       true,
       200,
       "",
       200,
       "",
       2,
       0},
      {"a step added, then the approval",
       {mid_},
       kApprove,
       "POST",
       "/approval-workflow-steps",
       new_step,
       false,
       200,
       "",
       200,
       "",
       1,
       2},
      {"resubmission to step 1, then its delete",
       {mid_, top_},
       kResubmit,
       "DELETE",
       "/approval-workflow-steps/{s1}",
       "",
       true,
       200,
       "",
       409,
       at_step,
       1,
       1},
      {"step 1 deleted, then the resubmission",
       {mid_, top_},
       kResubmit,
       "DELETE",
       "/approval-workflow-steps/{s1}",
       "",
       false,
       500,
       "record not found",
       200,
       "",
       4,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t workflow = Workflow(c.levels);
    const int32_t article = Article();
    // Maps each mark to the id this case got from the database: {wf} for the workflow and {s1},
    // {s2} and so on by step order.
    std::map<std::string, std::string> ids{{"{wf}", std::to_string(workflow)}};
    for (const auto& s :
         db::FindAll(D(), db::approval_workflow_steps_table,
                     db::Where<db::ApprovalWorkflowSteps>{}.Eq(&db::ApprovalWorkflowSteps::workflow_id, workflow)))
      ids["{s" + std::to_string(s.step_order) + "}"] = std::to_string(s.id);
    // Replaces each occurrence of a mark and leaves other braces, such as those of the JSON,
    // alone. The inner loop ends because the inserted ids are digits and cannot form a new mark.
    const auto fill = [&](std::string text) {
      for (const auto& [mark, id] : ids)
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
          text.replace(at, mark.size(), id);
      return text;
    };

    // The flow the engine moves: at step 1, or sent back for revision at step 2.
    int32_t flow = 0;
    // A submission case opens its flow itself while the two requests meet, so nothing is prepared
    // and `flow` stays 0.
    if (c.engine != kSubmit) {
      auto submitted = Submit(article, workflow);
      ASSERT_EQ(submitted.status, 200) << submitted.body;
      flow = IdOf(submitted);
    }
    // Step 1 is approved and step 2 sends the article back, which leaves the flow at status 4,
    // step 2. A resubmission then has to move it back to step 1.
    if (c.engine == kResubmit) {
      ASSERT_EQ(Act(flow, "approve", kMid).status, 200);
      ASSERT_EQ(Act(flow, "request-revision", kTop, R"({"message":"fix"})").status, 200);
    }
    const auto engine = [&] {
      switch (c.engine) {
        case kSubmit:
          return Submit(article, workflow);
        case kApprove:
          return Act(flow, "approve", kMid);
        case kResubmit:
          return Act(flow, "resubmit", kAuthor, R"({"message":"done"})");
      }
      // Each engine returns from the switch; this gives the lambda a value on the path after it.
      return HttpResponse{};
    };
    // The approval set-up is changed by the tenant's top level or a user of no tenant; `kTop`
    // approves last, but its level number is not the tenant's smallest.
    const auto edit = [&] { return Call(c.method, fill(c.path), fill(c.body), kRoaming); };
    // For a submission, the foreign key check on the submitter takes a FOR KEY SHARE lock, which
    // in PostgreSQL conflicts only with FOR UPDATE. A weaker lock in this test would let the
    // submission run through before the edit arrives. The other two engine operations are stopped
    // at the article's list mark.
    const std::string lock =
        !c.engine_first ? "SELECT id FROM approval_workflows WHERE id = " + std::to_string(workflow)
        : c.engine == kSubmit
            ? "SELECT id FROM users WHERE id = " + std::to_string(accounts_[kAuthor].id)
            : "SELECT article_id FROM article_list_marks WHERE article_id = " + std::to_string(article);
    auto results = AtOnce(
        lock + " FOR UPDATE", 2, [&](int i) { return (i == 0) == c.engine_first ? engine() : edit(); },
        testsupport::Arrival::InTurn);
    // Request 0 is the engine when it goes first; this maps the answers back to their roles.
    const auto& engine_answer = results[c.engine_first ? 0 : 1];
    const auto& edit_answer = results[c.engine_first ? 1 : 0];

    EXPECT_EQ(engine_answer.status, c.engine_status) << engine_answer.body;
    if (c.engine_status != 200) {
      EXPECT_EQ(Message(engine_answer), c.engine_message);
    }
    EXPECT_EQ(edit_answer.status, c.edit_status) << edit_answer.body;
    if (c.edit_status != 200) {
      EXPECT_EQ(Message(edit_answer), c.edit_message);
    }

    const auto flows =
        db::FindAll(D(), db::article_approval_flows_table, db::Where<Flow>{}.Eq(&Flow::article_id, article));
    // Status 0 marks the cases where the edit made the workflow unusable first, so the refused
    // submission must have left no flow behind.
    if (c.flow_status == 0) {
      EXPECT_TRUE(flows.empty());
    } else {
      ASSERT_EQ(flows.size(), 1u);
      EXPECT_EQ(flows[0].status_id, c.flow_status);
      EXPECT_EQ(flows[0].current_step, c.flow_step);
    }
    // Whatever the order: no active flow of the workflow on it inactive, or at a missing step.
    const auto stranded = D().Exec(
        "SELECT count(*) FROM article_approval_flows f JOIN approval_workflows w ON w.id = f.workflow_id "
        "WHERE f.workflow_id = $1 AND f.status_id IN (1, 4) AND (NOT w.is_active OR NOT EXISTS ("
        "SELECT 1 FROM approval_workflow_steps s WHERE s.workflow_id = f.workflow_id AND s.step_order = "
        "f.current_step))",
        {std::to_string(workflow)});
    // Statuses 1 and 4 are the active ones. After "step 1 deleted, then the resubmission" the flow
    // has status 4 at step 2, which still exists, so it does not count as stranded.
    EXPECT_EQ(stranded[0][0].as<int64_t>(), 0);
  }
}

// Checks which fault is reported when a request has several: a malformed id is answered before the
// body is looked at, and a body that does not parse gives 400 while one that parses but breaks a
// rule gives 422.
TEST_F(ApprovalFlows, RoutesParseInOrderAndAnswerTheirMessages) {
  auto flow = Submit(Article(), Workflow({mid_, top_}));
  ASSERT_EQ(flow.status, 200);
  const std::string id = std::to_string(IdOf(flow));
  const std::string base = "/article-approval-flows";
  struct Case {
    std::string method, path, body;
    Who who;
    int status;
    std::string message;  // empty: a validation failure (an object of fields)
  };
  // The id 2147483000 still fits a 32-bit integer, so it parses and fails at the lookup. An
  // articleId of "x" is an error for the history but is ignored as a filter by the list.
  // kForeign's token is refused here because the request carries this tenant's key. No row moves
  // the flow, so the rows do not depend on each other.
  const std::vector<Case> cases = {
      {"GET", base + "/abc", "", kMid, 400, "Invalid ID format"},
      {"GET", base + "/2147483000", "", kMid, 500, "record not found"},
      {"PUT", base + "/abc/approve", "not json", kMid, 400, "Invalid ID format"},
      {"PUT", base + "/" + id + "/approve", "not json", kMid, 400, "Invalid request body"},
      {"PUT", base + "/" + id + "/approve", R"({"message":5})", kMid, 400, "Invalid request body"},
      {"PUT", base + "/" + id + "/reject", R"({"reason":""})", kMid, 422, ""},
      {"PUT", base + "/" + id + "/request-revision", "{}", kMid, 422, ""},
      {"PUT", base + "/" + id + "/approve", "{}", kNobody, 401, "user not found from auth token"},
      {"POST", base + "/submit", R"({"articleId":0})", kAuthor, 422, ""},
      {"POST", base + "/submit", R"({"articleId":1})", kNobody, 401, "user not found from auth token"},
      {"GET", base + "/history?articleId=x", "", kMid, 400, "Invalid articleId format"},
      {"GET", base + "/history", "", kMid, 200, "Approval history successfully retrieved"},
      {"GET", base + "/my-queue", "", kNobody, 401, "user not found from auth token"},
      {"GET", base + "/my-queue", "", kInactive, 401, "user not found from auth token"},
      {"GET", base + "/my-queue", "", kForeign, 401, "user not found from auth token"},
      {"PUT", base + "/" + id + "/approve", "{}", kInactive, 401, "user not found from auth token"},
      {"GET", base + "/pending", "", kNobody, 401, "user not found from auth token"},
      {"GET", base + "/dashboard-stats", "", kNobody, 401, "user not found from auth token"},
      {"GET", base + "/dashboard-stats", "", kMid, 200, "Dashboard statistics successfully retrieved"},
      {"GET", base + "/workload-stats", "", kMid, 200, "Workload statistics successfully retrieved"},
      {"GET", base + "/analytics", "", kMid, 200, "Approval analytics successfully retrieved"},
      {"GET", base + "/" + id, "", kMid, 200, "ArticleApprovalFlows successfully retrieved"},
      {"GET", base + "/?articleId=x&statusId=1", "", kMid, 200, "ArticleApprovalFlows list successfully retrieved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    auto r = Call(c.method, c.path, c.body, c.who);
    EXPECT_EQ(r.status, c.status) << r.body;
    // The body repeats the HTTP status as "code", and the two must agree.
    EXPECT_EQ(Json(r).at("code"), c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(Message(r), c.message);
    }
  }
  // A token that names nobody.
  Request bogus{.method = "GET",
                .path = base + "/my-queue",
                .headers = {{"X-Client-Key", key_}, {"Authorization", "Bearer x.y.z"}}};
  // Built by hand, because Call can send an account's own token or none, but not a malformed one.
  // The answer must be the same as for a missing token.
  auto r = server_->Send(bogus);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(Message(r), "user not found from auth token");
}

// Two flows of one workflow are brought to different steps: the first stays at step 1 in revision,
// the second moves on to step 2. The middle level must then see the first and the top level the
// second.
TEST_F(ApprovalFlows, QueuesListTheFlowsWaitingForTheLevelAndHistoryTheirLogs) {
  const int32_t workflow = Workflow({mid_, top_});
  const int32_t article = Article();
  auto first = Submit(article, workflow);
  auto second = Submit(Article(), workflow);
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  ASSERT_EQ(Act(IdOf(second), "approve", kMid).status, 200);  // now waits for the top level
  ASSERT_EQ(Act(IdOf(first), "request-revision", kMid, R"({"message":"fix"})").status, 200);

  // Collected into a set, so the comparisons below ignore the order of the rows.
  auto ids = [](const HttpResponse& r) {
    std::set<int64_t> out;
    const auto json = boost::json::parse(r.body);
    for (const auto& f : json.at("data").as_array()) out.insert(f.at("id").as_int64());
    return out;
  };
  // Flows left by earlier tests may wait for the same level, so the limit is high enough to keep
  // this test's flows on the page, and membership is checked instead of an exact list.
  auto queue = Call("GET", "/article-approval-flows/my-queue?limit=1000", "", kMid);
  ASSERT_EQ(queue.status, 200) << queue.body;
  EXPECT_EQ(Message(queue), "My approval queue successfully retrieved");
  EXPECT_TRUE(ids(queue).contains(IdOf(first)));  // waiting for revision, still in the queue
  EXPECT_FALSE(ids(queue).contains(IdOf(second)));
  // For this user both routes must select the same flows, and nothing changes the data between the
  // two calls.
  EXPECT_EQ(ids(Call("GET", "/article-approval-flows/pending?limit=1000", "", kMid)), ids(queue));
  // The urgentOnly filter does not narrow the result here: the same set comes back.
  EXPECT_EQ(ids(Call("GET", "/article-approval-flows/my-queue?limit=1000&urgentOnly=true", "", kMid)), ids(queue));
  EXPECT_TRUE(ids(Call("GET", "/article-approval-flows/my-queue?limit=1000", "", kTop)).contains(IdOf(second)));
  // A limit of 0 is answered with an error, not with an empty page.
  EXPECT_EQ(Call("GET", "/article-approval-flows/my-queue?limit=0", "", kMid).status, 500);

  auto history = Call("GET", "/article-approval-flows/history?articleId=" + std::to_string(article), "", kMid);
  ASSERT_EQ(history.status, 200);
  const auto rows = Json(history).at("data").as_array();
  // One row, from the revision request. The author's submission wrote no log, and the approval
  // belongs to the other article.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("action"), "request_revision");
  EXPECT_EQ(Json(history).at("meta").at("count"), 1);

  auto list = Call("GET", "/article-approval-flows/?articleId=" + std::to_string(article), "", kMid);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(Json(list).at("data").as_array().size(), 1u);
  // The submitter is embedded as an object in the list, and its password column must not travel
  // with it. as_object() throws if the value is null, so this also checks that the user was
  // loaded.
  EXPECT_FALSE(Json(list).at("data").at(0).at("submitted_by").as_object().contains("temp_password"));
}

TEST_F(ApprovalFlows, StepLogRoutesParseAndAnswer) {
  const std::string base = "/article-approval-step-logs";
  // A comment of 1001 characters must fail validation with 422.
  const std::string long_text(1001, 'x');
  auto submitted = Submit(Article(), Workflow({mid_, top_}));
  ASSERT_EQ(submitted.status, 200) << submitted.body;
  const std::string flow = std::to_string(IdOf(submitted));
  struct Case {
    std::string method, path, body;
    int status;
    std::string message;  // empty: a validation failure
    // Left empty where the data is not compared.
    std::string data;     // the data's JSON, when checked
  };
  // Several read routes answer an empty list or object where there is nothing to show, even for
  // user_id=x. A flow id of -1 parses and matches nothing. The workflow has two steps, so
  // workflowStepId 3 names none of them and is refused by validation. The bulk request in the last
  // row fails because it carries no stepLogIds.
  const std::vector<Case> cases = {
      {"GET", base + "/abc", "", 400, "Invalid ID format", ""},
      {"GET", base + "/2147483000", "", 500, "record not found", ""},
      {"PUT", base + "/abc", "{}", 400, "Invalid ID format", ""},
      {"DELETE", base + "/abc", "", 400, "Invalid ID format", ""},
      {"GET", base + "/flow/x", "", 400, "Invalid flow ID format", ""},
      {"GET", base + "/step/x", "", 400, "Invalid step ID format", ""},
      {"GET", base + "/approver/x", "", 400, "Invalid user ID format", ""},
      {"GET", base + "/user/x/workload", "", 400, "Invalid user ID format", ""},
      {"POST", base + "/x/process", "{}", 400, "Invalid ID format", ""},
      {"POST", base + "/1/auto-approve", "", 400, "Reason is required", ""},
      {"GET", base + "/pending?user_id=x", "", 200, "Pending approvals successfully retrieved", "[]"},
      {"GET", base + "/overdue", "", 200, "Overdue approvals successfully retrieved", "[]"},
      {"GET", base + "/history?article_id=1", "", 200, "Approval history successfully retrieved", "[]"},
      {"GET", base + "/stats?workflow_id=1", "", 200, "Approval statistics successfully retrieved", "{}"},
      {"GET", base + "/step/1", "", 200, "ArticleApprovalStepLogs by workflow step successfully retrieved", "[]"},
      {"GET", base + "/approver/1", "", 200, "ArticleApprovalStepLogs by approver successfully retrieved", "[]"},
      {"GET", base + "/user/1/workload?include_stats=true", "", 200, "User workload successfully retrieved", "{}"},
      {"GET", base + "/flow/-1", "", 200, "ArticleApprovalStepLogs by approval flow successfully retrieved", "[]"},
      {"POST", base + "/",
       R"({"articleApprovalFlowId":1,"workflowStepId":1,"approvalStatusId":1,"comments":")" + long_text + "\"}", 422,
       "", ""},
      {"POST", base + "/", R"({"articleApprovalFlowId":2147483000,"workflowStepId":1,"approvalStatusId":1})", 500,
       "approval flow not found: record not found", ""},
      {"POST", base + "/", R"({"articleApprovalFlowId":)" + flow + R"(,"workflowStepId":3,"approvalStatusId":1})", 422,
       R"({"WorkflowStepId":"WorkflowStepId must name a step of the approval flow's workflow"})", ""},
      {"POST", base + "/bulk-process", R"({"logIds":[1],"userId":1,"statusId":1,"approvalStatusId":1})", 422, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto r = Call(c.method, c.path, c.body, kMid);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.message.empty()) {
      EXPECT_EQ(Message(r), c.message);
    }
    if (!c.data.empty()) {
      EXPECT_EQ(boost::json::serialize(Json(r).at("data")), c.data);
    }
  }
  // Builds the list [1,2,...,51], with the closing bracket added in place of the last comma.
  std::string many = "[";
  for (int i = 1; i <= 51; ++i) many += std::to_string(i) + (i < 51 ? "," : "]");
  auto r = Call("POST", base + "/bulk-process",
                R"({"logIds":)" + many + R"(,"stepLogIds":[1],"userId":1,"statusId":1,"approvalStatusId":1})", kMid);
  // This body has the stepLogIds that the last table row lacked, so the 51 entries are what
  // validation refuses.
  EXPECT_EQ(r.status, 422) << r.body;
}

// Works on one flow throughout. The approval through the engine leaves a processed log, and four
// more are created through the route: a, b, c and `changed`. Later steps rely on what earlier ones
// left, so the order of the blocks matters.
TEST_F(ApprovalFlows, StepLogsAreCreatedChangedAndProcessedThroughTheirRoutes) {
  const std::string base = "/article-approval-step-logs";
  auto submitted = Submit(Article(), Workflow({mid_, top_}));
  ASSERT_EQ(submitted.status, 200);
  const int32_t flow = IdOf(submitted);
  ASSERT_EQ(Act(flow, "approve", kMid).status, 200);
  // A log the engine wrote with its action already set. The checks below use it as the row that
  // counts as processed.
  const int32_t engine_log = Logs(flow).back().id;
  // The body asks for status 7 and auto-approval, yet the new row must start as "pending". Here
  // workflowStepId is the step's order within the flow's workflow, not a row id.
  auto create = [&](const std::string& comments) {
    auto r =
        Call("POST", base + "/",
             R"({"articleApprovalFlowId":)" + std::to_string(flow) +
                 R"(,"workflowStepId":2,"approvalStatusId":7,"isAutoApproved":true,"comments":")" + comments + "\"}",
             kMid);
    // An EXPECT, because GoogleTest's ASSERT macros return without a value and cannot be used in a
    // lambda that returns one.
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r).at("data");
  };
  // Reads the row afresh at each call, so a check sees what the last request stored.
  auto row = [&](int64_t id) { return *db::FindById(D(), db::article_approval_step_logs_table, id); };

  const auto created = create("first");
  EXPECT_EQ(created.at("action"), "pending");
  EXPECT_EQ(created.at("step_order"), 2);
  EXPECT_EQ(created.at("user_level_id"), top_);  // the level step 2 requires
  EXPECT_EQ(created.at("client_id").as_string(), key_);
  const int64_t a = created.at("id").as_int64();
  const int64_t b = create("second").at("id").as_int64();
  const int64_t c = create("third").at("id").as_int64();

  // A change marks the row "updated" and keeps what the body does not carry.
  const int64_t changed = create("keep").at("id").as_int64();
  // The empty body carries no comment, so the message "keep" has to survive the change.
  ASSERT_EQ(Call("PUT", base + "/" + std::to_string(changed), "{}", kMid).status, 200);
  EXPECT_EQ(row(changed).action, "updated");
  EXPECT_EQ(row(changed).message, std::optional<std::string>("keep"));

  const std::string mid_id = std::to_string(accounts_[kMid].id);
  // The user is named twice, in the body and by the token, which lets a test make the two
  // disagree.
  auto process = [&](int64_t id, const std::string& user_id, Who who) {
    return Call("POST", base + "/" + std::to_string(id) + "/process",
                R"({"userId":)" + user_id + R"(,"statusId":1,"approvalStatusId":1,"comments":"ok"})", who);
  };
  auto refused = process(engine_log, mid_id, kMid);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(Message(refused), "cannot process approval: approval already processed");
  EXPECT_EQ(row(engine_log).action, "approve");
  // The token is kMid's while the body names kTop, and nobody may process an approval in another
  // user's name. Without a token the answer is 401 instead.
  EXPECT_EQ(process(a, std::to_string(accounts_[kTop].id), kMid).status, 403);  // not the acting user
  EXPECT_EQ(process(a, mid_id, kNobody).status, 401);
  EXPECT_EQ(row(a).action, "pending");

  // Bulk: checked whole before any write.
  auto bulk = [&](const std::string& ids) {
    return Call(
        "POST", base + "/bulk-process",
        R"({"logIds":)" + ids + R"(,"stepLogIds":[1],"userId":)" + mid_id + R"(,"statusId":1,"approvalStatusId":1})",
        kMid);
  };
  // The processed log stands between two pending ones on purpose. If the rows were checked and
  // written one at a time, `a` would already be approved when the request fails.
  auto mixed = bulk("[" + std::to_string(a) + "," + std::to_string(engine_log) + "," + std::to_string(b) + "]");
  EXPECT_EQ(mixed.status, 409);
  EXPECT_EQ(Message(mixed),
            "cannot process approval for log " + std::to_string(engine_log) + ": approval already processed");
  EXPECT_EQ(row(a).action, "pending");
  EXPECT_EQ(row(b).action, "pending");
  // The same two pending logs without the processed one, which shows that the earlier refusal left
  // them usable.
  ASSERT_EQ(bulk("[" + std::to_string(a) + "," + std::to_string(b) + "]").status, 200);
  for (auto id : {a, b}) {
    EXPECT_EQ(row(id).action, "approve");
    EXPECT_EQ(row(id).approved_by_id, std::optional<int32_t>(int32_t(accounts_[kMid].id)));
  }
  auto one = process(c, mid_id, kMid);
  EXPECT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(Message(one), "Approval processed successfully");
  // The comment sent while processing replaces "third", the one from creation.
  EXPECT_EQ(row(c).message, std::optional<std::string>("ok"));

  // Auto-approval writes even a processed row and keeps its approver.
  ASSERT_EQ(Call("POST", base + "/" + std::to_string(engine_log) + "/auto-approve?reason=late", "", kTop).status, 200);
  // The text comes from the reason parameter in the URL.
  EXPECT_EQ(row(engine_log).message, std::optional<std::string>("late"));
  // kTop made the call, but kMid, who approved through the engine, stays as the approver.
  EXPECT_EQ(row(engine_log).approved_by_id, std::optional<int32_t>(int32_t(accounts_[kMid].id)));

  // Lists: the flow's rows by step order; the list's filters that do not parse select nothing.
  auto by_flow = Json(Call("GET", base + "/flow/" + std::to_string(flow), "", kMid)).at("data").as_array();
  // Five rows: the engine's log plus the four created here, a, b, c and `changed`.
  ASSERT_EQ(by_flow.size(), 5u);
  // The engine's log is for step 1 and the created ones for step 2, so it comes first.
  EXPECT_EQ(by_flow[0].at("step_order"), 1);
  auto listed = Call("GET", base + "/?approvalFlowId=" + std::to_string(flow) + "&isUrgent=yes&limit=100", "", kMid);
  // "yes" does not parse as isUrgent, so that filter is dropped and the flow's five rows remain.
  EXPECT_EQ(Json(listed).at("meta").at("count"), 5);
  // Here the flow filter is dropped, so logs of other flows may be counted too. That makes 5 a
  // lower bound.
  EXPECT_GE(Json(Call("GET", base + "/?approvalFlowId=x&actionDateFrom=2000-01-01", "", kMid))
                .at("meta")
                .at("count")
                .as_int64(),
            5);
  const auto none =
      Json(Call("GET", base + "/?approvalFlowId=" + std::to_string(flow) + "&actionDateFrom=2999-01-01", "", kMid));
  // A date that parses does apply: nothing was logged after the start of 2999.
  EXPECT_TRUE(none.at("data").as_array().empty());  // stored rows: an empty list, not null

  // Another tenant's user can neither delete nor see the row; nobody signed in cannot either.
  auto foreign = Call("DELETE", base + "/" + std::to_string(a), "", kForeign, other_);
  // kForeign is properly signed in to its own tenant, so the row's tenant is what hides it. The
  // same request without a token stops earlier, with 401.
  EXPECT_EQ(foreign.status, 500);
  EXPECT_EQ(Message(foreign), "record not found");
  EXPECT_EQ(Call("DELETE", base + "/" + std::to_string(a), "", kNobody, other_).status, 401);
  // Checked before the permitted delete, to show that the two refused ones left the row in place.
  EXPECT_TRUE(db::FindById(D(), db::article_approval_step_logs_table, a).has_value());
  EXPECT_EQ(Call("DELETE", base + "/" + std::to_string(a), "", kMid).status, 200);
  EXPECT_FALSE(db::FindById(D(), db::article_approval_step_logs_table, a).has_value());
}

}  // namespace
