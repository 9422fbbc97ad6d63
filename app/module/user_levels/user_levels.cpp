#include "app/module/user_levels/module.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "app/acting/acting_user.hpp"
#include "app/database/database.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/module/kit/kit.hpp"
#include "base/text.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "web/http_app.hpp"
#include "web/status.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const Table<UserLevels> user_levels_table{
    "user_levels",
    col(&UserLevels::id, "id", "serial", primary_key),
    col(&UserLevels::name, "name", "varchar", nullable),
    col(&UserLevels::alias_name, "alias_name", "varchar", nullable),
    col(&UserLevels::level_number, "level_number", "int4", nullable),
    col(&UserLevels::parent_level_id, "parent_level_id", "int4"),
    col(&UserLevels::province_id, "province_id", "int4"),
    col(&UserLevels::group, "group", "varchar"),
    col(&UserLevels::is_approval_active, "is_approval_active", "boolean", default_sql("false")),
    col(&UserLevels::client_id, "client_id", "uuid", index),
    col(&UserLevels::is_active, "is_active", "boolean"),
    col(&UserLevels::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&UserLevels::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace user_levels {
namespace {

using db::UserLevels;

// The fields both requests carry; the update has no isActive: only creation and delete set it.
struct UserLevelsUpdateRequest {
  std::string name, alias_name;
  int32_t level_number{};
  std::optional<int32_t> parent_level_id, province_id;
  std::optional<std::string> group;
  std::optional<bool> is_approval_active;
  static const validator::Record<UserLevelsUpdateRequest> fields;

  UserLevels ToEntity() const {
    return {.name = name,
            .alias_name = alias_name,
            .level_number = level_number,
            .parent_level_id = parent_level_id,
            .province_id = province_id,
            .group = group,
            .is_approval_active = is_approval_active};
  }
};
using U = UserLevelsUpdateRequest;
const validator::Record<U> U::fields =
    validator::record<U>("UserLevelsUpdateRequest", validator::field(&U::name, "name", "required"),
                         validator::field(&U::alias_name, "aliasName", "required"),
                         validator::field(&U::level_number, "levelNumber", "required,min=1"),
                         validator::field(&U::parent_level_id, "parentLevelId").Refers("user_levels"),
                         validator::field(&U::province_id, "provinceId"), validator::field(&U::group, "group"),
                         validator::field(&U::is_approval_active, "isApprovalActive"));

struct UserLevelsCreateRequest : UserLevelsUpdateRequest {
  std::optional<bool> is_active;
  static const validator::Record<UserLevelsCreateRequest> fields;

  UserLevels ToEntity() const {
    UserLevels e = UserLevelsUpdateRequest::ToEntity();
    e.is_active = is_active;
    return e;
  }
};
using C = UserLevelsCreateRequest;
const validator::Record<C> C::fields = validator::record<C>("UserLevelsCreateRequest", validator::Extends<U>(),
                                                            validator::field<C>(&C::is_active, "isActive"));

struct UserLevelsApprovalRequest {
  std::string ids;  // level ids separated by commas
  bool is_approval_active{};
  static const validator::Record<UserLevelsApprovalRequest> fields;
};
const validator::Record<UserLevelsApprovalRequest> UserLevelsApprovalRequest::fields =
    validator::record<UserLevelsApprovalRequest>(
        "UserLevelsApprovalRequest", validator::field(&UserLevelsApprovalRequest::ids, "ids", "required"),
        validator::field(&UserLevelsApprovalRequest::is_approval_active, "isApprovalActive", "required"));

const response::Mapper<UserLevels> answer{response::key("id", &UserLevels::id),
                                          response::key("name", &UserLevels::name),
                                          response::key("aliasName", &UserLevels::alias_name),
                                          response::key("levelNumber", &UserLevels::level_number),
                                          response::key("parentLevelId", &UserLevels::parent_level_id),
                                          response::key("provinceId", &UserLevels::province_id),
                                          response::key("isApprovalActive", &UserLevels::is_approval_active),
                                          response::key("group", &UserLevels::group),
                                          response::key("isActive", &UserLevels::is_active),
                                          response::key("createdAt", &UserLevels::created_at),
                                          response::key("updatedAt", &UserLevels::updated_at)};

const kit::Resource<UserLevels> resource{
    .name = "UserLevels",
    .group = "/user-levels",
    .table = db::user_levels_table,
    .tenancy = kit::Tenancy::PerTenant,
    .filters = {kit::contains("name", &UserLevels::name), kit::number("levelNumber", &UserLevels::level_number),
                kit::number("parentLevelId", &UserLevels::parent_level_id),
                kit::number("provinceId", &UserLevels::province_id)},
    .order = kit::Order::Requested,
    .answer = answer,
    .create_answer = kit::CreateAnswer::StoredRecord,
    .update =
        kit::whole(&UserLevels::name, &UserLevels::alias_name, &UserLevels::level_number, &UserLevels::parent_level_id,
                   &UserLevels::province_id, &UserLevels::group, &UserLevels::is_approval_active)
            .WhenSet(&UserLevels::is_active),
    .update_missing = kit::Missing::AccessDenied,
    .remove = kit::soft_delete,
    // Reading the ranks is open; changing them compares the acting user's rank with the level's.
    .access = {web::Access::Public, web::Access::Ranked, web::Access::Ranked},
};

// The refusals of rank changes (403).
constexpr const char* kLevelNotBelow = "only a user of a higher level may change this level";
constexpr const char* kNumberNotBelow = "cannot give a level a number at or above your own";

// The acting user's level number when it is a tenant's user; none for a user of no tenant, who
// may change every level. The access check has resolved the user already.
std::optional<int32_t> OwnRank(const web::Ctx& c) {
  const auto user = users::ActingUser::Resolved(c);
  if (!user) throw response::Error(web::status::kUnauthorized, "user not found from auth token");
  if (!user->row.client_id || user->row.client_id->empty()) return std::nullopt;
  if (!user->level) throw response::Error(web::status::kForbidden, kLevelNotBelow);
  return user->level->level_number;
}

// A tenant's user changes only levels below their own rank (a larger number; 1 is the top), and
// gives no level a number at or above their own: otherwise a user could raise a level over the
// one that administers it.
void RequireBelowOwn(const web::Ctx& c, int32_t level_number, const char* refusal) {
  const auto own = OwnRank(c);
  if (own && level_number <= *own) throw response::Error(web::status::kForbidden, refusal);
}

class Module final : public UserLevelsModule, public UserLevelsRepository {
 public:
  Module(db::Database& database, std::shared_ptr<logger::Logger> log)
      : store_(database, resource), log_(std::move(log)) {}

  UserLevelsRepository& repository() override { return *this; }
  std::optional<UserLevels> Find(const Tenant& tenant, int64_t id) override { return store_.Find(tenant, id); }
  std::vector<UserLevels> FindMany(const Tenant& tenant, const std::vector<int64_t>& ids) override {
    if (ids.empty()) return {};
    return db::FindAll(store_.database(), db::user_levels_table, store_.Scope(tenant).In(&UserLevels::id, ids));
  }

  // The alias is lower-cased, then compared exactly with the stored one.
  UserLevels FindOneByAlias(const Tenant& tenant, std::string_view alias) {
    return db::Get(store_.database(), db::user_levels_table,
                   store_.Scope(tenant).Eq(&UserLevels::alias_name, service::AsciiLower(alias)),
                   {db::Asc(&UserLevels::id)});
  }

  // The entries in their order: the first that is no id or names no level of the tenant ends the
  // request with its error, and the levels before it are switched. One statement finds the
  // levels, one switches them.
  void EnableApproval(const Tenant& tenant, const std::vector<std::string_view>& entries, bool flag) {
    std::vector<int64_t> ids;
    std::exception_ptr failure;
    for (auto entry : entries) {
      try {
        ids.push_back(service::ParseUnsigned(entry));
      } catch (...) {
        failure = std::current_exception();
        break;
      }
    }
    std::unordered_set<int64_t> found;
    for (const auto& level : FindMany(tenant, service::Distinct(ids))) found.insert(level.id);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (found.count(ids[i])) continue;
      failure = std::make_exception_ptr(db::NotFound());
      ids.resize(i);
      break;
    }
    if (!ids.empty()) {
      UserLevels row;
      row.is_approval_active = flag;
      db::UpdateWhole(store_.database(), db::user_levels_table, row, db::cols(&UserLevels::is_approval_active),
                      store_.Scope(tenant).In(&UserLevels::id, service::Distinct(ids)));
    }
    if (failure) std::rethrow_exception(failure);
  }

  // Every level of a tenant is a total the article writes keep and a level each article's
  // visibility is judged for, so a tenant holds at most `levels-per-tenant` of them (deleted
  // ones too: deletion keeps the row). Requests creating the last ones at the same moment may
  // pass the count together; the bound is on cost, and that overshoot is small.
  void RequireRoom(const Tenant& tenant, const config::LimitsConfig& limits) {
    if (!tenant) return;
    const auto most = limits.levels_per_tenant;
    if (db::Count(store_.database(), db::user_levels_table, db::Where<UserLevels>{}.Tenant(tenant)) >= most)
      throw response::Error(web::status::kBadRequest,
                            "Too many levels: one tenant holds at most " + std::to_string(most));
  }

  void Register(web::App& app, apidoc::Document& docs) override {
    kit::Routes<UserLevels>(app, docs, store_, log_)
        .List()
        .Show()
        .Add("GET", "/alias/:alias", web::Access::Public,
             {.summary = "Show one UserLevels by alias",
              .data = answer.Schema(),
              .message = "UserLevels successfully retrieved"},
             [this](web::Ctx& c) { kit::Reply(c, answer.ToJson(FindOneByAlias(kit::TenantOf(c), c.Params("alias")))); })
        .Create<UserLevelsCreateRequest>([this](web::Ctx& c, UserLevels& row) {
          RequireBelowOwn(c, row.level_number, kNumberNotBelow);
          RequireRoom(kit::TenantOf(c), c.app().settings().limits);
        })
        .Update<UserLevelsUpdateRequest>([this](web::Ctx& c, UserLevels& row) {
          RequireMayChange(c, kit::IdOf(c));
          RequireBelowOwn(c, row.level_number, kNumberNotBelow);
        })
        .Delete([this](web::Ctx& c) { RequireMayChange(c, kit::IdOf(c)); })
        .Add("PUT", "/approval/:id", web::Access::Ranked,
             apidoc::WithBody<UserLevelsApprovalRequest>(
                 {.summary = "Switch approval on for several UserLevels",
                  .description =
                      "ids: level ids separated by commas (at most the configured list-ids), applied in "
                      "order; the path segment is not used. A failing id leaves the levels before it switched.",
                  .message = "isApprovalActive of UserLevels successfully saved"}),
             [this](web::Ctx& c) {
               UserLevelsApprovalRequest req;
               validator::ParseAndValidate(c, req);
               if (OwnRank(c)) {
                 std::vector<int64_t> ids;
                 for (auto entry : service::ListEntries(req.ids, c.app().settings().limits.list_ids))
                   if (auto id = service::ParseInt(entry)) ids.push_back(*id);
                 for (const auto& level : FindMany(kit::TenantOf(c), service::Distinct(ids)))
                   RequireBelowOwn(c, level.level_number, kLevelNotBelow);
               }
               EnableApproval(kit::TenantOf(c), service::ListEntries(req.ids, c.app().settings().limits.list_ids),
                              req.is_approval_active);
               kit::Reply(c);
             });
  }

 private:
  // The level named in the path must rank below the acting user's own; a missing one is left to
  // the store's answer.
  void RequireMayChange(const web::Ctx& c, int64_t id) {
    if (!OwnRank(c)) return;
    if (const auto level = store_.Find(kit::TenantOf(c), id)) RequireBelowOwn(c, level->level_number, kLevelNotBelow);
  }

  kit::Store<UserLevels> store_;
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace

std::unique_ptr<UserLevelsModule> NewUserLevelsModule(db::Database& database, std::shared_ptr<logger::Logger> log) {
  return std::make_unique<Module>(database, std::move(log));
}

}  // namespace user_levels
