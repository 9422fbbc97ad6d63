// What every resource on the kit must do, one row per resource: an empty list, show, a path id
// that is no number, ids without a row, the update of a missing row, the delete kind, and tenant
// isolation (per-tenant resources) or one list for all tenants (shared ones). Each module's own
// tests cover only its own rules.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/article_approvals.hpp"
#include "app/database/entity/article_categories.hpp"
#include "app/database/entity/article_category_details.hpp"
#include "app/database/entity/article_files.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/magazines.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/user_roles.hpp"
#include "app/database/query.hpp"
#include "app/module/kit/kit.hpp"
#include "config/logger.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;

namespace {

enum class Tenancy { PerTenant, Shared };
enum class MissingUpdate { Success, NotFound, AccessDenied };

// A resource declared with the kit's other choices (hard delete, "record not found" for a missing
// row on update), mounted by this test only.
struct ScratchNotes {
  int32_t id{};
  std::string title;
  std::optional<std::string> client_id;
  std::optional<bool> is_active;
  std::optional<db::Time> created_at, updated_at;
};
const db::Table<ScratchNotes> scratch_notes_table{
    "scratch_notes",
    db::col(&ScratchNotes::id, "id", "serial", db::primary_key),
    db::col(&ScratchNotes::title, "title", "varchar", db::nullable),
    db::col(&ScratchNotes::client_id, "client_id", "uuid"),
    db::col(&ScratchNotes::is_active, "is_active", "bool", db::default_sql("true")),
    db::col(&ScratchNotes::created_at, "created_at", "timestamptz", db::default_sql("now()")),
    db::col(&ScratchNotes::updated_at, "updated_at", "timestamptz", db::default_sql("now()"))};
struct ScratchNotesRequest {
  std::string title;
  static const validator::Record<ScratchNotesRequest> fields;
  ScratchNotes ToEntity() const { return {.title = title}; }
};
const validator::Record<ScratchNotesRequest> ScratchNotesRequest::fields = validator::record<ScratchNotesRequest>(
    "ScratchNotesRequest", validator::field(&ScratchNotesRequest::title, "title", "required"));
const response::Mapper<ScratchNotes> scratch_answer{
    response::key("id", &ScratchNotes::id), response::key("title", &ScratchNotes::title),
    response::key("is_active", &ScratchNotes::is_active), response::key("updated_at", &ScratchNotes::updated_at)};
const kit::Resource<ScratchNotes> scratch_notes{
    .name = "ScratchNotes",
    .group = "/scratch-notes",
    .table = scratch_notes_table,
    .tenancy = kit::Tenancy::PerTenant,
    .filters = {kit::exact("title", &ScratchNotes::title)},
    .answer = scratch_answer,
    .update = kit::whole(&ScratchNotes::title),
    .update_missing = kit::Missing::NotFound,
    .remove = kit::hard_delete,
    // The kit's own contract is under test here, not who may call: anyone may.
    .access = {web::Access::Public, web::Access::Public, web::Access::Public},
};

void MountScratchNotes(web::App& app, db::Database& database) {
  database.MigrateModels({&scratch_notes_table});
  static apidoc::Document docs;
  static kit::PlainModule<ScratchNotes, ScratchNotesRequest, ScratchNotesRequest> module(
      database, scratch_notes, logger::Logger::FromConfig(testsupport::TestConfig("")));
  module.Register(app, docs);
}

// Rows created elsewhere (with collaborators, or by an upload) are stored directly; each returns
// the new row's id.
using StoreRow = int64_t (*)(db::Database&, const std::string& tenant);
int64_t StoreUserRole(db::Database& database, const std::string&) {
  db::UserRoles role{.name = "Stored", .description = "d", .code = "ST", .status_id = 1};
  db::Insert(database, db::user_roles_table, role);
  return role.id;
}
int64_t StoreMagazine(db::Database& database, const std::string& tenant) {
  db::Magazines magazine{.title = "Stored", .description = "d", .status_id = 1, .client_id = tenant, .is_active = true};
  db::Insert(database, db::magazines_table, magazine);
  return magazine.id;
}
// An inactive magazine of tenant A (never listed) that the magazine files name.
constexpr int32_t kFilesMagazine = 424242;
// An article and a category of tenant A that the category links name.
constexpr int32_t kLinkedArticle = 424243, kLinkedCategory = 424244;
int64_t StoreCategoryLink(db::Database& database, const std::string&) {
  db::ArticleCategoryDetails link{.article_id = kLinkedArticle, .category_id = kLinkedCategory, .is_active = true};
  db::Insert(database, db::article_category_details_table, link);
  return link.id;
}
int64_t StoreMagazineFile(db::Database& database, const std::string& tenant) {
  db::MagazineFiles file{
      .title = "Stored", .description = "d", .magazine_id = kFilesMagazine, .client_id = tenant, .is_active = true};
  db::Insert(database, db::magazine_files_table, file);
  return file.id;
}
// An article of tenant A that the article files name.
constexpr int32_t kFilesArticle = 424245;
int64_t StoreArticleFile(db::Database& database, const std::string& tenant) {
  db::ArticleFiles file{.article_id = kFilesArticle, .file_name = "stored.pdf", .client_id = tenant, .is_active = true};
  db::Insert(database, db::article_files_table, file);
  return file.id;
}

// An article of tenant A that the legacy approval records' update bodies name (a record's tenant
// is its article's).
constexpr int32_t kRecordsArticle = 434343;
int64_t StoreArticleApproval(db::Database& database, const std::string& tenant) {
  static int stored = 0;
  db::Articles article{
      .title = "Stored", .slug = "stored-" + std::to_string(++stored), .description = "d", .client_id = tenant};
  db::Insert(database, db::articles_table, article);
  db::ArticleApprovals record{.article_id = article.id, .approval_by = 1, .status_id = 1, .message = "Stored"};
  db::Insert(database, db::article_approvals_table, record);
  return record.id;
}

struct Resource {
  std::string group;  // "/master-modules"
  std::string name;   // the messages' resource name
  Tenancy tenancy;
  std::string create;  // a valid creation body ("" where the row is stored directly)
  std::string update;  // a valid update body
  MissingUpdate missing_update;
  std::string active_key;        // the answer's active flag ("": the rows have none)
  std::string updated_key;       // the answer's update time
  bool delete_moves_updated_at;  // soft delete: does updated_at move?
  bool hard_delete = false;
  bool delete_missing_succeeds = false;  // deleting an id without a row answers success
  std::string one;                       // the name in messages about one row ("": `name`)
  bool signed_in = false;                // the routes need a signed-in user: every call carries one of no tenant

  StoreRow store = nullptr;        // where `create` is empty
  std::string show = "/";          // where the id sits for show: group + show + id
  std::string id_key = "id";       // the answer's key of the row's id
  std::string missing = "999999";  // a key no row has
  std::string list_query = "";     // narrows the list to the rows this test makes ("name=...&")

  std::string One() const { return one.empty() ? name : one; }
  // What updating an id without a row answers: within a tenant that is never a success, since the
  // row may be another tenant's.
  MissingUpdate MissingUpdateAnswer() const {
    return tenancy == Tenancy::PerTenant && missing_update == MissingUpdate::Success ? MissingUpdate::NotFound
                                                                                     : missing_update;
  }
};

void PrintTo(const Resource& r, std::ostream* os) { *os << r.group; }

const Resource kResources[] = {
    {"/user-levels", "UserLevels", Tenancy::PerTenant,
     R"({"name":"Desk","aliasName":"desk","levelNumber":2,"isActive":true})",
     R"({"name":"Desk 2","aliasName":"desk","levelNumber":2})", MissingUpdate::AccessDenied, "isActive", "updatedAt",
     true},
    {"/master-modules", "MasterModules", Tenancy::Shared,
     R"({"name":"News","description":"the news","pathUrl":"/news","statusId":1})",
     R"({"id":1,"name":"News 2","description":"d","pathUrl":"/n","statusId":2})", MissingUpdate::Success, "is_active",
     "updated_at", true},
    {"/master-menus", "MasterMenus", Tenancy::Shared,
     R"({"name":"Posts","description":"all posts","moduleId":1,"group":"main","statusId":1})",
     R"({"id":1,"name":"Posts 2","description":"d","moduleId":1,"group":"main","statusId":1})", MissingUpdate::Success,
     "is_active", "updated_at", true},
    {"/user-role-accesses", "UserRoleAccesses", Tenancy::Shared,
     R"({"menuId":4,"userRoleId":9,"isViewEnabled":true,"isInsertEnabled":true,"isUpdateEnabled":true,"isDeleteEnabled":true,"isApprovalEnabled":true,"isAdminEnabled":true})",
     R"({"id":1,"user_role_id":9,"menu_id":5,"is_view_enabled":true,"is_insert_enabled":true,"is_update_enabled":true,"is_delete_enabled":true,"is_approval_enabled":true,"is_admin_enabled":true})",
     MissingUpdate::Success, "is_active", "updated_at", true},
    {"/user-roles", "UserRoles", Tenancy::Shared, "",
     R"({"name":"Editors","description":"d","code":"ED","level_number":1,"userLevelIds":[],"status_id":1})",
     MissingUpdate::Success, "is_active", "updated_at", false, false, false, "", false, StoreUserRole},
    {"/advertisement", "Advertisement", Tenancy::PerTenant,
     R"({"title":"Spring","description":"d","redirectLink":"https://example.com/a","placement":"top"})",
     R"({"id":1,"title":"Spring 2","description":"d","redirectLink":"https://example.com/b","placement":"side"})",
     MissingUpdate::Success, "isActive", "updatedAt", false},
    {"/magazines", "Magazines", Tenancy::PerTenant, "", R"({"id":1,"title":"Issue 2","description":"d","statusId":2})",
     MissingUpdate::Success, "isActive", "updatedAt", false, true, true, "", false, StoreMagazine},
    {"/magazine-files", "MagazineFiles", Tenancy::PerTenant, "",
     R"({"id":1,"title":"File 2","description":"d","magazineId":424242,"statusId":1})", MissingUpdate::Success,
     "isActive", "updatedAt", false, true, true, "", false, StoreMagazineFile},
    {"/article-files", "ArticleFiles", Tenancy::PerTenant, "",
     R"({"id":1,"articleId":424245,"statusId":1,"isPublish":true,"publishedAt":"2026-01-02T03:04:05Z"})",
     MissingUpdate::AccessDenied, "isActive", "updatedAt", true, false, false, "", false, StoreArticleFile},
    {"/scratch-notes", "ScratchNotes", Tenancy::PerTenant, R"({"title":"first"})", R"({"title":"second"})",
     MissingUpdate::NotFound, "is_active", "updated_at", true, true},
    {"/provinces", "Provinces", Tenancy::Shared,
     R"({"prov_name":"North","location_id":3,"status":1,"timezone":"Asia/Jakarta"})",
     R"({"id":1,"prov_name":"North 2","location_id":3,"status":1,"timezone":"Asia/Jakarta"})", MissingUpdate::Success,
     "", "", false, true, true, "", true},
    {"/cities", "Cities", Tenancy::Shared, R"({"city_name":"Harbour","prov_id":1})",
     R"({"id":1,"city_name":"Harbour 2","prov_id":2})", MissingUpdate::Success, "", "", false, true, true, "", true},
    {"/districts", "Districts", Tenancy::Shared, R"({"disName":"Old Town","cityId":1})",
     R"({"id":1,"disName":"Old Town 2","cityId":2})", MissingUpdate::Success, "", "", false, true, true, "", true},
    {"/feedbacks", "Feedbacks", Tenancy::PerTenant,
     R"({"message":"Nice","commentFromName":"Ann","commentFromEmail":"ann@example.com"})",
     R"({"id":1,"message":"Nicer","commentFromName":"Ann","commentFromEmail":"ann@example.com"})",
     MissingUpdate::Success, "isActive", "updatedAt", false, false, false, "", true},
    {"/subscription", "Subscription", Tenancy::PerTenant, R"({"email":"ann@example.com"})",
     R"({"id":1,"email":"bob@example.com"})", MissingUpdate::Success, "isActive", "updatedAt", true, false, false, "",
     true},
    {"/custom-static-pages", "CustomStaticPages", Tenancy::PerTenant,
     R"({"title":"About","slug":"about","htmlBody":"<p>us</p>"})",
     R"({"id":1,"title":"About 2","slug":"about","htmlBody":"<p>us</p>"})", MissingUpdate::Success, "isActive",
     "updatedAt", false},
    {"/schedules", "Schedules", Tenancy::PerTenant,
     R"({"title":"Launch","description":"d","location":"Hall","typeId":1,"speakers":"Ann"})",
     R"({"title":"Launch 2","description":"d","location":"Hall","typeId":1,"speakers":"Ann"})", MissingUpdate::Success,
     "isActive", "updatedAt", false, true, true, "Schedule"},
    {"/activity-logs", "ActivityLogs", Tenancy::PerTenant, R"({"activityTypeId":1,"url":"/login"})",
     R"({"id":1,"activityTypeId":3,"url":"/shared"})", MissingUpdate::Success, "", "", false, true, true, "", true,
     nullptr, "/detail/"},
    {"/article-categories", "ArticleCategories", Tenancy::PerTenant,
     R"({"title":"News","description":"d","statusId":1})",
     R"({"id":1,"title":"News 2","description":"d","statusId":2})", MissingUpdate::NotFound, "isActive", "updatedAt",
     true, false, false, "", true, nullptr, "/", "id", "999999", "title=News&"},
    {"/article-category-details", "ArticleCategoryDetails", Tenancy::PerTenant, "",
     R"({"id":1,"article_id":424243,"category_id":424244,"is_active":true})", MissingUpdate::Success, "is_active",
     "updated_at", false, true, true, "", false, StoreCategoryLink},
    {"/clients", "Clients", Tenancy::Shared, R"({"name":"Contract tenant"})", R"({"name":"Contract renamed"})",
     MissingUpdate::Success, "isActive", "updatedAt", true, false, false, "", true, nullptr, "/", "clientId",
     "6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b", "name=Contract&"},
    {"/article-approvals", "ArticleApprovals", Tenancy::PerTenant, "",
     R"({"id":1,"articleId":434343,"statusId":2,"message":"m"})", MissingUpdate::NotFound, "", "", false, true, true,
     "", false, StoreArticleApproval},
};

class ResourceContract : public ::testing::TestWithParam<Resource> {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("contract")), {"-migrate"},
                             MountScratchNotes);
    key_ = testsupport::CreateTenant(server_->database());
    other_ = testsupport::CreateTenant(server_->database());
    db::UserLevels level{.name = "Staff", .alias_name = "staff", .level_number = 1, .is_active = true};
    db::Insert(server_->database(), db::user_levels_table, level);
    staff_ = testsupport::CreateAccount(*server_, "", level.id).bearer;
    db::Magazines files_magazine{.id = kFilesMagazine,
                                 .title = "Files",
                                 .description = "d",
                                 .status_id = 1,
                                 .client_id = key_,
                                 .is_active = false};
    db::Insert(server_->database(), db::magazines_table, files_magazine);
    const auto article = testsupport::InsertArticle(server_->database(), key_);
    server_->database().Exec("UPDATE articles SET id = $1 WHERE id = $2",
                             {std::to_string(kLinkedArticle), std::to_string(article)});
    db::ArticleCategories category{
        .id = kLinkedCategory, .title = "Linked", .description = "d", .status_id = 1, .client_id = key_};
    db::Insert(server_->database(), db::article_categories_table, category);
    db::Articles files_article{.id = kFilesArticle, .title = "Files", .client_id = key_, .is_active = true};
    db::Insert(server_->database(), db::articles_table, files_article);
    db::Articles records_article{
        .id = kRecordsArticle, .title = "Records", .slug = "records", .description = "d", .client_id = key_};
    db::Insert(server_->database(), db::articles_table, records_article);
  }
  static void TearDownTestSuite() { delete server_; }

  // As a signed-in user of no tenant, whom every access class admits (who may call is the route
  // table's concern, access_classes_test.cpp).
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& key = key_) {
    return testsupport::Call(*server_, method, path, body, key, staff_);
  }
  static std::string ShowPath(const std::string& id) { return GetParam().group + GetParam().show + id; }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  static std::string Message(const HttpResponse& r) {
    return std::string(boost::json::parse(r.body).at("messages").at(0).as_string());
  }
  // A row's id as its path names it: the number, or the key's text.
  static std::string IdText(const boost::json::value& id) {
    return id.is_string() ? std::string(id.as_string()) : std::to_string(id.as_int64());
  }
  static std::string ListPath() { return GetParam().group + "?" + GetParam().list_query + "limit=100"; }
  // The ids the list answers.
  static std::vector<std::string> Listed(const std::string& key = key_) {
    auto r = Call("GET", ListPath(), "", key);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> ids;
    const auto data = Json(r).at("data");
    if (data.is_array())
      for (const auto& row : data.as_array()) ids.push_back(IdText(row.at(GetParam().id_key)));
    return ids;
  }
  // A new row of tenant A; returns its id: the one the creation answers, else the highest listed.
  static std::string Create() {
    const auto& p = GetParam();
    if (p.create.empty()) return std::to_string(p.store(server_->database(), key_));
    auto r = Call("POST", p.group, p.create);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Message(r), p.One() + " successfully created");
    const auto answer = Json(r);
    const auto* data = answer.as_object().if_contains("data");
    if (data && data->is_object()) return IdText(data->at("id"));
    std::vector<int64_t> ids;
    for (const auto& id : Listed()) ids.push_back(std::stoll(id));
    EXPECT_FALSE(ids.empty());
    return ids.empty() ? "0" : std::to_string(*std::max_element(ids.begin(), ids.end()));
  }
  static boost::json::value Show(const std::string& id, const std::string& key = key_) {
    auto r = Call("GET", ShowPath(id), "", key);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json(r).at("data");
  }

  static TestServer* server_;
  static std::string key_, other_, staff_;
};
TestServer* ResourceContract::server_ = nullptr;
std::string ResourceContract::key_, ResourceContract::other_, ResourceContract::staff_;

TEST_P(ResourceContract, EmptyListShowAndTheIdsWithoutARow) {
  const auto& p = GetParam();
  // Before any row: data null, the count left out of meta.
  auto empty = Call("GET", p.group + "?" + p.list_query);
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(Message(empty), p.name + " list successfully retrieved");
  EXPECT_TRUE(Json(empty).at("data").is_null());
  EXPECT_FALSE(Json(empty).at("meta").as_object().contains("count"));

  const auto id = Create();
  auto shown = Call("GET", ShowPath(id));
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(Message(shown), p.One() + " successfully retrieved");
  EXPECT_EQ(IdText(Json(shown).at("data").at(p.id_key)), id);
  if (!p.active_key.empty()) {
    EXPECT_EQ(Json(shown).at("data").at(p.active_key), true);
  }

  for (const char* method : {"GET", "PUT", "DELETE"}) {
    const bool show = std::string(method) == "GET";
    auto r = Call(method, show ? ShowPath("abc") : p.group + "/abc", std::string(method) == "PUT" ? p.update : "");
    EXPECT_EQ(r.status, 500) << method << " " << r.body;
    EXPECT_NE(Message(r).find("abc"), std::string::npos) << Message(r);
  }
  auto unknown = Call("GET", ShowPath(p.missing));
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(Message(unknown), "record not found");
  auto gone = Call("DELETE", p.group + "/" + p.missing);
  if (p.delete_missing_succeeds) {
    EXPECT_EQ(gone.status, 200) << gone.body;
    EXPECT_EQ(Message(gone), p.One() + " successfully deleted");
  } else {
    EXPECT_EQ(gone.status, 500);
    EXPECT_EQ(Message(gone), "record not found");
  }
  auto missing = Call("PUT", p.group + "/" + p.missing, p.update);
  if (p.MissingUpdateAnswer() == MissingUpdate::Success) {
    EXPECT_EQ(missing.status, 200) << missing.body;
    EXPECT_EQ(Message(missing), p.One() + " successfully updated");
  } else {
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(Message(missing), p.MissingUpdateAnswer() == MissingUpdate::NotFound ? "record not found"
                                                                                   : "access denied to this resource");
  }
  EXPECT_EQ(Call("GET", ShowPath(p.missing)).status, 500);  // the update stored nothing
}

TEST_P(ResourceContract, DeleteKind) {
  const auto& p = GetParam();
  const auto id = Create();
  const auto before = Show(id);
  auto r = Call("DELETE", p.group + "/" + id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Message(r), p.One() + " successfully deleted");
  auto ids = Listed();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0);
  if (p.hard_delete) {  // gone for good
    EXPECT_EQ(Message(Call("GET", ShowPath(id))), "record not found");
    EXPECT_EQ(Message(Call("DELETE", p.group + "/" + id)),
              p.delete_missing_succeeds ? p.One() + " successfully deleted" : "record not found");
    return;
  }
  // Soft: gone from the list, still shown by id as inactive, deleting again succeeds.
  const auto after = Show(id);
  EXPECT_EQ(after.at(p.active_key), false);
  EXPECT_EQ(after.at(p.updated_key) != before.at(p.updated_key), p.delete_moves_updated_at);
  EXPECT_EQ(Call("DELETE", p.group + "/" + id).status, 200);
}

TEST_P(ResourceContract, TenancyOfEveryRoute) {
  const auto& p = GetParam();
  const auto id = Create();
  const std::string path = p.group + "/" + id;
  const auto before = Show(id);
  auto ids = Listed(other_);
  if (p.tenancy == Tenancy::Shared) {
    // One list for all tenants.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1);
    EXPECT_EQ(IdText(Show(id, other_).at(p.id_key)), id);
    return;
  }
  // Another tenant's key neither lists, reads, changes nor deletes the row: to it the row answers
  // as one that does not exist.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0);
  EXPECT_EQ(Message(Call("GET", ShowPath(id), "", other_)), "record not found");
  auto put = Call("PUT", path, p.update, other_);
  auto put_missing = Call("PUT", p.group + "/" + p.missing, p.update, other_);
  EXPECT_EQ(put.status, put_missing.status);
  EXPECT_EQ(Message(put), Message(put_missing));
  EXPECT_EQ(Message(Call("DELETE", path, "", other_)),
            p.delete_missing_succeeds ? p.One() + " successfully deleted" : "record not found");
  EXPECT_EQ(Show(id), before);
  ids = Listed();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1);
}

// The table each resource lists (its total kept by the writes); the scratch resource of this test
// has none and counts per request.
const std::map<std::string, std::string> kTables{
    {"/user-levels", "user_levels"},
    {"/master-modules", "master_modules"},
    {"/master-menus", "master_menus"},
    {"/user-role-accesses", "user_role_accesses"},
    {"/user-roles", "user_roles"},
    {"/advertisement", "advertisements"},
    {"/magazines", "magazines"},
    {"/magazine-files", "magazine_files"},
    {"/article-files", "article_files"},
    {"/provinces", "provinces"},
    {"/cities", "cities"},
    {"/districts", "districts"},
    {"/feedbacks", "feedbacks"},
    {"/subscription", "subscriptions"},
    {"/custom-static-pages", "custom_static_pages"},
    {"/schedules", "schedules"},
    {"/activity-logs", "activity_logs"},
    {"/article-categories", "article_categories"},
    {"/article-category-details", "article_category_details"},
    {"/clients", "clients"},
    {"/article-approvals", "article_approvals"},
};

// The unfiltered list's total, whether kept or counted, is the number of rows the list holds:
// after creates, concurrent creates, deletes through the routes, and rows changed, moved to
// another tenant and removed straight by SQL.
TEST_P(ResourceContract, TotalOfTheUnfilteredList) {
  const auto& p = GetParam();
  const auto table = kTables.find(p.group);
  const auto check = [&](const std::string& step, const std::string& key = key_) {
    auto r = Call("GET", p.group + "?limit=200", "", key);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto answer = Json(r);
    const auto& meta = answer.at("meta").as_object();
    const int64_t count = meta.contains("count") ? meta.at("count").as_int64() : 0;
    const auto& data = answer.at("data");
    const int64_t rows = data.is_array() ? int64_t(data.as_array().size()) : 0;
    ASSERT_LT(rows, 200) << step;
    EXPECT_EQ(count, rows) << step;
  };
  const auto add = [&] {
    if (p.create.empty()) return void(p.store(server_->database(), key_));
    EXPECT_EQ(Call("POST", p.group, p.create).status, 200);
  };
  const auto first = Create();
  const auto second = Create();
  check("created");
  {
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
      writers.emplace_back([&] {
        for (int j = 0; j < 3; ++j) add();
      });
    for (auto& w : writers) w.join();
  }
  check("created at once");
  ASSERT_EQ(Call("DELETE", p.group + "/" + first).status, 200);
  check("deleted");
  if (table == kTables.end()) return;
  const std::string name = db::Quote(table->second);
  auto& database = server_->database();
  if (!p.active_key.empty()) {
    database.Exec("UPDATE " + name + " SET is_active = NOT is_active WHERE id = $1", {second});
    check("switched off by SQL");
    database.Exec("UPDATE " + name + " SET is_active = NOT is_active WHERE id = $1", {second});
    check("switched on by SQL");
  }
  if (p.tenancy == Tenancy::PerTenant) {
    database.Exec("UPDATE " + name + " SET client_id = $1 WHERE id = $2", {other_, second});
    check("moved away by SQL");
    check("moved in by SQL", other_);
    database.Exec("UPDATE " + name + " SET client_id = $1 WHERE id = $2", {key_, second});
  }
  database.Exec("DELETE FROM " + name + " WHERE id = $1", {second});
  check("removed by SQL");
  check("removed by SQL", other_);
  // The list reads the kept total, not a count: a total set off by hand shows.
  const auto count = [&] { return Json(Call("GET", p.group + "?limit=1")).at("meta").at("count").as_int64(); };
  const auto before = count();
  const bool own = p.tenancy == Tenancy::PerTenant;
  const std::string one =
      "(SELECT min(id) FROM list_totals WHERE table_name = $1" + std::string(own ? " AND client_id = $2)" : ")");
  db::Params params{table->second};
  if (own) params.push_back(key_);
  database.Exec("UPDATE list_totals SET total = total + 1000 WHERE id = " + one, params);
  EXPECT_EQ(count(), before + 1000);
  database.Exec("UPDATE list_totals SET total = total - 1000 WHERE id = " + one, params);
}

INSTANTIATE_TEST_SUITE_P(Kit, ResourceContract, ::testing::ValuesIn(kResources),
                         [](const auto& info) { return info.param.name; });

}  // namespace
