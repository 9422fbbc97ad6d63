#include <algorithm>
#include <map>

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/database/errors.hpp"
#include "app/module/user_levels/module.hpp"
#include "app/module/users/module.hpp"
#include "clients/identity_client.hpp"
#include "config/logger.hpp"
#include "utils/response/mapper.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "web/status.hpp"

namespace users {

using db::Users;

namespace {

// A user with the alias of its level, as the answer shows it.
struct UserView {
  Users row;
  std::string level_group;
};

const response::Mapper<UserView> mapper{
    response::key("id", &UserView::row, &Users::id),
    response::key("username", &UserView::row, &Users::username),
    response::key("email", &UserView::row, &Users::email),
    response::key("fullname", &UserView::row, &Users::fullname),
    response::key("address", &UserView::row, &Users::address),
    response::key("phoneNumber", &UserView::row, &Users::phone_number),
    response::key("workType", &UserView::row, &Users::work_type),
    response::key("genderType", &UserView::row, &Users::gender_type),
    response::key("identityType", &UserView::row, &Users::identity_type),
    response::key("identityNumber", &UserView::row, &Users::identity_number),
    response::key("dateOfBirth", &UserView::row, &Users::date_of_birth),
    response::key("lastEducation", &UserView::row, &Users::last_education),
    response::key("keycloakId", &UserView::row, &Users::keycloak_id),
    response::key("userRoleId", &UserView::row, &Users::user_role_id),
    response::key("userLevelId", &UserView::row, &Users::user_level_id),
    response::key("userLevelGroup", &UserView::level_group),
    response::key("statusId", &UserView::row, &Users::status_id),
    response::key("createdById", &UserView::row, &Users::created_by_id),
    response::key("profilePicturePath", &UserView::row, &Users::profile_picture_path),
    response::key("isActive", &UserView::row, &Users::is_active),
    response::key("createdAt", &UserView::row, &Users::created_at),
    response::key("updatedAt", &UserView::row, &Users::updated_at)};

// The columns a directory update writes: the request's fields, absent ones as NULL.
const db::Columns kUpdateColumns =
    db::cols(&Users::username, &Users::email, &Users::fullname, &Users::address, &Users::phone_number,
             &Users::work_type, &Users::gender_type, &Users::identity_type, &Users::identity_group,
             &Users::identity_group_number, &Users::identity_number, &Users::date_of_birth, &Users::last_education,
             &Users::user_role_id, &Users::user_level_id, &Users::status_id);

// The refusals of account administration (403).
constexpr const char* kNotAbove = "only a user of a higher level may change this user";
constexpr const char* kOwnRank = "a user cannot raise their own level or change their own role";
constexpr const char* kAboveOwn = "cannot give a user a level higher than your own";

// A user of no tenant administers the accounts of every tenant.
bool OfNoTenant(const User& u) { return !u.row.client_id; }

// Whether level `a` ranks above level `b` (a smaller level_number; 1 is the top). A missing level
// ranks nowhere.
bool RanksAbove(const std::optional<db::UserLevels>& a, const std::optional<db::UserLevels>& b) {
  return a && b && a->level_number < b->level_number;
}

// Who may administer whom (a user of no tenant may do anything). Another account is changed or
// deleted only by a user whose level ranks above its level; one's own account always.
void RequireMayChange(const User& acting, const User& target) {
  if (OfNoTenant(acting) || acting.row.id == target.row.id) return;
  if (!RanksAbove(acting.level, target.level)) throw response::Error(web::status::kForbidden, kNotAbove);
}

// The level and role an account is given (`target`: the account being changed, an empty User for
// a new one). One's own account keeps its role and gets no higher level; any other account gets
// no level above the acting user's own, or it could then change the acting user.
void RequireMayGive(const User& acting, const User& target, const db::UserLevels& level, int32_t role_id) {
  if (OfNoTenant(acting)) return;
  if (acting.row.id == target.row.id) {
    if (!target.level || level.level_number < target.level->level_number || role_id != target.row.user_role_id)
      throw response::Error(web::status::kForbidden, kOwnRank);
    return;
  }
  if (!acting.level || level.level_number < acting.level->level_number)
    throw response::Error(web::status::kForbidden, kAboveOwn);
}

}  // namespace

Users UsersCreateRequest::ToEntity() const {
  const auto& r = *this;
  Users u;
  u.username = r.username;
  u.email = r.email;
  u.fullname = r.fullname;
  u.address = r.address;
  u.phone_number = r.phone_number;
  u.work_type = r.work_type;
  u.gender_type = r.gender_type;
  u.identity_type = r.identity_type;
  u.identity_group = r.identity_group;
  u.identity_group_number = r.identity_group_number;
  u.identity_number = r.identity_number;
  u.date_of_birth = r.date_of_birth;
  u.last_education = r.last_education;
  u.user_role_id = static_cast<int32_t>(r.user_role_id);
  u.user_level_id = static_cast<int32_t>(r.user_level_id);
  return u;
}

Users UsersUpdateRequest::ToEntity() const {
  Users u = UsersCreateRequest::ToEntity();
  u.status_id = status_id;
  return u;
}

boost::json::value UsersService::Map(const Tenant& tenant, const std::vector<Users>& rows) {
  std::vector<int64_t> ids;
  for (const auto& r : rows)
    if (r.user_level_id) ids.push_back(r.user_level_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::map<int64_t, std::string> alias;
  for (const auto& level : levels_.FindMany(tenant, ids)) alias[level.id] = level.alias_name;
  std::vector<UserView> views;
  views.reserve(rows.size());
  for (const auto& r : rows) {
    auto it = alias.find(r.user_level_id);
    views.push_back({r, it == alias.end() ? std::string() : it->second});
  }
  return mapper.List(views);
}

boost::json::value UsersService::All(const Tenant& tenant, UsersQueryRequest& req) {
  return Map(tenant, repo_.GetAll(tenant, req));
}

boost::json::value UsersService::Show(const Tenant& tenant, int64_t id) {
  return Map(tenant, {repo_.FindOne(tenant, id).row}).at(0);
}

boost::json::value UsersService::ShowByUsername(const Tenant& tenant, const std::string& username) {
  return Map(tenant, {repo_.FindByUsername(tenant, username).row}).at(0);
}

boost::json::value UsersService::ShowUserInfo(const Tenant& tenant, const std::string& authorization) {
  auto user = acting_.GetUserInfo(*log_, authorization, tenant);
  if (!user) return nullptr;
  return Map(tenant, {user->row}).at(0);
}

db::UserLevels UsersService::RequireLevel(const Tenant& tenant, int64_t level_id) {
  auto level = levels_.Find(tenant, level_id);
  if (!level) throw db::NotFound();
  return std::move(*level);
}

boost::json::object UsersService::Save(const Tenant& tenant, const UsersCreateRequest& req,
                                       const std::string& authorization) {
  auto data = validator::ToJson(req);
  data.as_object().erase("password");
  log_->Info().Any("data", std::move(data)).Msg();

  Users row = req.ToEntity();
  const auto acting = acting_.RequireUser(*log_, authorization, tenant);
  row.created_by_id = acting.row.id;
  // The level is checked before the identity account exists, so a bad level leaves nothing
  // behind that would block the same user name next time.
  const auto level = RequireLevel(tenant, row.user_level_id);
  RequireMayGive(acting, User{}, level, row.user_role_id);

  std::string keycloak_id = keycloak_.CreateUser(req.fullname, req.email, req.username, req.password);
  row.keycloak_id = keycloak_id;
  row.client_id = tenant;
  try {
    row = repo_.Create(row);
  } catch (...) {
    // Without its row the account could never be used nor created again: take it back.
    try {
      keycloak_.DeleteUser(keycloak_id);
    } catch (const std::exception& e) {
      log_->Error().Err(e).Str("keycloak_id", keycloak_id).Msg("identity account left without its user row");
    }
    throw;
  }
  return User{row, std::nullopt}.ToJson();
}

void UsersService::Update(const Tenant& tenant, int64_t id, const UsersUpdateRequest& req,
                          const std::string& authorization) {
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  const auto acting = acting_.RequireUser(*log_, authorization, tenant);
  Users record = req.ToEntity();
  auto current = repo_.FindOne(tenant, id);
  RequireMayChange(acting, current);
  RequireMayGive(acting, current, RequireLevel(tenant, record.user_level_id), record.user_role_id);
  // A new user name is passed on, so sign-in (which uses the identity server's name) and the
  // directory never disagree about it.
  std::optional<std::string> new_username;
  if (record.username != current.row.username) new_username = record.username;
  keycloak_.UpdateUser(current.row.keycloak_id, req.fullname, req.email, new_username);
  repo_.Update(tenant, id, record, kUpdateColumns);
}

void UsersService::Delete(const Tenant& tenant, int64_t id, const std::string& authorization) {
  const auto acting = acting_.RequireUser(*log_, authorization, tenant);
  auto current = repo_.FindOne(tenant, id);
  RequireMayChange(acting, current);
  // A deleted user must not keep signing in.
  if (current.row.keycloak_id) keycloak_.DisableUser(*current.row.keycloak_id);
  Users row = current.row;
  row.is_active = false;
  repo_.Update(tenant, id, row, db::cols(&Users::is_active));
}

boost::json::value UsersResponseSchema() { return mapper.Schema(); }

}  // namespace users
