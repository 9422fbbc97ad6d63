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

namespace users {

// Sign-in: a password or, when present, a refresh token. No rules.
struct UserLogin {
  std::optional<std::string> username, password, refresh_token;
  static inline const auto fields = validator::record<UserLogin>(
      "UserLogin", validator::field(&UserLogin::username, "username"), validator::field(&UserLogin::password, "password"),
      validator::field(&UserLogin::refresh_token, "refreshToken"));
};

struct UserEmailValidationRequest {
  std::optional<std::string> username, password, old_email, new_email;
  static inline const auto fields = validator::record<UserEmailValidationRequest>(
      "UserEmailValidationRequest", validator::field(&UserEmailValidationRequest::username, "username"),
      validator::field(&UserEmailValidationRequest::password, "password"),
      validator::field(&UserEmailValidationRequest::old_email, "oldEmail"),
      validator::field(&UserEmailValidationRequest::new_email, "newEmail"));
};

struct UserOtpRequest {
  std::string email;
  std::optional<std::string> name;
  static inline const auto fields = validator::record<UserOtpRequest>(
      "UserOtpRequest", validator::field(&UserOtpRequest::email, "email", "required,email"),
      validator::field(&UserOtpRequest::name, "name"));
};

struct UserOtpValidation {
  std::optional<std::string> email, username;
  std::string otp_code;
  static inline const auto fields = validator::record<UserOtpValidation>(
      "UserOtpValidation", validator::field(&UserOtpValidation::email, "email"),
      validator::field(&UserOtpValidation::username, "username"),
      validator::field(&UserOtpValidation::otp_code, "otpCode"));
};

struct UserForgotPassword {
  std::string username;
  static inline const auto fields =
      validator::record<UserForgotPassword>("UserForgotPassword", validator::field(&UserForgotPassword::username, "username"));
};

struct UserResetPassword {
  std::string code_request, user_id, password, confirm_password;
  static inline const auto fields = validator::record<UserResetPassword>(
      "UserResetPassword", validator::field(&UserResetPassword::code_request, "codeRequest"),
      validator::field(&UserResetPassword::user_id, "userId"), validator::field(&UserResetPassword::password, "password"),
      validator::field(&UserResetPassword::confirm_password, "confirmPassword"));
};

struct UserSavePassword {
  std::string password, confirm_password;
  static inline const auto fields = validator::record<UserSavePassword>(
      "UserSavePassword", validator::field(&UserSavePassword::password, "password"),
      validator::field(&UserSavePassword::confirm_password, "confirmPassword"));
};

}  // namespace users
