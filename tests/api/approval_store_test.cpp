// The approval tables and their stores, the sample workflows and the article store, against a
// real server: schema, seeding, the article list's visibility rule, the approvers' queue, the
// step lookups, the write forms that must store 0 or NULL, and the paging limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <boost/json/serialize.hpp>
#include <pqxx/pqxx>

#include "app/database/database.hpp"
#include "app/database/entity/approval_records.hpp"
#include "app/database/entity/client_approval_settings.hpp"
#include "app/database/relations.hpp"
#include "app/database/seeds/seeds.hpp"
#include "app/module/approval/flows.hpp"
#include "app/module/approval/step_logs.hpp"
#include "app/module/approval/workflow_steps.hpp"
#include "app/module/approval/workflows.hpp"
#include "app/module/article_approvals/module.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/articles/repository.hpp"
#include "app/module/kit/kit.hpp"
#include "config/logger.hpp"
#include "support/support.hpp"

namespace {

using db::ApprovalWorkflowSteps;
using db::ArticleApprovalFlows;
using db::ArticleApprovalStepLogs;
using db::Articles;
using Names = std::set<std::string>;

// Each test runs on its own empty database, freshly migrated, with two tenants: tenant_ owns the
// data and other_ shows that it stays hidden. The upper-case helpers insert one row each and
// return its id. All but Log and Workflow write through db::Insert, so a test can set up states
// such as a finished flow or an inactive step without going through the store it is about to
// check.
class ApprovalStoreTest : public ::testing::Test {
 protected:
  // The logger's capture is set before the database handle is built, so lines logged while
  // connecting and migrating are kept too. The tenants come last because they need the migrated
  // tables. A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a
  // half-built schema.
  void SetUp() override {
    log_ = std::make_shared<logger::Logger>();
    // Lines are copied because the view passed in need not outlive the call. The mutex is the one
    // TakeMessages holds while it reads and clears the list.
    log_->set_capture([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
    dsn_ = testsupport::CreateEmptyDatabase("approval");
    database_ = std::make_unique<db::Database>(testsupport::TestConfig(dsn_), log_, 4);
    ASSERT_TRUE(database_->ConnectDatabase());
    ASSERT_TRUE(database_->MigrateModels());
    tenant_ = testsupport::CreateTenant(*database_);
    other_ = testsupport::CreateTenant(*database_);
  }

  db::Database& D() { return *database_; }

  // Inserts an active level. A smaller level number means a higher rank, which the article list
  // tests rely on. With no tenant the level is stored without a client, as the seeding test needs.
  // The id is read from the record after the insert has filled it in.
  int32_t Level(int32_t number, const std::optional<std::string>& tenant, std::string name = "level") {
    db::UserLevels l;
    l.name = std::move(name);
    l.alias_name = l.name;
    l.level_number = number;
    l.client_id = tenant;
    l.is_active = true;
    db::Insert(D(), db::user_levels_table, l);
    return l.id;
  }
  // The serial number gives each user of a test a distinct username and full name. The
  // temp_password is set only where a test later checks that it does not show up in JSON.
  int32_t User(int32_t level_id, const std::optional<std::string>& tenant,
               std::optional<std::string> temp_password = {}) {
    db::Users u;
    u.username = "user" + std::to_string(++serial_);
    u.fullname = "User " + std::to_string(serial_);
    u.user_level_id = level_id;
    u.client_id = tenant;
    u.temp_password = std::move(temp_password);
    db::Insert(D(), db::users_table, u);
    return u.id;
  }
  // The workflow starts without steps; callers add them through Step. That is why the step lookup
  // test gets a highest step order of 0 for a new one.
  int32_t Workflow(const std::optional<std::string>& tenant, bool is_default = false, bool active = true) {
    return testsupport::CreateWorkflow(D(), tenant, {}, {}, is_default, active);
  }
  // Adds a step to a workflow of tenant_. The order is taken as given: gaps are allowed, and so
  // are two steps at one position, since the index on workflow and order is not unique. Several
  // tests use this to check that joins do not repeat rows.
  int32_t Step(int32_t workflow_id, int32_t order, int32_t level_id, bool active = true) {
    ApprovalWorkflowSteps s;
    s.workflow_id = workflow_id;
    s.step_order = order;
    s.step_name = "step " + std::to_string(order);
    s.required_user_level_id = level_id;
    s.is_active = active;
    s.client_id = tenant_;
    db::Insert(D(), db::approval_workflow_steps_table, s);
    return s.id;
  }
  // The change function runs last before the insert, so it can override the title and the tenant
  // as well as set further fields. Fields it leaves alone go in with the record's initial values.
  int32_t Article(const std::optional<std::string>& tenant, std::string title,
                  const std::function<void(Articles&)>& change = {}) {
    Articles a;
    a.title = std::move(title);
    a.client_id = tenant;
    if (change) change(a);
    db::Insert(D(), db::articles_table, a);
    return a.id;
  }
  // Inserts the flow directly, so any status and step can be set up, including combinations that
  // normal submission would not start with. The schema still applies: a second flow with status 1
  // or 4 for the same article throws.
  int32_t Flow(int32_t article_id, int32_t workflow_id, int32_t step, int32_t status, int32_t submitter,
               const std::optional<std::string>& tenant) {
    ArticleApprovalFlows f;
    f.article_id = article_id;
    f.workflow_id = workflow_id;
    f.current_step = step;
    f.status_id = status;
    f.submitted_by_id = submitter;
    f.client_id = tenant;
    db::Insert(D(), db::article_approval_flows_table, f);
    // A new flow whose step is left at zero comes out at step 1, as the flow write test shows for
    // Create. A wanted zero is therefore written by a statement of its own after the insert.
    if (step == 0) D().Exec("UPDATE article_approval_flows SET current_step = 0 WHERE id = $1", {std::to_string(f.id)});
    return f.id;
  }
  // This helper goes through the repository, which sets the tenant on the row. The step order is 1
  // whatever step the flow is at; the tests that use it depend on the flow, the level and the
  // action only.
  int32_t Log(int32_t flow_id, int32_t level_id, std::string action, const std::optional<std::string>& tenant) {
    ArticleApprovalStepLogs l;
    l.approval_flow_id = flow_id;
    l.step_order = 1;
    l.step_name = "step";
    l.action = std::move(action);
    l.user_level_id = level_id;
    return article_approval_step_logs::ArticleApprovalStepLogsRepository(D()).Create(tenant, l).id;
  }

  // Returns the message of each captured log line in order and empties the list, so a call also
  // serves to discard what was logged so far. A line without a message yields an empty string,
  // which keeps the number of lines visible to the caller.
  std::vector<std::string> TakeMessages() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      auto json = boost::json::parse(l).as_object();
      out.emplace_back(json.contains("message") ? json.at("message").as_string().c_str() : "");
    }
    lines_.clear();
    return out;
  }

  std::string dsn_;
  std::shared_ptr<logger::Logger> log_;
  std::unique_ptr<db::Database> database_;
  std::string tenant_, other_;
  int serial_ = 0;
  // Guards lines_, which the logger's capture appends to and TakeMessages drains.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The set drops order and repeats. Visibility checks can use it because they also compare its size
// with the reported count; tests about order build a vector instead.
template <class Row>
Names TitlesOf(const std::vector<Row>& rows) {
  Names out;
  for (const auto& r : rows) out.insert(r.title);
  return out;
}

// --- schema ---

TEST_F(ApprovalStoreTest, SchemaHasTheKeysCascadesAndTypes) {
  // Each column becomes one string such as "articles.published_at timestamp without time zone
  // YES", so name, type and nullability are compared together. The expected list is a subset:
  // further columns do not fail the test.
  std::set<std::string> columns;
  for (const auto& row :
       D().Exec("SELECT table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable FROM "
                "information_schema.columns WHERE table_schema = 'public'"))
    columns.insert(row[0].c_str());
  for (const char* expected : {
           "article_approval_flows.completed_at timestamp without time zone YES",
           "article_approval_flows.submitted_at timestamp with time zone YES",
           "article_approval_flows.rejection_reason text YES",
           "article_approval_flows.article_id integer NO",
           "article_approval_step_logs.action character varying NO",
           "article_approval_step_logs.user_level_id integer NO",
           "article_approval_step_logs.approved_by_id integer YES",
           "approval_workflows.description text YES",
           "approval_workflow_steps.auto_approve_after_hours integer YES",
           "client_approval_settings.client_id uuid NO",
           "client_approval_settings.approval_exempt_users ARRAY YES",
           "client_approval_settings.require_approval_for jsonb YES",
           "articles.published_at timestamp without time zone YES",
           "articles.created_at timestamp with time zone YES",
           "article_approvals.approval_at_level integer YES",
       })
    EXPECT_TRUE(columns.contains(expected)) << expected;

  // PostgreSQL leaves the default delete action out of a constraint's text, so an entry without ON
  // DELETE also asserts that there is no cascade. For example, a workflow still used by a flow
  // cannot be deleted, while its steps go with it.
  std::set<std::string> constraints;
  for (const auto& row : D().Exec("SELECT conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint "
                                  "WHERE connamespace = 'public'::regnamespace"))
    constraints.insert(row[0].c_str());
  for (const char* expected : {
           "fk_approval_workflow_steps_workflow_id FOREIGN KEY (workflow_id) REFERENCES approval_workflows(id) ON "
           "DELETE CASCADE",
           "fk_approval_workflow_steps_required_user_level_id FOREIGN KEY (required_user_level_id) REFERENCES "
           "user_levels(id)",
           "fk_article_approval_flows_article_id FOREIGN KEY (article_id) REFERENCES articles(id) ON DELETE CASCADE",
           "fk_article_approval_flows_workflow_id FOREIGN KEY (workflow_id) REFERENCES approval_workflows(id)",
           "fk_article_approval_flows_submitted_by_id FOREIGN KEY (submitted_by_id) REFERENCES users(id)",
           "fk_article_approval_step_logs_approval_flow_id FOREIGN KEY (approval_flow_id) REFERENCES "
           "article_approval_flows(id) ON DELETE CASCADE",
           "fk_client_approval_settings_client_id FOREIGN KEY (client_id) REFERENCES clients(id) ON DELETE CASCADE",
           "fk_client_approval_settings_default_workflow_id FOREIGN KEY (default_workflow_id) REFERENCES "
           "approval_workflows(id)",
       })
    EXPECT_TRUE(constraints.contains(expected)) << expected;

  // Partial and ordered composite indexes come out as described.
  std::set<std::string> indexes;
  for (const auto& row : D().Exec("SELECT indexdef FROM pg_indexes WHERE schemaname = 'public'"))
    indexes.insert(row[0].c_str());
  // The unique index covers only rows with status 1 or 4, so an article may have many finished
  // flows but one active flow. PostgreSQL prints an IN list as = ANY (ARRAY[...]), hence the
  // expected wording. The two step log indexes hold the same columns in different orders and so
  // serve different lookups.
  for (const char* expected : {
           "CREATE UNIQUE INDEX uni_article_approval_flows_active_article ON public.article_approval_flows USING btree "
           "(article_id) WHERE (status_id = ANY (ARRAY[1, 4]))",
           "CREATE INDEX idx_article_approval_step_logs_level_action_flow ON public.article_approval_step_logs USING "
           "btree (user_level_id, action, approval_flow_id)",
           "CREATE INDEX idx_article_approval_step_logs_flow_level_action ON public.article_approval_step_logs USING "
           "btree (approval_flow_id, user_level_id, action)",
           "CREATE INDEX idx_articles_client_active_created ON public.articles USING btree (client_id, is_active, "
           "created_at)",
           "CREATE INDEX idx_approval_workflow_steps_position ON public.approval_workflow_steps USING btree "
           "(workflow_id, step_order)",
       })
    EXPECT_TRUE(indexes.contains(expected)) << expected;

  // The migration list keeps its order: the approval tables and articles sit where they belong.
  std::vector<std::string> names;
  // The order of the models matters because a table must exist before another table's foreign key
  // can refer to it.
  for (const auto* t : db::Models()) names.push_back(t->name());
  // Gives a table's position in the list. A name that is not found maps to the list's size, which
  // lies after every real entry.
  const auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("activity_log_types"), at("approval_workflows"));
  // From here most pairs follow the foreign keys checked above: workflows before their steps,
  // articles before flows, flows before their logs, and clients before the settings that refer to
  // them.
  EXPECT_LT(at("approval_workflows"), at("approval_workflow_steps"));
  EXPECT_LT(at("approval_workflow_steps"), at("articles"));
  EXPECT_LT(at("articles"), at("article_approval_flows"));
  EXPECT_LT(at("article_approval_flows"), at("article_approval_step_logs"));
  EXPECT_LT(at("article_approval_step_logs"), at("article_approvals"));
  EXPECT_LT(at("clients"), at("client_approval_settings"));
  EXPECT_LT(at("client_approval_settings"), at("csrf_token_records"));
}

// Builds one full chain of workflow, step, article, flow and log, then takes it apart. The same
// workflow delete is tried twice: it fails while a flow refers to the workflow and succeeds once
// the article, and with it the flow, is gone.
TEST_F(ApprovalStoreTest, CascadesAndKeysRefuseWhatTheyShould) {
  const int32_t level = Level(3, tenant_);
  const int32_t user = User(level, tenant_);
  const int32_t wf = Workflow(tenant_);
  Step(wf, 1, level);
  const int32_t article = Article(tenant_, "a");
  const int32_t flow = Flow(article, wf, 1, 1, user, tenant_);
  Log(flow, level, "approve", tenant_);

  // A workflow with flows cannot be removed; a flow takes its logs with it; an article its flows.
  EXPECT_THROW(D().Exec("DELETE FROM approval_workflows WHERE id = $1", {std::to_string(wf)}), pqxx::sql_error);
  EXPECT_THROW(Log(flow, 0, "approve", tenant_), pqxx::sql_error);  // no such level
  // One delete runs through two cascades: the article takes its flow and the flow takes its log.
  // Both tables are empty afterwards because the chain holds the only rows.
  D().Exec("DELETE FROM articles WHERE id = $1", {std::to_string(article)});
  EXPECT_EQ(db::Count(D(), db::article_approval_flows_table), 0);
  EXPECT_EQ(db::Count(D(), db::article_approval_step_logs_table), 0);
  // Nothing refers to the workflow any more, so this delete passes and its step goes with it.
  D().Exec("DELETE FROM approval_workflows WHERE id = $1", {std::to_string(wf)});
  EXPECT_EQ(db::Count(D(), db::approval_workflow_steps_table), 0);

  db::ClientApprovalSettings settings;
  settings.client_id = tenant_;
  // Zero and a negative number are in the array to show that its elements are kept as they are,
  // unlike a zero in a plain field, which some write forms skip.
  settings.approval_exempt_users = std::vector<int32_t>{4, 0, -2};
  settings.skip_approval_for = boost::json::parse(R"(["news"])");
  db::Insert(D(), db::client_approval_settings_table, settings);
  EXPECT_EQ(settings.approval_exempt_users, (std::vector<int32_t>{4, 0, -2}));
  EXPECT_EQ(boost::json::serialize(*settings.skip_approval_for), R"(["news"])");
  // A list that was not set stays absent rather than turning into an empty list.
  EXPECT_FALSE(settings.approval_exempt_roles.has_value());
  // A copy carries the same client_id, and a client's settings cannot be stored twice.
  auto second = settings;
  EXPECT_THROW(db::Insert(D(), db::client_approval_settings_table, second), pqxx::sql_error);
}

// --- seeding ---

TEST_F(ApprovalStoreTest, SampleWorkflowsSeedWithTheirStepsAndMoveTheSequences) {
  // In a fresh database these levels get the ids 1 to 5. The sample steps name their level by id,
  // and the third step of the first workflow needs level 5, so the foreign key requires these rows
  // before seeding.
  for (int n = 1; n <= 5; ++n) Level(n, std::nullopt);
  D().SeedModels(db::DefaultSeeders());
  // Discards the lines of the first seeding, so that the comparison at the end sees those of the
  // second run alone.
  TakeMessages();

  approval_workflows::ApprovalWorkflowsRepository workflows(D());
  const auto three = workflows.FindOne(std::nullopt, 1);
  EXPECT_EQ(three.name, "3-Level Approval Workflow");
  EXPECT_EQ(three.is_default, false);
  EXPECT_EQ(three.requires_approval, true);
  EXPECT_FALSE(three.client_id.has_value());
  // The size is asserted first because the checks below index the third step.
  ASSERT_EQ(three.steps->size(), 3u);
  EXPECT_EQ((*three.steps)[2].step_name, "Chief Editor Final Approval");
  EXPECT_EQ((*three.steps)[2].required_user_level_id, 5);
  EXPECT_EQ((*three.steps)[2].auto_approve_after_hours, 72);
  EXPECT_EQ(workflows.FindOne(std::nullopt, 2).steps->size(), 2u);
  // No tenant's default, and invisible to reads given a tenant.
  EXPECT_EQ(testsupport::ErrorOf([&] { workflows.FindDefault(std::nullopt); }), "record not found");
  EXPECT_EQ(testsupport::ErrorOf([&] { workflows.FindOne(tenant_, 1); }), "record not found");

  // The first inserts through the stores take the next ids.
  db::ApprovalWorkflows w;
  w.name = "mine";
  // The samples hold two workflows and five steps (three and two), so the next ids must be 3 and
  // 6. If the sequences had not moved past the seeded rows, these inserts would run into ids
  // already in use.
  EXPECT_EQ(workflows.Create(tenant_, w).id, 3);
  ApprovalWorkflowSteps s;
  s.workflow_id = 3;
  s.step_order = 1;
  s.step_name = "first";
  s.required_user_level_id = 1;
  EXPECT_EQ(approval_workflow_steps::ApprovalWorkflowStepsRepository(D()).Create(tenant_, s).id, 6);

  // Seeding again must add nothing. The expected log is compared letter for letter: four lines for
  // what is already there, then the closing line.
  D().SeedModels(db::DefaultSeeders());
  std::vector<std::string> again(4, "Database is already seeded!");
  again.push_back("Seeded the database succesfully!");
  EXPECT_EQ(TakeMessages(), again);
}

// --- the article list ---

// Levels of one tenant: top (number 1), the caller's (2), a sibling at the same number, and one
// below; an author at each.
struct Hierarchy {
  int32_t top, mid, sibling, low;
  int32_t top_author, sibling_author, low_author;
};

// Builds one article for each way of being visible or hidden, then reads the list as five kinds of
// reader. The titles name the situation, so a failure shows directly which rule gave a different
// result.
TEST_F(ApprovalStoreTest, ArticleListShowsEachLevelWhatItMaySee) {
  Hierarchy h;
  h.top = Level(1, tenant_, "top");
  h.mid = Level(2, tenant_, "mid");
  h.sibling = Level(2, tenant_, "sibling");
  h.low = Level(3, tenant_, "low");
  h.top_author = User(h.top, tenant_);
  h.sibling_author = User(h.sibling, tenant_);
  h.low_author = User(h.low, tenant_);
  const int32_t wf = Workflow(tenant_);
  // Position 1 belongs to mid and position 2 to low, so a flow whose current step is 1 waits at
  // mid and one whose current step is 2 waits at low.
  Step(wf, 1, h.mid);
  Step(wf, 2, h.low);
  // A second step at position 1 must not make an article appear twice.
  Step(wf, 1, h.mid);

  // Makes the change function for Article: it sets the author and status 1, then applies the extra
  // change, which can override either, as the published and approved article does with status 2.
  // The captures are by value because the returned function outlives the call.
  const auto by = [](int32_t author, std::function<void(Articles&)> more = {}) {
    return [author, more](Articles& a) {
      a.created_by_id = author;
      a.status_id = 1;
      if (more) more(a);
    };
  };
  // Records the workflow on the article itself. One article below has a flow but leaves this out;
  // mid does not see it, although its flow stands at mid's step.
  const auto in_wf = [wf](Articles& a) { a.workflow_id = wf; };
  Article(tenant_, "by top, waiting", by(h.top_author));
  Article(tenant_, "by sibling, waiting", by(h.sibling_author));
  Article(tenant_, "by low, waiting", by(h.low_author));
  Article(tenant_, "bypassed", by(h.low_author, [](Articles& a) { a.bypass_approval = true; }));
  Article(tenant_, "exempt", by(h.low_author, [](Articles& a) { a.approval_exempt = true; }));
  Article(tenant_, "published approved", by(h.low_author, [](Articles& a) {
            a.is_publish = true;
            a.status_id = 2;
          }));
  // The author is at the lowest level and the status is still 1, so no signed-in level sees this
  // article. The public does, because publication alone decides there.
  Article(tenant_, "published unapproved", by(h.low_author, [](Articles& a) { a.is_publish = true; }));
  const int32_t at_mid = Article(tenant_, "waits at mid", by(h.sibling_author, in_wf));
  Flow(at_mid, wf, 1, 1, h.sibling_author, tenant_);
  const int32_t at_low = Article(tenant_, "waits at low", by(h.sibling_author, in_wf));
  Flow(at_low, wf, 2, 1, h.sibling_author, tenant_);
  const int32_t revising = Article(tenant_, "revision at mid", by(h.sibling_author, in_wf));
  // Status 4 at mid's own step does not make the article visible to mid in this list, whereas the
  // approvers' queue does include status 4.
  Flow(revising, wf, 1, 4, h.sibling_author, tenant_);
  const int32_t approved = Article(tenant_, "mid approved", by(h.sibling_author, in_wf));
  // The flow is finished and stands at step 2, so what makes it visible to mid is the approve log.
  // The next article has a reject log instead and stays hidden from mid.
  Log(Flow(approved, wf, 2, 3, h.sibling_author, tenant_), h.mid, "approve", tenant_);
  const int32_t rejected = Article(tenant_, "mid rejected", by(h.sibling_author, in_wf));
  Log(Flow(rejected, wf, 1, 3, h.sibling_author, tenant_), h.mid, "reject", tenant_);
  const int32_t unrecorded = Article(tenant_, "flow without workflow on the article", by(h.sibling_author));
  Flow(unrecorded, wf, 1, 1, h.sibling_author, tenant_);
  Article(tenant_, "deleted", by(h.top_author, [](Articles& a) { a.is_active = false; }));
  // The author belongs to tenant_ and ranks above the other readers, so only the article's own
  // tenant keeps it out of their lists.
  Article(other_, "other tenant", by(h.top_author));

  articles::ArticlesRepository repo(D());
  // The count and the page state the rule in two forms; both must agree.
  const auto list = [&](const articles::ListReader& reader) {
    articles::ArticlesQueryRequest req;
    req.pagination.Limit = 100;
    auto titles = TitlesOf(repo.GetAll(tenant_, reader, req));
    EXPECT_EQ(req.pagination.Count, int64_t(titles.size()));
    return titles;
  };
  // What readers with a signed-in user see whatever their level. The public reader does not get
  // this set, since the bypassed and the exempt article are not published.
  const Names always{"bypassed", "exempt", "published approved"};
  // Takes its argument by value, so each case gets its own set and the common one stays unchanged.
  const auto with = [&](Names more) {
    more.insert(always.begin(), always.end());
    return more;
  };
  using articles::ListReader;
  struct Case {
    const char* caller;
    ListReader reader;
    Names visible;
  };
  // An author ranks higher only if the level number is strictly smaller. Low (3) sees the articles
  // of top (1) and sibling (2) but not those of its own author (3). Mid (2) sees top's but not its
  // sibling's, as both have number 2. The deleted article and the other tenant's article appear in
  // no case.
  const Case cases[] = {
      // Above every author: only what needs no approval or is out (nobody is higher up).
      {"top", ListReader::SignedIn(h.top), always},
      // Mid: articles of higher levels, the flows waiting at its step (status 1 only), and the
      // flows it approved; not a sibling's or a lower author's waiting article.
      {"mid", ListReader::SignedIn(h.mid), with({"by top, waiting", "waits at mid", "mid approved"})},
      // Low: higher authors' articles and the flow waiting at its own step.
      {"low", ListReader::SignedIn(h.low),
       with({"by top, waiting", "by sibling, waiting", "waits at mid", "waits at low", "revision at mid",
             "mid approved", "mid rejected", "flow without workflow on the article"})},
      // Signed in without a level: every active article of the tenant.
      {"no level", ListReader::SignedIn(std::nullopt),
       with({"by top, waiting", "by sibling, waiting", "by low, waiting", "published unapproved", "waits at mid",
             "waits at low", "revision at mid", "mid approved", "mid rejected",
             "flow without workflow on the article"})},
      // No acting user: the published articles only, approved or not.
      {"the public", ListReader::Public(), {"published approved", "published unapproved"}},
  };
  // The trace names the reader in a failure message, as all cases share the same check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller);
    EXPECT_EQ(list(c.reader), c.visible);
  }
}

TEST_F(ApprovalStoreTest, ArticleListFiltersOrdersAndPages) {
  // The list may read categories; the category tables belong to their own module, so the test
  // brings the one column pair it needs when they are not there yet.
  D().Exec(
      "CREATE TABLE IF NOT EXISTS article_category_details (id serial PRIMARY KEY, article_id int4, "
      "category_id int4, client_id uuid, is_active boolean, created_at timestamptz DEFAULT now(), "
      "updated_at timestamptz DEFAULT now())");
  // The links name an existing category.
  D().Exec(
      "INSERT INTO article_categories (id, title, description) VALUES (7, 'Seven', '') ON CONFLICT (id) DO NOTHING");
  // The title holds a percent sign and mixed case, and a later one holds an underscore, so the
  // search cases can tell plain text from wildcards and case-insensitive from exact matching.
  const int32_t a = Article(tenant_, "Alpha 50% news", [](Articles& x) {
    x.source = "Wire";
    x.type_id = 2;
  });
  const int32_t b = Article(tenant_, "beta", [](Articles& x) { x.tags = "Sport,Local"; });
  Article(tenant_, "gamma_x", [](Articles& x) { x.is_draft = true; });
  // The first article is linked to the category twice. A plain join would list it twice, and the
  // category case expects it once.
  for (int32_t id : {a, b, a})
    D().Exec(
        "INSERT INTO article_category_details (article_id, category_id, client_id, is_active) "
        "VALUES ($1, 7, $2, true)",
        {std::to_string(id), tenant_});
  // Gives each article its own creation day: ids 1, 2 and 3 become 1, 2 and 3 January. This fixes
  // the newest-first order and leaves exactly one article in the one-day range. The literal '0'
  // before the id works only for single-digit ids, which a fresh database provides.
  D().Exec("UPDATE articles SET created_at = ('2026-01-0' || id || 'T10:00:00Z')::timestamptz");

  articles::ArticlesRepository repo(D());
  // The list's declared filters with these query values.
  const auto query = [](std::map<std::string, std::string> values) {
    // Turns a map of query values into the list the filters expect: one entry per declared filter,
    // in the order of ListFilters, and empty where the query has no such key. The position ties a
    // value to its filter, so both must come from the same list.
    return [values](articles::ArticlesQueryRequest& r) {
      std::vector<std::optional<std::string>> by_filter;
      for (const auto& f : articles::ListFilters())
        by_filter.push_back(values.contains(f.key) ? std::optional(values.at(f.key)) : std::nullopt);
      // The values are captured by copy because the filter runs later, inside GetAll, when the
      // local list no longer exists.
      r.filters = [by_filter](db::Where<Articles>& where) {
        kit::ApplyFilters(articles::ListFilters(), by_filter, where);
      };
    };
  };
  struct Case {
    const char* name;
    std::function<void(articles::ArticlesQueryRequest&)> set;
    std::vector<std::string> titles;  // in order
  };
  using V = std::vector<std::string>;
  // "a_" must find only gamma_x; as a wildcard it would also match the "Al" of Alpha. Only the
  // exact text "desc" sorts downwards, so "DESC" gives ascending titles. A sortBy that names no
  // column falls back to the id, here 3, 2, 1. With limit 2, page 2 passes over two of the three
  // articles and leaves Alpha.
  const Case cases[] = {
      {"newest first by default", [](auto&) {}, V{"gamma_x", "beta", "Alpha 50% news"}},
      {"category, once each, tenant and order unambiguous", query({{"categoryId", "7"}}), V{"beta", "Alpha 50% news"}},
      {"title ignoring case", query({{"title", "ALPHA"}}), V{"Alpha 50% news"}},
      {"a percent sign is itself", query({{"title", "0%"}}), V{"Alpha 50% news"}},
      {"an underscore is itself", query({{"title", "a_"}}), V{"gamma_x"}},
      {"tags", query({{"tags", "sport"}}), V{"beta"}},
      {"source whole, ignoring case", query({{"source", "wire"}}), V{"Alpha 50% news"}},
      {"source is not a fragment", query({{"source", "wir"}}), V{}},
      {"type", query({{"typeId", "2"}}), V{"Alpha 50% news"}},
      {"draft", query({{"isDraft", "true"}}), V{"gamma_x"}},
      {"creation day range", query({{"startDate", "2026-01-02"}, {"endDate", "2026-01-02"}}), V{"beta"}},
      {"sortBy a column",
       [](auto& r) {
         r.pagination.SortBy = "title";
         r.pagination.Sort = "asc";
       },
       V{"Alpha 50% news", "beta", "gamma_x"}},
      {"only exact desc descends",
       [](auto& r) {
         r.pagination.SortBy = "title";
         r.pagination.Sort = "DESC";
       },
       V{"Alpha 50% news", "beta", "gamma_x"}},
      {"sortBy that is no column orders by id",
       [](auto& r) {
         r.pagination.SortBy = "title; DROP TABLE articles";
         r.pagination.Sort = "desc";
       },
       V{"gamma_x", "beta", "Alpha 50% news"}},
      {"limit 0 pages by 10, page 0 is page 1",
       [](auto& r) {
         r.pagination.Limit = 0;
         r.pagination.Page = 0;
       },
       V{"gamma_x", "beta", "Alpha 50% news"}},
      {"second page of 2",
       [](auto& r) {
         r.pagination.Limit = 2;
         r.pagination.Page = 2;
       },
       V{"Alpha 50% news"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new request because GetAll writes the paging values it used, and the count,
    // back into it.
    articles::ArticlesQueryRequest req;
    c.set(req);
    std::vector<std::string> titles;
    // A reader without a level sees every active article of the tenant, so the filters alone
    // decide what is left.
    for (const auto& row : repo.GetAll(tenant_, articles::ListReader::SignedIn(std::nullopt), req))
      titles.push_back(row.title);
    EXPECT_EQ(titles, c.titles);
    // The count covers all pages. It equals the number of titles except in the paged case, where
    // one title is returned out of three. Making a std::string of the text compares the characters
    // rather than two pointers.
    EXPECT_EQ(req.pagination.Count, int64_t(c.name == std::string("second page of 2") ? 3 : c.titles.size()));
  }

  articles::ArticlesQueryRequest empty;
  // The query helper returns a function, which is applied to the request at once.
  query({{"title", "nothing like it"}})(empty);
  repo.GetAll(tenant_, articles::ListReader::SignedIn(std::nullopt), empty);
  // No match gives zero pages, while limit and page still come back with their defaults of 10 and
  // 1.
  EXPECT_EQ(empty.pagination.Count, 0);
  EXPECT_EQ(empty.pagination.TotalPage, 0);
  EXPECT_EQ(empty.pagination.Limit, 10);
  EXPECT_EQ(empty.pagination.Page, 1);
}

// Guards against a list that runs one more query per row or a separate one for the count. The
// number of statements must stay at one for pages of 1, 10 and 25 rows.
TEST_F(ApprovalStoreTest, ArticleListTakesOneStatementWhateverThePageSize) {
  const int32_t level = Level(2, tenant_);
  const int32_t author = User(Level(1, tenant_), tenant_);
  // The author's level number is 1 and the reader's is 2, so all 30 articles are visible to the
  // reader.
  for (int i = 0; i < 30; ++i)
    Article(tenant_, "a" + std::to_string(i), [&](Articles& a) { a.created_by_id = author; });
  // A handle whose statement log prints every statement, counted by its sink.
  auto cfg = testsupport::TestConfig(dsn_);
  cfg.postgres.log_mode = "INFO";
  // A second handle on the same database, with its own sink. The statements that set up the data
  // ran through the fixture's handle and are not counted.
  db::Database logged(cfg, log_, 2);
  ASSERT_TRUE(logged.ConnectDatabase());
  std::mutex mu;
  std::vector<std::string> statements;
  logged.set_statement_sink([&](std::string_view line) {
    std::lock_guard lock(mu);
    statements.emplace_back(line);
  });
  for (int64_t limit : {1, 10, 25}) {
    SCOPED_TRACE(limit);
    // Starts each page size from zero, so the check below sees the statements of one call.
    statements.clear();
    articles::ArticlesQueryRequest req;
    req.pagination.Limit = limit;
    EXPECT_EQ(articles::ArticlesRepository(logged).GetAll(tenant_, articles::ListReader::SignedIn(level), req).size(),
              size_t(limit));
    EXPECT_EQ(req.pagination.Count, 30);  // the page and its count come from the one statement
    EXPECT_EQ(statements.size(), 1u);
  }
}

// Checks three kinds of figures on one small tree of levels: articles per level, views and shares
// per day, and one author's totals. The tree has a top level, two units below it, and a desk below
// the first unit.
TEST_F(ApprovalStoreTest, ArticleStatisticsFollowTheLevelHierarchy) {
  const int32_t top = Level(1, tenant_, "Head Office");
  // Level takes no parent, so the link is set by a separate update after the insert.
  const auto child = [&](int32_t number, int32_t parent, const char* name) {
    const int32_t id = Level(number, tenant_, name);
    D().Exec("UPDATE user_levels SET parent_level_id = $1 WHERE id = $2", {std::to_string(parent), std::to_string(id)});
    return id;
  };
  // The order of the declarations matters: the desk is created under unit, which must already have
  // its id.
  const int32_t unit = child(2, top, "Unit A"), vilmo = child(2, top, "Vilmo North"), desk = child(3, unit, "Desk");
  const int32_t boss = User(top, tenant_), a = User(unit, tenant_), v = User(vilmo, tenant_), d = User(desk, tenant_);
  // Writes an article with a chosen author, view count and creation time. The time is set by an
  // update after the insert. Each article has one share, so a sum of shares also tells how many
  // articles went into it.
  const auto write = [&](int32_t author, const char* created_at, int32_t views) {
    const int32_t id = Article(tenant_, "x", [&](Articles& x) {
      x.created_by_id = author;
      x.view_count = views;
      x.share_count = 1;
    });
    D().Exec("UPDATE articles SET created_at = $1 WHERE id = $2", {created_at, std::to_string(id)});
  };
  // Six articles: one each by boss, a and v, and three by d. Seen from the unit this gives Desk 3
  // and Unit A 1. Seen from the top, the desk's three count as UNIT A, the unit's own one joins
  // the boss's under HEAD OFFICE for 2, and VILMO NORTH has 1.
  write(boss, "2024-03-31T12:00:00Z", 5);
  write(a, "2024-02-29T12:00:00Z", 7);
  write(d, "2024-02-29T13:00:00Z", 1);
  write(d, "2024-01-01T00:00:00Z", 0);
  write(v, "2023-12-31T23:00:00Z", 9);
  write(d, "2022-06-01T00:00:00Z", 0);

  articles::ArticlesRepository repo(D());
  using Row = std::pair<std::string, int64_t>;
  // Keeps the order of the result, so the comparisons also check that the largest group comes
  // first.
  const auto per_level = [&](std::optional<int64_t> id, std::optional<int32_t> number) {
    std::vector<Row> out;
    for (const auto& r : repo.ArticlePerUserLevelStats(tenant_, id, number))
      out.emplace_back(r.user_level_name, r.total_article);
    return out;
  };
  // Below the top: the own level and its direct children, most first.
  EXPECT_EQ(per_level(unit, 2), (std::vector<Row>{{"Desk", 3}, {"Unit A", 1}}));
  // The top or nobody: level groups in capitals. A third-level desk counts for its parent unit, a
  // second-level unit for the top, except a vilmo unit, which is a group of its own.
  for (const auto& [id, number] :
       std::vector<std::pair<std::optional<int64_t>, std::optional<int32_t>>>{{top, 1}, {std::nullopt, std::nullopt}})
    EXPECT_EQ(per_level(id, number), (std::vector<Row>{{"UNIT A", 3}, {"HEAD OFFICE", 2}, {"VILMO NORTH", 1}}));

  // Months and days are counted from 0: months[1].view[28] is 29 February, where a's 7 views and
  // d's 1 make 8. Each month has as many entries as it has days, so the list can be indexed by day
  // without gaps.
  const auto months = repo.ArticleMonthlyStats(tenant_, std::nullopt, std::nullopt, 2024);
  ASSERT_EQ(months.size(), 12u);
  EXPECT_EQ(months[1].view.size(), 29u);  // leap year
  EXPECT_EQ(months[1].view[28], 8);
  EXPECT_EQ(months[2].view.size(), 31u);
  EXPECT_EQ(months[2].view[30], 5);  // 31 March
  EXPECT_EQ(months[2].share[30], 1);
  // The desk's article of 1 January has no views, so the day exists and holds 0.
  EXPECT_EQ(repo.ArticleMonthlyStats(tenant_, desk, 3, 2024)[0].view[0], 0);
  EXPECT_EQ(repo.ArticleMonthlyStats(tenant_, unit, 2, 2024)[1].view[28], 8);  // own level and children
  // 1899 is refused with an error and 2100 is accepted.
  EXPECT_EQ(testsupport::ErrorOf([&] { repo.ArticleMonthlyStats(tenant_, std::nullopt, std::nullopt, 1899); }),
            "invalid year");
  EXPECT_EQ(repo.ArticleMonthlyStats(tenant_, std::nullopt, std::nullopt, 2100).size(), 12u);

  // The totals cover all years: d has three articles with 1, 0 and 0 views and one share each.
  // None was created today, as their dates were set in the past.
  const auto mine = repo.SummaryStats(tenant_, d);
  EXPECT_EQ(mine.total_all, 3);
  EXPECT_EQ(mine.total_views, 1);
  EXPECT_EQ(mine.total_shares, 3);
  EXPECT_EQ(mine.total_today, 0);
  // A sum over no rows is NULL in SQL, so an author without articles checks that the totals come
  // back as zeros.
  const auto nobody = repo.SummaryStats(tenant_, User(desk, tenant_));
  EXPECT_EQ(nobody.total_all + nobody.total_views + nobody.total_comments, 0);
  Article(tenant_, "today", [&](Articles& x) { x.created_by_id = d; });
  const auto now = repo.SummaryStats(tenant_, d);
  EXPECT_EQ(now.total_today, 1);
  // The week contains today, but how many days of it have passed depends on when the test runs, so
  // only this relation is checked.
  EXPECT_GE(now.total_this_week, now.total_today);
}

// --- write forms ---

TEST_F(ApprovalStoreTest, ArticleWritesStoreZeroAndNullWhereMeantAndOnlyTheirColumns) {
  articles::ArticlesRepository repo(D());
  // Starts from a row whose fields all differ from empty, so that a wrongly written or wrongly
  // skipped column shows.
  const int32_t id = Article(tenant_, "original", [](Articles& a) {
    a.workflow_id = 9;
    a.current_approval_step = 2;
    a.status_id = 1;
    a.is_publish = true;
    a.source = "desk";
  });

  // Column set: current_approval_step becomes NULL and status 3; a change made meanwhile to
  // another column (the title) survives.
  D().Exec("UPDATE articles SET title = 'changed meanwhile' WHERE id = $1", {std::to_string(id)});
  Articles rejected;
  rejected.status_id = 3;
  // The column list decides what is written, not the values: current_approval_step is unset in the
  // record but named here, so it becomes NULL. The workflow is not named and keeps its 9.
  repo.UpdateColumns(tenant_, id, rejected, db::cols(&Articles::status_id, &Articles::current_approval_step));
  auto row = repo.FindOne(tenant_, id);
  EXPECT_EQ(row.title, "changed meanwhile");
  EXPECT_EQ(row.status_id, 3);
  EXPECT_FALSE(row.current_approval_step.has_value());
  EXPECT_EQ(row.workflow_id, 9);

  // Skip-zero: an empty title stays, a present false is written, workflow_id never is.
  Articles patch;
  patch.is_publish = false;
  patch.workflow_id = 5;
  patch.current_approval_step = 0;
  // Here presence decides. The optional fields holding false and 0 are written, while the empty
  // title counts as not given. The workflow id of 5 is ignored although it is set, so this form
  // cannot move an article to another workflow.
  repo.UpdateSkipNull(tenant_, id, patch);
  row = repo.FindOne(tenant_, id);
  EXPECT_EQ(row.title, "changed meanwhile");
  EXPECT_EQ(row.is_publish, false);
  EXPECT_EQ(row.current_approval_step, 0);
  EXPECT_EQ(row.workflow_id, 9);
  EXPECT_EQ(row.source, "desk");

  // Whole record: what the record holds, NULL and empty included; client_id and created_at stay.
  auto whole = row;
  whole.source.reset();
  whole.title = "";
  whole.client_id = other_;
  whole.created_at = db::ParseTime("2001-01-01T00:00:00Z");
  whole.published_at = db::ParseTime("2026-03-04T05:06:07.5Z");
  // Unlike the form above, this one writes the empty title and clears the source. The changed
  // tenant and creation time are ignored, so an update cannot hand an article to another tenant.
  repo.Update(tenant_, id, whole);
  row = repo.FindOne(tenant_, id);
  EXPECT_EQ(row.title, "");
  EXPECT_FALSE(row.source.has_value());
  EXPECT_EQ(row.client_id, tenant_);
  EXPECT_NE(row.created_at, db::ParseTime("2001-01-01T00:00:00Z"));
  EXPECT_EQ(row.published_at, db::ParseTime("2026-03-04T05:06:07.5Z"));  // without zone, read back as UTC

  // Another tenant's article: refused, nothing written.
  for (const auto& write : std::vector<std::function<void()>>{
           [&] { repo.Update(other_, id, whole); }, [&] { repo.UpdateSkipNull(other_, id, patch); },
           [&] { repo.UpdateColumns(other_, id, rejected, db::cols(&Articles::status_id)); },
           [&] { repo.Delete(other_, id); }})
    EXPECT_EQ(testsupport::ErrorOf(write), "access denied to this resource");
  // Deleting only clears is_active; the row stays and its own tenant can still read it by id. The
  // list does leave it out.
  repo.Delete(tenant_, id);
  EXPECT_EQ(repo.FindOne(tenant_, id).is_active, false);  // found by id once deleted
  EXPECT_EQ(testsupport::ErrorOf([&] { repo.FindOne(other_, id); }), "record not found");

  // The leading 0 is not kept as the id; the stored record gets a generated one. The level is not
  // given and stays NULL, and the creation time is filled in.
  const auto legacy = article_approvals::ArticleApprovalsRepository(D()).Create({0, id, 3, 1, "Need Approval"});
  EXPECT_GT(legacy.id, 0);
  EXPECT_FALSE(legacy.approval_at_level.has_value());
  EXPECT_NE(legacy.created_at, db::Time{});
}

TEST_F(ApprovalStoreTest, FlowWritesStoreZeroAndNullAndStayInTheirTenant) {
  const int32_t level = Level(3, tenant_);
  const int32_t user = User(level, tenant_);
  const int32_t wf = Workflow(tenant_);
  const int32_t article = Article(tenant_, "a");
  article_approval_flows::ArticleApprovalFlowsRepository repo(D(), log_);

  // Step and status are left at their initial values to show what Create makes of them: both
  // become 1, so a new flow begins at the first step and is active.
  ArticleApprovalFlows fresh;
  fresh.article_id = article;
  fresh.workflow_id = wf;
  fresh.submitted_by_id = user;
  fresh.client_id = other_;  // replaced by the tenant given
  const auto created = repo.Create(tenant_, fresh);
  EXPECT_EQ(created.current_step, 1);
  EXPECT_EQ(created.status_id, 1);
  EXPECT_EQ(created.revision_requested, false);
  EXPECT_EQ(created.client_id, tenant_);
  EXPECT_NE(created.submitted_at, db::Time{});

  // Puts the flow into the state that the resubmission below has to undo, with a message that must
  // disappear.
  ArticleApprovalFlows revision;
  revision.status_id = 4;
  revision.revision_requested = true;
  revision.revision_message = "shorter";
  repo.Update(created.id, revision);
  // Resubmission in the column-set form: status 1, step 0 is written, the message cleared.
  ArticleApprovalFlows resubmit;
  // A step of 0 and a missing message are exactly what the skip-zero form would pass over.
  // Resubmission therefore needs the column list, which writes 0 as 0 and the unset message as
  // NULL. The submitter is not listed and stays.
  resubmit.status_id = 1;
  resubmit.current_step = 0;
  resubmit.revision_requested = false;
  EXPECT_TRUE(
      repo.UpdateColumns(tenant_, created.id, resubmit,
                         db::cols(&ArticleApprovalFlows::status_id, &ArticleApprovalFlows::current_step,
                                  &ArticleApprovalFlows::revision_requested, &ArticleApprovalFlows::revision_message)));
  auto row = repo.FindOne(tenant_, created.id);
  EXPECT_EQ(row.current_step, 0);
  EXPECT_EQ(row.status_id, 1);
  EXPECT_EQ(row.revision_requested, false);
  EXPECT_FALSE(row.revision_message.has_value());
  EXPECT_EQ(row.submitted_by_id, user);

  // Skip-zero leaves 0 and NULL alone; completed_at (no zone) reads back as written.
  ArticleApprovalFlows done;
  // Only status and completion time are set. The record's other fields hold initial values and
  // must not overwrite what is stored.
  done.status_id = 2;
  done.completed_at = db::ParseTime("2026-05-06T07:08:09.25Z");
  repo.Update(created.id, done);
  // Without a tenant the lookup is not limited to one, so the flow is found by its id alone.
  row = repo.FindOne(std::nullopt, created.id);
  EXPECT_EQ(row.current_step, 0);
  EXPECT_EQ(row.status_id, 2);
  EXPECT_EQ(row.completed_at, db::ParseTime("2026-05-06T07:08:09.25Z"));

  // The tenant-checked forms touch nothing of another tenant.
  ArticleApprovalFlows hijack;
  // The forms that take a tenant report a mismatch by returning false and do not throw, so a
  // caller has to check the result. The status read afterwards is still 2.
  hijack.status_id = 3;
  EXPECT_FALSE(repo.Update(other_, created.id, hijack));
  EXPECT_FALSE(repo.UpdateColumns(other_, created.id, hijack, db::cols(&ArticleApprovalFlows::status_id)));
  EXPECT_EQ(repo.FindOne(tenant_, created.id).status_id, 2);
  EXPECT_EQ(testsupport::ErrorOf([&] { repo.FindOne(other_, created.id); }), "record not found");
}

// The rule is kept in two places: the partial unique index refuses a second active flow, and a
// locking lookup lets a submission check for one first. The test covers both, and then deletion
// within the tenant.
TEST_F(ApprovalStoreTest, OneActiveFlowPerArticle) {
  const int32_t level = Level(3, tenant_);
  const int32_t user = User(level, tenant_);
  const int32_t wf = Workflow(tenant_);
  const int32_t article = Article(tenant_, "a");
  article_approval_flows::ArticleApprovalFlowsRepository repo(D(), log_);

  EXPECT_EQ(testsupport::ErrorOf([&] { repo.FindActiveByArticleId(article); }), "record not found");
  // Status 4, a requested revision, counts as active just like status 1.
  const int32_t first = Flow(article, wf, 1, 4, user, tenant_);
  // Any tenant for the submission test; the request's tenant for the checked form.
  EXPECT_EQ(repo.FindActiveByArticleId(article).id, first);
  EXPECT_EQ(repo.FindActiveByArticleId(tenant_, article).id, first);
  EXPECT_EQ(testsupport::ErrorOf([&] { repo.FindActiveByArticleId(other_, article); }), "record not found");
  EXPECT_EQ(repo.FindActiveByArticleId(article).article.title, "a");  // relations loaded

  // The schema refuses a second active flow; a finished one makes room.
  EXPECT_THROW(Flow(article, wf, 1, 1, user, tenant_), pqxx::unique_violation);
  // Status 3 takes the row out of the partial index, so the same article can be submitted again.
  D().Exec("UPDATE article_approval_flows SET status_id = 3 WHERE id = $1", {std::to_string(first)});
  const int32_t second = Flow(article, wf, 1, 1, user, tenant_);
  // The article now has two flows, and the lookup by article returns the later, active one.
  EXPECT_EQ(repo.FindByArticleId(tenant_, article).id, second);

  // Inside a transaction the lookup locks the article, so two submissions take turns.
  D().Transaction([&](db::Tx& tx) {
    // The lookup is bound to this transaction, so the row lock it takes lasts until the
    // transaction ends.
    auto active = repo.In(tx).FindActiveByArticleIdForUpdate(article);
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->id, second);
    // The probe needs a connection of its own: a session is never blocked by its own locks, so a
    // query on the same one would prove nothing.
    pqxx::connection other(dsn_);
    pqxx::nontransaction probe(other);
    // The lock is held by the very thread that runs the probe, so without a timeout the query
    // would wait forever. A nontransaction is used so that the setting holds for the session's
    // next statement.
    probe.exec("SET lock_timeout = '50ms'");
    EXPECT_THROW(probe.exec_params("SELECT id FROM articles WHERE id = $1 FOR UPDATE", article), pqxx::sql_error);
  });

  Log(second, level, "approve", tenant_);
  repo.Delete(other_, second);  // another tenant's delete matches nothing
  // Both flows are still there: the finished one and the active one.
  EXPECT_EQ(db::Count(D(), db::article_approval_flows_table), 2);
  repo.Delete(tenant_, second);
  // The log went with its flow through the cascade.
  EXPECT_EQ(db::Count(D(), db::article_approval_step_logs_table), 0);
}

// --- the queue ---

TEST_F(ApprovalStoreTest, QueueListsActiveFlowsWaitingAtTheLevelOnce) {
  // The editor's level has three flows waiting, the chief's has one at an inactive step, and the
  // writer only submits.
  const int32_t editor = Level(3, tenant_), chief = Level(5, tenant_);
  const int32_t writer = User(Level(6, tenant_), tenant_, "secret-temp");
  const int32_t wf = Workflow(tenant_);
  Step(wf, 1, editor);
  Step(wf, 1, editor);  // two steps at one position
  Step(wf, 2, chief, false);
  const int32_t idle_wf = Workflow(tenant_, false, false);  // deactivated workflow: still listed
  Step(idle_wf, 1, editor);

  // The description repeats the title after the word "about", so a search can match text that is
  // found in the description alone.
  const auto article = [&](const char* title, int32_t type, int32_t category = 0) {
    return Article(tenant_, title, [&](Articles& a) {
      a.type_id = type;
      a.category_id = category;
      a.description = std::string("about ") + title;
    });
  };
  Flow(article("in progress", 1, 7), wf, 1, 1, writer, tenant_);
  Flow(article("revision", 2), wf, 1, 4, writer, tenant_);
  Flow(article("approved", 1), wf, 1, 2, writer, tenant_);
  Flow(article("rejected", 1), wf, 1, 3, writer, tenant_);
  // No step has position 0, so this flow waits at nobody although its status is 1.
  Flow(article("finished at 0", 1), wf, 0, 1, writer, tenant_);
  Flow(article("at chief", 1), wf, 2, 1, writer, tenant_);
  Flow(article("idle workflow", 1), idle_wf, 1, 1, writer, tenant_);
  // The flow stands at the same workflow and step but belongs to the other tenant. It shows up
  // only in the query made without a tenant.
  Flow(Article(other_, "other tenant"), wf, 1, 1, writer, other_);
  // A higher id gets an earlier submission time, the reverse of the order of creation. Sorting by
  // submission and sorting by creation therefore give opposite results, which the last check of
  // this test uses.
  D().Exec("UPDATE article_approval_flows SET submitted_at = now() - (id || ' minutes')::interval");

  article_approval_flows::ArticleApprovalFlowsRepository repo(D(), log_);
  struct Case {
    const char* name;
    article_approval_flows::QueueFilters filters;
    std::vector<std::string> titles;  // oldest submission first
  };
  using V = std::vector<std::string>;
  // Of the eight flows, three are left for the editor: ids 7, 2 and 1, submitted 7, 2 and 1
  // minutes ago, hence that order. "about in" matches only "about in progress"; "about idle
  // workflow" differs in its last letter. A lone percent sign finds nothing because no title or
  // description contains one.
  const Case cases[] = {
      {"statuses 1 and 4, each once", {}, V{"idle workflow", "revision", "in progress"}},
      {"type", {{"type_id", "2"}}, V{"revision"}},
      {"category", {{"category_id", "7"}}, V{"in progress"}},
      {"search in the title, ignoring case", {{"search", "REVIS"}}, V{"revision"}},
      {"search in the description", {{"search", "about in"}}, V{"in progress"}},
      {"search wildcards are text", {{"search", "%"}}, V{}},
      {"other keys ignored", {{"color", "red"}}, V{"idle workflow", "revision", "in progress"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New paging values for each case, so a count left over from the previous case cannot pass the
    // check.
    paginator::Pagination paging;
    std::vector<std::string> titles;
    for (const auto& f : repo.GetPendingApprovals(tenant_, editor, 1, 10, c.filters, paging))
      titles.push_back(f.article.title);
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(paging.Count, int64_t(c.titles.size()));
    EXPECT_EQ(paging.TotalPage, c.titles.empty() ? 0 : 1);
  }

  paginator::Pagination paging;
  const auto chief_queue = repo.GetMyApprovalQueue(tenant_, chief, 1, 10, true, true, paging);
  ASSERT_EQ(chief_queue.size(), 1u);  // an inactive step is still waited at
  EXPECT_EQ(chief_queue[0].article.title, "at chief");
  // Relations: submitter without temp_password, step logs as a list, workflow without steps.
  const auto json = db::ToJson(chief_queue[0]);
  EXPECT_EQ(json.at("submitted_by").at("id"), writer);
  EXPECT_FALSE(json.at("submitted_by").as_object().contains("temp_password"));
  // Searches the whole text, so the temporary password would be found at whatever depth it was
  // nested, not just under the submitter.
  EXPECT_EQ(boost::json::serialize(json).find("secret-temp"), std::string::npos);
  EXPECT_TRUE(json.at("step_logs").is_array());
  EXPECT_TRUE(json.at("workflow").at("steps").is_null());

  // Pages, the limits, and the counts.
  repo.GetPendingApprovals(tenant_, editor, 2, 2, {}, paging);
  EXPECT_EQ(paging.Count, 3);
  EXPECT_EQ(paging.TotalPage, 2);
  // Page 0 is read as page 1 and a negative limit as 10, but a limit of exactly 0 is an error, as
  // the next check shows.
  EXPECT_EQ(repo.GetPendingApprovals(tenant_, editor, 0, -5, {}, paging).size(), 3u);
  EXPECT_EQ(paging.Limit, 10);
  EXPECT_EQ(paging.Page, 1);
  EXPECT_EQ(testsupport::ErrorOf([&] { repo.GetPendingApprovals(tenant_, editor, 1, 0, {}, paging); }),
            "limit must be greater than zero");
  // This level is new and no step requires it, so the result is empty and the paging values are
  // set back to zero.
  EXPECT_TRUE(repo.GetPendingApprovals(tenant_, Level(4, tenant_), 1, 10, {}, paging).empty());
  EXPECT_EQ(paging.Count, 0);
  EXPECT_EQ(paging.TotalPage, 0);
  // The tenant's three flows and the other tenant's one.
  EXPECT_EQ(repo.GetPendingApprovals(std::nullopt, editor, 1, 10, {}, paging).size(), 4u);  // every tenant
  // The count must agree with the length of the list, so it has to leave out the duplicate made by
  // the two steps at position 1.
  EXPECT_EQ(repo.GetPendingCountByLevel(tenant_, editor), 3);
  EXPECT_EQ(repo.GetLevelWorkload(tenant_, editor).at("pending_count"), 3);
  EXPECT_EQ(repo.GetOverdueCountByLevel(tenant_, editor), 0);
  // This form sorts by creation and not by submission, so the flow inserted first leads here
  // although it comes last in the queue above.
  const auto oldest = repo.GetPendingApprovalsByUserLevel(tenant_, editor, 1, 10, paging);
  EXPECT_EQ(oldest.front().article.title, "in progress");  // created first
  EXPECT_FALSE(oldest.front().step_logs.has_value());      // article and workflow only
}

// --- steps and workflows ---

TEST_F(ApprovalStoreTest, StepLookupsPassOverGapsAndInactiveSteps) {
  const int32_t l3 = Level(3, tenant_), l4 = Level(4, tenant_);
  const int32_t wf = Workflow(tenant_);
  // The orders are 1, 2, 3 and 5: step 2 is inactive and 4 does not exist, so both ways of having
  // to pass over a position are present.
  Step(wf, 1, l3);
  const int32_t inactive = Step(wf, 2, l4, false);
  const int32_t third = Step(wf, 3, l3);
  Step(wf, 5, l4);
  approval_workflow_steps::ApprovalWorkflowStepsRepository repo(D());

  struct Case {
    int32_t from;
    int32_t next_order;  // 0: none ("record not found")
  };
  // From 1 the search passes the inactive 2 and finds 3; from 3 it passes the missing 4 and finds
  // 5. The start itself need not be a step, as 0 and 4 show, and after the last step there is
  // none.
  for (const auto& c : {Case{0, 1}, Case{1, 3}, Case{2, 3}, Case{3, 5}, Case{4, 5}, Case{5, 0}}) {
    SCOPED_TRACE(c.from);
    if (c.next_order == 0) {
      EXPECT_EQ(testsupport::ErrorOf([&] { repo.GetNextStep(tenant_, wf, c.from); }), "record not found");
    } else {
      EXPECT_EQ(repo.GetNextStep(tenant_, wf, c.from).step_order, c.next_order);
    }
  }
  // Looking backwards passes over the inactive step too, so 3 leads to 1.
  EXPECT_EQ(repo.GetPreviousStep(tenant_, wf, 3).step_order, 1);
  // A lookup by exact position does not pass over anything: it returns the inactive step itself.
  EXPECT_EQ(repo.FindByWorkflowAndStep(tenant_, wf, 2).id, inactive);
  EXPECT_EQ(repo.FindByWorkflowAndStep(tenant_, wf, 3).required_user_level.id, l3);  // relations loaded
  EXPECT_EQ(repo.FindByWorkflowAndStep(tenant_, wf, 3).workflow.id, wf);
  EXPECT_EQ(testsupport::ErrorOf([&] { repo.FindByWorkflowAndStep(other_, wf, 3); }), "record not found");
  EXPECT_EQ(repo.GetByWorkflowId(tenant_, wf).size(), 4u);
  EXPECT_EQ(repo.GetActiveByWorkflowId(tenant_, wf).size(), 3u);
  EXPECT_EQ(repo.GetMaxStepOrder(tenant_, wf), 5);
  EXPECT_EQ(repo.GetMaxStepOrder(tenant_, Workflow(tenant_)), 0);
  // The level is required by step 2, which is inactive, and by step 5. One result means that
  // inactive steps are left out.
  EXPECT_EQ(repo.GetStepsByUserLevel(tenant_, l4).size(), 1u);

  // The active orders 1, 3 and 5 are compared with 1, 2 and 3. The second place holds 3 and the
  // third holds 5, which gives messages for 2 and 3. If the inactive step counted, only position 4
  // would be reported.
  const auto [valid, messages] = repo.ValidateStepSequence(tenant_, wf);
  EXPECT_FALSE(valid);
  EXPECT_EQ(messages, (std::vector<std::string>{"Step order 2 is missing or out of sequence",
                                                "Step order 3 is missing or out of sequence"}));

  // Update writes what the record carries; a present false is written.
  ApprovalWorkflowSteps change;
  change.is_active = false;
  change.step_name = "renamed";
  repo.Update(third, change);
  EXPECT_EQ(repo.FindOne(tenant_, third).is_active, false);
  EXPECT_EQ(repo.FindOne(tenant_, third).step_order, 3);
  EXPECT_FALSE(repo.Update(other_, third, change));

  // Reorder in one transaction; a second step at a taken position is seen under the lock.
  repo.ReorderSteps(tenant_, wf, {{third, 2}, {inactive, 3}});
  EXPECT_EQ(repo.FindOne(tenant_, third).step_order, 2);
  // Position 2 now holds the step that was made inactive above, so an inactive step also counts as
  // occupying its position. Nothing is at 4.
  D().Transaction([&](db::Tx& tx) {
    EXPECT_TRUE(repo.In(tx).FindAtPositionForUpdate(tenant_, wf, 2).has_value());
    EXPECT_FALSE(repo.In(tx).FindAtPositionForUpdate(tenant_, wf, 4).has_value());
  });
  // No flow exists for this workflow, so nothing stands in the way of deleting the step.
  const auto [deletable, reasons] = repo.CheckStepDependencies(tenant_, third);
  EXPECT_TRUE(deletable);
  EXPECT_TRUE(reasons.empty());
}

// Several workflows of a tenant may be marked as default in the table; the lookup settles it by
// taking the active one with the smallest id. The test then changes which one qualifies by
// deleting, by SetDefault and by an update.
TEST_F(ApprovalStoreTest, DefaultWorkflowIsTheActiveOneWithTheSmallestId) {
  approval_workflows::ApprovalWorkflowsRepository repo(D());
  EXPECT_EQ(testsupport::ErrorOf([&] { repo.GetDefault(tenant_); }), "record not found");
  const int32_t level = Level(3, tenant_);
  const int32_t first = Workflow(tenant_, true), second = Workflow(tenant_, true);
  Workflow(other_, true);
  Step(first, 2, level, false);
  Step(first, 1, level);
  const auto found = repo.FindDefault(tenant_);
  EXPECT_EQ(found.id, first);
  ASSERT_EQ(found.steps->size(), 2u);  // active and inactive steps
  EXPECT_EQ(repo.GetDefault(tenant_).id, first);

  // Deletion clears the active mark. Unlike an article, a deleted workflow is no longer found by
  // id either, and its steps are no longer listed.
  repo.Delete(tenant_, first);  // deactivated: no longer the default
  EXPECT_EQ(repo.FindDefault(tenant_).id, second);
  EXPECT_EQ(testsupport::ErrorOf([&] { repo.FindOne(tenant_, first); }), "record not found");
  EXPECT_TRUE(repo.GetWorkflowSteps(tenant_, first).empty());

  const int32_t third = Workflow(tenant_);
  // The second workflow was the default and has the smaller id, so it would still win if its mark
  // were kept. Finding the third shows that SetDefault clears the tenant's other marks.
  repo.SetDefault(tenant_, third);
  EXPECT_EQ(repo.FindDefault(tenant_).id, third);
  EXPECT_EQ(repo.FindDefault(other_).client_id, other_);  // other tenants keep theirs
  // Without a tenant the call fails; the test accepts whatever message the error carries.
  EXPECT_NE(testsupport::ErrorOf([&] { repo.SetDefault(std::nullopt, third); }), "");

  db::ApprovalWorkflows change;
  change.is_default = false;
  repo.Update(tenant_, third, change);  // empty name: kept
  // Reads the row from the table directly, past the repository's own rules.
  const auto kept = db::FindById(D(), db::approval_workflows_table, third);
  EXPECT_FALSE(kept->name.empty());
  EXPECT_EQ(kept->is_default, false);

  paginator::Pagination page;
  const auto inactive = [](db::Where<db::ApprovalWorkflows>& w) { w.Eq(&db::ApprovalWorkflows::is_active, false); };
  // The first workflow is inactive but is not returned: the caller's filter is added to the list's
  // own active rule and does not replace it.
  EXPECT_TRUE(repo.GetAll(tenant_, inactive, page).empty());
  paginator::Pagination all;
  all.Limit = 0;
  // Left are the second and third workflows; the first is deactivated and one belongs to the other
  // tenant.
  EXPECT_EQ(repo.GetAll(
                    tenant_, [](db::Where<db::ApprovalWorkflows>&) {}, all)
                .size(),
            2u);
  EXPECT_EQ(all.Count, 2);
}

// --- step logs ---

TEST_F(ApprovalStoreTest, StepLogHistoryPagesNewestFirst) {
  const int32_t level = Level(3, tenant_);
  const int32_t user = User(level, tenant_, "secret-temp");
  const int32_t wf = Workflow(tenant_);
  const int32_t article = Article(tenant_, "a");
  // This flow has status 3, so the partial unique index leaves room for the active one after it.
  // The article then has logs in two flows, and its history must cover both.
  const int32_t old_flow = Flow(article, wf, 1, 3, user, tenant_);
  const int32_t flow = Flow(article, wf, 1, 1, user, tenant_);
  article_approval_step_logs::ArticleApprovalStepLogsRepository repo(D());
  std::vector<int32_t> ids;
  for (int i = 0; i < 25; ++i) {
    ArticleApprovalStepLogs l;
    // The first five logs go to the finished flow and the other twenty to the active one.
    l.approval_flow_id = i < 5 ? old_flow : flow;
    l.step_order = i % 3;
    l.step_name = "s";
    l.action = "approve";
    l.approved_by_id = user;
    l.user_level_id = level;
    l.client_id = other_;                                    // replaced by the tenant given
    l.processed_at = db::ParseTime("2000-01-01T00:00:00Z");  // replaced by now
    ids.push_back(repo.Create(tenant_, l).id);
  }
  // Gives the logs distinct times one minute apart, with a higher id being newer. The inserts
  // alone could leave times too close together to fix an order.
  D().Exec("UPDATE article_approval_step_logs SET processed_at = now() - ((100 - id) || ' minutes')::interval");

  paginator::Pagination paging;
  // 25 logs at 10 per page make three pages, the last with five. Newest first, it runs from ids[4]
  // down to ids[0], all from the old flow.
  const auto page3 = repo.GetApprovalHistory(tenant_, article, 3, 10, paging);
  ASSERT_EQ(page3.size(), 5u);
  EXPECT_EQ(page3.front().id, ids[4]);  // the five oldest, newest first
  EXPECT_EQ(page3.back().id, ids[0]);
  EXPECT_EQ(paging.TotalPage, 3);
  EXPECT_EQ(paging.Count, 25);
  EXPECT_EQ(page3.front().approval_flow.id, old_flow);
  const auto json = db::ToJson(page3.front());
  EXPECT_FALSE(json.at("approved_by").as_object().contains("temp_password"));
  // The nested flow does not list its logs again, which keeps a log from containing itself.
  EXPECT_TRUE(json.at("approval_flow").at("step_logs").is_null());
  EXPECT_EQ(json.at("client_id").as_string(), tenant_);

  // As in the queue, a limit of 0 is an error while a negative one becomes 10.
  EXPECT_EQ(testsupport::ErrorOf([&] { repo.GetApprovalHistory(tenant_, article, 1, 0, paging); }),
            "limit must be greater than zero");
  EXPECT_EQ(repo.GetApprovalHistory(tenant_, article, 1, -1, paging).size(), 10u);
  EXPECT_EQ(repo.GetApprovalHistory(other_, article, 1, 10, paging).size(), 0u);
  EXPECT_EQ(repo.GetApprovalHistory(tenant_, Article(tenant_, "b"), 1, 10, paging).size(), 0u);
  EXPECT_EQ(paging.TotalPage, 0);
  EXPECT_EQ(repo.GetLevelApprovalHistory(tenant_, level, 1, 100, {{"action", "reject"}}, paging).size(), 0u);
  EXPECT_EQ(repo.GetUserApprovalHistory(tenant_, user, 1, 100, {{"action", "approve"}}, paging).size(), 25u);
  // The audit trail runs oldest first, while recent actions run newest first.
  EXPECT_EQ(repo.GetAuditTrail(tenant_, article).front().id, ids[0]);
  EXPECT_EQ(repo.GetRecentActions(tenant_, user, 2).front().id, ids[24]);

  // The first five logs have step orders 0, 1, 2, 0 and 1, so the order of insertion would not
  // pass the check below; the store has to sort them.
  const auto by_flow = repo.GetByApprovalFlowId(tenant_, old_flow);
  ASSERT_EQ(by_flow.size(), 5u);
  EXPECT_TRUE(std::is_sorted(by_flow.begin(), by_flow.end(),
                             [](const auto& a, const auto& b) { return a.step_order < b.step_order; }));

  // Update writes the set fields only; an empty message is written as empty.
  ArticleApprovalStepLogs change;
  change.action = "updated";
  change.message = "";
  repo.Update(ids[0], change);
  const auto changed = repo.FindOne(tenant_, ids[0]);
  EXPECT_EQ(changed.action, "updated");
  EXPECT_EQ(changed.message, "");
  EXPECT_EQ(changed.step_name, "s");
  // 24 and not 25, because the first log's action has just been changed from "approve". All logs
  // lie well within the last day, so the time range leaves none out.
  EXPECT_EQ(
      repo.GetUserPerformanceMetrics(tenant_, user, db::Now() - std::chrono::hours(24), db::Now()).at("approved_count"),
      24);
  // The step has no logs, so the rate has nothing to divide by and is given as 0.
  EXPECT_EQ(repo.GetWorkflowStepAnalytics(tenant_, wf, 99).at("approval_rate"), 0.0);
}

// Relations that were not loaded are sent by their kind.
TEST(ApprovalRecordsJson, UnloadedRelationsAreZeroRecordsOrNull) {
  const auto flow = db::ToJson(ArticleApprovalFlows{});
  EXPECT_TRUE(flow.at("article").is_object());
  EXPECT_EQ(flow.at("article").at("id"), 0);
  EXPECT_TRUE(flow.at("workflow").at("steps").is_null());
  // The flow's submitter is null here, while the log's approver below is a user record with id 0.
  // The two relations to the same kind of record differ, so one cannot stand in for the other.
  EXPECT_TRUE(flow.at("submitted_by").is_null());
  EXPECT_TRUE(flow.at("step_logs").is_null());
  EXPECT_TRUE(flow.at("completed_at").is_null());

  const auto step = db::ToJson(ApprovalWorkflowSteps{});
  EXPECT_EQ(step.at("workflow").at("id"), 0);
  EXPECT_EQ(step.at("required_user_level").at("id"), 0);

  const auto log = db::ToJson(ArticleApprovalStepLogs{});
  EXPECT_EQ(log.at("approved_by").at("id"), 0);
  EXPECT_TRUE(log.at("approval_flow").at("submitted_by").is_null());
  // Times of a record of zero values are the zero date-time.
  EXPECT_EQ(log.at("approval_flow").at("submitted_at"), "0001-01-01T00:00:00Z");
  EXPECT_EQ(flow.at("workflow").at("created_at"), "0001-01-01T00:00:00Z");
  EXPECT_EQ(flow.at("article").at("updated_at"), "0001-01-01T00:00:00Z");

  // A nested user: the public profile, in the users record's order; having no level loaded, no
  // "user_levels".
  const std::vector<std::string> profile{
      "id",        "username",   "fullname",  "user_role_id", "user_level_id", "status_id", "profile_picture_path",
      "is_active", "created_at", "updated_at"};
  // A Boost.JSON object keeps its keys in the order of insertion, so comparing the list checks the
  // order as well as the set of fields. An extra key such as temp_password would fail it too.
  std::vector<std::string> nested_keys;
  for (const auto& [key, value] : log.at("approved_by").as_object()) nested_keys.emplace_back(key);
  EXPECT_EQ(nested_keys, profile);

  // The settings show both kinds at once: the workflow is null and the client is an object.
  db::ClientApprovalSettings settings;
  EXPECT_TRUE(db::ToJson(settings).at("workflow").is_null());
  EXPECT_TRUE(db::ToJson(settings).at("client").is_object());
}

}  // namespace
