// /article-files over real HTTP against PostgreSQL and the real object store: upload into
// year/month keys and the viewer's bytes, hostile file names, store failures, the edit that must
// not move a viewer to another object, soft delete, tenant isolation, and the store's read of a
// page of articles' files.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <regex>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/article_files.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/query.hpp"
#include "app/module/article_files/module.hpp"
#include "app/module/articles/relations.hpp"
#include "support/support.hpp"
#include "support/uploads.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;
using testsupport::UploadPart;

namespace {

using db::ArticleFiles;
using testsupport::RandomBytes;
using testsupport::Unique;

// The nine-character header and the 150 * 1024 = 153600 bytes after it make 153609 bytes, which is
// the decimal text the size column must hold for this file.
const std::string kPdf = "%PDF-1.4\n" + RandomBytes(150 * 1024, 3);

// Servers configured with one database string see the same rows. The store-failure test depends on
// this: it changes the store endpoint alone and still reads the results through the shared server.
config::Config FilesConfig(const std::string& database) { return testsupport::UploadConfig(database, "files-"); }

// The extension is the one expected in the key, not the one uploaded: "Photo.PNG" is matched with
// "png". Callers use regex_match, so the whole key has to fit the pattern, with nothing before or
// after it.
std::regex FileKeyPattern(const std::string& extension) {
  return testsupport::DatedKeyPattern("articles/upload/", extension);
}

// One server, one database and two tenants serve the whole suite, so rows pile up from test to
// test. Tests stay apart by creating their own articles and filtering on those ids. Requests go
// out through Call, Upload and View, while Rows reads the table directly, so a test can compare
// what the API answered with what was really stored. The helpers act for tenant key_ unless told
// otherwise, and Call and Upload send a staff token.
class ArticleFilesApi : public ::testing::Test {
 protected:
  // The order matters: the server needs the database string, and the tenants are inserted through
  // the server's own database handle. gtest runs this once, before the first test of the suite.
  static void SetUpTestSuite() {
    dsn_ = testsupport::CreateEmptyDatabase("article_files");
    server_ = new TestServer(FilesConfig(dsn_));
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
  }
  // The suite owns the shared server through a raw pointer. Servers that a test starts for itself
  // live on that test's stack and are not touched here.
  static void TearDownTestSuite() { delete server_; }

  // Default arguments are evaluated at the call, so key_ and server_ are read after the suite
  // setup has filled them. The token comes from the server being called, which lets the same
  // helper address a second server.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& key = key_, TestServer* server = server_) {
    return testsupport::Call(*server, method, path, body, key, server->Staff());
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  // Reads the first message and throws when the body is not JSON or has no messages, which gtest
  // reports as a failure of the running test.
  static std::string Message(const HttpResponse& r) { return std::string(Json(r).at("messages").at(0).as_string()); }

  static int32_t Article(const std::string& tenant = key_) {
    return testsupport::InsertArticle(server_->database(), tenant);
  }
  // The article id is 64 bits wide and goes into the path unchecked, so a test can name an article
  // that does not exist, such as 0 or 999999999. An empty parts list sends a form without files.
  static HttpResponse Upload(int64_t article, const std::vector<UploadPart>& parts, const std::string& key = key_,
                             TestServer* server = server_) {
    return server->Send(
        testsupport::Multipart("/article-files/" + std::to_string(article), parts, key, server->Staff()));
  }
  // Filters by article and by nothing else, so inactive rows and rows of either tenant are
  // included. Ascending ids put the rows in the order they were inserted: rows[0] is the first
  // file and rows.back() the newest.
  static std::vector<ArticleFiles> Rows(int64_t article) {
    return db::FindAll(server_->database(), db::article_files_table,
                       db::Where<ArticleFiles>{}.Eq(&ArticleFiles::article_id, article), {db::Asc(&ArticleFiles::id)});
  }
  // Uploads one file and returns its row.
  static ArticleFiles Stored(int64_t article, const std::string& filename, const std::string& content,
                             const std::string& key = key_) {
    // Counting before and after shows that the upload added exactly one row, even when the article
    // already had files.
    auto before = Rows(article).size();
    auto r = Upload(article, {{filename, content}}, key);
    // EXPECT is required here, because the ASSERT macros return without a value and do not compile
    // in a function that returns a row.
    EXPECT_EQ(r.status, 200) << r.body;
    auto rows = Rows(article);
    EXPECT_EQ(rows.size(), before + 1);
    // A failed upload to a fresh article leaves no rows, and back() on an empty vector is
    // undefined, so an empty record is returned after the failure has been noted.
    return rows.empty() ? ArticleFiles{} : rows.back();
  }
  // The name goes into the URL without encoding, and no tenant key or token is sent. The stored
  // name alone has to find the file.
  static HttpResponse View(const std::string& name, TestServer* server = server_) {
    return server->Get("/article-files/viewer/" + name);
  }
  // Leaves the JSON object open: extra must begin with the article id and supply the closing
  // brace. With extra 7,"statusId":1} the result is {"id":1,"articleId":7,"statusId":1}. The id of
  // 1 is a filler, since the path chooses the row.
  static std::string Edit(const std::string& extra) { return R"({"id":1,"articleId":)" + extra; }

  static TestServer* server_;
  // dsn_ is kept after setup so that a test can start further servers on the same database.
  static std::string dsn_, key_, other_;
};
// Static members that are not inline need a definition outside the class. They stay empty until
// the suite setup runs.
TestServer* ArticleFilesApi::server_ = nullptr;
std::string ArticleFilesApi::dsn_, ArticleFilesApi::key_, ArticleFilesApi::other_;

TEST_F(ArticleFilesApi, UploadStoresEachFileBeforeItsRowAndTheViewerGivesBackTheBytes) {
  auto article = Article();
  // The signature is 8 bytes, so the image is 20008 bytes long. It is not valid text, which would
  // expose any conversion on the way to the store or back.
  auto png = std::string("\x89PNG\r\n\x1a\n", 8) + RandomBytes(20000, 5);
  // Every file of every field is taken.
  auto r = Upload(article, {{"report final.pdf", kPdf}, {"Photo.PNG", png, "other"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ArticleFiles successfully upload");
  auto rows = Rows(article);
  // The loop below indexes both rows, so a wrong count has to end the test here.
  ASSERT_EQ(rows.size(), 2u);
  // The alternative text is the uploaded name without its last extension and keeps its case, while
  // the key's extension is lower case: "Photo.PNG" becomes "Photo" and "png".
  struct Want {
    std::string extension, alt, content, type;
  } want[] = {{"pdf", "report final", kPdf, "application/pdf"}, {"png", "Photo", png, "image/png"}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].extension);
    const auto& row = rows[i];
    // Both columns are optional and are dereferenced in the next lines, so a null has to stop the
    // test first.
    ASSERT_TRUE(row.file_path && row.file_name);
    EXPECT_TRUE(std::regex_match(*row.file_path, FileKeyPattern(want[i].extension))) << *row.file_path;
    // The stored name is the last segment of the object key, which ties the name in the viewer's
    // URL to the object.
    EXPECT_TRUE(row.file_path->ends_with("/" + *row.file_name)) << *row.file_path;
    EXPECT_EQ(row.file_alt, want[i].alt);
    // The size is stored as text, so the byte count is compared in decimal form: "153609" for the
    // PDF and "20008" for the image.
    EXPECT_EQ(row.size, std::to_string(want[i].content.size()));
    EXPECT_EQ(row.status_id, 0);
    EXPECT_EQ(row.created_by_id, 0);
    EXPECT_EQ(row.download_count, 0);
    EXPECT_EQ(row.is_publish, false);
    EXPECT_EQ(row.is_active, true);
    EXPECT_EQ(row.client_id, key_);
    EXPECT_FALSE(row.upload_id);

    auto shown = Json(Call("GET", "/article-files/" + std::to_string(row.id))).at("data");
    // The URL is built from the stored name on the viewer route, so neither the object key nor the
    // uploaded name appears in it.
    EXPECT_EQ(shown.at("fileUrl"), boost::json::value("http://localhost/article-files/viewer/" + *row.file_name));
    EXPECT_EQ(shown.at("fileAlt"), boost::json::value(want[i].alt));
    EXPECT_EQ(shown.at("articleId"), article);
    EXPECT_FALSE(shown.as_object().contains("clientId"));

    auto view = View(*row.file_name);  // no X-Client-Key
    ASSERT_EQ(view.status, 200) << view.body.substr(0, 200);
    // Comparing inside EXPECT_TRUE keeps a failure short. EXPECT_EQ would print both binary
    // bodies, over 150 KB each for the PDF.
    EXPECT_TRUE(view.body == want[i].content) << view.body.size() << " bytes of " << want[i].content.size();
    EXPECT_EQ(view.Header("Content-Type"), want[i].type);
    EXPECT_EQ(view.Header("X-Content-Type-Options"), "nosniff");
    // With no disposition a browser may show the file in place, as wanted for PDFs and images.
    // Types such as HTML are sent as attachments, which the table of the next test covers.
    EXPECT_EQ(view.Header("Content-Disposition"), "");
  }
  // Two uploads of one name never share a stored name or an object.
  auto again = Stored(article, "report final.pdf", "second");
  EXPECT_NE(again.file_name, rows[0].file_name);
  EXPECT_TRUE(View(*rows[0].file_name).body == kPdf);

  // Three files are expected: two from the first request and one from the second. Ascending order
  // is asked for so that the first entry is rows[0], because newest-first would put the latest
  // upload there.
  auto list = Json(Call("GET", "/article-files?articleId=" + std::to_string(article) + "&sort=asc"));
  ASSERT_EQ(list.at("data").as_array().size(), 3u);
  EXPECT_EQ(list.at("data").at(0).at("id"), rows[0].id);
  EXPECT_EQ(list.at("meta").at("count"), 3);
  EXPECT_EQ(list.at("messages").at(0), "ArticleFiles list successfully retrieved");

  // The last path segment is not a number and names no upload, yet the answer is the same fixed
  // progress text.
  auto status = Call("GET", "/article-files/upload-status/anything");
  EXPECT_EQ(Message(status), "Upload Status Retrieve");
  EXPECT_EQ(Json(status).at("data"), "Upload Progress: 0%");
  // A form without files is refused and stores nothing.
  EXPECT_EQ(Upload(article, {}).status, 400);
  EXPECT_EQ(Rows(article).size(), 3u);
}

// Each name gets a fresh article, so the row count belongs to that name alone. Directory parts are
// dropped for both slash kinds, control characters are removed, and %2f stays as written because
// it is not decoded.
TEST_F(ArticleFilesApi, HostileFileNamesGiveServiceMadeKeysAndSafeViewerAnswers) {
  struct Case {
    std::string filename;
    int status;
    std::string extension, alt, type;  // when stored: key extension, alternative text, viewer type
    // True where the viewer must send the file as a download: HTML, SVG and JavaScript, which a
    // browser could run on the service's origin, and the gzip archive.
    bool attachment;
  } cases[] = {
      {"../../etc/passwd.png", 200, "png", "passwd", "image/png", false},
      {"..\\..\\boot.ini.jpg", 200, "jpg", "boot.ini", "image/jpeg", false},
      {"a%2f..%2fb.webp", 200, "webp", "a%2f..%2fb", "image/webp", false},
      {std::string("ctl\x01\x7f\tname.png"), 200, "png", "ctlname", "image/png", false},
      {"dir/?x#y.pdf", 200, "pdf", "?x#y", "application/pdf", false},
      {"archive.tar.gz", 200, "gz", "archive.tar", "application/gzip", true},
      {"photo.php.jpg", 200, "jpg", "photo.php", "image/jpeg", false},
      {"page.HTML", 200, "html", "page", "text/html; charset=utf-8", true},
      {"image.svg", 200, "svg", "image", "image/svg+xml", true},
      {"script.js", 200, "js", "script", "text/javascript; charset=utf-8", true},
      {".pdf", 200, "pdf", ".", "application/pdf", false},
      {"README", 400, "", "", "", false},
      {"..", 400, "", "", "", false},
      {"notes.", 400, "", "", "", false},
      {"x.ph p", 400, "", "", "", false},
  };
  // All cases upload this same scriptable markup, so the served type must come from the extension
  // and not from the bytes. Under "photo.php.jpg" it is still answered as image/jpeg.
  const std::string content = "<svg onload=alert(1)><script>alert(1)</script></svg>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    auto article = Article();
    auto r = Upload(article, {{c.filename, content}});
    ASSERT_EQ(r.status, c.status) << r.body;
    auto rows = Rows(article);
    // The refused names have no usable extension: "README" has no dot, ".." and "notes." have
    // nothing after the last one, and "x.ph p" has a space in it.
    if (c.status != 200) {
      EXPECT_FALSE(Message(r).empty());
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(std::regex_match(*rows[0].file_path, FileKeyPattern(c.extension))) << *rows[0].file_path;
    EXPECT_EQ(rows[0].file_alt, c.alt);
    auto shown = Json(Call("GET", "/article-files/" + std::to_string(rows[0].id))).at("data");
    EXPECT_EQ(shown.at("fileUrl"), boost::json::value("http://localhost/article-files/viewer/" + *rows[0].file_name));
    // Passes the expected type and disposition along with the content, so the stored bytes must
    // come back unchanged even when they are markup.
    testsupport::ExpectServedSafely(View(*rows[0].file_name), content, c.type, c.attachment);
  }
}

TEST_F(ArticleFilesApi, ABatchIsCheckedWholeAndAMissingArticleStoresNothing) {
  auto article = Article();
  // The good file comes first on purpose: checking and storing file by file would leave a row for
  // good.pdf before README is refused.
  auto r = Upload(article, {{"good.pdf", kPdf}, {"README", "x"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(Rows(article).empty());
  // Zero and a large unused id take the same path. The explicit int64_t gives the braced list a
  // single element type.
  for (int64_t missing : {int64_t{0}, int64_t{999999999}}) {
    r = Upload(missing, {{"good.pdf", kPdf}});
    // A missing record is answered with status 500, so it is the message that tells this case from
    // a failing server.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(Message(r), "record not found");
    EXPECT_TRUE(Rows(missing).empty());
  }
  EXPECT_EQ(Message(View("no-such-name.pdf")), "record not found");
}

TEST_F(ArticleFilesApi, StoreFailuresWriteNoRow) {
  auto article = Article();
  // A put the store refuses: an outage, no row.
  testsupport::FakeStore store;
  // Each server gets its own copy of the configuration, so changing the endpoint here does not
  // reach the shared server or the next case.
  auto refusing = FilesConfig(dsn_);
  refusing.minio.endpoint = store.endpoint();
  {
    // The inner block ends this server before the next case begins. It uses the suite's database,
    // so Rows, which reads through the shared server, would see a row it wrote.
    TestServer server(refusing, {});
    testsupport::ExpectStoreUnavailable(Upload(article, {{"a.pdf", kPdf}, {"b.pdf", kPdf}}, key_, &server));
    // Two files were sent but one put arrived: the first refusal ends the batch before b.pdf is
    // tried.
    EXPECT_EQ(store.puts(), 1);
    EXPECT_TRUE(Rows(article).empty());
  }
  // A store that cannot be reached: an outage, nothing written, the process serves on.
  auto stored = Stored(article, "kept.pdf", kPdf);
  auto down = FilesConfig(dsn_);
  // Port 1 on the loopback interface normally has no listener, so the connection fails at once
  // instead of waiting for a timeout.
  down.minio.endpoint = "127.0.0.1:1";
  TestServer broken(down, {});
  // Both requests run before the loop body starts. kept.pdf was stored through the working server,
  // so its view fails because of the store and not for want of a row or an object.
  for (const auto& r : {Upload(article, {{"new.pdf", kPdf}}, key_, &broken), View(*stored.file_name, &broken)})
    testsupport::ExpectStoreUnavailable(r);
  EXPECT_EQ(Rows(article).size(), 1u);
  // Showing a record needs the database but not the store, so it still succeeds on the server that
  // has just failed twice.
  EXPECT_EQ(Call("GET", "/article-files/" + std::to_string(stored.id), "", key_, &broken).status, 200);
}

TEST_F(ArticleFilesApi, AnEditRewritesTheRecordButNeverMovesTheViewer) {
  // Both articles belong to the acting tenant, so the edit may move the file from one to the
  // other.
  auto article = Article(), second = Article();
  auto mine = Stored(article, "mine.pdf", "my bytes");
  auto theirs = Stored(Article(other_), "theirs.pdf", "their bytes", other_);
  auto id = std::to_string(mine.id);

  // The body names another tenant's object and stored name, and another row id.
  auto body =
      R"({"id":)" + std::to_string(theirs.id) + R"(,"articleId":)" + std::to_string(second) +
      R"(,"statusId":3,"filePath":")" + *theirs.file_path + R"(","fileName":")" + *theirs.file_name +
      R"(","fileUrl":"http://elsewhere/x","fileAlt":"new alt","isPublish":false,"publishedAt":"2026-01-02T03:04:05Z"})";
  auto r = Call("PUT", "/article-files/" + id, body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "ArticleFiles successfully updated");
  // Read from the table and not through the API, because the shown URL is computed and would hide
  // what the edit really stored.
  auto row = *db::FindById(server_->database(), db::article_files_table, mine.id);
  EXPECT_EQ(row.file_path, mine.file_path);
  EXPECT_EQ(row.file_name, mine.file_name);
  EXPECT_EQ(row.article_id, second);
  EXPECT_EQ(row.status_id, 3);
  EXPECT_EQ(row.file_alt, "new alt");
  // The sent URL is stored, but the answer further down still carries the viewer address made from
  // the stored name.
  EXPECT_EQ(row.file_url, "http://elsewhere/x");
  EXPECT_EQ(row.is_publish, false);
  EXPECT_FALSE(row.size);  // absent optional keys are written as null
  EXPECT_EQ(row.client_id, key_);
  EXPECT_EQ(View(*mine.file_name).body, "my bytes");
  EXPECT_EQ(View(*theirs.file_name).body, "their bytes");
  auto shown = Json(Call("GET", "/article-files/" + id)).at("data");
  EXPECT_EQ(shown.at("fileUrl"), boost::json::value("http://localhost/article-files/viewer/" + *mine.file_name));
  // Both sides are parsed, so a different spelling of the same instant does not fail the
  // comparison.
  EXPECT_EQ(db::ParseTime(std::string(shown.at("publishedAt").as_string())), db::ParseTime("2026-01-02T03:04:05Z"));
  auto theirs_row = *db::FindById(server_->database(), db::article_files_table, theirs.id);
  // The body carried this row's id together with status 3. A status still at 0 shows that the
  // path's id chose the row to write.
  EXPECT_EQ(theirs_row.status_id, 0);

  // The body's rules.
  const auto ok_tail = R"(,"statusId":1,"isPublish":true,"publishedAt":"2026-01-02T03:04:05Z"})";
  // Each refused body breaks one rule: a zero statusId, no isPublish, no publishedAt, no id. The
  // last body meets them all. The id is required even though the path decides which row is
  // written.
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {Edit(std::to_string(article) + R"(,"statusId":0,"isPublish":true,"publishedAt":"2026-01-02T03:04:05Z"})"), 422},
      {Edit(std::to_string(article) + R"(,"statusId":1,"publishedAt":"2026-01-02T03:04:05Z"})"), 422},
      {Edit(std::to_string(article) + R"(,"statusId":1,"isPublish":true})"), 422},
      {R"({"articleId":)" + std::to_string(article) + ok_tail, 422},
      {Edit(std::to_string(article) + ok_tail), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Call("PUT", "/article-files/" + id, c.body).status, c.status);
  }
}

TEST_F(ArticleFilesApi, DeleteIsSoftAndRepeatable) {
  auto article = Article();
  auto row = Stored(article, "gone.pdf", "still here");
  auto id = std::to_string(row.id);
  EXPECT_EQ(Message(Call("DELETE", "/article-files/" + id)), "ArticleFiles successfully deleted");
  // The log line shows the row found, now inactive, not an empty record.
  bool logged = false;
  // The three fragments are joined with && for one line and the results with |= over all lines, so
  // a single line has to contain all of them. Fragments spread over several lines do not count.
  for (const auto& line : server_->LogLines())
    logged |= line.find("\"updateData : \"") != std::string::npos &&
              line.find("\"file_name\":\"" + *row.file_name + "\"") != std::string::npos &&
              line.find("\"is_active\":false") != std::string::npos;
  EXPECT_TRUE(logged);
  // The first delete left the row in place, so the second finds it again and succeeds. An id that
  // no row has is refused at the end of this test.
  EXPECT_EQ(Call("DELETE", "/article-files/" + id).status, 200);
  // Reading by id ignores the active flag, while the list leaves inactive rows out and answers
  // null, not an empty array, when nothing remains.
  auto shown = Json(Call("GET", "/article-files/" + id)).at("data");
  EXPECT_EQ(shown.at("isActive"), false);
  EXPECT_EQ(shown.at("fileAlt"), "gone");
  EXPECT_TRUE(Json(Call("GET", "/article-files?articleId=" + std::to_string(article))).at("data").is_null());
  // The viewer answers as for a name no file has; the object stays in the store.
  const auto viewed = View(*row.file_name);
  EXPECT_EQ(viewed.status, 500);
  EXPECT_EQ(Message(viewed), "record not found");
  EXPECT_EQ(Message(Call("DELETE", "/article-files/999999999")), "record not found");
}

TEST_F(ArticleFilesApi, AnotherTenantsFilesAndArticlesAreOutOfReach) {
  auto mine = Article(), theirs_article = Article(other_);
  auto theirs = Stored(theirs_article, "theirs.pdf", "their bytes", other_);
  auto path = "/article-files/" + std::to_string(theirs.id);
  EXPECT_EQ(Message(Call("GET", path)), "record not found");
  EXPECT_EQ(Message(Call("DELETE", path)), "record not found");
  // The body is valid and names the caller's own article, so the refusal can come only from the
  // file belonging to the other tenant. Unlike reading and deleting, the edit answers "access
  // denied".
  auto edit = Edit(std::to_string(mine) + R"(,"statusId":1,"isPublish":true,"publishedAt":"2026-01-02T03:04:05Z"})");
  EXPECT_EQ(Message(Call("PUT", path, edit)), "access denied to this resource");
  EXPECT_TRUE(Json(Call("GET", "/article-files?articleId=" + std::to_string(theirs_article))).at("data").is_null());
  // Uploading to their article, or moving my file to it.
  EXPECT_EQ(Message(Upload(theirs_article, {{"x.pdf", "x"}})), "record not found");
  auto my_file = Stored(mine, "m.pdf", "m");
  auto move =
      Edit(std::to_string(theirs_article) + R"(,"statusId":1,"isPublish":true,"publishedAt":"2026-01-02T03:04:05Z"})");
  // Here the file is the caller's and the target article is not, so the article is what cannot be
  // found. The foreign article must still hold just its own file afterwards.
  EXPECT_EQ(Message(Call("PUT", "/article-files/" + std::to_string(my_file.id), move)), "record not found");
  EXPECT_EQ(Rows(theirs_article).size(), 1u);
  auto row = *db::FindById(server_->database(), db::article_files_table, theirs.id);
  EXPECT_EQ(row.is_active, true);
  EXPECT_EQ(row.status_id, 0);
  EXPECT_EQ(row.article_id, theirs_article);
  // Without a tenant key every route but the viewer is refused.
  EXPECT_EQ(Call("GET", path, "", "").status, 400);
  EXPECT_EQ(Call("GET", "/article-files/upload-status/1", "", "").status, 400);
  EXPECT_EQ(Upload(mine, {{"x.pdf", "x"}}, "").status, 400);
  // With the key but without a token an upload stores nothing.
  const auto before = Rows(mine).size();
  auto anonymous =
      server_->Send(testsupport::Multipart("/article-files/" + std::to_string(mine), {{"x.pdf", "x"}}, key_));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(Rows(mine).size(), before);
  // After all the refused requests the foreign file can still be viewed by its stored name.
  EXPECT_EQ(View(*theirs.file_name).body, "their bytes");
}

TEST_F(ArticleFilesApi, ListFilters) {
  auto article = Article();
  auto a = Stored(article, "a.pdf", "a"), b = Stored(article, "b.pdf", "b");
  // Only the two fields set here differ from their zero values, so UpdateNonZero changes those
  // columns and b keeps its name and article. File a stays unpublished with status 0.
  db::ArticleFiles published;
  published.is_publish = true;
  published.status_id = 2;
  db::UpdateNonZero(server_->database(), db::article_files_table, published, db::Where<ArticleFiles>{}.Id(b.id));
  // The query must start with "&" because it is appended to existing parameters. An empty result
  // arrives as null and becomes an empty vector.
  auto ids = [&](const std::string& query) {
    auto data = Json(Call("GET", "/article-files?sort=asc&articleId=" + std::to_string(article) + query)).at("data");
    std::vector<int64_t> out;
    if (data.is_array())
      for (const auto& f : data.as_array()) out.push_back(f.at("id").as_int64());
    return out;
  };
  using V = std::vector<int64_t>;
  EXPECT_EQ(ids(""), (V{a.id, b.id}));
  EXPECT_EQ(ids("&isPublish=true"), (V{b.id}));
  EXPECT_EQ(ids("&isPublish=yes"), (V{a.id, b.id}));  // not a boolean: ignored
  // Zero is a real filter value here: it selects a and leaves out b, whose status is 2. A value
  // that is not a number, as in the next line, is ignored.
  EXPECT_EQ(ids("&statusId=0"), (V{a.id}));
  EXPECT_EQ(ids("&statusId=abc"), (V{a.id, b.id}));
  // The stored name, ignoring case; _ matches any one character.
  auto upper = a.file_name->substr(0, 6);
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // before the call.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(ids("&fileName=" + upper), (V{a.id}));
  // The wildcard replaces the first of the six characters, and the other five must still match in
  // order.
  EXPECT_EQ(ids("&fileName=_" + a.file_name->substr(1, 5)), (V{a.id}));
}

TEST_F(ArticleFilesApi, APageOfArticlesReadsItsFilesInOneCall) {
  auto first = Article(), second = Article(), empty = Article();
  // The third file goes to the first article, so order by id (f1, f2, f3) differs from order by
  // article (f1, f3, f2). The expected list below needs the second.
  auto f1 = Stored(first, "1.pdf", "1"), f2 = Stored(second, "2.pdf", "2"), f3 = Stored(first, "3.pdf", "3");
  ASSERT_EQ(Call("DELETE", "/article-files/" + std::to_string(f3.id)).status, 200);
  auto foreign_article = Article(other_);
  Stored(foreign_article, "f.pdf", "f", other_);

  // Without a tenant the read is not limited to one. The last check uses this to show that the
  // foreign file exists and that it was the tenant that kept it out before.
  const auto find = [&](const std::optional<std::string>& tenant, const std::vector<int64_t>& articles) {
    return articles::LoadRelations(server_->database(), tenant, articles, {}).files;
  };
  // The foreign article is named outright, so its file is missing because of the tenant and not
  // because nobody asked for it. The article without files adds nothing.
  auto files = find(key_, {first, second, empty, foreign_article});
  std::vector<std::pair<int64_t, int64_t>> got;
  for (const auto& f : files) got.emplace_back(f.article_id, f.id);
  // Inactive files are included; another tenant's are not.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, int64_t>>{{first, f1.id}, {first, f3.id}, {second, f2.id}}));
  // An empty list of articles must give no files, not the files of the whole tenant.
  EXPECT_TRUE(find(key_, {}).empty());
  EXPECT_EQ(find(std::nullopt, {foreign_article}).size(), 1u);
}

}  // namespace
