// The legacy approvals over HTTP: a decision moving its article up the level hierarchy, publishing
// or rejecting it, together with its record; refused decisions and a failed record changing
// nothing; concurrent decisions on one article taking turns; the records reached only through
// their tenant's articles; the group's list, show, update and delete.
#include <gtest/gtest.h>

#include <functional>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/article_approvals.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/query.hpp"
#include "support/support.hpp"

namespace {

using testsupport::HttpResponse;
using testsupport::TestServer;
using testsupport::Unique;
using Record = db::ArticleApprovals;

// Who decides: level numbers 3 (low) and 2 (mid) pass an article up, 1 (chief, whose level has a
// parent) publishes it; the top level has no parent; `kAway` is a mid-level user of the other
// tenant; `kStaff` a user of no tenant, who reads and keeps the records under any tenant key.
enum Who { kNobody, kLow, kMid, kChief, kTop, kAway, kStaff };

// Server, tenants, levels and accounts are made once for the suite, and rows that one test leaves
// behind are still in the database for the next. Each test therefore works on articles it makes
// itself and narrows what it lists to them or to a unique tag.
class LegacyApprovals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dsn_ = testsupport::CreateEmptyDatabase("legacy");
    server_ = new TestServer(testsupport::TestConfig(dsn_));
    // The order matters from here on. D() needs the server, and Level takes key_ as its default
    // tenant, read anew at each call, so key_ must be set first. A level's parent is passed by id,
    // so top_ comes before chief_ and mid_, and mid_ before low_.
    key_ = testsupport::CreateTenant(D());
    other_ = testsupport::CreateTenant(D());
    top_ = Level(1, std::nullopt);
    // The same number as top_, but with a parent. That is the only difference between the level 1
    // user who can publish and the one who is refused with 403.
    chief_ = Level(1, top_);
    mid_ = Level(2, top_);
    low_ = Level(3, mid_);
    accounts_[kLow] = testsupport::CreateAccount(*server_, key_, low_);
    accounts_[kMid] = testsupport::CreateAccount(*server_, key_, mid_);
    accounts_[kChief] = testsupport::CreateAccount(*server_, key_, chief_);
    accounts_[kTop] = testsupport::CreateAccount(*server_, key_, top_);
    // The inner call makes a parent level in the other tenant first, so this user's level does
    // have a parent and the refusal is owed to the tenant, not to a missing parent.
    accounts_[kAway] = testsupport::CreateAccount(*server_, other_, Level(2, Level(1, std::nullopt, other_), other_));
  }
  static void TearDownTestSuite() { delete server_; }

  static db::Database& D() { return server_->database(); }

  static int32_t Level(int32_t number, std::optional<int32_t> parent, const std::string& tenant = key_) {
    db::UserLevels l{.name = Unique("level"),
                     .alias_name = Unique("alias"),
                     .level_number = number,
                     .parent_level_id = parent,
                     .client_id = tenant,
                     .is_active = true};
    db::Insert(D(), db::user_levels_table, l);
    return l.id;
  }
  // An article waiting for approval, in the middle of a workflow the legacy decisions leave alone.
  static int32_t Article(std::optional<std::string> approved_by = "5", const std::string& tenant = key_) {
    db::Articles a{.title = "Title", .slug = Unique("slug"), .description = "Body"};
    a.status_id = 1;
    a.need_approval_from = 2;
    // The approvals are kept as text, level ids joined by commas. Starting from "5" shows whether
    // a decision appends to earlier entries or overwrites them; a null start shows that no leading
    // comma appears.
    a.has_approved_by = std::move(approved_by);
    a.is_publish = false;
    a.is_draft = true;
    a.drafted_at = db::Now();
    a.workflow_id = 77;
    a.current_approval_step = 2;
    a.client_id = tenant;
    db::Insert(D(), db::articles_table, a);
    return a.id;
  }
  static db::Articles ArticleRow(int32_t id) { return *db::FindById(D(), db::articles_table, id); }
  // The row as JSON text, so that comparing two strings covers the columns the table writes out
  // and not just the approval marks.
  static std::string Snapshot(int32_t article) {
    return boost::json::serialize(db::articles_table.ToJson(ArticleRow(article)));
  }
  static std::vector<Record> Records(int32_t article) {
    return db::FindAll(D(), db::article_approvals_table, db::Where<Record>{}.Eq(&Record::article_id, article),
                       {db::Asc(&Record::id)});
  }
  // Writes the record straight to the table, past the endpoint, so the article does not move.
  // Nothing here checks the article id, which lets a test store a record for an article that does
  // not exist.
  static int32_t StoredRecord(int32_t article, const std::string& message, int32_t status = 1,
                              std::optional<int32_t> level = std::nullopt, int32_t by = 9) {
    Record r{
        .article_id = article, .approval_by = by, .status_id = status, .message = message, .approval_at_level = level};
    db::Insert(D(), db::article_approvals_table, r);
    return r.id;
  }

  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           Who who = kStaff, const std::string& key = key_) {
    // accounts_ has six slots, for kNobody (0) to kAway (5). kStaff is 6, past the end, so it has
    // to be dealt with before the array is indexed. kNobody sends an empty bearer.
    const std::string bearer = who == kNobody ? "" : who == kStaff ? server_->Staff() : accounts_[who].bearer;
    return testsupport::Call(*server_, method, path, body, key, bearer);
  }
  static HttpResponse Decide(int32_t article, int32_t status, Who who, const std::string& message = "ok",
                             const std::string& key = key_) {
    // The message goes into the JSON text as it is, so it must hold no quote or backslash.
    return Call("POST", "/article-approvals",
                R"({"articleId":)" + std::to_string(article) + R"(,"statusId":)" + std::to_string(status) +
                    R"(,"message":")" + message + R"("})",
                who, key);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  static std::string Message(const HttpResponse& r) {
    // The parsed value is kept in a local because m refers into it. In a 422 answer the first
    // message is an object keyed by field, which is returned in serialized form.
    const auto json = Json(r);
    const auto& m = json.at("messages").at(0);
    return m.is_string() ? std::string(m.as_string()) : boost::json::serialize(m);
  }
  static int32_t LevelOf(Who who) {
    switch (who) {
      case kLow:
        return low_;
      case kMid:
        return mid_;
      case kChief:
        return chief_;
      // Meant for kTop. kNobody, kAway and kStaff would also end up here, so the result says
      // nothing about them.
      default:
        return top_;
    }
  }

  // Runs `n` requests that meet at the article's row lock.
  static std::vector<HttpResponse> AtOnce(int32_t article, int n, const std::function<HttpResponse(int)>& request) {
    return testsupport::AtOnce(dsn_, "SELECT 1 FROM articles WHERE id = " + std::to_string(article) + " FOR UPDATE", n,
                               request);
  }

  static inline TestServer* server_ = nullptr;
  static inline std::string dsn_, key_, other_;
  static inline int32_t top_ = 0, chief_ = 0, mid_ = 0, low_ = 0;
  static inline testsupport::Account accounts_[6];
};

// The approval marks of an article, as a decision leaves them.
struct Marks {
  int32_t status;
  std::optional<int32_t> need_approval_from;
  std::optional<std::string> has_approved_by;
  // published tells only whether published_at is set; the time itself cannot be predicted by an
  // expected value.
  bool is_publish, published, is_draft;
  bool operator==(const Marks&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Marks& m) {
  return os << "status " << m.status << ", need "
            << (m.need_approval_from ? std::to_string(*m.need_approval_from) : "null") << ", approved by "
            << m.has_approved_by.value_or("null") << ", publish " << m.is_publish << ", published " << m.published
            << ", draft " << m.is_draft;
}
Marks MarksOf(const db::Articles& a) {
  // Null status and flags fold into 0 and false, so Marks cannot tell a null flag from a false
  // one. The two optional members keep their null, which is how a cleared approval is recognised.
  return {a.status_id.value_or(0),      a.need_approval_from,       a.has_approved_by,
          a.is_publish.value_or(false), a.published_at.has_value(), a.is_draft.value_or(false)};
}

TEST_F(LegacyApprovals, DecisionsMoveTheArticleUpTheLevelsPublishOrRejectIt) {
  const auto id = [](Who w) { return std::to_string(LevelOf(w)); };
  struct Case {
    const char* name;
    std::optional<std::string> approved_before;
    // Applied one after the other to the same article. Status 2 approves and 3 rejects; the other
    // numbers tried leave the marks alone. The decision need not come from the level in
    // need_approval_from: after kMid's approval the article waits for top_, yet a second approval
    // by kMid is accepted.
    std::vector<std::pair<Who, int32_t>> decisions;
    Marks expected;
  };
  // If the level ids were chief 2, mid 3 and low 4, the climb to publication would take
  // has_approved_by from "5" to "5,4", "5,4,3" and "5,4,3,2", while need_approval_from becomes 3,
  // then the id of top_, then null. A rejection empties both columns, but an article already
  // published keeps its publish marks.
  const Case cases[] = {
      {"level 3 passes it to its parent", "5", {{kLow, 2}}, {1, mid_, "5," + id(kLow), false, false, true}},
      {"level 2 passes it to its parent", "5", {{kMid, 2}}, {1, top_, "5," + id(kMid), false, false, true}},
      {"level 1 publishes", "5", {{kChief, 2}}, {2, std::nullopt, "5," + id(kChief), true, true, false}},
      {"up the levels to publication",
       "5",
       {{kLow, 2}, {kMid, 2}, {kChief, 2}},
       {2, std::nullopt, "5," + id(kLow) + "," + id(kMid) + "," + id(kChief), true, true, false}},
      {"the first approval of an article", std::nullopt, {{kMid, 2}}, {1, top_, id(kMid), false, false, true}},
      {"twice at one level repeats its id",
       "5",
       {{kMid, 2}, {kMid, 2}},
       {1, top_, "5," + id(kMid) + "," + id(kMid), false, false, true}},
      {"rejection clears the approvals",
       "5",
       {{kLow, 2}, {kMid, 3}},
       {3, std::nullopt, std::nullopt, false, false, true}},
      {"a published article can still be rejected",
       "5",
       {{kChief, 2}, {kLow, 3}},
       {3, std::nullopt, std::nullopt, true, true, false}},
      {"a rejected one approved again", "5", {{kMid, 3}, {kLow, 2}}, {1, mid_, id(kLow), false, false, true}},
      {"another status only records", "5", {{kMid, 4}, {kChief, 1}}, {1, 2, "5", false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto article = Article(c.approved_before);
    const auto before = ArticleRow(article);
    std::vector<int64_t> record_ids;
    for (const auto& [who, status] : c.decisions) {
      auto r = Decide(article, status, who, "decision");
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(Message(r), "ArticleApprovals successfully created");
      // The stored record, with the entity's keys.
      const auto data = Json(r).at("data").as_object();
      record_ids.push_back(data.at("id").as_int64());
      EXPECT_EQ(data.at("article_id"), article);
      EXPECT_EQ(data.at("approval_by"), accounts_[who].id);
      EXPECT_EQ(data.at("status_id"), status);
      EXPECT_EQ(data.at("message"), "decision");
      // The record holds the level's number (3, 2 or 1), whereas the article's marks hold level
      // ids.
      EXPECT_EQ(data.at("approval_at_level"), who == kLow ? 3 : who == kMid ? 2 : 1);
      EXPECT_TRUE(data.at("client_id").is_null());
      EXPECT_FALSE(data.at("created_at").as_string().empty());
    }
    const auto after = ArticleRow(article);
    EXPECT_EQ(MarksOf(after), c.expected);
    // drafted_at goes with is_draft: publishing clears both, and a later rejection does not bring
    // them back.
    EXPECT_EQ(after.drafted_at.has_value(), c.expected.is_draft);
    // This holds for the last case too: a status that moves no mark still advances the article's
    // update time.
    EXPECT_GT(after.updated_at, before.updated_at);
    // The workflow's columns are not the legacy path's.
    EXPECT_EQ(after.workflow_id, 77);
    EXPECT_EQ(after.current_approval_step, 2);
    std::vector<int64_t> stored;
    for (const auto& rec : Records(article)) stored.push_back(rec.id);
    EXPECT_EQ(stored, record_ids);
  }
}

TEST_F(LegacyApprovals, RefusedDecisionsChangeNeitherTheArticleNorTheRecords) {
  const auto foreign = Article("5", other_);
  struct Case {
    const char* name;
    std::string body;  // {article} stands for the article's id
    Who who;
    int status;
    std::string message;  // the answer's first message, or a field's message for 422
    bool foreign_article = false;
  };
  const Case cases[] = {
      {"no acting user", R"({"articleId":{article},"statusId":2,"message":"ok"})", kNobody, 401,
       "user not found from auth token"},
      {"a user of another tenant", R"({"articleId":{article},"statusId":2,"message":"ok"})", kAway, 401,
       "user not found from auth token"},
      {"a level without a parent approving", R"({"articleId":{article},"statusId":2,"message":"ok"})", kTop, 403,
       "the acting user's level has no parent level"},
      {"a level without a parent rejecting", R"({"articleId":{article},"statusId":3,"message":"ok"})", kTop, 403,
       "the acting user's level has no parent level"},
      {"status 0", R"({"articleId":{article},"statusId":0,"message":"ok"})", kMid, 422, "StatusId"},
      {"an empty message", R"({"articleId":{article},"statusId":2,"message":""})", kMid, 422, "Message"},
      {"no article", R"({"statusId":2,"message":"ok"})", kMid, 422, "ArticleId"},
      {"an article of another tenant", R"({"articleId":{article},"statusId":2,"message":"ok"})", kMid, 500,
       "record not found", true},
      {"an article that does not exist", R"({"articleId":2000000000,"statusId":3,"message":"ok"})", kMid, 500,
       "record not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row whose body names no article, or one that does not exist, still gets a fresh article: a
    // bystander that has to stay unchanged and without records.
    const auto article = c.foreign_article ? foreign : Article();
    const auto before = Snapshot(article);
    auto body = c.body;
    // "{article}" is 9 characters long with its braces, hence the 9. A body without the
    // placeholder is sent as it stands.
    if (auto at = body.find("{article}"); at != std::string::npos) body.replace(at, 9, std::to_string(article));
    auto r = Call("POST", "/article-approvals", body, c.who);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 422) {
      EXPECT_TRUE(Json(r).at("messages").at(0).as_object().contains(c.message)) << r.body;
    } else {
      EXPECT_EQ(Message(r), c.message);
    }
    EXPECT_EQ(Snapshot(article), before);
    EXPECT_TRUE(Records(article).empty());
  }
}

TEST_F(LegacyApprovals, AFailedRecordLeavesTheArticleAsItWas) {
  const auto article = Article();
  const auto before = Snapshot(article);
  // The function raises only for the message 'refused', so other inserts pass while the trigger is
  // in place. It has to exist before the trigger that names it.
  D().Exec(
      "CREATE FUNCTION refuse_record() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.message = 'refused' THEN RAISE EXCEPTION 'record refused'; END IF; RETURN NEW; END $$");
  D().Exec(
      "CREATE TRIGGER refuse_record BEFORE INSERT ON article_approvals FOR EACH ROW EXECUTE FUNCTION refuse_record()");
  // An approval by kChief would publish, changing the status, the approvals, the publish marks and
  // the draft columns, so a decision kept by half would show in the snapshot.
  auto r = Decide(article, 2, kChief, "refused");
  // Both are dropped before the checks, so the shared database is restored whatever they find. The
  // trigger goes first, because PostgreSQL refuses to drop a function that a trigger still depends
  // on.
  D().Exec("DROP TRIGGER refuse_record ON article_approvals");
  D().Exec("DROP FUNCTION refuse_record()");
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_NE(r.body.find("record refused"), std::string::npos) << r.body;
  EXPECT_EQ(Snapshot(article), before);
  EXPECT_TRUE(Records(article).empty());
}

// Decisions that meet at the article take turns: the result is that of one order or the other,
// with every decision applied and recorded, never one decision's write over another's stale read.
TEST_F(LegacyApprovals, ConcurrentDecisionsOnOneArticleTakeTurns) {
  struct Case {
    const char* name;
    std::pair<Who, int32_t> first, second;
  };
  const Case cases[] = {
      {"two approvers of one level", {kMid, 2}, {kMid, 2}},
      {"passing up and publishing", {kMid, 2}, {kChief, 2}},
      {"approving and rejecting", {kLow, 2}, {kMid, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two orders, one after the other.
    std::vector<Marks> serial;
    // The expected marks are not written out but taken from running both orders on fresh articles.
    // The order can matter: if kLow approves before kMid rejects, the article ends at status 3
    // with no approvals; the other way round it ends at status 1, waiting for mid_ and approved by
    // low_ alone.
    for (const auto& order : {std::pair{c.first, c.second}, std::pair{c.second, c.first}}) {
      const auto article = Article();
      // The pair holds who and then the status, while Decide takes the status first, hence second
      // before first.
      ASSERT_EQ(Decide(article, order.first.second, order.first.first).status, 200);
      ASSERT_EQ(Decide(article, order.second.second, order.second.first).status, 200);
      serial.push_back(MarksOf(ArticleRow(article)));
    }

    const auto article = Article();
    const auto answers = AtOnce(article, 2, [&](int i) {
      const auto& d = i == 0 ? c.first : c.second;
      return Decide(article, d.second, d.first);
    });
    for (const auto& a : answers) EXPECT_EQ(a.status, 200) << a.body;
    // A lost write would match neither order. With two approvals by kMid and a mid level id of 3,
    // both orders give "5,3,3"; had both requests read "5" before either wrote, the article would
    // end with "5,3".
    const auto marks = MarksOf(ArticleRow(article));
    EXPECT_TRUE(marks == serial[0] || marks == serial[1])
        << marks << "\n  not " << serial[0] << "\n  nor " << serial[1];
    EXPECT_EQ(Records(article).size(), 2u);
  }
}

TEST_F(LegacyApprovals, RecordsAreReachedOnlyThroughTheTenantsArticles) {
  const auto ours = Article(), theirs = Article("5", other_);
  // The tag is part of all three messages below, so the list's message filter finds these records
  // and not those of other tests.
  const auto tag = Unique("Isolated");
  const auto mine = StoredRecord(ours, tag + " ours");
  const auto foreign = StoredRecord(theirs, tag + " theirs");
  // No article has this id, so the record can be traced to no tenant and neither key may list it.
  const auto orphan = StoredRecord(2000000000, tag + " orphan");
  const auto listed = [&tag](const std::string& key) {
    auto r = Call("GET", "/article-approvals?limit=100&message=" + tag, "", kStaff, key);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this lambda
    // returns a vector.
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<int64_t> ids;
    if (const auto data = Json(r).at("data"); data.is_array())
      for (const auto& row : data.as_array()) ids.push_back(row.at("id").as_int64());
    return ids;
  };
  EXPECT_EQ(listed(key_), std::vector<int64_t>{mine});
  EXPECT_EQ(listed(other_), std::vector<int64_t>{foreign});

  const auto record = [](int32_t id) { return *db::FindById(D(), db::article_approvals_table, id); };
  const std::string path = "/article-approvals/" + std::to_string(foreign);
  for (auto id : {foreign, orphan}) {
    auto shown = Call("GET", "/article-approvals/" + std::to_string(id));
    EXPECT_EQ(shown.status, 500);
    EXPECT_EQ(Message(shown), "record not found");
  }
  // The same record and the same user under the other key: it can be read, so the refusals above
  // are owed to the tenant key and not to the record.
  EXPECT_EQ(Call("GET", path, "", kStaff, other_).status, 200);

  // Another tenant's record is out of reach: the update and the delete answer as for a missing
  // record (the delete, as for any missing record, with its success message) and change nothing.
  const auto update = R"({"id":1,"articleId":)" + std::to_string(ours) + R"(,"statusId":3,"message":"taken"})";
  EXPECT_EQ(Message(Call("PUT", path, update)), "record not found");
  EXPECT_EQ(record(foreign).message, tag + " theirs");
  EXPECT_EQ(record(foreign).article_id, theirs);
  EXPECT_EQ(Message(Call("DELETE", path)), "ArticleApprovals successfully deleted");
  // The delete reported success, yet the row is still found in the table: the message alone does
  // not prove that anything was removed.
  EXPECT_EQ(record(foreign).id, foreign);

  // Nor can a record of ours be handed to another tenant's article.
  auto moved = Call("PUT", "/article-approvals/" + std::to_string(mine),
                    R"({"id":1,"articleId":)" + std::to_string(theirs) + R"(,"statusId":3,"message":"moved"})");
  EXPECT_EQ(moved.status, 500) << moved.body;
  EXPECT_EQ(Message(moved), "record not found");
  EXPECT_EQ(record(mine).article_id, ours);
  EXPECT_EQ(record(mine).message, tag + " ours");
}

TEST_F(LegacyApprovals, ListFiltersAndTheAnswerRecord) {
  const auto a = Article(), b = Article();
  const auto first = StoredRecord(a, "Need Approval", 1, 2, 41);
  const auto second = StoredRecord(a, "Publish Otomatis", 2, std::nullopt, 41);
  const auto third = StoredRecord(b, "need a 50% cut", 3, 3, 42);
  const auto fourth = StoredRecord(b, "NEED nothing", 2, 2, 43);
  struct Case {
    std::string query;
    std::vector<int32_t> ids;
  };
  // Each query starts with the article filter, which keeps the records of other tests out; the
  // trailing & lets the next parameter follow directly.
  const std::string of_a = "articleId=" + std::to_string(a) + "&", of_b = "articleId=" + std::to_string(b) + "&";
  // "message=need" finds both records of b because the match ignores case. %25 is an escaped
  // percent sign, so that pattern is "50%", and in n_ed the underscore stands for any one
  // character. 9999999999 is above 2147483647, the largest 32-bit value, and gives an empty list
  // instead of an error. An unknown sort column is not an error either, and the newer record comes
  // first with desc.
  const Case cases[] = {
      {of_a + "sortBy=id&sort=asc", {first, second}},
      {of_b + "message=need&sort=asc", {third, fourth}},
      {of_b + "message=50%25&sort=asc", {third}},
      {of_b + "message=n_ed&sort=asc", {third, fourth}},  // the message is a LIKE pattern
      {of_a + "statusId=2", {second}},
      {of_b + "approvalAtLevel=2", {fourth}},
      {of_b + "approvalBy=42", {third}},
      {of_b + "approvalBy=9999999999", {}},               // beyond the column: matches nothing
      {of_b + "statusId=two&sort=asc", {third, fourth}},  // not a number: no filter
      {of_b + "sortBy=no_such_column&sort=desc", {fourth, third}},
      {of_b + "sortBy=approval_by&sort=asc", {third, fourth}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = Call("GET", "/article-approvals?" + c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r), "ArticleApprovals list successfully retrieved");
    std::vector<int32_t> ids;
    if (const auto data = Json(r).at("data"); data.is_array()) {
      for (const auto& row : data.as_array()) ids.push_back(int32_t(row.at("id").as_int64()));
    } else {
      EXPECT_TRUE(data.is_null());
    }
    EXPECT_EQ(ids, c.ids);
  }

  // Article a has two records, so one per page makes two pages, and the second page in ascending
  // order holds the second record. count is the number of matches, not of rows on the page.
  auto paged = Call("GET", "/article-approvals?" + of_a + "limit=1&page=2&sortBy=id&sort=asc");
  const auto meta = Json(paged).at("meta");
  EXPECT_EQ(meta.at("count"), 2);
  EXPECT_EQ(meta.at("totalPage"), 2);
  EXPECT_EQ(Json(paged).at("data").at(0).at("id"), second);

  // Every key of the answer, in order, absent values as null.
  auto shown = Call("GET", "/article-approvals/" + std::to_string(second));
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(Message(shown), "ArticleApprovals successfully retrieved");
  const auto data = Json(shown).at("data").as_object();
  std::vector<std::string> keys;
  for (const auto& kv : data) keys.emplace_back(kv.key());
  // These keys are in camel case and leave client_id out, unlike the entity's own keys in the
  // answer to a decision.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "articleId", "approvalBy", "statusId", "message", "approvalAtLevel",
                                            "createdAt"}));
  EXPECT_EQ(data.at("articleId"), a);
  EXPECT_EQ(data.at("approvalBy"), 41);
  EXPECT_EQ(data.at("statusId"), 2);
  EXPECT_EQ(data.at("message"), "Publish Otomatis");
  EXPECT_TRUE(data.at("approvalAtLevel").is_null());
}

TEST_F(LegacyApprovals, UpdateWritesArticleStatusAndMessageOnly) {
  const auto a = Article(), b = Article();
  const auto id = StoredRecord(a, "Need Approval", 1, 2, 41);
  const auto before = *db::FindById(D(), db::article_approvals_table, id);
  const auto article_before = Snapshot(a);
  const auto path = "/article-approvals/" + std::to_string(id);

  // The body's id differs from the path's and is not written.
  auto r =
      Call("PUT", path, R"({"id":999,"articleId":)" + std::to_string(b) + R"(,"statusId":3,"message":"Rejected"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ArticleApprovals successfully updated");
  EXPECT_FALSE(Json(r).as_object().contains("data"));
  const auto after = *db::FindById(D(), db::article_approvals_table, id);
  EXPECT_EQ(after.article_id, b);
  EXPECT_EQ(after.status_id, 3);
  EXPECT_EQ(after.message, "Rejected");
  // Who decided, at which level and when stay as first recorded; an update changes only what was
  // decided and for which article.
  EXPECT_EQ(after.approval_by, before.approval_by);
  EXPECT_EQ(after.approval_at_level, before.approval_at_level);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_FALSE(db::Exists(D(), db::article_approvals_table, db::Where<Record>{}.Id(999)));
  EXPECT_EQ(Snapshot(a), article_before);  // the article is not touched

  struct Case {
    const char* name;
    std::string path, body;
    int status;
    std::string message;  // the first message, or the failing field for 422
  };
  const std::string valid = R"({"id":1,"articleId":)" + std::to_string(a) + R"(,"statusId":2,"message":"m"})";
  // The row with an empty message checks the status alone, as the loop skips the text comparison
  // for it. Id 0 gets an answer of its own, different from that for an id that is merely missing.
  const Case cases[] = {
      {"a record that does not exist", "/article-approvals/1999999999", valid, 500, "record not found"},
      {"id 0", "/article-approvals/0", valid, 500, "WHERE conditions required"},
      {"an id that is no number", "/article-approvals/abc", valid, 500, ""},
      {"no id in the body", path, R"({"articleId":1,"statusId":2,"message":"m"})", 422, "Id"},
      {"status 0", path, R"({"id":1,"articleId":1,"statusId":0,"message":"m"})", 422, "StatusId"},
      {"no message", path, R"({"id":1,"articleId":1,"statusId":2})", 422, "Message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The baseline is the record as the successful update above left it. Every refused update is
    // held against it, including those sent to other ids, which must not spill over to this
    // record.
    const auto stored = boost::json::serialize(db::article_approvals_table.ToJson(after));
    auto u = Call("PUT", c.path, c.body);
    EXPECT_EQ(u.status, c.status) << u.body;
    if (c.status == 422) {
      EXPECT_TRUE(Json(u).at("messages").at(0).as_object().contains(c.message)) << u.body;
    } else if (!c.message.empty()) {
      EXPECT_EQ(Message(u), c.message);
    }
    EXPECT_EQ(
        boost::json::serialize(db::article_approvals_table.ToJson(*db::FindById(D(), db::article_approvals_table, id))),
        stored);
  }
}

TEST_F(LegacyApprovals, DeleteRemovesForGoodAndPathIdsAnswerAsTheStoreDoes) {
  const auto article = Article();
  const auto id = StoredRecord(article, "Need Approval");
  const auto path = "/article-approvals/" + std::to_string(id);
  auto r = Call("DELETE", path);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ArticleApprovals successfully deleted");
  r = Call("DELETE", path);  // nothing left to delete: the same success
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ArticleApprovals successfully deleted");
  // Looked up in the table itself, since the delete answers the same whether or not a row was
  // there.
  EXPECT_FALSE(db::Exists(D(), db::article_approvals_table, db::Where<Record>{}.Id(id)));
  EXPECT_EQ(ArticleRow(article).status_id, 1);  // the article is not touched

  for (const char* method : {"GET", "DELETE"}) {
    auto bad = Call(method, "/article-approvals/abc");
    EXPECT_EQ(bad.status, 500) << method;
    EXPECT_NE(Message(bad).find("abc"), std::string::npos) << Message(bad);
  }
  // The first id fits into 32 bits and the second does not. Both have to read as missing; a number
  // cut down to 32 bits could land on some other record.
  for (const char* missing : {"/article-approvals/1999999999", "/article-approvals/99999999999"}) {
    auto r = Call("GET", missing);
    EXPECT_EQ(r.status, 500) << missing;
    EXPECT_EQ(Message(r), "record not found");
  }
}

}  // namespace
