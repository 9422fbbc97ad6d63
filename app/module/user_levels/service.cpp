/*
 * Sits between the routes and the repository: it converts requests to rows, logs creations and
 * updates, and maps the rows it reads to JSON. Reads go from the repository through one shared
 * mapper. Delete and EnableApproval load the stored row, change one member and hand the whole row
 * back to the repository's Update.
 */
#include <boost/json.hpp>

#include "app/module/user_levels/module.hpp"
#include "config/logger.hpp"
#include "utils/response/mapper.hpp"
#include "utils/service/params.hpp"

namespace user_levels {

using db::UserLevels;

namespace {
// Lists what clients see of a level. client_id is left out, so the tenant's id does not appear in
// these answers.
const response::Mapper<UserLevels> mapper{
    response::key("id", &UserLevels::id),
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
}  // namespace

boost::json::object UserLevelsResponse(const UserLevels& row) { return mapper.ToJson(row); }

// The fields both requests carry.
template <class R>
UserLevels LevelFields(const R& r) {
  // id, client_id and is_active stay at their defaults: the id comes from the path on update, and
  // the repository sets the tenant on create.
  UserLevels e;
  e.name = r.name;
  e.alias_name = r.alias_name;
  e.level_number = r.level_number;
  e.parent_level_id = r.parent_level_id;
  e.province_id = r.province_id;
  e.group = r.group;
  e.is_approval_active = r.is_approval_active;
  return e;
}

UserLevels UserLevelsCreateRequest::ToEntity() const {
  UserLevels e = LevelFields(*this);
  // May still be empty, when the body gave no isActive.
  e.is_active = is_active;
  return e;
}

UserLevels UserLevelsUpdateRequest::ToEntity() const { return LevelFields(*this); }

UserLevelsQueryRequest UserLevelsQueryRequest::FromQuery(const web::Ctx& ctx) {
  UserLevelsQueryRequest q;
  q.name = service::QueryText(ctx, "name");
  // Stays empty when the parameter gives no number, and the repository then leaves that filter
  // out.
  q.level_number = service::QueryInt(ctx, "levelNumber");
  q.parent_level_id = service::QueryInt(ctx, "parentLevelId");
  q.province_id = service::QueryInt(ctx, "provinceId");
  q.pagination = paginator::Paginate(ctx);
  return q;
}

boost::json::value UserLevelsService::All(const Tenant& tenant, UserLevelsQueryRequest& req) {
  return mapper.List(repo_.GetAll(tenant, req));
}

boost::json::value UserLevelsService::Show(const Tenant& tenant, int64_t id) {
  return mapper.ToJson(repo_.FindOne(tenant, id));
}

boost::json::value UserLevelsService::ShowByAlias(const Tenant& tenant, const std::string& alias) {
  return mapper.ToJson(repo_.FindOneByAlias(tenant, alias));
}

UserLevels UserLevelsService::Save(const Tenant& tenant, const UserLevelsCreateRequest& req) {
  // Logged before the insert, so a creation that fails still leaves its input in the log.
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  return repo_.Create(tenant, req.ToEntity());
}

void UserLevelsService::Update(const Tenant& tenant, int64_t id, const UserLevelsUpdateRequest& req) {
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  repo_.Update(tenant, id, req.ToEntity());
}

// Deletion keeps the row and marks it inactive. It drops out of the list, which asks for active
// levels, but Show still finds it by id.
void UserLevelsService::Delete(const Tenant& tenant, int64_t id) {
  // The full row is loaded because Update writes its whole set of columns; a fresh row would
  // overwrite the name, alias and the rest with defaults. A missing level throws here, before
  // anything is written.
  auto row = repo_.FindOne(tenant, id);
  row.is_active = false;
  repo_.Update(tenant, id, row);
}

void UserLevelsService::EnableApproval(const Tenant& tenant, int64_t id, bool flag) {
  // Same load, change and write as in Delete. The stored is_active, if set, is written back with
  // the value just read.
  auto row = repo_.FindOne(tenant, id);
  row.is_approval_active = flag;
  repo_.Update(tenant, id, row);
}

}  // namespace user_levels
