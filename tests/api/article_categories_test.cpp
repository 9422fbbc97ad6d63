// /article-categories over real HTTP against PostgreSQL and the real object store: the
// thumbnail upload and its viewer (bytes, types, hostile names, store failures), the level-
// narrowed list, lookups, the update and delete forms, and tenant isolation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <regex>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "app/database/query.hpp"
#include "clients/identity_client.hpp"
#include "support/support.hpp"
#include "support/uploads.hpp"

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;

namespace {

using testsupport::RandomBytes;
using testsupport::Unique;

// Drives the article-category routes of a running server and checks the answers against both the
// JSON and the rows in the database. One server, one database and two tenants are set up once and
// shared by the tests, so rows pile up and a test finds its own through returned ids or unique
// titles. Requests go out through Call, Upload or View, while ThumbnailPath looks past the API at
// the stored row. The store-failure tests start a second server on the same database with another
// store configuration, so a row made through the shared server is visible to both.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + RandomBytes(100 * 1024, 7);

using Part = testsupport::UploadPart;
using testsupport::Multipart;

// Gives a new bucket name on each call, so a server built from a second call does not share
// thumbnails with the suite's server even when both use the same database.
config::Config CategoriesConfig(const std::string& database) {
  auto cfg = testsupport::TestConfig(database);
  cfg.minio.bucket_name = Unique("categories-");
  return cfg;
}

class ArticleCategories : public ::testing::Test {
 protected:
  // The order matters: the configuration needs dsn_, and the tenants are written through the
  // database of the started server.
  static void SetUpTestSuite() {
    dsn_ = testsupport::CreateEmptyDatabase("article_categories");
    server_ = new TestServer(CategoriesConfig(dsn_));
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
    // The cached creators belong to one database. When the suite is set up again in the same
    // process, as with a repeated run, they must be made anew or their ids would point at users
    // the new database does not have.
    creator_.reset();
    other_creator_.reset();
  }
  static void TearDownTestSuite() { delete server_; }

  // A header is sent only when its value is not empty, so "" as token makes an anonymous request
  // and "" as key one without a tenant. The defaults are evaluated at each call, which is why they
  // see the values assigned in SetUpTestSuite. The token is sent as given and must carry its
  // scheme.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& token = server_->Staff(), const std::string& key = key_,
                           TestServer* server = server_) {
    Request r{.method = method, .path = path, .body = body};
    if (!key.empty()) r.headers.push_back({"X-Client-Key", key});
    if (!body.empty()) r.headers.push_back({"Content-Type", "application/json"});
    if (!token.empty()) r.headers.push_back({"Authorization", token});
    return server->Send(r);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  // Takes the first message; at() throws when there is none, so an answer of another shape fails
  // the test instead of comparing as empty.
  static std::string Message(const HttpResponse& r) { return std::string(Json(r).at("messages").at(0).as_string()); }

  // A level of `tenant`; returns its id.
  static int32_t Level(int32_t number, std::optional<int32_t> parent, const std::string& tenant = key_) {
    return testsupport::InsertLevel(server_->database(), tenant, number, parent);
  }
  // bearer holds the full header value with its "Bearer " prefix, ready to be passed as the token
  // of Call.
  struct Person {
    int32_t id;
    std::string bearer;
  };
  // A user of `tenant` at `level`, with an identity account and a bearer token.
  static Person User(int32_t level, const std::string& tenant = key_) {
    clients::KeycloakConfig keycloak(server_->cfg());
    std::string name = Unique("cat");
    db::Users u;
    u.username = name;
    u.email = name + "@example.test";
    u.fullname = "Full " + name;
    u.user_role_id = 1;
    u.user_level_id = level;
    // The identity account comes first because the row stores its id. The login below must use the
    // same name and password.
    u.keycloak_id = keycloak.CreateUser(u.fullname, u.email, name, "Secret-1");
    u.client_id = tenant;
    u.is_active = true;
    db::Insert(server_->database(), db::users_table, u);
    return {u.id, "Bearer " + keycloak.Login(name, "Secret-1").access_token};
  }
  // fields is the inside of a JSON object without braces, and must not be empty because a comma
  // follows it. The creator is picked to match the tenant, since a creator of another tenant is
  // answered with "record not found".
  static int64_t Create(const std::string& fields, const std::string& key = key_) {
    auto r =
        Call("POST", "/article-categories",
             "{" + fields + R"(,"createdById":)" + std::to_string(key == key_ ? Creator().id : OtherCreator().id) + "}",
             server_->Staff(), key);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r).at("data").at("id").as_int64();
  }
  // The title goes into the JSON unescaped, so it must not contain quotes or backslashes.
  static int64_t Category(const std::string& title = "News", const std::string& key = key_) {
    return Create(R"("title":")" + title + R"(","description":"d","statusId":1)", key);
  }
  // Made on first use and then kept, so tests that create categories share one user and one
  // identity account per tenant.
  static const Person& Creator() {
    if (!creator_) creator_ = User(Level(1, std::nullopt));
    return *creator_;
  }
  static const Person& OtherCreator() {
    // Both the level and the user need other_ passed in; the defaults would place them in the
    // first tenant.
    if (!other_creator_) other_creator_ = User(Level(1, std::nullopt, other_), other_);
    return *other_creator_;
  }
  // Reads the row by id without a tenant condition, so it also works for the other tenant's
  // categories. A missing row and a row without a thumbnail both give nullopt.
  static std::optional<std::string> ThumbnailPath(int64_t id) {
    auto row =
        db::FindOne(server_->database(), db::article_categories_table, db::Where<db::ArticleCategories>{}.Id(id));
    return row ? row->thumbnail_path : std::nullopt;
  }
  static HttpResponse Upload(int64_t id, const std::vector<Part>& parts, const std::string& key = key_,
                             TestServer* server = server_) {
    return server->Send(Multipart("/article-categories/thumbnail/" + std::to_string(id), parts, key, server_->Staff()));
  }
  static HttpResponse View(int64_t id, TestServer* server = server_) {
    return server->Get("/article-categories/thumbnail/viewer/" + std::to_string(id));
  }

  static TestServer* server_;
  static std::string dsn_, key_, other_;
  static std::optional<Person> creator_, other_creator_;
};
TestServer* ArticleCategories::server_ = nullptr;
std::string ArticleCategories::dsn_, ArticleCategories::key_, ArticleCategories::other_;
std::optional<ArticleCategories::Person> ArticleCategories::creator_, ArticleCategories::other_creator_;

// The whole key must match: a fixed prefix, 32 lower-case hex digits and a lower-case extension.
// Nothing else of the uploaded name, such as a directory step or a space, can appear in it.
const std::regex kThumbnailKey("articles/category/thumbnail/[0-9a-f]{32}\\.[a-z0-9]+");

TEST_F(ArticleCategories, UploadThenViewerRoundTripsTheBytesWithoutATenantKey) {
  auto id = Category();
  auto shown = Json(Call("GET", "/article-categories/" + std::to_string(id))).at("data");
  // Before an upload the two fields are empty in different ways: the URL is an empty string, the
  // path is null.
  EXPECT_EQ(shown.at("thumbnailUrl"), "");
  EXPECT_TRUE(shown.at("thumbnailPath").is_null());

  auto r = Upload(id, {{"My Photo.PNG", kPng}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Thumbnail of ArticleCategories successfully created");
  auto path = ThumbnailPath(id);
  ASSERT_TRUE(path);
  EXPECT_TRUE(std::regex_match(*path, kThumbnailKey)) << *path;
  // The extension is taken from the uploaded name in lower case: "My Photo.PNG" gives a key ending
  // in ".png".
  EXPECT_TRUE(path->ends_with(".png"));
  shown = Json(Call("GET", "/article-categories/" + std::to_string(id))).at("data");
  EXPECT_EQ(shown.at("thumbnailPath"), boost::json::value(*path));
  // The URL is built from the category's id, not from the store key, so it stays the same when the
  // thumbnail is replaced.
  EXPECT_EQ(shown.at("thumbnailUrl"),
            boost::json::value("http://localhost/article-categories/thumbnail/viewer/" + std::to_string(id)));

  auto view = View(id);  // no X-Client-Key
  ASSERT_EQ(view.status, 200) << view.body.substr(0, 200);
  EXPECT_EQ(view.Header("Content-Type"), "image/png");
  EXPECT_EQ(view.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(view.Header("Content-Disposition"), "");
  // kPng is 8 + 100 * 1024 = 102408 bytes. Comparing inside EXPECT_TRUE makes a failure print the
  // two sizes rather than the binary content.
  EXPECT_TRUE(view.body == kPng) << view.body.size() << " bytes of " << kPng.size();
  auto head = server_->Send({.method = "HEAD", .path = "/article-categories/thumbnail/viewer/" + std::to_string(id)});
  EXPECT_EQ(head.status, 200);
  // HEAD has to announce the length of the full image while sending no body.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(kPng.size()));
  EXPECT_EQ(head.body, "");

  // A second upload of two files names the last; the first object stays.
  auto second = RandomBytes(5000, 9);
  ASSERT_EQ(Upload(id, {{"a.jpg", "first"}, {"b.gif", second}}).status, 200);
  auto last = ThumbnailPath(id);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->ends_with(".gif")) << *last;
  view = View(id);
  // The type follows the extension and not the content: these 5000 random bytes are answered as
  // image/gif.
  EXPECT_EQ(view.Header("Content-Type"), "image/gif");
  EXPECT_TRUE(view.body == second);
  // The viewer serves every tenant: another tenant's key changes nothing.
  auto with_other_key =
      server_->Get("/article-categories/thumbnail/viewer/" + std::to_string(id), {{"X-Client-Key", other_}});
  EXPECT_TRUE(with_other_key.body == second);

  // The suite's bucket was made by the first call to the store; later calls take it as known.
  EXPECT_EQ(server_->PlainLogLines(),
            (std::vector<std::string>{"Successfully created " + server_->cfg().minio.bucket_name}));
}

// Sends the same scripted SVG under every name, so a difference in type or disposition can come
// only from the name. For example "..\\..\\boot.ini.jpg" keeps just its last extension and is
// shown in place as image/jpeg, while "image.svg" is handed out as a download.
TEST_F(ArticleCategories, HostileFileNamesGiveSafeKeysAndSafeViewerAnswers) {
  struct Case {
    std::string filename;
    int status;
    std::string type;  // the viewer's Content-Type when stored
    // True for the accepted types in this table other than PNG, JPEG and WebP. In the refused rows
    // neither this nor type is read, because the loop moves on before the viewer is called.
    bool attachment;
  } cases[] = {
      {"../../etc/passwd.png", 200, "image/png", false},
      {"..\\..\\boot.ini.jpg", 200, "image/jpeg", false},
      {"a%2f..%2fb.webp", 200, "image/webp", false},
      {std::string("ctl\x01\x7f\tname.png"), 200, "image/png", false},
      {"archive.tar.gz", 200, "application/gzip", true},
      {"photo.php.jpg", 200, "image/jpeg", false},
      {"page.html", 200, "text/html; charset=utf-8", true},
      {"image.svg", 200, "image/svg+xml", true},
      {"feed.XML", 200, "text/xml; charset=utf-8", true},
      {"script.js", 200, "text/javascript; charset=utf-8", true},
      {"README", 400, "", false},
      {"..", 400, "", false},
      {"name.", 400, "", false},
      {"x.ph p", 400, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    // A new category for each name, so a path left by an earlier case cannot satisfy the checks of
    // a later one.
    auto id = Category();
    auto content = "<svg onload=alert(1)><script>alert(1)</script></svg>";
    auto r = Upload(id, {{c.filename, content}});
    ASSERT_EQ(r.status, c.status) << r.body;
    auto path = ThumbnailPath(id);
    // The refused names lack a usable extension: "README" has no dot, ".." and "name." have
    // nothing after the last one, and "x.ph p" has a space in it.
    if (c.status != 200) {
      EXPECT_FALSE(Message(r).empty());
      EXPECT_FALSE(path) << *path;
      continue;
    }
    ASSERT_TRUE(path);
    EXPECT_TRUE(std::regex_match(*path, kThumbnailKey)) << *path;
    testsupport::ExpectServedSafely(View(id), content, c.type, c.attachment);
  }
}

TEST_F(ArticleCategories, ABatchWithOneUnusableNameStoresNothing) {
  auto id = Category();
  // The usable name goes first: a handler that finished one file before looking at the next would
  // already have put good.png into the row when it met README.
  auto r = Upload(id, {{"good.png", kPng}, {"README", "x"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_FALSE(ThumbnailPath(id));
  // A form without files is refused and writes nothing.
  r = Upload(id, {});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_FALSE(ThumbnailPath(id));
}

TEST_F(ArticleCategories, ViewerEdgeCases) {
  auto bare = Category();
  auto empty = View(bare);
  // A category without a thumbnail is still a success, with an empty body; an id without a row is
  // reported as missing instead.
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(Message(View(99999999)), "record not found");
  EXPECT_EQ(server_->Get("/article-categories/thumbnail/viewer/abc").status, 500);  // counts as id 0

  // A row naming an object the store does not hold: the store's refusal, before any byte.
  auto id = Category();
  db::ArticleCategories row;
  // The path has the same form as a real key, 32 hex digits included, so the refusal comes from
  // the absent object and not from a malformed name.
  row.thumbnail_path = "articles/category/thumbnail/" + std::string(32, 'a') + ".png";
  // The column list names thumbnail_path alone, because the other fields of row hold only defaults
  // and are not meant for the category.
  db::UpdateWhole(server_->database(), db::article_categories_table, row,
                  db::cols(&db::ArticleCategories::thumbnail_path), db::Where<db::ArticleCategories>{}.Id(id));
  auto missing = View(id);
  // No part of the answer has gone out yet, so the failure can still become a 500 with a JSON
  // body. In the cut download below the head is already sent and that is no longer possible.
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(Json(missing).at("success"), false);
  EXPECT_EQ(missing.Header("Content-Disposition"), "");
}

TEST_F(ArticleCategories, AStoreThatCannotServeIsAnOutageAndWritesNothing) {
  auto id = Category();
  auto stored = Category();
  // Stored through the working server first: the viewer answers a category without a thumbnail
  // with an empty 200, which would not show whether the store was asked.
  ASSERT_EQ(Upload(stored, {{"kept.png", kPng}}).status, 200);
  auto kept = ThumbnailPath(stored);

  // Two kinds of outage on the same database: a store that is reached with the wrong secret, and
  // an endpoint that is not the store's.
  auto wrong_secret = CategoriesConfig(dsn_);
  wrong_secret.minio.secret_access_key = "not-the-secret-0123456789";
  auto down = CategoriesConfig(dsn_);
  down.minio.endpoint = "127.0.0.1:1";
  for (auto* cfg : {&wrong_secret, &down}) {
    SCOPED_TRACE(cfg->minio.endpoint);
    TestServer broken(*cfg, {});
    auto r = Upload(id, {{"new.png", kPng}}, key_, &broken);
    testsupport::ExpectStoreUnavailable(r);
    // The error answer must not quote the configured secret.
    EXPECT_EQ(r.body.find(cfg->minio.secret_access_key), std::string::npos);
    EXPECT_FALSE(ThumbnailPath(id));
    testsupport::ExpectStoreUnavailable(View(stored, &broken));
    // The process keeps serving.
    EXPECT_EQ(Call("GET", "/article-categories/" + std::to_string(stored), "", "", key_, &broken).status, 200);
  }
  // The other category keeps its path through both failing servers, so a failed view does not
  // clear it.
  EXPECT_EQ(ThumbnailPath(stored), kept);
}

using testsupport::FakeStore;

TEST_F(ArticleCategories, AFailedPutWritesNoRowAndACutDownloadClosesTheConnection) {
  // Declared before the server that uses it, so it is destroyed after that server.
  FakeStore store;
  auto cfg = CategoriesConfig(dsn_);
  cfg.minio.endpoint = store.endpoint();
  TestServer server(cfg, {});
  auto id = Category();
  testsupport::ExpectStoreUnavailable(Upload(id, {{"photo.png", kPng}}, key_, &server));
  // Exactly one put shows that the upload reached the store and was not tried again after the
  // failure.
  EXPECT_EQ(store.puts(), 1);
  EXPECT_FALSE(ThumbnailPath(id));

  // The row names an object; the store sends its head and part of the body, then fails.
  db::ArticleCategories row;
  row.thumbnail_path = "articles/category/thumbnail/" + std::string(32, 'b') + ".png";
  db::UpdateWhole(server_->database(), db::article_categories_table, row,
                  db::cols(&db::ArticleCategories::thumbnail_path), db::Where<db::ArticleCategories>{}.Id(id));
  // The raw exchange gives the bytes as they arrived, so a body shorter than its announced length
  // can be examined.
  auto raw = testsupport::RawExchange(
      server.port(), "GET /article-categories/thumbnail/viewer/" + std::to_string(id) + " HTTP/1.1\r\nHost: x\r\n\r\n",
      std::chrono::seconds(20));
  auto view = testsupport::ParseResponse(raw);
  EXPECT_EQ(view.status, 200);
  // Status and length are passed on before the body is complete, so a later store failure can show
  // only as missing bytes.
  EXPECT_EQ(view.Header("Content-Length"), "10000000");
  // The connection closed (RawExchange returned before its wait) with the body short of its length.
  EXPECT_LT(view.body.size(), 10000000u);
}

// The levels form a tree: top (1) has the children mid (2) and side (2), and low (3) hangs under
// mid. The mid user therefore sees mid and low, but not the parent or the sibling branch; the low
// user sees only low.
TEST_F(ArticleCategories, TheListIsNarrowedToTheCallersLevelAndTheOneBelow) {
  auto top = Level(1, std::nullopt);
  auto mid = Level(2, top);
  auto low = Level(3, mid);
  auto side = Level(2, top);
  // The tag starts every title here, so the title filter picks out these rows from the shared
  // database; titles() cuts it off again.
  auto tag = Unique("lvl");
  auto top_user = User(top), mid_user = User(mid), low_user = User(low), side_user = User(side);
  auto make = [&](const std::string& title, const Person& by) {
    auto r = Call("POST", "/article-categories", R"({"title":")" + tag + title + R"(","description":"d","statusId":1})",
                  by.bearer);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Json(r).at("data").at("created_by_id"), by.id);  // the acting user, without createdById
  };
  make("top", top_user);
  make("mid", mid_user);
  make("low", low_user);
  make("side", side_user);
  db::ArticleCategories orphan;  // no creator: never listed to a narrowed caller
  orphan.title = tag + "orphan";
  orphan.status_id = 1;
  orphan.client_id = key_;
  db::Insert(server_->database(), db::article_categories_table, orphan);

  // The limit of 50 keeps the five rows on one page, and ascending order makes the result follow
  // the order of creation. An empty list arrives as null, hence the array check.
  auto titles = [&](const std::string& token, const std::string& extra = "") {
    auto r = Call("GET", "/article-categories?limit=50&sort=asc&title=" + tag + extra, "", token);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    auto data = Json(r).at("data");
    if (data.is_array())
      for (const auto& c : data.as_array()) out.emplace_back(std::string(c.at("title").as_string()).substr(tag.size()));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(titles(mid_user.bearer), (V{"mid", "low"}));
  EXPECT_EQ(titles(mid_user.bearer, "&sortBy=username"), (V{"mid", "low"}));  // no such column: by id
  EXPECT_EQ(titles(low_user.bearer), (V{"low"}));
  // The level 1 user is not narrowed at all: low lies two levels down and orphan has no creator,
  // yet both are listed. A request without a token gets the same list.
  EXPECT_EQ(titles(top_user.bearer), (V{"top", "mid", "low", "side", "orphan"}));
  EXPECT_EQ(titles(""), (V{"top", "mid", "low", "side", "orphan"}));
}

TEST_F(ArticleCategories, CreateRules) {
  // Counted over the whole table, so a row written by any of the four refused posts below would
  // show at the second count.
  auto before = db::Count(server_->database(), db::article_categories_table);
  auto refused = Call("POST", "/article-categories", R"({"title":"t","description":"d","statusId":0})");
  // A statusId of 0 is refused just like a missing one.
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(Call("POST", "/article-categories", R"({"title":"t","description":"d"})").status, 422);
  // Neither createdById nor a token: refused before anything is stored.
  const auto anonymous = Call("POST", "/article-categories", R"({"title":"t","description":"d","statusId":1})", "");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(Message(anonymous), "user not found from auth token");
  // A creator of another tenant is not found.
  auto r =
      Call("POST", "/article-categories",
           R"({"title":"t","description":"d","statusId":1,"createdById":)" + std::to_string(OtherCreator().id) + "}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Message(r), "record not found");
  EXPECT_EQ(db::Count(server_->database(), db::article_categories_table), before);

  r = Call(
      "POST", "/article-categories",
      R"({"title":"t","description":"d","statusId":4,"slug":"Sport News","tags":"a, b","oldCategoryId":77,"createdById":)" +
          std::to_string(Creator().id) + "}");
  ASSERT_EQ(r.status, 200) << r.body;
  auto data = Json(r).at("data");
  // The create answer uses column names such as is_publish, while the lookups below answer with
  // names such as isEnabled.
  EXPECT_EQ(data.at("is_publish"), false);
  EXPECT_EQ(data.at("is_active"), true);
  EXPECT_EQ(data.at("client_id"), boost::json::value(key_));
  EXPECT_EQ(data.at("slug"), "Sport News");
  auto shown = Json(Call("GET", "/article-categories/old/77")).at("data");
  EXPECT_EQ(shown.at("id"), data.at("id"));
  // Tags are split at the comma without trimming, so "a, b" gives "a" and " b".
  EXPECT_EQ(boost::json::serialize(shown.at("tags")), R"(["a"," b"])");
  EXPECT_TRUE(shown.at("isEnabled").is_null());
}

TEST_F(ArticleCategories, SlugLookupTakesTheLowestIdAndTagsSplitAsStored) {
  auto slug = Unique("sport");
  auto first = Create(R"("title":"A","description":"d","statusId":1,"tags":"","slug":")" + slug + "\"");
  Create(R"("title":"B","description":"d","statusId":1,"slug":")" + slug + "\"");
  auto shown = Json(Call("GET", "/article-categories/slug/" + slug)).at("data");
  EXPECT_EQ(shown.at("id"), first);
  // An empty tag string still splits into one empty element; only a category stored without tags
  // answers null.
  EXPECT_EQ(boost::json::serialize(shown.at("tags")), R"([""])");
  auto none = Json(Call("GET", "/article-categories/" + std::to_string(Category()))).at("data");
  EXPECT_TRUE(none.at("tags").is_null());
}

TEST_F(ArticleCategories, UpdateWritesTheWholeRecordButNotItsIdentityOrThumbnail) {
  // Slug, tags and old id are filled so that the update has something to clear or to keep.
  auto id = Create(R"("title":"Old","description":"d","statusId":1,"slug":"s","tags":"x","oldCategoryId":5)");
  ASSERT_EQ(Upload(id, {{"t.png", kPng}}).status, 200);
  auto before = Json(Call("GET", "/article-categories/" + std::to_string(id))).at("data");
  // The id in the body differs from the one in the path, and the path decides which row is
  // written.
  auto r = Call(
      "PUT", "/article-categories/" + std::to_string(id),
      R"({"id":999999,"title":"New","description":"d2","statusId":2,"isPublish":true,"publishedAt":"2026-01-02T03:04:05Z"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ArticleCategories successfully updated");
  auto after = Json(Call("GET", "/article-categories/" + std::to_string(id))).at("data");
  EXPECT_EQ(after.at("id"), id);
  EXPECT_EQ(after.at("title"), "New");
  // Fields left out of the body are written as null, the creator included, so a client must send
  // the full record.
  EXPECT_TRUE(after.at("slug").is_null());
  EXPECT_TRUE(after.at("tags").is_null());
  EXPECT_TRUE(after.at("createdById").is_null());
  EXPECT_EQ(after.at("isPublish"), true);
  // These are not part of the update: they must equal their earlier values although the body
  // leaves them out.
  for (const char* kept : {"thumbnailPath", "oldCategoryId", "isActive", "createdAt"})
    EXPECT_EQ(after.at(kept), before.at(kept)) << kept;
  // No such row: nothing changes, answered as a missing row.
  EXPECT_EQ(Message(Call("PUT", "/article-categories/0", R"({"id":1,"title":"t","description":"d","statusId":1})")),
            "record not found");
}

TEST_F(ArticleCategories, DeleteIsSoftAndRepeatable) {
  auto tag = Unique("gone");
  auto id = std::to_string(Category(tag));
  EXPECT_EQ(Message(Call("DELETE", "/article-categories/" + id)), "ArticleCategories successfully deleted");
  // The row stays in the table, so a second delete finds it again and succeeds.
  EXPECT_EQ(Call("DELETE", "/article-categories/" + id).status, 200);
  EXPECT_EQ(Json(Call("GET", "/article-categories/" + id)).at("data").at("isActive"), false);
  // The list leaves out inactive rows, while the lookup by id above still returns this one.
  EXPECT_TRUE(Json(Call("GET", "/article-categories?title=" + tag)).at("data").is_null());
}

TEST_F(ArticleCategories, AnotherTenantsCategoryIsOutOfReach) {
  auto tag = Unique("theirs");
  auto id = Category(tag, other_);
  auto path = "/article-categories/" + std::to_string(id);
  EXPECT_EQ(Message(Call("GET", path)), "record not found");
  EXPECT_EQ(Message(Call("DELETE", path)), "record not found");
  EXPECT_EQ(Message(Upload(id, {{"x.png", kPng}})), "record not found");
  // ThumbnailPath ignores tenants, so this looks at the real row and not at another refusal.
  EXPECT_FALSE(ThumbnailPath(id));
  EXPECT_EQ(Message(Call("PUT", path, R"({"id":1,"title":"Mine","description":"d","statusId":1})")),
            "record not found");
  EXPECT_TRUE(Json(Call("GET", "/article-categories?title=" + tag)).at("data").is_null());
  auto theirs = Json(Call("GET", path, "", "", other_)).at("data");
  EXPECT_EQ(theirs.at("title"), boost::json::value(tag));  // the update above did not reach it
  EXPECT_EQ(theirs.at("isActive"), true);
  // Without a tenant key every route but the viewer is refused.
  EXPECT_EQ(Call("GET", path, "", "", "").status, 400);
  // The staff token is still sent here, so the 400 is due to the missing tenant key.
  EXPECT_EQ(Upload(id, {{"x.png", kPng}}, "").status, 400);
}

}  // namespace
