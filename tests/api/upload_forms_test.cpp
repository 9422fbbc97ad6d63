// Every upload route and a form that carries nothing to store: no file at all, the file under
// another field name, a file input left empty, a file without content. Each is refused with 400
// naming the field the route reads, before anything is stored. The field is the one the API
// document declares for the route, so the document and the handler cannot disagree.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "support/support.hpp"
#include "support/uploads.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;
using testsupport::UploadPart;

namespace {

const std::string kFormPng = std::string("\x89PNG\r\n\x1a\n", 8) + testsupport::RandomBytes(2000, 3);

class UploadForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::UploadConfig(testsupport::CreateEmptyDatabase("upload_forms"), "forms-"));
    key_ = testsupport::CreateTenant(server_->database());
    doc_ = boost::json::parse(server_->Get("/swagger/doc.json").body).as_object();
  }
  static void TearDownTestSuite() { delete server_; }

  static HttpResponse Upload(const std::string& path, const std::vector<UploadPart>& parts) {
    return server_->Send(testsupport::Multipart(path, parts, key_, server_->Staff()));
  }
  // A row made through the API; its id.
  static std::string Created(const std::string& path, const std::string& body) {
    auto r = testsupport::Call(*server_, "POST", path, body, key_, server_->Staff());
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return std::to_string(boost::json::parse(r.body).at("data").at("id").as_int64());
  }
  // What the database holds for an upload: one text, compared before and after.
  static std::string Stored(const std::string& sql, const std::string& id) {
    const auto rows = server_->database().Exec(sql, {id});
    return rows[0][0].is_null() ? "(null)" : rows[0][0].as<std::string>();
  }

  static TestServer* server_;
  static std::string key_;
  static boost::json::object doc_;
};
TestServer* UploadForms::server_ = nullptr;
std::string UploadForms::key_;
boost::json::object UploadForms::doc_;

TEST_F(UploadForms, AFormWithNothingToStoreIsRefusedNamingTheFieldItReads) {
  const auto article = std::to_string(testsupport::InsertArticle(server_->database(), key_));
  const auto category = Created("/article-categories", R"({"title":"News","description":"d","statusId":1})");
  const auto ad = Created("/advertisement",
                          R"({"title":"Ad","description":"d","redirectLink":"https://example.com","placement":"top"})");
  const auto magazine = Created("/magazines", R"({"title":"Issue","description":"d","statusId":1})");

  struct Route {
    std::string path, id;  // the document's path, the id its one parameter takes
    std::string stored;    // what the upload writes, as one text
    bool every_field;      // takes the files of every field of the form
  };
  const std::vector<Route> routes = {
      {"/articles/thumbnail/{id}", article, "SELECT thumbnail_path FROM articles WHERE id = $1", false},
      {"/article-categories/thumbnail/{id}", category, "SELECT thumbnail_path FROM article_categories WHERE id = $1",
       false},
      {"/article-files/{articleId}", article, "SELECT count(*)::text FROM article_files WHERE article_id = $1", true},
      {"/advertisement/upload/{id}", ad, "SELECT content_file_path FROM advertisements WHERE id = $1", true},
      {"/magazines/thumbnail/{id}", magazine, "SELECT thumbnail_path FROM magazines WHERE id = $1", false},
      {"/magazine-files/{magazineId}", magazine, "SELECT count(*)::text FROM magazine_files WHERE magazine_id = $1",
       true},
  };

  // The document's upload operations are exactly these, each a multipart form with one file input.
  std::set<std::string> documented, listed;
  for (const auto& r : routes) listed.insert(r.path);
  for (const auto& [path, item] : doc_.at("paths").as_object())
    for (const auto& [method, op] : item.as_object())
      if (const auto* consumes = op.as_object().if_contains("consumes");
          consumes && consumes->as_array().size() == 1 && consumes->as_array()[0] == "multipart/form-data")
        documented.insert(std::string(path));
  EXPECT_EQ(documented, listed) << "a new upload route belongs in this table";

  for (const auto& route : routes) {
    SCOPED_TRACE(route.path);
    std::string field;
    for (const auto& p : doc_.at("paths").at(route.path).at("post").at("parameters").as_array())
      if (p.at("in") == "formData" && p.at("type") == "file") field = p.at("name").as_string();
    ASSERT_EQ(field, "files");
    const std::string path = route.path.substr(0, route.path.rfind('{')) + route.id;
    const std::string none = "No file was sent in the form field " + field;
    const std::string empty = "The file sent in the form field " + field + " is empty";

    struct Case {
      const char* name;
      std::vector<UploadPart> parts;
      std::string says;  // empty: taken
    };
    const Case cases[] = {
        {"a form without parts", {}, none},
        {"a plain value only", {{"", "hello", "title"}}, none},
        {"the file input left empty", {{"", "", field}}, none},
        {"a file without content", {{"thumb.png", "", field}}, empty},
        {"a file without content beside one with", {{"a.png", kFormPng, field}, {"b.png", "", field}}, empty},
        // A route that takes every field takes the file under any name.
        {"the file under another name", {{"thumb.png", kFormPng, "file"}}, route.every_field ? "" : none},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto before = Stored(route.stored, route.id);
      const auto r = Upload(path, c.parts);
      if (c.says.empty()) {
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_NE(Stored(route.stored, route.id), before);
        continue;
      }
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(r.body, boost::json::serialize(boost::json::object{
                            {"success", false}, {"code", 400}, {"messages", boost::json::array{c.says.c_str()}}}));
      EXPECT_EQ(Stored(route.stored, route.id), before);
    }
    // The field the document names takes the file.
    const auto before = Stored(route.stored, route.id);
    const auto r = Upload(path, {{"thumb.png", kFormPng, field}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(Stored(route.stored, route.id), before);
  }
}

}  // namespace
