// What a caller without a signed-in user reads of the articles, over real HTTP: only published
// articles (not deleted), in the list (with a category's slug too), by id and by old id, and of
// what hangs on them (files, category links, comments) only the rows of such articles, of the
// comments only the public ones. A token that names nobody reads as the public; a signed-in
// reader reads as before (drafts, articles under approval and private comments included).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/article_files.hpp"
#include "app/database/query.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;
using testsupport::Unique;

namespace {

using Ids = std::set<int64_t>;

class PublicReads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("public_reads")));
    key_ = testsupport::CreateTenant(D());
    const auto top = testsupport::InsertLevel(D(), key_, 1), mid = testsupport::InsertLevel(D(), key_, 2),
               low = testsupport::InsertLevel(D(), key_, 3);
    // What the lowest level writes waits for the middle level's approval.
    D().Exec("UPDATE user_levels SET is_approval_active = true WHERE id = $1", {std::to_string(low)});
    testsupport::CreateWorkflow(D(), key_, {mid, top}, {}, true);
    writer_ = testsupport::CreateAccount(*server_, key_, low);
    editor_ = testsupport::CreateAccount(*server_, key_, mid);
    slug_ = Unique("news");
    db::ArticleCategories c;
    c.title = "News";
    c.description = "News";
    c.slug = slug_;
    c.client_id = key_;
    c.is_active = true;
    db::Insert(D(), db::article_categories_table, c);
    category_ = c.id;

    // Published: written by the lowest level, then approved and published.
    published_ = Article(writer_, "");
    D().Exec("UPDATE articles SET is_publish = true, status_id = 2 WHERE id = $1", {std::to_string(published_)});
    // Under approval: waiting at the first step.
    waiting_ = Article(writer_, "");
    // A draft of the middle level (needs no approval, so every signed-in level sees it).
    draft_ = Article(editor_, R"(,"isDraft":true)");
    // Published once, then deleted.
    deleted_ = Article(writer_, "");
    D().Exec("UPDATE articles SET is_publish = true, status_id = 2 WHERE id = $1", {std::to_string(deleted_)});
    EXPECT_EQ(Call("DELETE", "/articles/" + std::to_string(deleted_), "", server_->Staff()).status, 200);
    D().Exec("UPDATE articles SET old_id = id + 100000 WHERE client_id = $1", {key_});

    for (auto article : {published_, waiting_, draft_, deleted_}) {
      db::ArticleFiles f{
          .article_id = int32_t(article), .file_path = "articles/upload/2026/1/x.pdf", .file_name = "x.pdf"};
      f.client_id = key_;
      f.is_active = true;
      db::Insert(D(), db::article_files_table, f);
      file_[article] = f.id;
      link_[article] = std::stoll(Scalar("SELECT id FROM article_category_details WHERE article_id = $1", article));
    }
    public_comment_ = Comment(published_, true);
    private_comment_ = Comment(published_, false);
    draft_comment_ = Comment(draft_, true);
  }
  static void TearDownTestSuite() { delete server_; }

  static db::Database& D() { return server_->database(); }
  static std::string Scalar(const std::string& sql, int64_t id) {
    return D().Exec(sql, {std::to_string(id)}).at(0).at(0).c_str();
  }
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body,
                           const std::string& bearer) {
    return testsupport::Call(*server_, method, path, body, key_, bearer);
  }
  static boost::json::value Ok(const HttpResponse& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return boost::json::parse(r.body);
  }
  static int64_t Article(const testsupport::Account& who, const std::string& extra) {
    const auto body =
        R"({"title":"Story","slug":"story","description":"d","htmlDescription":"<p>d</p>","categoryIds":")" +
        std::to_string(category_) + R"(","typeId":1,"tags":"t")" + extra + "}";
    return Ok(Call("POST", "/articles", body, who.bearer)).at("data").at("id").as_int64();
  }
  // A comment on the article, reviewed public or left private.
  static int64_t Comment(int64_t article, bool reviewed_public) {
    const auto id = Ok(Call("POST", "/article-comments",
                            R"({"message":"m","articleId":)" + std::to_string(article) + "}", editor_.bearer))
                        .at("data")
                        .at("id")
                        .as_int64();
    if (reviewed_public)
      Ok(Call("POST", "/article-comments/approval", R"({"id":)" + std::to_string(id) + R"(,"statusId":1})",
              editor_.bearer));
    return id;
  }
  // The ids of a list's rows.
  static Ids Listed(const std::string& path, const std::string& bearer) {
    const auto body = Ok(Call("GET", path, "", bearer));
    Ids ids;
    if (const auto* rows = body.at("data").if_array())
      for (const auto& row : *rows) ids.insert(row.at("id").as_int64());
    return ids;
  }

  static inline TestServer* server_ = nullptr;
  static inline std::string key_, slug_;
  static inline testsupport::Account writer_, editor_;
  static inline int64_t category_ = 0, published_ = 0, waiting_ = 0, draft_ = 0, deleted_ = 0;
  static inline int64_t public_comment_ = 0, private_comment_ = 0, draft_comment_ = 0;
  static inline std::map<int64_t, int64_t> file_, link_;
};

TEST_F(PublicReads, ListsHoldOnlyPublishedArticlesAndWhatHangsOnThem) {
  const auto p = published_, w = waiting_, d = draft_, x = deleted_;
  const std::string of_draft = std::to_string(d);
  const struct {
    std::string path;
    Ids anonymous, signed_in;
  } lists[] = {
      {"/articles?limit=50", {p}, {p, w, d}},
      {"/articles?limit=50&category=" + slug_, {p}, {p, w, d}},
      {"/articles?limit=50&isPublish=false", {}, {w, d}},
      {"/article-files?limit=50", {file_[p]}, {file_[p], file_[w], file_[d], file_[x]}},
      {"/article-files?articleId=" + of_draft, {}, {file_[d]}},
      {"/article-category-details?limit=50", {link_[p]}, {link_[p], link_[w], link_[d], link_[x]}},
      {"/article-comments?limit=50", {public_comment_}, {public_comment_, private_comment_, draft_comment_}},
      {"/article-comments?isPublic=false", {}, {private_comment_}},
      {"/article-comments?articleId=" + of_draft, {}, {draft_comment_}},
  };
  const struct {
    const char* name;
    std::string bearer;
    bool is_public;
  } readers[] = {{"no token", "", true},
                 {"a token that names nobody", "Bearer not-a-token", true},
                 {"a signed-in editor", editor_.bearer, false}};
  for (const auto& r : readers) {
    for (const auto& l : lists) {
      SCOPED_TRACE(std::string(r.name) + ": " + l.path);
      EXPECT_EQ(Listed(l.path, r.bearer), r.is_public ? l.anonymous : l.signed_in);
    }
  }
  // The public list's total is its own, not the tenant's.
  EXPECT_EQ(Ok(Call("GET", "/articles?limit=1", "", "")).at("meta").at("count").as_int64(), 1);
  EXPECT_EQ(Ok(Call("GET", "/articles?limit=1", "", editor_.bearer)).at("meta").at("count").as_int64(), 3);
}

TEST_F(PublicReads, OneRowIsReadOnlyWhenItsArticleIsPublished) {
  const auto p = published_, w = waiting_, d = draft_, x = deleted_;
  const auto path = [](const std::string& group, int64_t id) { return group + std::to_string(id); };
  const struct {
    std::string path;
    bool is_public;
  } reads[] = {
      {path("/articles/", p), true},
      {path("/articles/", w), false},
      {path("/articles/", d), false},
      {path("/articles/", x), false},
      {path("/articles/old-id/", p + 100000), true},
      {path("/articles/old-id/", w + 100000), false},
      {path("/articles/old-id/", d + 100000), false},
      {path("/article-files/", file_[p]), true},
      {path("/article-files/", file_[w]), false},
      {path("/article-files/", file_[d]), false},
      {path("/article-category-details/", link_[p]), true},
      {path("/article-category-details/", link_[d]), false},
      {path("/article-comments/", public_comment_), true},
      {path("/article-comments/", private_comment_), false},
      {path("/article-comments/", draft_comment_), false},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.path);
    const auto anonymous = Call("GET", r.path, "", "");
    EXPECT_EQ(anonymous.status, r.is_public ? 200 : 500) << anonymous.body;
    if (!r.is_public) {
      EXPECT_EQ(boost::json::parse(anonymous.body).at("messages").at(0).as_string(), "record not found");
    }
    // A signed-in reader reads each of them, the deleted article too.
    EXPECT_EQ(Call("GET", r.path, "", editor_.bearer).status, 200);
  }
  // The published article's answer carries what hangs on it.
  const auto shown = Ok(Call("GET", path("/articles/", p), "", "")).at("data");
  EXPECT_EQ(shown.at("files").at(0).at("id").as_int64(), file_[p]);
  EXPECT_EQ(shown.at("categories").at(0).at("id").as_int64(), category_);
}

}  // namespace
