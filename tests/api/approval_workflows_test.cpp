// /approval-workflows and /approval-workflow-steps over real HTTP: the validation messages,
// renumbering, defaults, the writes that must be all-or-nothing (made to fail half-way by a
// trigger), the refusals while approval flows are active, levels of other tenants and tenant
// isolation of both groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;

namespace {

using boost::json::value;
using std::to_string;

// A tenant with two levels of its own.
struct Tenant {
  // Sent as the X-Client-Key header and also bound as client_id in the direct SQL, so one string
  // identifies the tenant on both paths.
  std::string key;
  // Ids of the tenant's user levels with levelNumber 1 and 2. They stay 0 until NewTenant has
  // created the levels.
  int64_t level1 = 0, level2 = 0;
};

// Server, tenants and staff credentials are static because gtest builds a new fixture object for
// each test, while one server and database serve the whole suite. Rows written by one test stay
// for the next, so a test that counts over a whole tenant makes its own with NewTenant, and names
// counted over the whole database must not be reused elsewhere.
class ApprovalWorkflows : public ::testing::Test {
 protected:
  // The order matters: the helpers go through server_, and NewTenant creates its levels through
  // Call, which sends staff_. So the server comes first, then the staff credentials, then the
  // tenants.
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("approval_workflows")));
    // The approval set-up is the platform's staff's or a tenant's top level's: these tests act as
    // the former in every tenant.
    staff_ = testsupport::PlatformUser(*server_, testsupport::CreateTenant(server_->database()));
    mine_ = NewTenant();
    theirs_ = NewTenant();
    // Writes fail inside the database, half-way through a request: storing or moving a step named
    // "explode", and making a workflow named "explode" a default.
    server_->database().Exec(R"(
      CREATE FUNCTION test_refuse_explode() RETURNS trigger LANGUAGE plpgsql AS $$
      BEGIN
        IF to_jsonb(NEW)->>'step_name' = 'explode'
           AND (TG_OP = 'INSERT' OR to_jsonb(NEW)->>'step_order' <> to_jsonb(OLD)->>'step_order') THEN
          RAISE EXCEPTION 'test trigger refused the step';
        END IF;
        IF to_jsonb(NEW)->>'name' = 'explode' AND to_jsonb(NEW)->>'is_default' = 'true' THEN
          RAISE EXCEPTION 'test trigger refused the default';
        END IF;
        RETURN NEW;
      END $$)");
    // One function serves both tables because it reads columns through to_jsonb: a column the row
    // lacks comes out as null, and an IF on null is not taken. Naming NEW.step_name directly would
    // raise an error on the workflows table.
    for (const char* table : {"approval_workflow_steps", "approval_workflows"})
      server_->database().Exec(std::string("CREATE TRIGGER test_refuse_explode BEFORE INSERT OR UPDATE ON ") + table +
                               " FOR EACH ROW EXECUTE FUNCTION test_refuse_explode()");
  }
  static void TearDownTestSuite() { delete server_; }

  // The tenant row is made directly in the database, but its levels go through the API, so staff_
  // must already be set.
  static Tenant NewTenant() {
    Tenant t{testsupport::CreateTenant(server_->database())};
    t.level1 = Level(t.key, 1);
    t.level2 = Level(t.key, 2);
    return t;
  }
  // Creates an active user level and returns its id. The static counter gives each level a name of
  // its own across the tenants, such as level1, level2 and so on; the number in the name is
  // unrelated to levelNumber.
  static int64_t Level(const std::string& key, int number) {
    static int n = 0;
    auto alias = "level" + to_string(++n);
    auto r = Call("POST", "/user-levels",
                  R"({"name":")" + alias + R"(","aliasName":")" + alias + R"(","levelNumber":)" + to_string(number) +
                      R"(,"isActive":true})",
                  key);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json().at("data").at("id").as_int64();
  }

  // Sends one request as the platform's staff; the key alone decides which tenant it acts in. The
  // default key is evaluated at each call, so it picks up mine_ as set during the suite's set-up.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& key = mine_.key) {
    Request r{
        .method = method, .path = path, .headers = {{"X-Client-Key", key}, {"Authorization", staff_}}, .body = body};
    // Requests without a body, such as GET or set-default, carry no Content-Type.
    if (!body.empty()) r.headers.push_back({"Content-Type", "application/json"});
    return server_->Send(r);
  }
  // The Authorization value that Call sends for each tenant alike. Being inline it needs no
  // definition outside the class, unlike server_ and the tenants.
  static inline std::string staff_;
  // Reads the first entry of messages only. A response without that list, or with an empty one,
  // makes at() throw and fails the test.
  static std::string Message(const HttpResponse& r) { return std::string(r.Json().at("messages").at(0).as_string()); }

  // A step body; order 0 leaves stepOrder out.
  static std::string Step(const std::string& name, int64_t level, int order = 0) {
    // The name is pasted in without JSON escaping, so it must not hold quotes or backslashes.
    std::string s = R"({"stepName":")" + name + R"(","requiredUserLevelId":)" + to_string(level);
    // Because 0 means "leave it out", this helper cannot send an explicit stepOrder of 0.
    if (order) s += R"(,"stepOrder":)" + to_string(order);
    return s + "}";
  }
  // Builds a create or replace body. The extra text is spliced in right after the description, so
  // it must begin with its own comma, as in ,"isDefault":true. An empty list of steps gives
  // "steps":[].
  static std::string Body(const std::string& name, const std::vector<std::string>& steps,
                          const std::string& extra = "") {
    std::string list;
    for (const auto& s : steps) list += (list.empty() ? "" : ",") + s;
    return R"({"name":")" + name + R"(","description":"d")" + extra + R"(,"steps":[)" + list + "]}";
  }
  // Creates an active workflow with steps named a, b, ... at the tenant's first level.
  static int64_t Workflow(const Tenant& t, const std::string& name, int steps = 2, const std::string& extra = "") {
    std::vector<std::string> list;
    // Index 0 becomes step "a" with order 1, index 1 step "b" with order 2. The orders are sent
    // explicitly and match the place in the list, which validation demands. The letters hold for
    // up to 26 steps.
    for (int i = 0; i < steps; ++i) list.push_back(Step(std::string(1, char('a' + i)), t.level1, i + 1));
    auto r = Call("POST", "/approval-workflows/with-steps", Body(name, list, extra), t.key);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json().at("data").at("id").as_int64();
  }
  // "order:name" of each step of the workflow, by order, as the step group lists them.
  static std::vector<std::string> Steps(int64_t workflow, const std::string& key = mine_.key) {
    // For a workflow of another tenant this route answers with an empty list, not an error, so a
    // wrong key shows up as an empty result here.
    auto r = Call("GET", "/approval-workflow-steps/workflow/" + to_string(workflow), "", key);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    // The parsed response needs a name: the loop below walks a reference into it, and a temporary
    // would be gone before the first step is read.
    const auto json = r.Json();
    for (const auto& s : json.at("data").as_array())
      out.push_back(to_string(s.at("step_order").as_int64()) + ":" + std::string(s.at("step_name").as_string()));
    return out;
  }
  // Looks up which step holds this order now, so after a reorder or delete the same order can give
  // another id. Tests that move steps fetch the ids beforehand. If no step holds the order, the
  // test is marked failed but goes on with id 0.
  static int64_t StepId(int64_t workflow, int order, const std::string& key = mine_.key) {
    const auto json = Call("GET", "/approval-workflow-steps/workflow/" + to_string(workflow), "", key).Json();
    for (const auto& s : json.at("data").as_array())
      if (s.at("step_order").as_int64() == order) return s.at("id").as_int64();
    ADD_FAILURE() << "no step at " << order;
    return 0;
  }
  // Overload that reads instead of creating: an id as first argument fetches, a Tenant creates. It
  // returns the whole response body without checking the status, so callers pick out data
  // themselves.
  static value Workflow(int64_t id, const std::string& key = mine_.key) {
    return Call("GET", "/approval-workflows/" + to_string(id), "", key).Json();
  }
  // Asks the database rather than the API, since GET /default returns a single workflow and would
  // hide a second default. Sorting by id lets the tests compare with a fixed list.
  static std::vector<int64_t> Defaults(const std::string& key) {
    auto rows = server_->database().Exec(
        "SELECT id FROM approval_workflows WHERE client_id = $1 AND is_default ORDER BY id", {key});
    std::vector<int64_t> out;
    for (const auto& row : rows) out.push_back(row[0].as<int64_t>());
    return out;
  }
  // An article of the tenant whose approval flow stands at `step` of the workflow.
  static int64_t Flow(const Tenant& t, int64_t workflow, int step, int status = 1) {
    // Writes the user, the article and the flow straight into the tables, so the flow can be put
    // at any step and status without passing through the approval routes.
    auto& d = server_->database();
    auto user = d.Exec("INSERT INTO users (username, client_id) VALUES ('writer', $1) RETURNING id", {t.key});
    auto article = d.Exec("INSERT INTO articles (title, client_id) VALUES ('draft', $1) RETURNING id", {t.key});
    auto flow = d.Exec(
        "INSERT INTO article_approval_flows (article_id, workflow_id, current_step, status_id, submitted_by_id, "
        "client_id) "
        "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
        {article[0][0].c_str(), to_string(workflow), to_string(step), to_string(status), user[0][0].c_str(), t.key});
    return flow[0][0].as<int64_t>();
  }
  // Changes nothing but the status; the flow keeps its current_step and workflow, so whatever is
  // released afterwards is released by the status alone.
  static void SetFlowStatus(int64_t flow, int status) {
    server_->database().Exec("UPDATE article_approval_flows SET status_id = $1 WHERE id = $2",
                             {to_string(status), to_string(flow)});
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static TestServer* server_;
  static Tenant mine_, theirs_;
};
TestServer* ApprovalWorkflows::server_ = nullptr;
Tenant ApprovalWorkflows::mine_, ApprovalWorkflows::theirs_;

TEST_F(ApprovalWorkflows, CreateValidatesTheStepsAndListsEveryMessageInOrder) {
  const auto l = mine_.level1;
  // Orders 2,1 fail although the set is complete, because each order must equal the step's place
  // in the list. Orders 1,1 report the second step twice, as misplaced and as duplicate. A missing
  // order reads as 0: it is not reported as incorrect, but two of them are duplicates. Problems
  // found together share one bracketed message, while an unknown level is reported without the
  // "Validation failed" prefix.
  struct Case {
    std::string steps;  // JSON list
    std::string message;
  } cases[] = {
      {"[]", "Validation failed: [Workflow must have at least one step]"},
      {"[" + Step("a", l, 1) + "," + Step("b", l, 3) + "]",
       "Validation failed: [Step 2 has incorrect order 3, expected 2]"},
      {"[" + Step("a", l) + "," + Step("b", l) + "]", "Validation failed: [Duplicate step order: 0]"},
      {"[" + Step("a", l, 1) + "," + Step("b", l, 1) + "]",
       "Validation failed: [Step 2 has incorrect order 1, expected 2 Duplicate step order: 1]"},
      {"[" + Step("a", l, 2) + "," + Step("b", l, 1) + "]",
       "Validation failed: [Step 1 has incorrect order 2, expected 1 Step 2 has incorrect order 1, expected 2]"},
      {R"([{"stepOrder":1}])", "Validation failed: [Step 1 name is required Step 1 must have a required user level]"},
      {"[" + Step("a", l, 1) + "," + Step("b", theirs_.level1, 2) + "]",
       "Step 2: required user level " + to_string(theirs_.level1) + " not found"},
      {"[" + Step("a", 999999, 1) + "]", "Step 1: required user level 999999 not found"},
  };
  for (const auto& c : cases) {
    // Both creation routes must refuse in the same words; they differ only for the empty list,
    // handled below.
    for (const char* path : {"/approval-workflows", "/approval-workflows/with-steps"}) {
      auto r = Call("POST", path, R"({"name":"refused","description":"d","steps":)" + c.steps + "}");
      // The same empty list is stopped with 422 on /with-steps but reaches the step validation on
      // the plain route, which answers 500 with the message from the table.
      if (c.steps == "[]" && std::string(path).ends_with("with-steps")) {
        EXPECT_EQ(r.status, 422) << r.body;  // the body's own rule: at least one step
        continue;
      }
      EXPECT_EQ(r.status, 500) << path << " " << c.steps;
      EXPECT_EQ(Message(r), c.message) << path << " " << c.steps;
    }
  }
  // The 8 cases on 2 paths make 16 requests, and each used the name "refused", so a single count
  // over the whole database shows that none left a row behind.
  auto stored = server_->database().Exec("SELECT count(*) FROM approval_workflows WHERE name = 'refused'");
  EXPECT_EQ(stored[0][0].as<int64_t>(), 0);
  // POST / without the key at all is the same as an empty list.
  auto r = Call("POST", "/approval-workflows", R"({"name":"refused","description":"d"})");
  EXPECT_EQ(Message(r), "Validation failed: [Workflow must have at least one step]");
}

// The first step is sent without an order and the second with 2, which mixes both permitted forms
// in one list.
TEST_F(ApprovalWorkflows, StepsAreNumberedByTheirPlaceInTheList) {
  auto r =
      Call("POST", "/approval-workflows",
           Body("numbered", {Step("first", mine_.level1), Step("second", mine_.level2, 2)}, R"(,"isActive":true)"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ApprovalWorkflows successfully created");
  // Requests use camelCase keys such as isActive, while responses use the snake_case column names.
  auto data = r.Json().at("data");
  EXPECT_EQ(data.at("requires_approval"), true);  // column defaults filled in
  EXPECT_EQ(data.at("is_default"), false);
  EXPECT_EQ(data.at("client_id"), value(mine_.key));
  auto id = data.at("id").as_int64();
  // "first" was sent without an order and is stored as 1, its place in the list.
  EXPECT_EQ(Steps(id), (std::vector<std::string>{"1:first", "2:second"}));

  // Replacing the steps numbers the new list the same way.
  r = Call("PUT", "/approval-workflows/" + to_string(id) + "/with-steps",
           Body("numbered 2", {Step("x", mine_.level2), Step("y", mine_.level1, 2), Step("z", mine_.level1, 3)},
                R"(,"requiresApproval":false)"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ApprovalWorkflows with steps successfully updated");
  // Three steps now stand where two stood, and x, sent without an order, has become 1. The old
  // steps are gone rather than merged with the new ones.
  EXPECT_EQ(Steps(id), (std::vector<std::string>{"1:x", "2:y", "3:z"}));
  auto w = Workflow(id).at("data");
  EXPECT_EQ(w.at("name"), "numbered 2");
  EXPECT_EQ(w.at("requires_approval"), false);

  // This route splits data into the workflow and its steps, and each step carries its level as a
  // nested object instead of a bare id.
  auto with = Call("GET", "/approval-workflows/" + to_string(id) + "/with-steps").Json().at("data");
  EXPECT_EQ(with.at("workflow").at("id"), id);
  ASSERT_EQ(with.at("steps").as_array().size(), 3u);
  // Only x was given level2, so this shows both that the steps come in order and that each keeps
  // its own level.
  EXPECT_EQ(with.at("steps").at(0).at("required_user_level").at("id"), mine_.level2);
}

TEST_F(ApprovalWorkflows, UpdateWithStepsValidatesFirstAndChangesNothingWhenRefused) {
  auto id = Workflow(mine_, "kept");
  // The second case also omits the order, yet only the name is reported, because a single missing
  // order is valid. In the third the level exists, but belongs to another tenant and is treated as
  // not found.
  struct Case {
    std::vector<std::string> steps;
    std::string message;
  } cases[] = {
      {{Step("x", mine_.level1, 5), Step("y", mine_.level1, 9)},
       "Validation failed: [Step 1 has incorrect order 5, expected 1 Step 2 has incorrect order 9, expected 2]"},
      {{Step("", mine_.level1)}, "Validation failed: [Step 1 name is required]"},
      {{Step("x", mine_.level1), Step("y", theirs_.level2, 2)},
       "Step 2: required user level " + to_string(theirs_.level2) + " not found"},
  };
  for (const auto& c : cases) {
    auto r = Call("PUT", "/approval-workflows/" + to_string(id) + "/with-steps", Body("changed", c.steps));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(Message(r), c.message);
  }
  // The refused bodies carried the name "changed" and other steps, so the name and the steps are
  // both checked for being untouched.
  EXPECT_EQ(Workflow(id).at("data").at("name"), "kept");
  EXPECT_EQ(Steps(id), (std::vector<std::string>{"1:a", "2:b"}));
}

TEST_F(ApprovalWorkflows, AFailingStepLeavesEveryWriteAsItWas) {
  const auto l = mine_.level1;
  // Create: the workflow and its first step vanish with the failing second step.
  auto r = Call("POST", "/approval-workflows/with-steps", Body("half made", {Step("ok", l), Step("explode", l, 2)}));
  EXPECT_EQ(r.status, 500);
  // Searched for rather than compared, since the trigger's text may be wrapped in further text
  // from the database layer.
  EXPECT_NE(Message(r).find("test trigger refused the step"), std::string::npos) << r.body;
  // Both counts run over the whole database, so no other test may store a workflow named "half
  // made" or a step named "ok".
  auto left = server_->database().Exec(
      "SELECT (SELECT count(*) FROM approval_workflows WHERE name = 'half made'),"
      " (SELECT count(*) FROM approval_workflow_steps WHERE step_name = 'ok')");
  EXPECT_EQ(left[0][0].as<int64_t>(), 0);
  EXPECT_EQ(left[0][1].as<int64_t>(), 0);

  // Replace: the old steps and fields stay.
  auto id = Workflow(mine_, "replaced half");
  // Orders and levels are valid here, so the request passes validation and fails only when the
  // database is asked to store the second step.
  r = Call("PUT", "/approval-workflows/" + to_string(id) + "/with-steps",
           Body("renamed", {Step("new", l), Step("explode", l, 2)}));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Workflow(id).at("data").at("name"), "replaced half");
  EXPECT_EQ(Steps(id), (std::vector<std::string>{"1:a", "2:b"}));

  // Reorder: the first entry's new order is undone with the failing second.
  auto wf = Workflow(mine_, "reorder half", 3);
  // The id is taken before the step is renamed and moved. The rename itself gets past the trigger,
  // which on an update fires only when step_order changes.
  auto explode = StepId(wf, 2);
  server_->database().Exec("UPDATE approval_workflow_steps SET step_name = 'explode' WHERE id = $1",
                           {to_string(explode)});
  // A plain swap of orders 1 and 2, which would be accepted for other names, so the refusal can
  // only come from the trigger.
  r = Call("PUT", "/approval-workflow-steps/workflow/" + to_string(wf) + "/reorder",
           R"({"stepOrders":[{"id":)" + to_string(StepId(wf, 1)) + R"(,"stepOrder":2},{"id":)" + to_string(explode) +
               R"(,"stepOrder":1}]})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Steps(wf), (std::vector<std::string>{"1:a", "2:explode", "3:c"}));
}

TEST_F(ApprovalWorkflows, DefaultsAreSetOneAtATimeAndGuarded) {
  // Defaults belong to a tenant, so a fresh one is needed to begin with none and to compare exact
  // lists of ids.
  auto t = NewTenant();
  const auto key = t.key;
  EXPECT_EQ(Message(Call("GET", "/approval-workflows/default", "", key)), "record not found");
  auto a = Workflow(t, "a", 1, R"(,"isDefault":true)");
  auto b = Workflow(t, "b", 1, R"(,"isDefault":true)");  // created as a further default
  // Creating a second default does not clear the first; only set-default brings the tenant back to
  // one.
  EXPECT_EQ(Defaults(key), (std::vector<int64_t>{a, b}));
  auto r = Call("GET", "/approval-workflows/default", "", key);
  EXPECT_EQ(Message(r), "Default ApprovalWorkflows successfully retrieved");
  EXPECT_EQ(r.Json().at("data").at("id"), a);  // the smaller id wins

  r = Call("PUT", "/approval-workflows/" + to_string(b) + "/set-default", "", key);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ApprovalWorkflows successfully set as default");
  // b was already a default, so what changes here is that a loses the flag.
  EXPECT_EQ(Defaults(key), (std::vector<int64_t>{b}));

  // The default can be neither deleted nor deactivated; another workflow has to take its place
  // first. Both refusals are 409, a conflict with the present state.
  struct Case {
    std::string method, path, message;
  } refused[] = {
      {"DELETE", "/approval-workflows/" + to_string(b), "Cannot delete default workflow"},
      {"PUT", "/approval-workflows/" + to_string(b) + "/deactivate", "cannot deactivate default workflow"},
  };
  for (const auto& c : refused) {
    r = Call(c.method, c.path, "", key);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(Message(r), c.message);
  }

  // An inactive workflow cannot become the default; the current one stays.
  ASSERT_EQ(Call("PUT", "/approval-workflows/" + to_string(a) + "/deactivate", "", key).status, 200);
  r = Call("PUT", "/approval-workflows/" + to_string(a) + "/set-default", "", key);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(Message(r), "cannot set inactive workflow as default");
  EXPECT_EQ(Defaults(key), (std::vector<int64_t>{b}));

  // Setting a default that the database refuses half-way keeps the old one.
  auto boom = Workflow(t, "explode", 1);
  r = Call("PUT", "/approval-workflows/" + to_string(boom) + "/set-default", "", key);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Defaults(key), (std::vector<int64_t>{b}));

  // Another tenant's id is not found and clears nothing.
  auto foreign = Workflow(theirs_, "foreign");
  EXPECT_EQ(Message(Call("PUT", "/approval-workflows/" + to_string(foreign) + "/set-default", "", key)),
            "record not found");
  EXPECT_EQ(Defaults(key), (std::vector<int64_t>{b}));
}

TEST_F(ApprovalWorkflows, ActivationChecksTheStepsAndDeletionHidesTheWorkflow) {
  auto id = Workflow(mine_, "gappy", 3);
  // The workflow is taken out of use first, because the later steps need one that is inactive and
  // has a gap.
  ASSERT_EQ(Call("PUT", "/approval-workflows/" + to_string(id) + "/deactivate").status, 200);
  // Reading by id finds active workflows only; a deactivated one looks the same as one that does
  // not exist.
  EXPECT_EQ(Message(Call("GET", "/approval-workflows/" + to_string(id))), "record not found");
  // The step routes still work on an inactive workflow, and deleting a step does not renumber
  // those after it: 1,2,3 becomes 1,3.
  auto r = Call("DELETE", "/approval-workflow-steps/" + to_string(StepId(id, 2)));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Steps(id), (std::vector<std::string>{"1:a", "3:c"}));
  r = Call("PUT", "/approval-workflows/" + to_string(id) + "/activate");
  // Activation repeats the order check on the stored steps: the second one holds 3 where 2 is
  // expected.
  EXPECT_EQ(Message(r), "Cannot activate invalid workflow: [Step 2 has incorrect order 3, expected 2]");

  ASSERT_EQ(Call("PUT", "/approval-workflow-steps/workflow/" + to_string(id) + "/reorder",
                 R"({"stepOrders":[{"id":)" + to_string(StepId(id, 3)) + R"(,"stepOrder":2}]})")
                .status,
            500);  // the workflow is inactive: not found
  // Since reorder refuses inactive workflows and activation refuses gaps, the test closes the gap
  // directly in the table.
  server_->database().Exec(
      "UPDATE approval_workflow_steps SET step_order = 2 WHERE workflow_id = $1 AND step_order = 3", {to_string(id)});
  r = Call("PUT", "/approval-workflows/" + to_string(id) + "/activate");
  EXPECT_EQ(Message(r), "ApprovalWorkflows successfully activated");
  EXPECT_EQ(Workflow(id).at("data").at("is_active"), true);

  r = Call("DELETE", "/approval-workflows/" + to_string(id));
  EXPECT_EQ(Message(r), "ApprovalWorkflows successfully deleted");
  EXPECT_EQ(Message(Call("GET", "/approval-workflows/" + to_string(id))), "record not found");
  // An id that never existed gets the same answer as a deleted one.
  EXPECT_EQ(Message(Call("DELETE", "/approval-workflows/999999")), "record not found");
}

// Two kinds of refusal are covered: those that count flows at one particular step, and those that
// count flows anywhere in the workflow.
TEST_F(ApprovalWorkflows, ActiveFlowsPinTheirStepAndTheirWorkflow) {
  auto wf = Workflow(mine_, "busy", 3);
  auto at2 = StepId(wf, 2);
  auto flow = Flow(mine_, wf, 2, 4);  // revision requested counts as active
  const auto w = "/approval-workflows/" + to_string(wf);
  const auto reorder = "/approval-workflow-steps/workflow/" + to_string(wf) + "/reorder";
  // Apart from the flow, these requests are valid; the reorder, for instance, is a clean swap of 2
  // and 3. The workflow can be deactivated by its own route and by isActive false in a plain
  // update, and both must be guarded with the same message.
  struct Case {
    std::string method, path, body, message;
  } refused[] = {
      {"DELETE", "/approval-workflow-steps/" + to_string(at2), "",
       "1 active approval flows are currently at this step"},
      {"PUT", "/approval-workflow-steps/" + to_string(at2), R"({"stepOrder":7})",
       "1 active approval flows are currently at this step"},
      {"PUT", reorder,
       R"({"stepOrders":[{"id":)" + to_string(at2) + R"(,"stepOrder":3},{"id":)" + to_string(StepId(wf, 3)) +
           R"(,"stepOrder":2}]})",
       "1 active approval flows are currently at this step"},
      {"PUT", w + "/with-steps", Body("busy", {Step("x", mine_.level1)}),
       "Cannot replace steps: 1 active approval flows use this workflow"},
      {"PUT", w + "/deactivate", "", "Cannot deactivate workflow: 1 active approval flows use this workflow"},
      {"PUT", w, R"({"name":"busy","description":"d","isActive":false})",
       "Cannot deactivate workflow: 1 active approval flows use this workflow"},
      {"DELETE", w, "", "1 active approval flows use this workflow"},
  };
  // The flows stand there because of other requests: each refusal is a conflict with that state.
  for (const auto& c : refused) {
    auto r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 409) << c.method << " " << c.path;
    EXPECT_EQ(Message(r), c.message) << c.method << " " << c.path;
  }
  // The orders, names and active flag are as created, so no refused request wrote part of its
  // change.
  EXPECT_EQ(Steps(wf), (std::vector<std::string>{"1:a", "2:b", "3:c"}));
  EXPECT_EQ(Workflow(wf).at("data").at("is_active"), true);

  // Steps the flow does not stand at still move, and renaming the pinned step is no move.
  EXPECT_EQ(Call("PUT", "/approval-workflow-steps/" + to_string(at2), R"({"stepName":"bee","stepOrder":2})").status,
            200);
  // The flow stands at step 2, so step 3 may move to 4. The reorder accepts the gap this leaves;
  // consecutive orders are demanded on creation and activation.
  EXPECT_EQ(Call("PUT", reorder, R"({"stepOrders":[{"id":)" + to_string(StepId(wf, 3)) + R"(,"stepOrder":4}]})").status,
            200);
  EXPECT_EQ(Steps(wf), (std::vector<std::string>{"1:a", "2:bee", "4:c"}));

  // Once the flow is approved nothing is pinned.
  SetFlowStatus(flow, 2);
  // Status 2 releases both the step and the workflow, even though the flow's row still refers to
  // them.
  EXPECT_EQ(Call("DELETE", "/approval-workflow-steps/" + to_string(at2)).status, 200);
  EXPECT_EQ(Call("DELETE", w).status, 200);
}

TEST_F(ApprovalWorkflows, StepOrdersStayUniqueWithinAWorkflow) {
  auto wf = Workflow(mine_, "ordered", 3);
  const auto wid = to_string(wf);
  const auto reorder = "/approval-workflow-steps/workflow/" + wid + "/reorder";
  // Taken as strings before anything moves: after the swap further down, s1 is still the step
  // named "a" but holds order 2.
  const auto s1 = to_string(StepId(wf, 1)), s2 = to_string(StepId(wf, 2)), s3 = to_string(StepId(wf, 3));
  auto other = Workflow(mine_, "other");
  // A position another step holds is a conflict with the workflow's state (409); a request that
  // contradicts itself or names another workflow's step is refused as it was (500).
  struct Case {
    std::string method, path, body, message;
    int status;
  } refused[] = {
      {"POST", "/approval-workflow-steps",
       R"({"workflowId":)" + wid + R"(,"stepOrder":2,"stepName":"again","approverRoleId":)" + to_string(mine_.level1) +
           "}",
       "step order already exists in this workflow", 409},
      {"PUT", "/approval-workflow-steps/" + s1, R"({"stepOrder":3})", "step order already exists in this workflow",
       409},
      {"PUT", reorder, R"({"stepOrders":[{"id":)" + s1 + R"(,"stepOrder":3}]})", "duplicate step order 3", 409},
      {"PUT", reorder, R"({"stepOrders":[{"id":)" + s1 + R"(,"stepOrder":5},{"id":)" + s2 + R"(,"stepOrder":5}]})",
       "duplicate step order 5", 500},
      {"PUT", reorder, R"({"stepOrders":[{"id":)" + to_string(StepId(other, 1)) + R"(,"stepOrder":9}]})",
       "step with ID " + to_string(StepId(other, 1)) + " does not belong to workflow " + wid, 500},
  };
  for (const auto& c : refused) {
    auto r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(Message(r), c.message) << c.body;
  }
  EXPECT_EQ(Steps(wf), (std::vector<std::string>{"1:a", "2:b", "3:c"}));

  // A swap is one change: both orders are written together.
  auto r =
      Call("PUT", reorder, R"({"stepOrders":[{"id":)" + s1 + R"(,"stepOrder":2},{"id":)" + s2 + R"(,"stepOrder":1}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ApprovalWorkflowSteps successfully reordered");
  EXPECT_EQ(Steps(wf), (std::vector<std::string>{"1:b", "2:a", "3:c"}));
  // Moving to a free position, and to the step's own position, pass.
  EXPECT_EQ(Call("PUT", "/approval-workflow-steps/" + s3, R"({"stepOrder":4})").status, 200);
  EXPECT_EQ(Call("PUT", "/approval-workflow-steps/" + s3, R"({"stepOrder":4})").status, 200);
  r = Call("POST", "/approval-workflow-steps",
           R"({"workflowId":)" + wid + R"(,"stepOrder":3,"stepName":"third","approverRoleId":)" +
               to_string(mine_.level2) + R"(,"isOptional":true,"timeoutHours":10})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ApprovalWorkflowSteps successfully created");
  // isOptional in the request comes back as can_skip, and is_active is true although it was not
  // sent.
  EXPECT_EQ(r.Json().at("data").at("can_skip"), true);
  EXPECT_EQ(r.Json().at("data").at("is_active"), true);
  EXPECT_EQ(Steps(wf), (std::vector<std::string>{"1:b", "2:a", "3:third", "4:c"}));
}

// The single-step routes name the level without a step number, unlike the routes that take a whole
// list.
TEST_F(ApprovalWorkflows, StepWritesRefuseLevelsOfOtherTenants) {
  auto wf = Workflow(mine_, "levels");
  auto step = to_string(StepId(wf, 1));
  const auto foreign = to_string(theirs_.level1);
  // Order 3 is free in this two-step workflow, so the foreign level is the one thing wrong with
  // the request.
  auto r = Call(
      "POST", "/approval-workflow-steps",
      R"({"workflowId":)" + to_string(wf) + R"(,"stepOrder":3,"stepName":"theirs","approverRoleId":)" + foreign + "}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), "required user level " + foreign + " not found");
  r = Call("PUT", "/approval-workflow-steps/" + step, R"({"approverRoleId":)" + foreign + "}");
  EXPECT_EQ(Message(r), "required user level " + foreign + " not found");
  r = Call("PUT", "/approval-workflow-steps/" + step, R"({"approverRoleId":)" + to_string(mine_.level2) + "}");
  EXPECT_EQ(r.status, 200) << r.body;
  // What the request calls approverRoleId is returned as required_user_level_id.
  EXPECT_EQ(Call("GET", "/approval-workflow-steps/" + step).Json().at("data").at("required_user_level_id"),
            mine_.level2);
  // Still the two steps from creation, so the refused POST stored nothing.
  EXPECT_EQ(Steps(wf).size(), 2u);
}

TEST_F(ApprovalWorkflows, AnotherTenantsWorkflowsAndStepsAreOutOfReach) {
  auto wf = Workflow(theirs_, "theirs only");
  const auto id = to_string(wf);
  // Read with the owner's key: under mine_ the step list would be empty and StepId would fail the
  // test.
  const auto step = to_string(StepId(wf, 1, theirs_.key));
  // A foreign id gets the same "record not found" as an id that does not exist, so the answer does
  // not reveal that it is in use. Creating and reordering steps look up the workflow first and put
  // "workflow not found" in front. The POST uses a level of mine_, leaving the workflow as the
  // only reason to refuse.
  struct Case {
    std::string method, path, body, message;
  } cases[] = {
      {"GET", "/approval-workflows/" + id, "", "record not found"},
      {"GET", "/approval-workflows/" + id + "/with-steps", "", "record not found"},
      {"PUT", "/approval-workflows/" + id, R"({"name":"mine","description":"d"})", "record not found"},
      {"PUT", "/approval-workflows/" + id + "/with-steps", Body("mine", {Step("x", mine_.level1)}), "record not found"},
      {"PUT", "/approval-workflows/" + id + "/activate", "", "record not found"},
      {"PUT", "/approval-workflows/" + id + "/deactivate", "", "record not found"},
      {"DELETE", "/approval-workflows/" + id, "", "record not found"},
      {"GET", "/approval-workflow-steps/" + step, "", "record not found"},
      {"PUT", "/approval-workflow-steps/" + step, R"({"stepName":"mine"})", "record not found"},
      {"DELETE", "/approval-workflow-steps/" + step, "", "record not found"},
      {"POST", "/approval-workflow-steps",
       R"({"workflowId":)" + id + R"(,"stepOrder":5,"stepName":"mine","approverRoleId":)" + to_string(mine_.level1) +
           "}",
       "workflow not found: record not found"},
      {"PUT", "/approval-workflow-steps/workflow/" + id + "/reorder",
       R"({"stepOrders":[{"id":)" + step + R"(,"stepOrder":3}]})", "workflow not found: record not found"},
  };
  for (const auto& c : cases) {
    auto r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 500) << c.method << " " << c.path;
    EXPECT_EQ(Message(r), c.message) << c.method << " " << c.path;
  }

  // List routes do not refuse a foreign workflow id; they return nothing.
  EXPECT_TRUE(Call("GET", "/approval-workflow-steps/workflow/" + id).Json().at("data").as_array().empty());
  // The filter would match "theirs only" if it leaked across. This relies on no workflow of mine_
  // having "theirs" in its name.
  auto list = Call("GET", "/approval-workflows?name=theirs").Json();
  EXPECT_TRUE(list.at("data").as_array().empty()) << list;
  list = Call("GET", "/approval-workflow-steps?workflowId=" + id).Json();
  EXPECT_TRUE(list.at("data").as_array().empty()) << list;
  EXPECT_FALSE(list.at("meta").as_object().contains("count")) << list;  // zero is left out

  // Read back with the owner's key, since under mine_ the workflow cannot be seen either way.
  EXPECT_EQ(Workflow(wf, theirs_.key).at("data").at("name"), "theirs only");
  EXPECT_EQ(Workflow(wf, theirs_.key).at("data").at("is_active"), true);
  EXPECT_EQ(Steps(wf, theirs_.key), (std::vector<std::string>{"1:a", "2:b"}));
}

TEST_F(ApprovalWorkflows, ListsFilterAndPage) {
  // The exact counts below need a tenant that holds just these two workflows and their three
  // steps.
  auto t = NewTenant();
  auto first = Workflow(t, "Alpha Review", 2);
  Workflow(t, "beta", 1);
  // "alpha REV", with the space encoded as %20, finds "Alpha Review": the name filter ignores case
  // and matches a part of the name.
  auto r = Call("GET", "/approval-workflows?name=alpha%20REV&isActive=yes", "", t.key);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ApprovalWorkflows list successfully retrieved");
  auto data = r.Json().at("data").as_array();
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data.at(0).at("id"), first);
  EXPECT_EQ(data.at(0).at("steps").as_array().size(), 2u);
  EXPECT_TRUE(Call("GET", "/approval-workflows?isActive=false", "", t.key).Json().at("data").as_array().empty());

  // The workflow's two steps fill page 1 at limit 2, so page 2 is empty while count still gives
  // the total of 2.
  r = Call("GET", "/approval-workflow-steps?limit=2&page=2&workflowId=" + to_string(first), "", t.key);
  EXPECT_EQ(Message(r), "ApprovalWorkflowSteps list successfully retrieved");
  EXPECT_TRUE(r.Json().at("data").as_array().empty());
  EXPECT_EQ(r.Json().at("meta").at("count"), 2);
  r = Call("GET", "/approval-workflow-steps?stepName=A&stepOrder=1", "", t.key);
  ASSERT_EQ(r.Json().at("data").as_array().size(), 2u) << r.body;  // "a" of both workflows
  EXPECT_EQ(r.Json().at("data").at(0).at("workflow").at("id"), first);

  // Two steps of the first workflow plus one of the second, each created at level1, make 3.
  r = Call("GET", "/approval-workflow-steps/role/" + to_string(t.level1), "", t.key);
  EXPECT_EQ(Message(r), "ApprovalWorkflowSteps by role successfully retrieved");
  EXPECT_EQ(r.Json().at("data").as_array().size(), 3u);
}

TEST_F(ApprovalWorkflows, BulkCreationChecksTheBatchAndStoresNothing) {
  auto wf = Workflow(mine_, "bulk");
  const auto wid = to_string(wf);
  // Builds one step of a batch. Its inner workflowId is fixed at 1; the workflow under test is
  // named by the outer workflowId of the request.
  auto step = [&](int order, const std::string& extra = "") {
    return R"({"workflowId":1,"stepOrder":)" + to_string(order) + R"(,"stepName":"bulk step","approverRoleId":)" +
           to_string(mine_.level1) + extra + "}";
  };
  std::string many;
  // Orders run from 3 to 23, clear of the held 1 and 2 and without repeats, so the batch's size is
  // what the 422 is about.
  for (int i = 1; i <= 21; ++i) many += (i > 1 ? "," : "") + step(i + 2);
  struct Case {
    std::string steps;
    int status;
    std::string message;
  } cases[] = {
      {many, 422, ""},
      {step(3) + "," + step(3), 500, "duplicate step order 3 in batch"},
      {step(2), 500, "step order 2 already exists in workflow"},
      {step(3) + "," + step(4), 500, "BulkCreate method not implemented yet"},
  };
  for (const auto& c : cases) {
    auto r =
        Call("POST", "/approval-workflow-steps/bulk", R"({"workflowId":)" + wid + R"(,"steps":[)" + c.steps + "]}");
    EXPECT_EQ(r.status, c.status) << r.body;
    // The 422 case has an empty message in the table, which means that only its status is checked.
    if (!c.message.empty()) {
      EXPECT_EQ(Message(r), c.message);
    }
  }
  EXPECT_EQ(Steps(wf).size(), 2u);
}

TEST_F(ApprovalWorkflows, PathNumbersAreCheckedFirst) {
  // A negative number counts as a malformed id and not as a missing record. The wording names
  // which path number was wrong: plain ID, workflow ID or role ID.
  struct Case {
    std::string method, path, message;
  } cases[] = {
      {"GET", "/approval-workflows/x", "Invalid ID format"},
      {"DELETE", "/approval-workflows/-1", "Invalid ID format"},
      {"PUT", "/approval-workflows/x/set-default", "Invalid ID format"},
      {"GET", "/approval-workflow-steps/x", "Invalid ID format"},
      {"GET", "/approval-workflow-steps/workflow/x", "Invalid workflow ID format"},
      {"PUT", "/approval-workflow-steps/workflow/x/reorder", "Invalid workflow ID format"},
      {"GET", "/approval-workflow-steps/role/x", "Invalid role ID format"},
  };
  for (const auto& c : cases) {
    // PUT gets an empty object, which lacks the stepOrders that reorder works with. The answer is
    // still about the path, so the id is checked before the body.
    auto r = Call(c.method, c.path, c.method == "GET" || c.method == "DELETE" ? "" : "{}");
    EXPECT_EQ(r.status, 400) << c.path;
    EXPECT_EQ(Message(r), c.message) << c.path;
  }
}

}  // namespace
