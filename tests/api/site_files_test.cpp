// Advertisements, magazines and magazine files over real HTTP against PostgreSQL and the real
// object store: upload, row and viewer bytes for each kind of file; bodies that name file
// columns; owners that keep one file; magazine files pointed at another tenant's magazine; the
// store down; the magazine's hard delete with its files; the publish switch; tenant isolation of
// the modules' own routes.
#include <gtest/gtest.h>

#include <regex>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/advertisements.hpp"
#include "app/database/entity/magazines.hpp"
#include "app/database/query.hpp"
#include "support/support.hpp"
#include "support/uploads.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;
using testsupport::UploadPart;

namespace {

using db::Advertisement;
using db::MagazineFiles;
using db::Magazines;

// A valid 8-byte PNG signature followed by filler, so the content is no decodable picture. The
// uploads do not need one: other tests send a few letters of text under a .png name and still get
// 200.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + testsupport::RandomBytes(30000, 7);
const std::string kPdf = "%PDF-1.4\n" + testsupport::RandomBytes(60000, 8);

// All tests share one server, one database and the two tenants key_ and other_, and no test cleans
// up after itself. Each test therefore creates its own rows and asserts on their ids. Counting a
// whole listing under key_ would pick up rows left by other tests.
class SiteFilesApi : public ::testing::Test {
 protected:
  // The order matters: the server's configuration needs the DSN, the tenants are created through
  // the server's database, and the signed-in user belongs to the tenant in key_.
  static void SetUpTestSuite() {
    dsn_ = testsupport::CreateEmptyDatabase("site_files");
    server_ = new TestServer(testsupport::UploadConfig(dsn_, "site-"));
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
    bearer_ = testsupport::SignedInUser(*server_, key_);
  }
  static void TearDownTestSuite() { delete server_; }

  // Default arguments are evaluated at each call, so key_ and the staff credential are read after
  // SetUpTestSuite has filled them. The default credential comes from the shared server_ even when
  // another server is passed. An empty key or auth stands for a request without a tenant or
  // without a user.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& key = key_, const std::string& auth = server_->Staff(),
                           TestServer* server = server_) {
    return testsupport::Call(*server, method, path, body, key, auth);
  }
  // Returns a copy, because the parsed document is a temporary. An answer without "data" makes
  // at() throw, which fails the test at that point.
  static boost::json::value Data(const HttpResponse& r) { return boost::json::parse(r.body).at("data"); }
  // Reads the first entry of "messages", which successes and most refusals both carry. Many tests
  // compare this text alone, without checking the status beside it.
  static std::string Message(const HttpResponse& r) {
    return std::string(boost::json::parse(r.body).at("messages").at(0).as_string());
  }
  // Takes the staff credential from the server that receives the request, so it also works for the
  // extra servers built in the store outage test. An empty list of parts sends a form without
  // files.
  static HttpResponse Upload(const std::string& path, const std::vector<UploadPart>& parts,
                             const std::string& key = key_, TestServer* server = server_) {
    return server->Send(testsupport::Multipart(path, parts, key, server->Staff()));
  }
  // The bare {"error": true, "msg": ...} answer of an advertisement upload to a banner the tenant lacks.
  static void ExpectBare(const HttpResponse& r, int status, const std::string& msg = "") {
    EXPECT_EQ(r.status, status) << r.body;
    auto body = boost::json::parse(r.body).as_object();
    // Exactly two members means that neither "data" nor "messages" is present, so Message() cannot
    // be used on such an answer.
    EXPECT_EQ(body.size(), 2u) << r.body;
    EXPECT_EQ(body.at("error"), true);
    // Without an expected text, any non-empty msg is accepted.
    if (msg.empty())
      EXPECT_FALSE(body.at("msg").as_string().empty());
    else
      EXPECT_EQ(body.at("msg"), boost::json::value(msg));
  }

  // Goes through the route, so the row gets the defaults the server gives a new advertisement;
  // later tests rely on it starting published and with status 1. The check is EXPECT because
  // ASSERT macros cannot be used in a function that returns a value.
  static int64_t NewAd(const std::string& key = key_) {
    auto r =
        Call("POST", "/advertisement",
             R"({"title":"Spring","description":"d","redirectLink":"https://example.com/a","placement":"top"})", key);
    EXPECT_EQ(r.status, 200) << r.body;
    return Data(r).at("id").as_int64();
  }
  // Looks the row up by id alone, without a tenant, so tests can also inspect the other tenant's
  // rows. The result is dereferenced unchecked: the row must exist. Tests that expect a row to be
  // gone call FindById themselves.
  static Advertisement Ad(int64_t id) { return *db::FindById(server_->database(), db::advertisements_table, id); }
  // Writes the row directly instead of calling POST /magazines, which needs an acting user. Insert
  // fills in m.id, which is what the caller gets back.
  static int64_t NewMagazine(const std::string& key = key_) {
    Magazines m{.title = "Issue", .description = "d", .status_id = 1, .client_id = key, .is_active = true};
    db::Insert(server_->database(), db::magazines_table, m);
    return m.id;
  }
  static Magazines Magazine(int64_t id) { return *db::FindById(server_->database(), db::magazines_table, id); }
  // Sorted by id, so index 0 is the file stored first. There is no tenant filter: a row of another
  // tenant that carries this magazine's id is counted too.
  static std::vector<MagazineFiles> Files(int64_t magazine) {
    return db::FindAll(server_->database(), db::magazine_files_table,
                       db::Where<MagazineFiles>{}.Eq(&MagazineFiles::magazine_id, magazine),
                       {db::Asc(&MagazineFiles::id)});
  }

  static TestServer* server_;
  static std::string dsn_, key_, other_, bearer_;
};
TestServer* SiteFilesApi::server_ = nullptr;
std::string SiteFilesApi::dsn_, SiteFilesApi::key_, SiteFilesApi::other_, SiteFilesApi::bearer_;

TEST_F(SiteFilesApi, EachKindGoesFromUploadToRowToViewerWithItsBytes) {
  const auto ad = NewAd();
  const auto magazine = NewMagazine();
  // Before any upload the address is an empty string, not null and not a viewer link without a
  // name.
  EXPECT_EQ(Data(Call("GET", "/advertisement/" + std::to_string(ad))).at("contentFileUrl"), "");
  EXPECT_EQ(Data(Call("GET", "/magazines/" + std::to_string(magazine))).at("thumbnailUrl"), "");

  // One row of the table describes a whole round trip. The stored name is generated during the
  // upload, so it cannot be written into the table; the stored callback fetches it from the
  // database once the upload has answered.
  struct Case {
    std::string kind, upload, prefix, viewer, message;
    std::string filename, content, type;
    // The stored name and key the upload wrote, read back from the row.
    std::function<std::pair<std::string, std::string>()> stored;
    std::string show, url_key;  // the answer that carries the viewer's address, and its key
  } cases[] = {
      {"advertisement", "/advertisement/upload/" + std::to_string(ad), "advertisement/upload/",
       "/advertisement/viewer/", "Advertisement successfully upload", "banner one.png", kPng, "image/png",
       [&] {
         auto row = Ad(ad);
         return std::pair{row.content_file_name.value_or(""), row.content_file_path.value_or("")};
       },
       "/advertisement/" + std::to_string(ad), "contentFileUrl"},
      {"thumbnail", "/magazines/thumbnail/" + std::to_string(magazine), "magazines/thumbnail/",
       "/magazines/thumbnail/viewer/", "Thumbnail of Magazines successfully created", "cover.png", kPng, "image/png",
       [&] {
         auto row = Magazine(magazine);
         return std::pair{row.thumbnail_name.value_or(""), row.thumbnail_path.value_or("")};
       },
       "/magazines/" + std::to_string(magazine), "thumbnailUrl"},
      {"magazine file", "/magazine-files/" + std::to_string(magazine), "magazines/upload/", "/magazine-files/viewer/",
       "MagazineFiles successfully created", "Annual Report 2024.pdf", kPdf, "application/pdf",
       [&] {
         auto rows = Files(magazine);
         // With no row the pair is empty, so the key checks below fail with a readable message
         // instead of indexing an empty vector.
         return rows.empty() ? std::pair<std::string, std::string>{}
                             : std::pair{rows[0].file_name.value_or(""), rows[0].file_path.value_or("")};
       },
       "", "fileUrl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto r = Upload(c.upload, {{c.filename, c.content}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r), c.message);
    const auto [name, key] = c.stored();
    // The stored key must keep the extension of the uploaded name: "Annual Report 2024.pdf" gives
    // "pdf".
    const auto extension = c.filename.substr(c.filename.rfind('.') + 1);
    EXPECT_TRUE(std::regex_match(key, testsupport::DatedKeyPattern(c.prefix, extension))) << key;
    // The row holds the name and the full key separately. The name has to be the last segment of
    // the key, since the viewer address is built from the name alone.
    EXPECT_TRUE(key.ends_with("/" + name)) << key;
    auto view = server_->Get(c.viewer + name);  // no X-Client-Key
    ASSERT_EQ(view.status, 200) << view.body.substr(0, 200);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes rather than tens of
    // thousands of binary bytes.
    EXPECT_TRUE(view.body == c.content) << view.body.size() << " bytes of " << c.content.size();
    EXPECT_EQ(view.Header("Content-Type"), c.type);
    // Tells browsers to keep to the declared Content-Type instead of guessing one from uploaded
    // bytes.
    EXPECT_EQ(view.Header("X-Content-Type-Options"), "nosniff");
    // A viewer request with another tenant's key is served the same.
    EXPECT_TRUE(server_->Get(c.viewer + name, {{"X-Client-Key", other_}}).body == c.content);
    // The magazine file has no single-row route in the table, so its fileUrl is checked after the
    // loop through the magazine's answer.
    if (!c.show.empty()) {
      EXPECT_EQ(Data(Call("GET", c.show)).at(c.url_key), boost::json::value("http://localhost" + c.viewer + name));
    }
  }
  // The magazine file's row and the magazine's answer that lists it.
  auto files = Files(magazine);
  ASSERT_EQ(files.size(), 1u);
  // The alternative text is the uploaded name without its extension, with spaces and capitals
  // kept.
  EXPECT_EQ(files[0].file_alt, "Annual Report 2024");
  // The size column is text: the byte count written in decimal.
  EXPECT_EQ(files[0].size, std::to_string(kPdf.size()));
  EXPECT_EQ(files[0].status_id, 0);
  EXPECT_EQ(files[0].is_active, true);
  EXPECT_EQ(files[0].client_id, key_);
  auto shown = Data(Call("GET", "/magazines/" + std::to_string(magazine)));
  ASSERT_EQ(shown.at("files").as_array().size(), 1u);
  EXPECT_EQ(shown.at("files").at(0).at("fileUrl"),
            boost::json::value("http://localhost/magazine-files/viewer/" + *files[0].file_name));
  EXPECT_EQ(Message(server_->Get("/magazine-files/viewer/no-such-name.pdf")), "record not found");
}

TEST_F(SiteFilesApi, AnOwnerOfOneFileTakesExactlyOne) {
  const auto ad = NewAd();
  const auto magazine = NewMagazine();
  for (const auto& path :
       {"/advertisement/upload/" + std::to_string(ad), "/magazines/thumbnail/" + std::to_string(magazine)}) {
    SCOPED_TRACE(path);
    // Two files are refused as a whole; the first is not quietly taken. The checks after the loop
    // confirm that neither refusal left a path in the row.
    EXPECT_EQ(Upload(path, {{"a.png", kPng}, {"b.png", kPng}}).status, 400);
    EXPECT_EQ(Upload(path, {}).status, 400);
  }
  EXPECT_FALSE(Ad(ad).content_file_path);
  EXPECT_FALSE(Magazine(magazine).thumbnail_path);
  // A second upload replaces the first: the row names the new file.
  ASSERT_EQ(Upload("/advertisement/upload/" + std::to_string(ad), {{"a.png", "first"}}).status, 200);
  const auto first = *Ad(ad).content_file_name;
  ASSERT_EQ(Upload("/advertisement/upload/" + std::to_string(ad), {{"b.png", "second"}}).status, 200);
  // Each upload gets its own stored name, so a viewer address handed out earlier never starts to
  // show the new content.
  EXPECT_NE(*Ad(ad).content_file_name, first);
  EXPECT_EQ(server_->Get("/advertisement/viewer/" + *Ad(ad).content_file_name).body, "second");
}

TEST_F(SiteFilesApi, ABodyThatNamesAFileColumnChangesNothing) {
  const auto ad = NewAd(), magazine = NewMagazine();
  ASSERT_EQ(Upload("/advertisement/upload/" + std::to_string(ad), {{"mine.png", "mine"}}).status, 200);
  ASSERT_EQ(Upload("/magazines/thumbnail/" + std::to_string(magazine), {{"mine.png", "mine"}}).status, 200);
  ASSERT_EQ(Upload("/magazine-files/" + std::to_string(magazine), {{"mine.pdf", "mine"}}).status, 200);
  // These copies are taken after real uploads, so the file columns hold values that an unwanted
  // write would visibly change.
  const auto ad_before = Ad(ad);
  const auto magazine_before = Magazine(magazine);
  const auto file_before = Files(magazine).at(0);
  // The quotes are part of the value: it is a finished JSON string that is spliced into the raw
  // bodies below.
  const std::string foreign = R"("x/other-tenant/object.png")";

  // The bodies spell the file columns in camelCase and in snake_case, so neither form may reach
  // the row. The "id":1 in them does not choose the row either; the id in the path does. The
  // magazine file's body must name its own magazine, because an update that points elsewhere is
  // refused.
  struct Case {
    std::string method, path, body;
  } cases[] = {
      {"PUT", "/advertisement/" + std::to_string(ad),
       R"({"id":1,"title":"t","description":"d","redirectLink":"https://e.com","placement":"p","contentFilePath":)" +
           foreign + R"(,"content_file_path":)" + foreign +
           R"(,"contentFileName":"o.png","content_file_name":"o.png"})"},
      {"PUT", "/magazines/" + std::to_string(magazine),
       R"({"id":1,"title":"t","description":"d","statusId":1,"thumbnailPath":)" + foreign + R"(,"thumbnail_path":)" +
           foreign + R"(,"thumbnailName":"o.png","createdById":99})"},
      {"PUT", "/magazine-files/" + std::to_string(file_before.id),
       R"({"id":1,"title":"t","description":"d","statusId":1,"magazineId":)" + std::to_string(magazine) +
           R"(,"filePath":)" + foreign + R"(,"fileName":"o.png","fileAlt":"o","size":"1","file_path":)" + foreign +
           "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Call(c.method, c.path, c.body);
    // The extra members are ignored, not rejected, so a client that sends back everything it knows
    // still gets its edit stored.
    EXPECT_EQ(r.status, 200) << r.body;
  }
  auto ad_after = Ad(ad);
  EXPECT_EQ(ad_after.content_file_path, ad_before.content_file_path);
  EXPECT_EQ(ad_after.content_file_name, ad_before.content_file_name);
  auto magazine_after = Magazine(magazine);
  EXPECT_EQ(magazine_after.thumbnail_path, magazine_before.thumbnail_path);
  EXPECT_EQ(magazine_after.thumbnail_name, magazine_before.thumbnail_name);
  EXPECT_EQ(magazine_after.created_by_id, magazine_before.created_by_id);
  auto file_after = Files(magazine).at(0);
  EXPECT_EQ(file_after.file_path, file_before.file_path);
  EXPECT_EQ(file_after.file_name, file_before.file_name);
  EXPECT_EQ(file_after.file_alt, file_before.file_alt);
  EXPECT_EQ(file_after.size, file_before.size);
  // Shows that the update did write the row; otherwise the unchanged file columns above would
  // prove nothing.
  EXPECT_EQ(file_after.title, "t");

  // A new magazine: the creator is the acting user whatever the body says, and the body's
  // thumbnail path is not taken.
  auto created =
      Call("POST", "/magazines",
           R"({"title":"New","description":"d","statusId":1,"createdById":99,"thumbnailPath":)" + foreign + "}", key_,
           bearer_);
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(Message(created), "Magazines successfully created");
  // Differing from 99 would also hold for null, so the next check demands an integer as well. Note
  // that the answer to a create uses snake_case names, while the answers to GET use camelCase ones
  // such as thumbnailUrl.
  EXPECT_NE(Data(created).at("created_by_id"), 99);
  EXPECT_TRUE(Data(created).at("created_by_id").is_int64());
  EXPECT_TRUE(Data(created).at("thumbnail_path").is_null());
  // Without an acting user nothing is stored.
  auto anonymous = Call("POST", "/magazines", R"({"title":"Nobody","description":"d","statusId":1})", key_, "");
  EXPECT_EQ(anonymous.status, 401);
  // A refused create returns no id, so the row is searched by title. That works as long as no
  // other test in the shared database stores a magazine called "Nobody".
  EXPECT_TRUE(db::FindAll(server_->database(), db::magazines_table,
                          db::Where<Magazines>{}.Eq(&Magazines::title, std::string("Nobody")))
                  .empty());
}

TEST_F(SiteFilesApi, AnUpdateKeepsWhatItDoesNotName) {
  const auto magazine =
      Data(
          Call(
              "POST", "/magazines",
              R"({"title":"M","description":"d","statusId":1,"isPublish":true,"publishedAt":"2026-01-02T03:04:05Z","pageUrl":"https://e.com/m"})",
              key_, bearer_))
          .at("id")
          .as_int64();
  // The magazine was created over HTTP with a signed-in user so that there is a creator to keep;
  // NewMagazine sets none.
  const auto creator = Magazine(magazine).created_by_id;
  ASSERT_EQ(
      Call("PUT", "/magazines/" + std::to_string(magazine), R"({"id":1,"title":"M2","description":"d","statusId":2})")
          .status,
      200);
  auto row = Magazine(magazine);
  EXPECT_EQ(row.title, "M2");
  // The update left out isPublish and publishedAt, and both keep the values given at creation.
  EXPECT_EQ(row.is_publish, true);
  EXPECT_TRUE(row.published_at);
  EXPECT_EQ(row.created_by_id, creator);
  EXPECT_FALSE(row.page_url);  // not one of the kept columns: absent writes null
  ASSERT_EQ(Call("PUT", "/magazines/" + std::to_string(magazine),
                 R"({"id":1,"title":"M2","description":"d","statusId":2,"isPublish":false})")
                .status,
            200);
  // An explicit false is stored, so the update has to tell a missing member from a false one.
  EXPECT_EQ(Magazine(magazine).is_publish, false);

  // The advertisement's update keeps the file, status, publish flag and creation; updated_at moves.
  const auto ad = NewAd();
  ASSERT_EQ(Upload("/advertisement/upload/" + std::to_string(ad), {{"a.png", "a"}}).status, 200);
  // A new advertisement starts published. Switching it off first means that an update which fell
  // back to the default would show up as true.
  ASSERT_EQ(Call("PUT", "/advertisement/publish/" + std::to_string(ad) + "?isPublish=false").status, 200);
  const auto before = Ad(ad);
  ASSERT_EQ(Call("PUT", "/advertisement/" + std::to_string(ad),
                 R"({"id":9,"title":"T2","description":"d2","redirectLink":"https://e.com/2","placement":"side"})")
                .status,
            200);
  auto after = Ad(ad);
  EXPECT_EQ(after.title, "T2");
  EXPECT_EQ(after.content_file_name, before.content_file_name);
  EXPECT_EQ(after.status_id, 1);
  EXPECT_EQ(after.is_publish, false);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_NE(after.updated_at, before.updated_at);
  // An id without a row of the tenant is a missing row, never a success.
  EXPECT_EQ(Message(Call("PUT", "/advertisement/0",
                         R"({"id":1,"title":"t","description":"d","redirectLink":"https://e.com","placement":"p"})")),
            "record not found");

  // The magazine file's edit keeps updated_at, and its publication unless the body gives one.
  const auto files_of = NewMagazine();
  ASSERT_EQ(Upload("/magazine-files/" + std::to_string(files_of), {{"f.pdf", "f"}}).status, 200);
  // Read before the two edits below, so the last check covers both of them: neither may move
  // updated_at.
  auto file = Files(files_of).at(0);
  ASSERT_EQ(Call("PUT", "/magazine-files/" + std::to_string(file.id),
                 R"({"id":1,"title":"t","description":"d","statusId":2,"magazineId":)" + std::to_string(files_of) +
                     R"(,"isPublish":true,"downloadCount":4})")
                .status,
            200);
  // The first edit set isPublish to true and downloadCount to 4, and this one names neither. The
  // publication stays true while the count goes back to null, so the two columns follow different
  // rules for an absent member.
  ASSERT_EQ(
      Call("PUT", "/magazine-files/" + std::to_string(file.id),
           R"({"id":1,"title":"t2","description":"d","statusId":2,"magazineId":)" + std::to_string(files_of) + "}")
          .status,
      200);
  auto edited = Files(files_of).at(0);
  EXPECT_EQ(edited.title, "t2");
  EXPECT_EQ(edited.is_publish, true);
  EXPECT_FALSE(edited.download_count);
  EXPECT_EQ(edited.updated_at, file.updated_at);
}

TEST_F(SiteFilesApi, LinksMustBeHttpAddresses) {
  struct Case {
    std::string link;
    int status;
  } cases[] = {
      {"https://example.com/a?b=1#c", 200},
      {"HTTP://EXAMPLE.COM", 200},
      {"http://127.0.0.1:8080/", 200},
      {"javascript:alert(1)", 422},
      {"JavaScript:alert(1)", 422},
      {"data:text/html,<b>x</b>", 422},
      {"//evil.example/x", 422},
      {"http://", 422},
      {"https://exa mple.com", 422},
      {"ftp://example.com/f", 422},
      {"http:///path", 422},
  };
  const auto ad = NewAd();
  const auto magazine = NewMagazine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // Serializing adds the quotes and any escapes, so the link can be spliced into the bodies as a
    // complete JSON value.
    const auto link = boost::json::serialize(boost::json::value(c.link));
    // The same link goes through three writers: creating an advertisement, updating one and
    // updating a magazine. All must agree on the status.
    EXPECT_EQ(
        Call("POST", "/advertisement", R"({"title":"t","description":"d","placement":"p","redirectLink":)" + link + "}")
            .status,
        c.status);
    EXPECT_EQ(Call("PUT", "/advertisement/" + std::to_string(ad),
                   R"({"id":1,"title":"t","description":"d","placement":"p","redirectLink":)" + link + "}")
                  .status,
              c.status);
    auto r = Call("PUT", "/magazines/" + std::to_string(magazine),
                  R"({"id":1,"title":"t","description":"d","statusId":1,"pageUrl":)" + link + "}");
    EXPECT_EQ(r.status, c.status);
    if (c.status == 422) {
      EXPECT_NE(r.body.find("PageUrl must be an http or https URL"), std::string::npos) << r.body;
    }
  }
  // An empty page address is no address.
  EXPECT_EQ(Call("PUT", "/magazines/" + std::to_string(magazine),
                 R"({"id":1,"title":"t","description":"d","statusId":1,"pageUrl":""})")
                .status,
            200);
}

TEST_F(SiteFilesApi, ThePublishSwitchReadsGoBooleansAndNothingElse) {
  const auto ad = NewAd();
  const auto path = "/advertisement/publish/" + std::to_string(ad);
  // The switch must not count as an edit: every case compares updated_at with this value, whereas
  // a PUT of the advertisement itself does move it.
  const auto stamp = Ad(ad).updated_at;
  struct Case {
    std::string query;
    std::optional<bool> flag;  // none: refused
  } cases[] = {
      {"?isPublish=0", false},          {"?isPublish=1", true},
      {"?isPublish=f", false},          {"?isPublish=t", true},
      {"?isPublish=F", false},          {"?isPublish=T", true},
      {"?isPublish=false", false},      {"?isPublish=true", true},
      {"?isPublish=FALSE", false},      {"?isPublish=TRUE", true},
      {"?isPublish=False", false},      {"?isPublish=True", true},
      {"?isPublish=yes", std::nullopt}, {"?isPublish=tRuE", std::nullopt},
      {"?isPublish=", std::nullopt},    {"", std::nullopt},
  };
  // The value the row should hold, carried from case to case. A new advertisement starts as true
  // and the accepted cases alternate false and true, so each one changes the row: "0" turns it to
  // false, "1" back to true, and so on. The refused cases come last and must leave the final true
  // in place.
  bool stored = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Flip the stored flag first, so each case shows its own effect.
    auto r = Call("PUT", path + c.query);
    if (c.flag) {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(Message(r), "Advertisement successfully publish updated");
      stored = *c.flag;
    } else {
      // A value that cannot be read answers 500 with the parser's wording, not a 4xx. An empty
      // value and a missing parameter end the same way, so leaving the flag out never means false.
      EXPECT_EQ(r.status, 500);
      EXPECT_NE(Message(r).find("invalid syntax"), std::string::npos) << Message(r);
    }
    EXPECT_EQ(Ad(ad).is_publish, stored);
    EXPECT_EQ(Ad(ad).updated_at, stamp);
  }
  EXPECT_EQ(Message(Call("PUT", "/advertisement/publish/999999?isPublish=true")), "record not found");
}

TEST_F(SiteFilesApi, MagazineFilesBelongToAMagazineOfTheTenant) {
  const auto mine = NewMagazine(), theirs = NewMagazine(other_);
  // Uploading to their magazine, or moving my file to it, is refused; nothing is written.
  EXPECT_EQ(Message(Upload("/magazine-files/" + std::to_string(theirs), {{"x.pdf", "x"}})), "record not found");
  EXPECT_EQ(Message(Upload("/magazine-files/999999", {{"x.pdf", "x"}})), "record not found");
  // Read straight from the database, since a listing under the uploader's own key would not show a
  // row written to the other tenant's magazine.
  EXPECT_TRUE(Files(theirs).empty());
  ASSERT_EQ(Upload("/magazine-files/" + std::to_string(mine), {{"m.pdf", "m"}}).status, 200);
  const auto file = Files(mine).at(0);
  auto move =
      Call("PUT", "/magazine-files/" + std::to_string(file.id),
           R"({"id":1,"title":"t","description":"d","statusId":1,"magazineId":)" + std::to_string(theirs) + "}");
  // The file itself belongs to the caller, so the refusal comes from the magazine named in the
  // body: the new owner is checked, not just the row being edited.
  EXPECT_EQ(Message(move), "record not found");
  EXPECT_EQ(Files(mine).size(), 1u);
  // Their file under my magazine's id (written directly) is not one of my magazine's files.
  MagazineFiles stray{
      .title = "stray", .description = "d", .magazine_id = int32_t(mine), .client_id = other_, .is_active = true};
  // Inserted directly because the routes refuse to create such a row. The cast is there because
  // magazine_id is 32 bits wide while the ids here are 64.
  db::Insert(server_->database(), db::magazine_files_table, stray);
  auto shown = Data(Call("GET", "/magazines/" + std::to_string(mine)));
  // The table now holds two rows with this magazine id, but the answer lists one. The listing has
  // to filter by tenant as well as by magazine.
  ASSERT_EQ(shown.at("files").as_array().size(), 1u);
  EXPECT_EQ(shown.at("files").at(0).at("id"), file.id);
  // Their magazine's thumbnail upload and publish: as rows that do not exist.
  EXPECT_EQ(Message(Upload("/magazines/thumbnail/" + std::to_string(theirs), {{"x.png", "x"}})), "record not found");
  EXPECT_FALSE(Magazine(theirs).thumbnail_path);
  const auto their_ad = NewAd(other_);
  // The advertisement upload reports a missing row in its own two-member form with status 400,
  // unlike the thumbnail upload above, whose text arrives in "messages".
  ExpectBare(Upload("/advertisement/upload/" + std::to_string(their_ad), {{"x.png", "x"}}), 400, "record not found");
  EXPECT_FALSE(Ad(their_ad).content_file_path);
  EXPECT_EQ(Message(Call("PUT", "/advertisement/publish/" + std::to_string(their_ad) + "?isPublish=false")),
            "record not found");
  EXPECT_EQ(Ad(their_ad).is_publish, true);
  // Without a tenant key every route but the viewers is refused.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/advertisement"},
                                                        {"GET", "/magazines"},
                                                        {"GET", "/magazine-files"},
                                                        {"PUT", "/advertisement/publish/1?isPublish=true"},
                                                        {"DELETE", "/magazines/" + std::to_string(mine)}}) {
    SCOPED_TRACE(path);
    // The staff credential is still sent, so the missing tenant key is what causes the 400. The
    // DELETE names a magazine that exists, and its files are counted again below.
    EXPECT_EQ(Call(method, path, "", "").status, 400);
  }
  // Two at this point: m.pdf and the stray row, since Files() ignores the tenant. Comparing with a
  // count taken here avoids hard-coding that.
  const auto before = Files(mine).size();
  EXPECT_EQ(Upload("/magazine-files/" + std::to_string(mine), {{"x.pdf", "x"}}, "").status, 400);
  EXPECT_EQ(Files(mine).size(), before);
}

TEST_F(SiteFilesApi, AMagazineGoesForGoodWithItsFiles) {
  const auto gone = NewMagazine(), kept = NewMagazine();
  // Unlike the owners of a single file, this route stores every part of one request, so two parts
  // become two rows.
  ASSERT_EQ(Upload("/magazine-files/" + std::to_string(gone), {{"a.pdf", "a"}, {"b.pdf", "b", "other"}}).status, 200);
  ASSERT_EQ(Upload("/magazine-files/" + std::to_string(kept), {{"k.pdf", "k"}}).status, 200);
  ASSERT_EQ(Files(gone).size(), 2u);
  auto r = Call("DELETE", "/magazines/" + std::to_string(gone));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Magazines successfully deleted");
  EXPECT_FALSE(db::FindById(server_->database(), db::magazines_table, gone));
  EXPECT_TRUE(Files(gone).empty());
  EXPECT_EQ(Files(kept).size(), 1u);
  // Another tenant's delete of my magazine removes neither it nor its files.
  EXPECT_EQ(Call("DELETE", "/magazines/" + std::to_string(kept), "", other_).status, 200);
  // The other tenant's delete answers 200 although it matched nothing, so the status says nothing
  // here and the rows have to be checked.
  EXPECT_TRUE(db::FindById(server_->database(), db::magazines_table, kept));
  EXPECT_EQ(Files(kept).size(), 1u);
}

TEST_F(SiteFilesApi, APageOfMagazinesCarriesEachOnesFiles) {
  // A tenant of its own, because the listing is counted exactly and key_ already owns magazines
  // from other tests.
  const auto tenant = testsupport::CreateTenant(server_->database());
  std::vector<int64_t> ids;
  // Magazine i gets i files: 0, 1, 2 and 3. Different counts make files attached to the wrong
  // magazine show up as a wrong size.
  for (int i = 0; i < 4; ++i) {
    ids.push_back(NewMagazine(tenant));
    for (int f = 0; f < i; ++f)
      ASSERT_EQ(Upload("/magazine-files/" + std::to_string(ids.back()), {{"f.pdf", "f"}}, tenant).status, 200);
  }
  // Ascending order matches the order of creation, so data[i] can be compared with ids[i].
  auto r = Call("GET", "/magazines?sort=asc", "", tenant);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), "Magazines list successfully retrieved");
  const auto data = Data(r).as_array();
  ASSERT_EQ(data.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(data[i].at("id"), ids[i]);
    // A magazine without files carries null, not an empty array, so clients must be ready for both
    // types.
    if (i == 0) {
      EXPECT_TRUE(data[i].at("files").is_null());
      continue;
    }
    ASSERT_EQ(data[i].at("files").as_array().size(), i);
    for (const auto& f : data[i].at("files").as_array()) EXPECT_EQ(f.at("magazineId"), ids[i]);
  }
  // The flat listing, filtered by the last magazine, has to find the same three files as the page
  // above.
  auto by_magazine = Data(Call("GET", "/magazine-files?magazineId=" + std::to_string(ids[3]), "", tenant));
  EXPECT_EQ(by_magazine.as_array().size(), 3u);
}

TEST_F(SiteFilesApi, AStoreThatIsDownAnswersClearlyAndWritesNothing) {
  const auto ad = NewAd(), magazine = NewMagazine();
  ASSERT_EQ(Upload("/magazine-files/" + std::to_string(magazine), {{"kept.pdf", "kept"}}).status, 200);
  const auto kept = Files(magazine).at(0);
  // Same database as the shared server, so the tenant, the rows and key_ are valid there too; just
  // the store's address differs. Nothing is expected to listen on port 1, so connecting fails. The
  // server must still start in that state.
  auto down = testsupport::UploadConfig(dsn_, "site-");
  down.minio.endpoint = "127.0.0.1:1";
  TestServer broken(down, {});
  testsupport::ExpectStoreUnavailable(
      Upload("/advertisement/upload/" + std::to_string(ad), {{"a.png", "a"}}, key_, &broken));
  testsupport::ExpectStoreUnavailable(
      Upload("/magazines/thumbnail/" + std::to_string(magazine), {{"a.png", "a"}}, key_, &broken));
  testsupport::ExpectStoreUnavailable(
      Upload("/magazine-files/" + std::to_string(magazine), {{"a.pdf", "a"}}, key_, &broken));
  // The row for this name exists, so the lookup succeeds and the failure comes from fetching the
  // object. An unknown name would answer "record not found" instead.
  testsupport::ExpectStoreUnavailable(broken.Get("/magazine-files/viewer/" + *kept.file_name));
  EXPECT_FALSE(Ad(ad).content_file_path);
  EXPECT_FALSE(Magazine(magazine).thumbnail_path);
  // The one file left is kept.pdf, uploaded through the working server at the start.
  EXPECT_EQ(Files(magazine).size(), 1u);
  // A put the store refuses: an outage too, no row names an object it does not hold.
  testsupport::FakeStore store;
  // Here the store can be reached but turns the put down, so the failure comes later than in the
  // case above. The fake store is declared before the server that uses it and is therefore
  // destroyed after it.
  auto refusing = testsupport::UploadConfig(dsn_, "site-");
  refusing.minio.endpoint = store.endpoint();
  TestServer refused(refusing, {});
  testsupport::ExpectStoreUnavailable(
      Upload("/magazine-files/" + std::to_string(magazine), {{"b.pdf", "b"}}, key_, &refused));
  // The row may be written after the store has accepted the object, not before; otherwise a second
  // row would remain here.
  EXPECT_EQ(Files(magazine).size(), 1u);
}

}  // namespace
