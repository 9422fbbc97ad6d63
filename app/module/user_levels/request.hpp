/*
 * Declares the inputs of the user level routes: three request bodies and the query filters of the
 * list. Each body type pairs its members with a fields record that gives their JSON names and
 * rules, which the validator uses to fill and check it. ToEntity then turns a create or update
 * body into a database row, while the query type is built straight from the request context.
 */
#pragma once
#include <optional>
#include <string>

#include "app/database/entity/user_levels.hpp"
#include "utils/paginator/paginator.hpp"
#include "utils/validator/validator.hpp"

namespace web {
// A forward declaration is enough here, since the context is used just by reference.
class Ctx;
}

namespace user_levels {

// Differs from the update body in one member, is_active, so a level can be created inactive but
// its active state cannot be changed by an update.
struct UserLevelsCreateRequest {
  std::string name, alias_name;
  int32_t level_number{};
  // Optional members keep "not given" apart from a real value such as 0.
  std::optional<int32_t> parent_level_id, province_id;
  std::optional<std::string> group;
  std::optional<bool> is_approval_active, is_active;

  // A member missing from this record is not tied to a JSON key, so a new member needs an entry
  // here as well as a line in the copying code behind ToEntity.
  static inline const auto fields = validator::record<UserLevelsCreateRequest>(
      "UserLevelsCreateRequest",
      validator::field(&UserLevelsCreateRequest::name, "name", "required"),
      validator::field(&UserLevelsCreateRequest::alias_name, "aliasName", "required"),
      validator::field(&UserLevelsCreateRequest::level_number, "levelNumber", "required"),
      validator::field(&UserLevelsCreateRequest::parent_level_id, "parentLevelId"),
      validator::field(&UserLevelsCreateRequest::province_id, "provinceId"),
      validator::field(&UserLevelsCreateRequest::group, "group"),
      validator::field(&UserLevelsCreateRequest::is_approval_active, "isApprovalActive"),
      validator::field(&UserLevelsCreateRequest::is_active, "isActive"));

  db::UserLevels ToEntity() const;
};

struct UserLevelsUpdateRequest {
  std::string name, alias_name;
  int32_t level_number{};
  std::optional<int32_t> parent_level_id, province_id;
  std::optional<std::string> group;
  std::optional<bool> is_approval_active;

  static inline const auto fields = validator::record<UserLevelsUpdateRequest>(
      "UserLevelsUpdateRequest",
      validator::field(&UserLevelsUpdateRequest::name, "name", "required"),
      validator::field(&UserLevelsUpdateRequest::alias_name, "aliasName", "required"),
      validator::field(&UserLevelsUpdateRequest::level_number, "levelNumber", "required"),
      validator::field(&UserLevelsUpdateRequest::parent_level_id, "parentLevelId"),
      validator::field(&UserLevelsUpdateRequest::province_id, "provinceId"),
      validator::field(&UserLevelsUpdateRequest::group, "group"),
      validator::field(&UserLevelsUpdateRequest::is_approval_active, "isApprovalActive"));

  // Leaves is_active unset, which tells the repository to keep the stored state.
  db::UserLevels ToEntity() const;
};

struct UserLevelsApprovalRequest {
  // Level ids separated by commas, such as "3,7"; the route splits them.
  std::string ids;
  bool is_approval_active{};

  static inline const auto fields = validator::record<UserLevelsApprovalRequest>(
      "UserLevelsApprovalRequest",
      validator::field(&UserLevelsApprovalRequest::ids, "ids", "required"),
      validator::field(&UserLevelsApprovalRequest::is_approval_active, "isApprovalActive", "required"));
};

struct UserLevelsQueryRequest {
  std::optional<std::string> name;
  std::optional<int64_t> level_number, parent_level_id, province_id;
  // Passed on to the list query and afterwards returned to the client beside the data.
  paginator::Pagination pagination;

  // `UserLevelsQueryRequestContext.ToParamRequest`: filters that do not parse are dropped.
  static UserLevelsQueryRequest FromQuery(const web::Ctx& ctx);
};

}  // namespace user_levels
