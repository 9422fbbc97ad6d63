#pragma once
#include <optional>
#include <string>

#include "app/database/entity/users.hpp"
#include "utils/paginator/paginator.hpp"
#include "utils/validator/validator.hpp"

namespace web {
class Ctx;
}

namespace users {

// The optional profile texts both requests carry.
#define USERS_PROFILE_FIELDS(R)                                                      \
  validator::field(&R::phone_number, "phoneNumber"), validator::field(&R::address, "address"),             \
      validator::field(&R::work_type, "workType"), validator::field(&R::gender_type, "genderType"),         \
      validator::field(&R::identity_type, "identityType"),                                                  \
      validator::field(&R::identity_group, "identityGroup"),                                                \
      validator::field(&R::identity_group_number, "identityGroupNumber"),                                   \
      validator::field(&R::identity_number, "identityNumber"),                                              \
      validator::field(&R::date_of_birth, "dateOfBirth"), validator::field(&R::last_education, "lastEducation")

// The fields both requests carry.
#define USERS_PROFILE_MEMBERS                                                                          \
  std::string username, email, fullname;                                                               \
  uint32_t user_level_id{}, user_role_id{};                                                            \
  std::optional<std::string> phone_number, address, work_type, gender_type, identity_type, identity_group, \
      identity_group_number, identity_number, date_of_birth, last_education;

struct UsersCreateRequest {
  USERS_PROFILE_MEMBERS
  std::string password;
  static inline const auto fields = validator::record<UsersCreateRequest>(
      "UsersCreateRequest",
      validator::field(&UsersCreateRequest::username, "username", "required,lowercase"),
      validator::field(&UsersCreateRequest::email, "email", "required,email"),
      validator::field(&UsersCreateRequest::fullname, "fullname", "required"),
      validator::field(&UsersCreateRequest::user_level_id, "userLevelId", "required"),
      validator::field(&UsersCreateRequest::user_role_id, "userRoleId", "required"),
      validator::field(&UsersCreateRequest::password, "password", "required"),
      USERS_PROFILE_FIELDS(UsersCreateRequest));
  db::Users ToEntity() const;
};

struct UsersUpdateRequest {
  USERS_PROFILE_MEMBERS
  std::optional<int32_t> status_id;
  static inline const auto fields = validator::record<UsersUpdateRequest>(
      "UsersUpdateRequest",
      validator::field(&UsersUpdateRequest::username, "username", "required,lowercase"),
      validator::field(&UsersUpdateRequest::email, "email", "required,email"),
      validator::field(&UsersUpdateRequest::fullname, "fullname", "required"),
      validator::field(&UsersUpdateRequest::user_level_id, "userLevelId", "required"),
      validator::field(&UsersUpdateRequest::user_role_id, "userRoleId", "required"),
      validator::field(&UsersUpdateRequest::status_id, "statusId"),
      USERS_PROFILE_FIELDS(UsersUpdateRequest));
  db::Users ToEntity() const;
};

#undef USERS_PROFILE_FIELDS
#undef USERS_PROFILE_MEMBERS

struct UsersQueryRequest {
  std::optional<std::string> username, email, fullname, phone_number, work_type, gender_type, identity_type,
      identity_group, identity_group_number, identity_number;
  std::optional<int64_t> user_role_id, status_id;
  paginator::Pagination pagination;

  // `UsersQueryRequestContext.ToParamRequest`: empty texts and numbers that do not parse are no filter.
  static UsersQueryRequest FromQuery(const web::Ctx& ctx);
};

}  // namespace users
