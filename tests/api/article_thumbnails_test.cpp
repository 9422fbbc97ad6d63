// Article thumbnails over real HTTP against PostgreSQL and the real object store: the upload and
// the viewer's bytes, the placeholder (served with the database away), names the viewer must not
// resolve, hostile upload names, and a store that is down or refuses the put.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <regex>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/query.hpp"
#include "clients/object_store.hpp"
#include "support/support.hpp"
#include "support/uploads.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;
using testsupport::UploadPart;

namespace {

using testsupport::RandomBytes;

const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + RandomBytes(60 * 1024, 11);
const std::string kPlaceholder = std::string("\xff\xd8\xff\xdb", 4) + RandomBytes(2048, 12);
constexpr const char* kViewer = "/articles/thumbnail/viewer/";

config::Config ThumbnailsConfig(const std::string& database) {
  return testsupport::UploadConfig(database, "thumbnails-");
}

std::regex ThumbnailKeyPattern(const std::string& extension) {
  return testsupport::DatedKeyPattern("articles/thumbnail/", extension);
}

class ArticleThumbnails : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dsn_ = testsupport::CreateEmptyDatabase("article_thumbnails");
    cfg_ = ThumbnailsConfig(dsn_);
    server_ = new TestServer(cfg_);
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
    // Nothing uploads the placeholder: the bucket is expected to hold it.
    clients::MinioStorage(cfg_).ConnectMinio().PutObject("articles/thumbnail/empty-image.jpg", kPlaceholder);
  }
  static void TearDownTestSuite() { delete server_; }

  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  static std::string Message(const HttpResponse& r) { return std::string(Json(r).at("messages").at(0).as_string()); }

  static int32_t Article(const std::string& tenant = key_) {
    return testsupport::InsertArticle(server_->database(), tenant);
  }
  static db::Articles Row(int64_t id) {
    return *db::FindOne(server_->database(), db::articles_table, db::Where<db::Articles>{}.Id(id));
  }
  static HttpResponse Upload(int64_t id, const std::vector<UploadPart>& parts, const std::string& key = key_,
                             TestServer* server = server_) {
    return server->Send(
        testsupport::Multipart("/articles/thumbnail/" + std::to_string(id), parts, key, server->Staff()));
  }
  static HttpResponse View(const std::string& name, TestServer* server = server_) {
    return server->Get(kViewer + name);
  }

  static TestServer* server_;
  static config::Config cfg_;
  static std::string dsn_, key_, other_;
};
TestServer* ArticleThumbnails::server_ = nullptr;
config::Config ArticleThumbnails::cfg_;
std::string ArticleThumbnails::dsn_, ArticleThumbnails::key_, ArticleThumbnails::other_;

TEST_F(ArticleThumbnails, UploadNamesTheObjectOnTheArticleAndTheViewerGivesBackItsBytes) {
  auto id = Article();
  auto shown = Json(testsupport::Call(*server_, "GET", "/articles/" + std::to_string(id), "", key_, server_->Staff()))
                   .at("data");
  EXPECT_EQ(shown.at("thumbnailUrl"), "");

  auto r = Upload(id, {{"my photo.JPG", kJpeg}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Thumbnail of Articles successfully created");
  auto row = Row(id);
  ASSERT_TRUE(row.thumbnail_path && row.thumbnail_name);
  // The key and the stored name are the service's own: nothing of the client's name is in them.
  EXPECT_TRUE(std::regex_match(*row.thumbnail_path, ThumbnailKeyPattern("jpg"))) << *row.thumbnail_path;
  EXPECT_TRUE(row.thumbnail_path->ends_with("/" + *row.thumbnail_name));
  shown = Json(testsupport::Call(*server_, "GET", "/articles/" + std::to_string(id), "", key_, server_->Staff()))
              .at("data");
  EXPECT_EQ(shown.at("thumbnailUrl"),
            boost::json::value("http://localhost" + std::string(kViewer) + *row.thumbnail_name));

  // Without a tenant key, and with another tenant's: the viewer serves every tenant.
  for (const auto& view :
       {View(*row.thumbnail_name), server_->Get(kViewer + *row.thumbnail_name, {{"X-Client-Key", other_}})})
    testsupport::ExpectServedSafely(view, kJpeg, "image/jpeg", false);

  // Two files in one form: each is stored, the article names the last.
  auto gif = RandomBytes(3000, 13);
  ASSERT_EQ(Upload(id, {{"a.png", "first"}, {"b.gif", gif}}).status, 200);
  auto last = Row(id);
  ASSERT_TRUE(last.thumbnail_path);
  EXPECT_TRUE(std::regex_match(*last.thumbnail_path, ThumbnailKeyPattern("gif"))) << *last.thumbnail_path;
  auto view = View(*last.thumbnail_name);
  EXPECT_EQ(view.Header("Content-Type"), "image/gif");
  EXPECT_TRUE(view.body == gif);
  // The former name no longer names an article.
  EXPECT_EQ(Message(View(*row.thumbnail_name)), "record not found");

  // A form without files is refused and changes nothing.
  EXPECT_EQ(Upload(id, {}).status, 400);
  EXPECT_EQ(Row(id).thumbnail_path, last.thumbnail_path);

  // With the key but without a token the thumbnail stays as it was.
  auto anonymous =
      server_->Send(testsupport::Multipart("/articles/thumbnail/" + std::to_string(id), {{"c.png", kJpeg}}, key_));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(Row(id).thumbnail_path, last.thumbnail_path);
}

TEST_F(ArticleThumbnails, AnotherTenantsOrAMissingArticleGetsNothing) {
  auto theirs = Article(other_);
  for (int64_t id : {int64_t{theirs}, int64_t{0}, int64_t{999999999}, int64_t{4294967295}}) {
    SCOPED_TRACE(id);
    auto r = Upload(id, {{"photo.png", kJpeg}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(Message(r), "record not found");
  }
  EXPECT_FALSE(Row(theirs).thumbnail_path);
  auto r =
      server_->Send(testsupport::Multipart("/articles/thumbnail/abc", {{"photo.png", kJpeg}}, key_, server_->Staff()));
  EXPECT_EQ(r.status, 500);
}

TEST_F(ArticleThumbnails, ThePlaceholderIsServedWithoutTheDatabase) {
  auto view = View("empty-image.jpg");
  testsupport::ExpectServedSafely(view, kPlaceholder, "image/jpeg", false);

  // An article whose name has no object behind it falls back to the placeholder.
  auto id = Article();
  server_->database().Exec("UPDATE articles SET thumbnail_name = $1 WHERE id = $2",
                           {"legacy_1.jpg", std::to_string(id)});
  view = View("legacy_1.jpg");
  EXPECT_EQ(view.status, 200);
  EXPECT_TRUE(view.body == kPlaceholder);

  // A row of an older upload naming an object without an extension: its bytes, as a download.
  clients::MinioStorage(cfg_).ConnectMinio().PutObject("articles/thumbnail/2020/1/legacy", "<html>x</html>");
  server_->database().Exec("UPDATE articles SET thumbnail_name = $1, thumbnail_path = $2 WHERE id = $3",
                           {"legacy_2", "articles/thumbnail/2020/1/legacy", std::to_string(Article())});
  testsupport::ExpectServedSafely(View("legacy_2"), "<html>x</html>", "application/octet-stream", true);

  // With the database unreachable only the placeholder can still be served; the rest is an outage.
  auto away = ThumbnailsConfig("postgresql://postgres@127.0.0.1:1/none?connect_timeout=1");
  away.minio.bucket_name = cfg_.minio.bucket_name;
  TestServer no_database(away, {});
  view = View("empty-image.jpg", &no_database);
  EXPECT_EQ(view.status, 200) << view.body;
  EXPECT_TRUE(view.body == kPlaceholder);
  EXPECT_EQ(View("legacy_1.jpg", &no_database).status, 503);  // an outage, not a fault
}

TEST_F(ArticleThumbnails, TheViewerResolvesOnlyStoredNames) {
  auto id = Article();
  ASSERT_EQ(Upload(id, {{"photo.png", kJpeg}}).status, 200);
  const auto stored = *Row(id).thumbnail_name;
  std::string upper = stored;
  for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  // Each path segment is taken as a name to look up, never as part of an object key.
  const std::string names[] = {
      "no-such-name.jpg",
      upper,  // names match exactly
      "EMPTY-IMAGE.JPG",
      "empty-image.jpg%20",
      "x'%20OR%20'1'%3D'1",
      "%25",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto r = View(name);
    EXPECT_EQ(r.status, 500) << r.body.substr(0, 100);
    EXPECT_EQ(Message(r), "record not found");
    EXPECT_EQ(r.Header("Content-Disposition"), "");
  }
  // A NUL is refused before the lookup; an encoded slash is a path separator, so the path no
  // longer names the viewer at all.
  EXPECT_EQ(View("a%00.jpg").status, 400);
  for (const auto& name : {std::string("..%2F..%2Fempty-image.jpg"), "..%2Farticles%2Fthumbnail%2F" + stored}) {
    auto r = server_->Get(kViewer + name, {{"X-Client-Key", key_}});
    EXPECT_EQ(r.status, 404) << name;
  }
}

TEST_F(ArticleThumbnails, HostileUploadNamesGiveServiceMadeKeysAndSafeViewerAnswers) {
  struct Case {
    std::string filename;
    int status;
    std::string extension, type;  // when stored: the key's extension, the viewer's type
    bool attachment;
  } cases[] = {
      {"../../etc/passwd.png", 200, "png", "image/png", false},
      {"..\\..\\boot.ini.JPG", 200, "jpg", "image/jpeg", false},
      {".png", 200, "png", "image/png", false},
      {"photo.php.webp", 200, "webp", "image/webp", false},
      {"image.svg", 200, "svg", "image/svg+xml", true},
      {"page.html", 200, "html", "text/html; charset=utf-8", true},
      {"thumbnail", 400, "", "", false},
      {"x.ph p", 400, "", "", false},
  };
  const std::string content = "<svg onload=alert(1)><script>alert(1)</script></svg>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    auto id = Article();
    auto r = Upload(id, {{c.filename, content}});
    ASSERT_EQ(r.status, c.status) << r.body;
    auto row = Row(id);
    if (c.status != 200) {
      EXPECT_FALSE(Message(r).empty());
      EXPECT_FALSE(row.thumbnail_path);
      continue;
    }
    ASSERT_TRUE(row.thumbnail_path && row.thumbnail_name);
    EXPECT_TRUE(std::regex_match(*row.thumbnail_path, ThumbnailKeyPattern(c.extension))) << *row.thumbnail_path;
    testsupport::ExpectServedSafely(View(*row.thumbnail_name), content, c.type, c.attachment);
  }
  // One unusable name refuses the whole form before anything is stored.
  auto id = Article();
  EXPECT_EQ(Upload(id, {{"good.png", kJpeg}, {"README", "x"}}).status, 400);
  EXPECT_FALSE(Row(id).thumbnail_path);
}

TEST_F(ArticleThumbnails, AStoreThatIsDownOrRefusesThePutLeavesTheArticleAsItWas) {
  auto id = Article();
  ASSERT_EQ(Upload(id, {{"kept.png", kJpeg}}).status, 200);
  const auto kept = Row(id);

  auto down = ThumbnailsConfig(dsn_);
  down.minio.endpoint = "127.0.0.1:1";
  {
    TestServer broken(down, {});
    testsupport::ExpectStoreUnavailable(Upload(id, {{"new.png", kJpeg}}, key_, &broken));
    testsupport::ExpectStoreUnavailable(View(*kept.thumbnail_name, &broken));
    testsupport::ExpectStoreUnavailable(View("empty-image.jpg", &broken));
    // The rest of the service keeps serving.
    EXPECT_EQ(testsupport::Call(broken, "GET", "/articles/" + std::to_string(id), "", key_, broken.Staff()).status,
              200);
  }
  EXPECT_EQ(Row(id).thumbnail_path, kept.thumbnail_path);

  // The store takes the connection but refuses the put: an outage too, and the article still names
  // the object it had.
  testsupport::FakeStore store;
  auto refusing = ThumbnailsConfig(dsn_);
  refusing.minio.endpoint = store.endpoint();
  TestServer server(refusing, {});
  testsupport::ExpectStoreUnavailable(Upload(id, {{"a.png", kJpeg}, {"b.png", kJpeg}}, key_, &server));
  EXPECT_EQ(store.puts(), 1);
  EXPECT_EQ(Row(id).thumbnail_path, kept.thumbnail_path);
  EXPECT_EQ(Row(id).thumbnail_name, kept.thumbnail_name);
  EXPECT_TRUE(View(*kept.thumbnail_name).body == kJpeg);
}

}  // namespace
