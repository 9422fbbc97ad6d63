// The file viewers with the process's memory of names and small objects ([viewers]) beside the
// same viewers without it, on one database and bucket: the same answers, entity tags and 304 for
// a tag the client holds, failures never remembered, and every write that changes what a name
// names seen at once.
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/magazine_files.hpp"
#include "app/database/entity/magazines.hpp"
#include "app/database/query.hpp"
#include "clients/object_store.hpp"
#include "support/support.hpp"
#include "support/uploads.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;
using testsupport::UploadPart;

namespace {

using db::MagazineFiles;
using db::Magazines;

// Kept whole (below object-bytes) and streamed (above it).
const std::string kSmall = std::string("\x89PNG\r\n\x1a\n", 8) + testsupport::RandomBytes(30000, 21);
// With its nine-byte header this is 100009 bytes, while kSmall is 8 + 30000 = 30008. The fixed
// seeds give the same bytes on each run, and different ones for the two files.
const std::string kLarge = "%PDF-1.4\n" + testsupport::RandomBytes(100000, 22);
// 65536 bytes. It has to stay between the sizes of kSmall (30008) and kLarge (100009), or the
// tests no longer cover both the kept and the streamed path.
constexpr int64_t kObjectBytes = 64 << 10;

// Two servers run for the whole suite: cached_ remembers, cold_ does not and serves as the
// reference. Uploads, API writes and direct SQL go through cached_; cold_ is just read from. The
// tests share the database and the tenant, so each one makes its own magazine, article or
// advertisement instead of counting on an empty table.
class ViewerCache : public ::testing::Test {
 protected:
  // The order matters. TestServer takes its config by value, so cached_ has its copy before the
  // cache is switched off for cold_. Both get the same database and upload settings, which leaves
  // the memory as the difference in their viewer settings. The tenant is inserted once the servers
  // run.
  static void SetUpTestSuite() {
    dsn_ = testsupport::CreateEmptyDatabase("viewer_cache");
    auto cfg = testsupport::UploadConfig(dsn_, "viewers-");
    cfg.viewers.object_bytes = kObjectBytes;
    cached_ = new TestServer(cfg);
    cfg.viewers.cache = false;
    cold_ = new TestServer(cfg, {});
    key_ = testsupport::CreateTenant(cached_->database());
  }
  static void TearDownTestSuite() {
    delete cold_;
    delete cached_;
  }

  // Speaks to cached_ as the suite's tenant with the staff account's bearer, so a write made here
  // passes through the process whose memory is being tested.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "") {
    return testsupport::Call(*cached_, method, path, body, key_, cached_->Staff());
  }
  // A failed upload is recorded with EXPECT, since an ASSERT cannot be used in a function that
  // returns a value. The test therefore goes on, and usually fails again when it views the file.
  static HttpResponse Upload(const std::string& path, const std::vector<UploadPart>& parts) {
    auto r = cached_->Send(testsupport::Multipart(path, parts, key_, cached_->Staff()));
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return r;
  }
  // Takes the first entry of the envelope's "messages". It throws when the body is not such JSON,
  // so a viewer that wrongly still answers with file bytes ends the test here with an exception.
  static std::string Message(const HttpResponse& r) {
    return std::string(boost::json::parse(r.body).at("messages").at(0).as_string());
  }
  // Inserted directly rather than through the API; the id is read back from the entity after the
  // insert.
  static int64_t NewMagazine() {
    Magazines m{.title = "Issue", .description = "d", .status_id = 1, .client_id = key_, .is_active = true};
    db::Insert(cached_->database(), db::magazines_table, m);
    return m.id;
  }
  static int64_t NewAd() {
    auto r = Call("POST", "/advertisement",
                  R"({"title":"Spring","description":"d","redirectLink":"https://example.com/a","placement":"top"})");
    EXPECT_EQ(r.status, 200) << r.body;
    return boost::json::parse(r.body).at("data").at("id").as_int64();
  }
  static int64_t NewCategory() {
    auto r = Call("POST", "/article-categories", R"({"title":"News","description":"d","statusId":1})");
    EXPECT_EQ(r.status, 200) << r.body;
    return boost::json::parse(r.body).at("data").at("id").as_int64();
  }
  // Sets just a title and the tenant, and leaves the other columns to the table's defaults.
  static int64_t NewArticle() {
    auto rows =
        cached_->database().Exec("INSERT INTO articles (title, client_id) VALUES ('viewed', $1) RETURNING id", {key_});
    return rows[0][0].as<int64_t>();
  }
  // First column of the first row as text. No row and a NULL both give "", so a viewer path built
  // from a missing name ends in a slash and its view fails in the calling test. Numbers are cast
  // to text in the queries that need them.
  static std::string Column(const std::string& sql, int64_t id) {
    auto rows = cached_->database().Exec(sql, {std::to_string(id)});
    return rows.empty() || rows[0][0].is_null() ? "" : rows[0][0].c_str();
  }
  // The stored name of the file last uploaded to a magazine.
  static std::string MagazineFileName(int64_t magazine) {
    // Several files may belong to one magazine and the highest id wins, so a test that uploads
    // more than one must read each name before the next upload.
    return Column("SELECT file_name FROM magazine_files WHERE magazine_id = $1 ORDER BY id DESC LIMIT 1", magazine);
  }
  // An answer as a client sees it, but for the date it was sent.
  static std::vector<std::pair<std::string, std::string>> Headers(const HttpResponse& r) {
    // Dates differ between two otherwise equal answers, and header order carries no meaning here.
    // With the date removed and the rest sorted, two answers compare equal exactly when their
    // remaining names and values do.
    auto out = r.headers;
    std::erase_if(out, [](const auto& h) { return h.first == "Date" || h.first == "date"; });
    std::sort(out.begin(), out.end());
    return out;
  }

  static TestServer* cached_;
  static TestServer* cold_;
  static std::string dsn_, key_;
};
TestServer* ViewerCache::cached_ = nullptr;
TestServer* ViewerCache::cold_ = nullptr;
std::string ViewerCache::dsn_, ViewerCache::key_;

// For each kind of viewer the cold answer is taken first and then serves as the yardstick for
// three cached views and a HEAD. The two magazine files share one magazine, one below and one
// above the object limit, so both ways of serving are compared.
TEST_F(ViewerCache, RememberedAnswersAreTheColdOnes) {
  const auto magazine = NewMagazine(), ad = NewAd(), article = NewArticle();
  // The viewer's path is a function because the stored name is read from the database, where it
  // does not exist until the case's upload has run. Building the paths together with the table
  // would read them too early.
  struct Case {
    std::string what, upload, filename, content;
    std::function<std::string()> viewer;  // the viewer's path, once the upload is done
  } cases[] = {
      {"a small magazine file", "/magazine-files/" + std::to_string(magazine), "cover.png", kSmall,
       [&] { return "/magazine-files/viewer/" + MagazineFileName(magazine); }},
      {"a large magazine file (streamed)", "/magazine-files/" + std::to_string(magazine), "issue.pdf", kLarge,
       [&] { return "/magazine-files/viewer/" + MagazineFileName(magazine); }},
      {"an advertisement as a sandboxed attachment", "/advertisement/upload/" + std::to_string(ad), "banner.html",
       "<html><script>alert(1)</script></html>",
       [&] {
         return "/advertisement/viewer/" + Column("SELECT content_file_name FROM advertisements WHERE id = $1", ad);
       }},
      {"a magazine thumbnail", "/magazines/thumbnail/" + std::to_string(magazine), "thumb.png", kSmall,
       [&] {
         return "/magazines/thumbnail/viewer/" + Column("SELECT thumbnail_name FROM magazines WHERE id = $1", magazine);
       }},
      {"an article file", "/article-files/" + std::to_string(article), "photo.png", kSmall,
       [&] {
         return "/article-files/viewer/" +
                Column("SELECT file_name FROM article_files WHERE article_id = $1 ORDER BY id DESC LIMIT 1", article);
       }},
      {"an article thumbnail", "/articles/thumbnail/" + std::to_string(article), "thumb.png", kSmall,
       [&] {
         return "/articles/thumbnail/viewer/" + Column("SELECT thumbnail_name FROM articles WHERE id = $1", article);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The upload goes to cached_ itself, so whatever an upload leaves in that process's memory is
    // in place when the views below are made.
    Upload(c.upload, {{c.filename, c.content}});
    const auto path = c.viewer();
    const auto cold = cold_->Get(path);
    ASSERT_EQ(cold.status, 200) << cold.body.substr(0, 200);
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of up to 100009
    // bytes of binary.
    EXPECT_TRUE(cold.body == c.content) << cold.body.size() << " bytes of " << c.content.size();
    EXPECT_FALSE(cold.Header("ETag").empty());
    for (int view = 0; view < 3; ++view) {  // the first fills the memory, the others are answered from it
      SCOPED_TRACE(view);
      const auto cached = cached_->Get(path);
      EXPECT_EQ(cached.status, cold.status);
      EXPECT_TRUE(cached.body == cold.body) << cached.body.size() << " bytes of " << cold.body.size();
      // Takes in every header but the date, so an entity tag, type or disposition that the memory
      // lost or altered shows up here even when the bytes agree.
      EXPECT_EQ(Headers(cached), Headers(cold));
    }
    // HEAD is compared between the two servers, not with the GET above, so this holds whatever
    // headers a HEAD carries, as long as both servers agree.
    const auto cold_head = cold_->Send({.method = "HEAD", .path = path});
    const auto cached_head = cached_->Send({.method = "HEAD", .path = path});
    EXPECT_EQ(cached_head.status, 200);
    EXPECT_EQ(cached_head.body, "");
    EXPECT_EQ(Headers(cached_head), Headers(cold_head));
  }
}

// Runs the same conditional requests against both servers, for a small and a large file. The tag
// comes from the cold server, so the cached one must also produce exactly that tag.
TEST_F(ViewerCache, ATagTheClientHoldsIsAnswered304) {
  const auto magazine = NewMagazine();
  Upload("/magazine-files/" + std::to_string(magazine), {{"small.png", kSmall}});
  // Read before the second upload, because the helper returns the newest file's name and would
  // then give the large one twice.
  const auto small = "/magazine-files/viewer/" + MagazineFileName(magazine);
  Upload("/magazine-files/" + std::to_string(magazine), {{"large.pdf", kLarge}});
  const auto large = "/magazine-files/viewer/" + MagazineFileName(magazine);
  for (const auto& path : {small, large}) {
    const auto tag = cold_->Get(path).Header("ETag");
    ASSERT_FALSE(tag.empty());
    // If-None-Match compares weakly, so the tag matches with a W/ prefix, inside a list, or
    // through the star. A different tag gets the full answer. The empty string stands for sending
    // no header at all, which must give 200 as well.
    struct Case {
      std::string if_none_match;
      int status;
    } cases[] = {
        {tag, 304}, {"W/" + tag, 304}, {"\"other\", " + tag, 304}, {"*", 304}, {"\"other\"", 200}, {"", 200},
    };
    // cached_ is listed twice on purpose. Its first round opens with a conditional request for a
    // path it has not yet been asked to view; the second round comes after its own full answers,
    // when the memory is filled.
    for (auto* server : {cold_, cached_, cached_}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(path + " If-None-Match: " + c.if_none_match + (server == cold_ ? " (cold)" : " (cached)"));
        std::vector<std::pair<std::string, std::string>> headers;
        if (!c.if_none_match.empty()) headers.emplace_back("If-None-Match", c.if_none_match);
        const auto r = server->Get(path, headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.Header("ETag"), tag);
        // A 304 has no body and no Content-Type, but it still carries the tag, as checked above
        // for both outcomes.
        if (c.status == 304) {
          EXPECT_EQ(r.body, "");
          EXPECT_EQ(r.Header("Content-Type"), "");
        } else {
          // The size is enough to tell the full file from an empty or cut answer; the bytes
          // themselves are compared in the test above.
          EXPECT_EQ(r.body.size(), path == small ? kSmall.size() : kLarge.size());
        }
      }
    }
  }
}

// Walks one path through three states: no row, a row without its object, and both. Each step asks
// the same server the same path, so a failure kept from one state would show as a wrong answer in
// the next.
TEST_F(ViewerCache, FailuresAreNotRemembered) {
  const auto magazine = NewMagazine();
  const auto name = testsupport::Unique("late-") + ".png";
  // The row's file_path and the object's key must be the same string, since that is what connects
  // the two once the object is put. No upload is used, because it would create row and object
  // together.
  const auto key = "magazines/upload/2026/1/" + name;
  const auto path = "/magazine-files/viewer/" + name;
  // No row names it yet.
  EXPECT_EQ(Message(cached_->Get(path)), "record not found");
  MagazineFiles row{.title = "late",
                    .magazine_id = int32_t(magazine),
                    .file_path = key,
                    .file_name = name,
                    .client_id = key_,
                    .is_active = true};
  // The path has just answered "record not found". If the missing name had been remembered, the
  // next view would repeat that instead of reaching the store.
  db::Insert(cached_->database(), db::magazine_files_table, row);
  // A row, but the store does not hold its object: the store's refusal, each time.
  for (int view = 0; view < 2; ++view) {
    // Asked twice so that a remembered failure would have a chance to be served. There is no tag
    // either, as a client must not be able to revalidate an error.
    const auto r = cached_->Get(path);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.Header("ETag"), "");
  }
  // Written by a storage client of the test's own, so the server under test gets no notice of it.
  // The 200 that follows shows that the server asked the store again.
  clients::MinioStorage(cached_->cfg()).ConnectMinio().PutObject(key, kSmall);
  const auto r = cached_->Get(path);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == kSmall);
}

// Each case views a file until the process may have kept it, changes the database, and views the
// same path again. Deletes, replacements and a plain UPDATE are covered, and in each of them the
// old path must stop naming a file.
TEST_F(ViewerCache, AWriteThatChangesWhatANameNamesIsSeenAtOnce) {
  struct Case {
    std::string what;
    std::function<std::string()> prepare;  // uploads, returns the viewer's path
    std::function<void()> write;
    std::string after;  // the viewer's message afterwards
  };
  // Captured by reference and shared: a case's prepare step sets the ids and its write step uses
  // them. The cases therefore have to run one after another, prepare before write.
  int64_t magazine = 0, file = 0, ad = 0, article = 0, category = 0;
  Case cases[] = {
      // A deleted row's file answers as a name no row has, also where the process kept it.
      {"an article file deleted",
       [&] {
         article = NewArticle();
         Upload("/article-files/" + std::to_string(article), {{"a.png", kSmall}});
         // Kept beside the name because the delete endpoint takes the row's id while the viewer
         // takes the stored name. Without a row the text is empty and stoll throws.
         file = std::stoll(Column("SELECT max(id)::text FROM article_files WHERE article_id = $1", article));
         return "/article-files/viewer/" + Column("SELECT file_name FROM article_files WHERE id = $1", file);
       },
       [&] { EXPECT_EQ(Call("DELETE", "/article-files/" + std::to_string(file)).status, 200); }, "record not found"},
      {"an article deleted (its thumbnail)",
       [&] {
         article = NewArticle();
         Upload("/articles/thumbnail/" + std::to_string(article), {{"a.png", kSmall}});
         return "/articles/thumbnail/viewer/" + Column("SELECT thumbnail_name FROM articles WHERE id = $1", article);
       },
       [&] { EXPECT_EQ(Call("DELETE", "/articles/" + std::to_string(article)).status, 200); }, "record not found"},
      {"a category deleted (its thumbnail)",
       [&] {
         category = NewCategory();
         Upload("/article-categories/thumbnail/" + std::to_string(category), {{"a.png", kSmall}});
         // This viewer is addressed by the category's id, not by a stored name, so the same path
         // would still be well formed after the delete.
         return "/article-categories/thumbnail/viewer/" + std::to_string(category);
       },
       [&] { EXPECT_EQ(Call("DELETE", "/article-categories/" + std::to_string(category)).status, 200); },
       "record not found"},
      {"an advertisement deleted",
       [&] {
         ad = NewAd();
         Upload("/advertisement/upload/" + std::to_string(ad), {{"a.png", kSmall}});
         return "/advertisement/viewer/" + Column("SELECT content_file_name FROM advertisements WHERE id = $1", ad);
       },
       [&] { EXPECT_EQ(Call("DELETE", "/advertisement/" + std::to_string(ad)).status, 200); }, "record not found"},
      {"a magazine file deleted",
       [&] {
         magazine = NewMagazine();
         Upload("/magazine-files/" + std::to_string(magazine), {{"a.png", kSmall}});
         file = std::stoll(Column("SELECT max(id)::text FROM magazine_files WHERE magazine_id = $1", magazine));
         return "/magazine-files/viewer/" + MagazineFileName(magazine);
       },
       [&] { EXPECT_EQ(Call("DELETE", "/magazine-files/" + std::to_string(file)).status, 200); }, "record not found"},
      {"a magazine deleted with its files",
       [&] {
         magazine = NewMagazine();
         Upload("/magazine-files/" + std::to_string(magazine), {{"a.png", kSmall}});
         return "/magazine-files/viewer/" + MagazineFileName(magazine);
       },
       [&] { EXPECT_EQ(Call("DELETE", "/magazines/" + std::to_string(magazine)).status, 200); }, "record not found"},
      {"an advertisement's file replaced",
       [&] {
         ad = NewAd();
         Upload("/advertisement/upload/" + std::to_string(ad), {{"a.png", kSmall}});
         return "/advertisement/viewer/" + Column("SELECT content_file_name FROM advertisements WHERE id = $1", ad);
       },
       [&] {
         // The path viewed afterwards still holds the old stored name. The replacement is stored
         // under another one, so the old name must answer like one that no row has, not with the
         // new bytes.
         Upload("/advertisement/upload/" + std::to_string(ad), {{"b.png", "other bytes"}});
       },
       "record not found"},
      {"an article's thumbnail replaced",
       [&] {
         article = NewArticle();
         Upload("/articles/thumbnail/" + std::to_string(article), {{"a.png", kSmall}});
         return "/articles/thumbnail/viewer/" + Column("SELECT thumbnail_name FROM articles WHERE id = $1", article);
       },
       [&] {
         Upload("/articles/thumbnail/" + std::to_string(article), {{"b.png", "other bytes"}});
       },
       "record not found"},
      {"a row changed by a statement of its own",
       [&] {
         magazine = NewMagazine();
         Upload("/magazine-files/" + std::to_string(magazine), {{"a.png", kSmall}});
         return "/magazine-files/viewer/" + MagazineFileName(magazine);
       },
       [&] {
         // No handler takes part: the row is renamed by SQL in a transaction on the server's own
         // database object. A stored name N becomes renamed-N, so the path with N must be gone as
         // soon as the transaction ends.
         cached_->database().Transaction([&](db::Tx& tx) {
           tx.Exec("UPDATE magazine_files SET file_name = 'renamed-' || file_name WHERE magazine_id = $1",
                   {std::to_string(magazine)});
         });
       },
       "record not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = c.prepare();
    // The first view can fill the memory and the second can be answered from it, so the write
    // below meets a name that is really remembered.
    for (int view = 0; view < 2; ++view) {
      const auto r = cached_->Get(path);
      ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
      EXPECT_TRUE(r.body == kSmall);
    }
    c.write();
    const auto after = cached_->Get(path);
    // The status is checked against the cold server after the write and the message against the
    // table, so two servers that agree on a wrong answer still fail.
    EXPECT_EQ(after.status, cold_->Get(path).status);
    EXPECT_EQ(Message(after), c.after);
  }
}

// The object store going away under a running process: what the process keeps (a small object's
// bytes, a tag the client holds) is still answered from memory; everything that needs the store
// answers 503 in the envelope, without the store's address, and writes nothing.
TEST_F(ViewerCache, WhileTheStoreIsAwayKeptObjectsAreStillServed) {
  const auto magazine = NewMagazine();
  Upload("/magazine-files/" + std::to_string(magazine), {{"kept.png", kSmall}});
  const auto kept = "/magazine-files/viewer/" + MagazineFileName(magazine);
  Upload("/magazine-files/" + std::to_string(magazine), {{"large.pdf", kLarge}});
  const auto large = "/magazine-files/viewer/" + MagazineFileName(magazine);
  Upload("/magazine-files/" + std::to_string(magazine), {{"unseen.png", kSmall}});
  const auto unseen = "/magazine-files/viewer/" + MagazineFileName(magazine);

  // Declared before the server that uses it, so at the end of the test the server is destroyed
  // first and the relay last.
  testsupport::Relay store(cached_->cfg().minio.endpoint);
  auto cfg = cached_->cfg();
  cfg.minio.endpoint = store.endpoint();
  TestServer through(cfg, {});
  // These two requests decide what the server may know later: the small file's bytes and the large
  // file's tag. The third file is deliberately not viewed before the store goes away.
  const auto first = through.Get(kept);
  ASSERT_EQ(first.status, 200) << first.body.substr(0, 200);
  const auto large_tag = through.Get(large).Header("ETag");
  ASSERT_FALSE(large_tag.empty());
  store.Stop();

  // A store request fails first (the bucket is asked again afterwards), then the kept views.
  testsupport::ExpectStoreUnavailable(through.Get(unseen));
  for (int view = 0; view < 2; ++view) {
    SCOPED_TRACE(view);
    const auto again = through.Get(kept);
    EXPECT_EQ(again.status, 200);
    EXPECT_TRUE(again.body == kSmall);
    EXPECT_EQ(Headers(again), Headers(first));
    // Needs just the remembered name and tag, no bytes, so it works for a large file whose plain
    // view fails below.
    EXPECT_EQ(through.Get(large, {{"If-None-Match", large_tag}}).status, 304);
  }
  // A large object's bytes are never kept, nor is anything of a view that failed.
  testsupport::ExpectStoreUnavailable(through.Get(large));
  testsupport::ExpectStoreUnavailable(through.Get(unseen));
  // Three rows at this point, one for each upload above. The refused upload must leave that number
  // unchanged, which shows that no row is written for an object that could not be stored.
  const auto files = db::Count(cached_->database(), db::magazine_files_table,
                               db::Where<MagazineFiles>{}.Eq(&MagazineFiles::magazine_id, magazine));
  testsupport::ExpectStoreUnavailable(through.Send(testsupport::Multipart(
      "/magazine-files/" + std::to_string(magazine), {{"late.png", kSmall}}, key_, through.Staff())));
  EXPECT_EQ(db::Count(cached_->database(), db::magazine_files_table,
                      db::Where<MagazineFiles>{}.Eq(&MagazineFiles::magazine_id, magazine)),
            files);
}

}  // namespace
