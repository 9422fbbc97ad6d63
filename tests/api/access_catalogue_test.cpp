// The access catalogue over real HTTP: master modules and menus, roles with their accesses and
// level links, and the unmounted group of the links. What every kit resource does is in
// resource_contract_test.cpp; these are each module's own rules.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/master_menus.hpp"
#include "app/database/entity/user_role_accesses.hpp"
#include "app/database/entity/user_role_level_details.hpp"
#include "app/database/entity/user_roles.hpp"
#include "app/database/query.hpp"
#include "support/support.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;

namespace {

// Runs the catalogue's routes against one server and one database shared by the whole suite, so
// rows left by one test are visible to the next. Tests write through Call, or straight to the
// tables where a route would refuse or ignore a value, and read back with Data, Column and LastId.
// Order matters: ModuleFiltersAndPaging expects exactly its own three modules and has to run
// before the test that adds Delta. Role and access tests keep apart by filtering on values of
// their own, such as statusId=7 or userRoleId=41.
class Catalogue : public ::testing::Test {
 protected:
  // Each step needs the one before: the server supplies the database, the tenant's key comes from
  // that database, and the level and the staff user are created under the key.
  static void SetUpTestSuite() {
    server_ = new TestServer(testsupport::TestConfig(testsupport::CreateEmptyDatabase("catalogue")));
    key_ = testsupport::CreateTenant(server_->database());
    level_ = testsupport::InsertLevel(server_->database(), key_, 2);
    staff_ = testsupport::PlatformUser(*server_, key_);
  }
  static void TearDownTestSuite() { delete server_; }

  // As the platform's staff unless the test names its caller ("" for nobody): the catalogue is read
  // by signed-in users and changed by the platform's staff.
  static HttpResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                           std::optional<std::string> authorization = std::nullopt) {
    if (!authorization) authorization = staff_;
    return testsupport::Call(*server_, method, path, body, key_, *authorization);
  }
  static boost::json::value Json(const HttpResponse& r) { return boost::json::parse(r.body); }
  static boost::json::value Data(const std::string& path) {
    // A status other than 200 is only recorded here and the function goes on. If the body then has
    // no "data" member, at() throws and the test ends there.
    auto r = Call("GET", path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return Json(r).at("data");
  }
  // The values of `key` in the listed rows, in order.
  static std::vector<std::string> Column(const std::string& path, const std::string& key) {
    std::vector<std::string> out;
    auto data = Data(path);
    // Data that is not an array gives an empty result instead of an exception. Values are compared
    // in serialized form, so a text keeps its quotes ("Alpha" with them) while the number 8 is
    // plain 8.
    if (data.is_array())
      for (const auto& row : data.as_array()) out.push_back(boost::json::serialize(row.at(key)));
    return out;
  }
  // ASSERT_EQ leaves only this function: after a failed Ok the calling test still runs its next
  // statement.
  static void Ok(const HttpResponse& r) { ASSERT_EQ(r.status, 200) << r.body; }
  // Creates answer no data, so a test finds its new row as the one with the highest id. That holds
  // only directly after the create, before anything else is added to the group. An empty group
  // makes at(0) throw.
  static int64_t LastId(const std::string& group) {
    return Data(group + "?limit=1&sortBy=id&sort=desc").at(0).at("id").as_int64();
  }

  static TestServer* server_;
  static std::string key_;
  static inline int32_t level_ = 0;  // a level of the tenant, for roles' links
  static inline std::string staff_;
};
TestServer* Catalogue::server_ = nullptr;
std::string Catalogue::key_;

using Strings = std::vector<std::string>;

TEST_F(Catalogue, ModuleFiltersAndPaging) {
  for (const char* body : {R"({"name":"Alpha","description":"main menu","pathUrl":"/a","statusId":1})",
                           R"({"name":"Beta","description":"MENUS","pathUrl":"/b","statusId":2})",
                           R"({"name":"Gamma","description":"other","pathUrl":"/c","statusId":2})"}) {
    auto r = Call("POST", "/master-modules", body);
    Ok(r);
    EXPECT_FALSE(Json(r).as_object().contains("data"));  // a create answers no data
  }
  // Text filters ignore case and match parts: "Menu" finds both "main menu" and "MENUS". Filters
  // combine, so name=A, which fits all three names, is cut to two by the description. An unknown
  // sort column falls back to id order. With limit=2, page 2 skips Alpha and Beta and leaves
  // Gamma.
  struct Case {
    std::string query;
    Strings names;
  } cases[] = {
      {"description=Menu&sort=asc", {R"("Alpha")", R"("Beta")"}},
      {"statusId=2&sort=asc", {R"("Beta")", R"("Gamma")"}},
      {"statusId=abc&sort=asc", {R"("Alpha")", R"("Beta")", R"("Gamma")"}},  // not a number: no filter
      {"name=A&description=MENU&sort=asc", {R"("Alpha")", R"("Beta")"}},
      {"sortBy=name&sort=desc", {R"("Gamma")", R"("Beta")", R"("Alpha")"}},
      {"sortBy=no_such_column&sort=asc", {R"("Alpha")", R"("Beta")", R"("Gamma")"}},
      {"limit=2&page=2&sort=asc", {R"("Gamma")"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Column("/master-modules?" + c.query, "name"), c.names) << c.query;
  // Three rows at two a page make two pages. On the last page nextPage stays at 2 instead of going
  // past the end, and sortBy shows the default, id.
  auto page = Json(Call("GET", "/master-modules?limit=2&page=2&sort=asc")).at("meta");
  EXPECT_EQ(boost::json::serialize(page),
            R"({"limit":2,"page":2,"nextPage":2,"previousPage":1,"count":3,"totalPage":2,"sort":"asc","sortBy":"id"})");
}

TEST_F(Catalogue, ModuleUpdateWritesThePathRowAndSkipsNothingItWasGiven) {
  Ok(Call("POST", "/master-modules", R"({"name":"Delta","description":"d","pathUrl":"/d","statusId":3})"));
  const auto id = LastId("/master-modules");
  // Kept for the timestamps: the update has to leave created_at alone and move updated_at.
  const auto before = Data("/master-modules/" + std::to_string(id));
  // The body's id names another row: the path's row changes, its id stays, no other row is touched.
  Ok(Call("PUT", "/master-modules/" + std::to_string(id),
          R"({"id":)" + std::to_string(id + 100) +
              R"(,"name":"Delta 2","description":"d2","pathUrl":"/d2","statusId":4})"));
  auto after = Data("/master-modules/" + std::to_string(id));
  EXPECT_EQ(after.at("id"), id);
  EXPECT_EQ(after.at("name"), "Delta 2");
  EXPECT_EQ(after.at("status_id"), 4);
  EXPECT_EQ(after.at("created_at"), before.at("created_at"));
  EXPECT_NE(after.at("updated_at"), before.at("updated_at"));
  // The rules refuse empty texts and zero numbers, the body's id included.
  auto r = Call("PUT", "/master-modules/" + std::to_string(id),
                R"({"name":"","description":"d","pathUrl":"/d","statusId":0})");
  // The body has no id at all, and that is refused although the path names the row. Description
  // and pathUrl are filled and so do not appear; the three broken rules come back together in one
  // object.
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(
      boost::json::serialize(Json(r).at("messages")),
      R"([{"Id":"Id is a required field","Name":"Name is a required field","StatusId":"StatusId is a required field"}])");
}

TEST_F(Catalogue, MenuPositionsComeFromTheHighestStoredOne) {
  const std::string menu = R"({"name":"M","description":"d","moduleId":1,"group":"g","statusId":1})";
  // An empty menu starts at 1.
  Ok(Call("POST", "/master-menus", menu));
  EXPECT_EQ(Data("/master-menus/" + std::to_string(LastId("/master-menus"))).at("position"), 1);
  Ok(Call("POST", "/master-menus", menu));
  // An entry at 7, then deleted: its position still counts.
  db::MasterMenus seven{
      .name = "Seven", .description = "d", .module_id = 1, .group = "g", .position = 7, .status_id = 1};
  // Written straight to the table because the route ignores a position in the body. The insert
  // also fills in seven.id, which the delete below needs.
  db::Insert(server_->database(), db::master_menus_table, seven);
  Ok(Call("DELETE", "/master-menus/" + std::to_string(seven.id)));
  // A position in the body is not read.
  Ok(Call("POST", "/master-menus",
          R"({"name":"New","description":"d","moduleId":1,"group":"g","statusId":1,"position":99})"));
  const auto id = LastId("/master-menus");
  auto created = Data("/master-menus/" + std::to_string(id));
  // The highest stored position plus one: 7 + 1 = 8. Counting the rows or reading the body's 99
  // would give another number.
  EXPECT_EQ(created.at("position"), 8);
  EXPECT_FALSE(created.as_object().contains("group"));  // the answer has no group
  // The deleted entry at 7 is missing from the list although it still counted for the new
  // position. Ascending, the rows are 1, 2, 8, so page 3 at one row a page is the 8.
  EXPECT_EQ(Column("/master-menus?sortBy=position&sort=desc", "position"), (Strings{"8", "2", "1"}));
  EXPECT_EQ(Column("/master-menus?sortBy=position&sort=asc&limit=1&page=3", "position"), (Strings{"8"}));

  // Skip-zero update: an absent parent keeps the stored one, a given one replaces it; the
  // position never moves.
  const std::string path = "/master-menus/" + std::to_string(id);
  Ok(Call(
      "PUT", path,
      R"({"id":1,"name":"New","description":"d","moduleId":2,"group":"g","statusId":1,"parentMenuId":3,"icon":"i"})"));
  // Leaves out parentMenuId and icon, which the request before set to 3 and "i"; both have to
  // survive while the name changes. The body's id of 1 does not redirect the write, since the row
  // read back is the path's.
  Ok(Call(
      "PUT", path,
      R"({"id":1,"name":"New 2","description":"d","moduleId":2,"group":"g","statusId":1,"updatedAt":"2020-01-02T03:04:05Z"})"));
  auto updated = Data(path);
  EXPECT_EQ(updated.at("parent_menu_id"), 3);
  EXPECT_EQ(updated.at("icon"), "i");
  EXPECT_EQ(updated.at("name"), "New 2");
  EXPECT_EQ(updated.at("position"), 8);
  EXPECT_NE(updated.at("updated_at"), "2020-01-02T03:04:05Z");  // the body's time is not used
  // A body time that is no time fails the parse: a value of the wrong type, named, not quoted.
  auto bad = Call("PUT", path,
                  R"({"id":1,"name":"N","description":"d","moduleId":2,"group":"g","statusId":1,"updatedAt":"soon"})");
  // A body that cannot be parsed answers 400, while one that parses but breaks a rule answers 422,
  // as in the module test.
  EXPECT_EQ(bad.status, 400) << bad.body;
  EXPECT_NE(bad.body.find("updatedAt"), std::string::npos) << bad.body;
  EXPECT_EQ(bad.body.find("soon"), std::string::npos) << bad.body;
  // Also shows that the refused request wrote nothing: the name is still "New 2", not "N".
  EXPECT_EQ(Column("/master-menus?parentMenuId=3", "name"), (Strings{R"("New 2")"}));
}

TEST_F(Catalogue, RoleCreationStoresRoleAccessesAndLinksTogether) {
  const auto bearer = staff_;
  const auto level = std::to_string(level_);
  // The same level id is sent twice on purpose, to see it stored as one link. The second access
  // entry has menuId 0 and all flags false, values that the access route's own create would refuse
  // for the flags alone.
  const std::string body = R"({"name":"Admin","description":"all rights","code":"ADM","statusId":2,"userLevelIds":[)" +
                           level + "," + level + R"(],
      "userRoleAccess":[{"menuId":4,"isViewEnabled":true,"isInsertEnabled":true,"isUpdateEnabled":true,"isDeleteEnabled":true,"isApprovalEnabled":true,"isAdminEnabled":true},
                        {"menuId":0,"isViewEnabled":false,"isInsertEnabled":false,"isUpdateEnabled":false,"isDeleteEnabled":false,"isApprovalEnabled":false,"isAdminEnabled":false}]})";
  auto r = Call("POST", "/user-roles", body, bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json(r).at("messages").at(0), "UserRoles successfully created");
  EXPECT_FALSE(Json(r).as_object().contains("data"));
  const auto id = LastId("/user-roles");
  auto role = Data("/user-roles/" + std::to_string(id));
  EXPECT_EQ(role.at("code"), "ADM");
  // The levels sent with the role do not land in the role's own column, which stays 0; they are
  // stored as rows of the link table, read further down.
  EXPECT_EQ(role.at("user_level_id"), 0);
  EXPECT_TRUE(role.at("created_by_id").is_int64());

  auto& database = server_->database();
  // Read from the table in id order, so index 0 is the first entry sent and index 1 the second.
  auto accesses = db::FindAll(database, db::user_role_accesses_table,
                              db::Where<db::UserRoleAccesses>{}.Eq(&db::UserRoleAccesses::user_role_id, id),
                              {db::Asc(&db::UserRoleAccesses::id)});
  ASSERT_EQ(accesses.size(), 2u);
  EXPECT_EQ(accesses[0].menu_id, 4);
  EXPECT_TRUE(accesses[0].is_admin_enabled);
  // Entries are stored as sent, their own rules not applied.
  EXPECT_EQ(accesses[1].menu_id, 0);
  EXPECT_FALSE(accesses[1].is_view_enabled || accesses[1].is_admin_enabled);
  // The request carries no active flag; accesses and links are stored as active all the same.
  EXPECT_EQ(accesses[1].is_active, true);
  auto links = db::FindAll(database, db::user_role_level_details_table,
                           db::Where<db::UserRoleLevelDetails>{}.Eq(&db::UserRoleLevelDetails::user_role_id, id));
  ASSERT_EQ(links.size(), 1u);  // the level named twice is linked once
  for (const auto& link : links) {
    EXPECT_EQ(link.user_level_id, level_);
    EXPECT_EQ(link.is_active, true);
    EXPECT_FALSE(link.client_id.has_value());
  }

  // Refusals store nothing.
  const auto roles = db::Count(database, db::user_roles_table);
  // The first case reuses the body that was just accepted, so only the missing token can be the
  // reason for its 401. A missing access list and a null one are refused alike, while an empty
  // list passes, as the request after the loop shows.
  struct Case {
    std::string label, body, authorization;
    int status;
    std::string failing_key;
  } cases[] = {
      {"no acting user", body, "", 401, ""},
      {"access list missing", R"({"name":"A","description":"d","code":"C","statusId":1,"userLevelIds":[]})", bearer,
       422, "UserRoleAccess"},
      {"access list null",
       R"({"name":"A","description":"d","code":"C","statusId":1,"userLevelIds":[],"userRoleAccess":null})", bearer, 422,
       "UserRoleAccess"},
      {"status zero", R"({"name":"A","description":"d","code":"C","statusId":0,"userLevelIds":[],"userRoleAccess":[]})",
       bearer, 422, "StatusId"},
  };
  for (const auto& c : cases) {
    auto refused = Call("POST", "/user-roles", c.body, c.authorization);
    EXPECT_EQ(refused.status, c.status) << c.label << " " << refused.body;
    // The 401 case names no key, so only its status is checked; the 422 cases also have to name
    // the failing field.
    if (!c.failing_key.empty()) {
      EXPECT_TRUE(Json(refused).at("messages").at(0).as_object().contains(c.failing_key)) << c.label << refused.body;
    }
  }
  EXPECT_EQ(db::Count(database, db::user_roles_table), roles);
  // Empty lists are allowed: a role without accesses or links.
  Ok(Call("POST", "/user-roles",
          R"({"name":"Empty","description":"d","code":"E","statusId":1,"userLevelIds":[],"userRoleAccess":[]})",
          bearer));
}

TEST_F(Catalogue, RoleCreationFailingLateLeavesNothingBehind) {
  const auto bearer = staff_;
  auto& database = server_->database();
  // The last of the three writes (the level links) fails.
  database.Exec(
      "CREATE FUNCTION refuse_link() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'link refused'; END "
      "$$");
  // The trigger fires only if a link is really inserted, so the request below must name a level;
  // with an empty userLevelIds the role would be created. The counts can stay equal only if the
  // role and access inserts are undone along with the failed link.
  database.Exec(
      "CREATE TRIGGER refuse_link BEFORE INSERT ON user_role_level_details FOR EACH ROW EXECUTE FUNCTION "
      "refuse_link()");
  const auto roles = db::Count(database, db::user_roles_table);
  const auto accesses = db::Count(database, db::user_role_accesses_table);
  auto r =
      Call("POST", "/user-roles",
           R"({"name":"Late","description":"d","code":"L","statusId":1,"userLevelIds":[)" + std::to_string(level_) +
               R"(],
                    "userRoleAccess":[{"menuId":1,"isViewEnabled":true,"isInsertEnabled":true,"isUpdateEnabled":true,"isDeleteEnabled":true,"isApprovalEnabled":true,"isAdminEnabled":true}]})",
           bearer);
  // Removed before the checks because later tests share this database. The trigger goes first:
  // PostgreSQL refuses to drop a function that a trigger still depends on.
  database.Exec("DROP TRIGGER refuse_link ON user_role_level_details");
  database.Exec("DROP FUNCTION refuse_link()");
  EXPECT_EQ(r.status, 500) << r.body;
  // The trigger's own text in the answer proves that the request failed at the link write and not
  // at an earlier step.
  EXPECT_NE(r.body.find("link refused"), std::string::npos) << r.body;
  EXPECT_EQ(db::Count(database, db::user_roles_table), roles);
  EXPECT_EQ(db::Count(database, db::user_role_accesses_table), accesses);
}

TEST_F(Catalogue, RoleListFiltersAndTheWholeRecordUpdate) {
  // Status 7 is used by no other role in this suite, so statusId=7 keeps the roles of earlier
  // tests out of the listings. "Badminton" contains "adm", and "Reader" carries the code "adm" in
  // lower case to tell the name filter from the code filter.
  for (auto [name, code] : {std::pair{"Admin", "ADM"}, {"Badminton", "BAD"}, {"50% off", "PCT"}, {"Reader", "adm"}}) {
    db::UserRoles role{.name = name, .description = "d", .code = code, .status_id = 7};
    db::Insert(server_->database(), db::user_roles_table, role);
  }
  // In name=0_ the underscore stands for any one character, so it finds "50% off"; %25 is the URL
  // form of a single %. A userLevelId of abc or 0 does not filter, while 1 does and finds nothing,
  // as these roles have no level. Without a sort the newest comes first (Reader), whereas "DESC"
  // in capitals is read as ascending and gives Admin.
  struct Case {
    std::string query;
    Strings names;
  } cases[] = {
      {"statusId=7&name=ADM&sort=asc", {R"("Admin")", R"("Badminton")"}},
      {"statusId=7&code=adm", {R"("Reader")"}},  // exact, case-sensitive
      {"statusId=7&name=%25&sort=asc", {R"("Admin")", R"("Badminton")", R"("50% off")", R"("Reader")"}},  // a wildcard
      {"statusId=7&name=0_&sort=asc", {R"("50% off")"}},
      {"statusId=7&userLevelId=abc&sort=asc", {R"("Admin")", R"("Badminton")", R"("50% off")", R"("Reader")"}},
      {"statusId=7&userLevelId=0&sort=asc", {R"("Admin")", R"("Badminton")", R"("50% off")", R"("Reader")"}},
      {"statusId=7&userLevelId=1", {}},
      {"statusId=7&userLevelId=99999999999", {}},        // beyond the column: no row, no error
      {"statusId=7&sort=DESC&limit=1", {R"("Admin")"}},  // only "desc" orders descending
      {"statusId=7&limit=1", {R"("Reader")"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Column("/user-roles?" + c.query, "name"), c.names) << c.query;

  // The whole-record update writes the four columns and updated_at; creator, level and active
  // flag stay, also on a deleted role.
  const auto id = LastId("/user-roles");
  // Deleting only clears the active flag: the row can still be read by id and updated. The
  // snapshot is taken after the delete, so the comparisons below cover the update alone.
  Ok(Call("DELETE", "/user-roles/" + std::to_string(id)));
  const auto before = Data("/user-roles/" + std::to_string(id));
  Ok(Call("PUT", "/user-roles/" + std::to_string(id),
          R"({"name":"Reader 2","description":"d2","code":"R2","level_number":1,"userLevelIds":[],"status_id":8})"));
  auto after = Data("/user-roles/" + std::to_string(id));
  EXPECT_EQ(after.at("name"), "Reader 2");
  EXPECT_EQ(after.at("status_id"), 8);
  // The update does not bring a deleted role back.
  EXPECT_EQ(after.at("is_active"), false);
  EXPECT_EQ(after.at("created_by_id"), before.at("created_by_id"));
  EXPECT_NE(after.at("updated_at"), before.at("updated_at"));
  // A missing level_number and a 0 fail the same rule, so zero counts as not given. The field is
  // required even though the update does not store it.
  for (const char* body :
       {R"({"name":"R","description":"d","code":"R","userLevelIds":[],"status_id":8})",
        R"({"name":"R","description":"d","code":"R","level_number":0,"userLevelIds":[],"status_id":8})"}) {
    auto r = Call("PUT", "/user-roles/" + std::to_string(id), body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_TRUE(Json(r).at("messages").at(0).as_object().contains("LevelNumber")) << r.body;
  }
}

TEST_F(Catalogue, AccessFlagsSetByTheSkipZeroUpdateCannotGoBackToFalse) {
  db::UserRoleAccesses stored{.user_role_id = 41, .menu_id = 2};  // all flags false, as a role creation may store
  // Inserted directly, since the route's create refuses a false flag. Role 41 is used only here,
  // so the userRoleId=41 listings at the end can show this row alone.
  db::Insert(server_->database(), db::user_role_accesses_table, stored);
  const std::string path = "/user-role-accesses/" + std::to_string(stored.id);
  EXPECT_EQ(Data(path).at("is_view_enabled"), false);
  // Starts with the view flag and ends with the closing brace, so it completes a body begun
  // elsewhere. The refused update below cuts off its first 23 characters, exactly
  // "is_view_enabled":true and the comma with the key's quotes, so that the flag appears once, as
  // false.
  const std::string all_true =
      R"("is_view_enabled":true,"is_insert_enabled":true,"is_update_enabled":true,"is_delete_enabled":true,"is_approval_enabled":true,"is_admin_enabled":true})";
  // The body's id names no row and has no effect.
  Ok(Call("PUT", path, R"({"id":777,"user_role_id":41,"menu_id":3,)" + all_true));
  auto row = Data(path);
  EXPECT_EQ(row.at("id"), stored.id);
  EXPECT_EQ(row.at("menu_id"), 3);
  EXPECT_EQ(row.at("is_view_enabled"), true);
  // A false flag is refused by the rules; were it let through, the skip-zero form would skip it.
  auto r = Call("PUT", path, R"({"id":1,"user_role_id":41,"menu_id":3,"is_view_enabled":false,)" + all_true.substr(23));
  EXPECT_EQ(r.status, 422) << r.body;
  // The refused request left the stored flag as it was.
  EXPECT_EQ(Data(path).at("is_view_enabled"), true);
  auto create = Call(
      "POST", "/user-role-accesses",
      R"({"menuId":1,"isViewEnabled":true,"isInsertEnabled":true,"isUpdateEnabled":true,"isDeleteEnabled":true,"isApprovalEnabled":true,"isAdminEnabled":false})");
  // One false flag among five true ones is enough for a refusal, and only that flag is named. The
  // body has no userRoleId either, and the answer does not complain about it.
  EXPECT_EQ(create.status, 422);
  EXPECT_EQ(boost::json::serialize(Json(create).at("messages")),
            R"([{"IsAdminEnabled":"IsAdminEnabled is a required field"}])");

  EXPECT_EQ(Column("/user-role-accesses?userRoleId=41", "id"), (Strings{std::to_string(stored.id)}));
  // A menuId that is not a number is ignored, so the row is still found. The next line looks for
  // menu 2, the value first stored, and finds nothing because the update moved the row to 3.
  EXPECT_EQ(Column("/user-role-accesses?userRoleId=41&menuId=abc", "id"), (Strings{std::to_string(stored.id)}));
  EXPECT_EQ(Column("/user-role-accesses?userRoleId=41&menuId=2", "id"), Strings{});
}

TEST_F(Catalogue, TheRoleLevelLinksGroupIsNotMounted) {
  // Tries each of the four methods on the list path and on a single row's path. The link table
  // itself is in use: role creation writes to it without these routes.
  for (const char* method : {"GET", "POST", "PUT", "DELETE"})
    for (const char* path : {"/user-role-level-details", "/user-role-level-details/1"}) {
      // POST and PUT send an empty object, so that a missing body cannot be what decides the
      // answer.
      auto r = Call(method, path, std::string(method) == "GET" || std::string(method) == "DELETE" ? "" : "{}");
      EXPECT_EQ(r.status, 404) << method << " " << path << " " << r.body;
    }
}

}  // namespace
