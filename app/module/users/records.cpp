#include "app/module/users/request.hpp"

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace users {

// The optional profile texts both requests carry.
#define USERS_PROFILE_FIELDS(R)                                                                                    \
  validator::field(&R::phone_number, "phoneNumber"), validator::field(&R::address, "address"),                     \
      validator::field(&R::work_type, "workType"), validator::field(&R::gender_type, "genderType"),                \
      validator::field(&R::identity_type, "identityType"), validator::field(&R::identity_group, "identityGroup"),  \
      validator::field(&R::identity_group_number, "identityGroupNumber"),                                          \
      validator::field(&R::identity_number, "identityNumber"), validator::field(&R::date_of_birth, "dateOfBirth"), \
      validator::field(&R::last_education, "lastEducation")

const validator::Record<UsersCreateRequest> UsersCreateRequest::fields = validator::record<UsersCreateRequest>(
    "UsersCreateRequest", validator::field(&UsersCreateRequest::username, "username", "required,lowercase"),
    validator::field(&UsersCreateRequest::email, "email", "required,email"),
    validator::field(&UsersCreateRequest::fullname, "fullname", "required"),
    validator::field(&UsersCreateRequest::user_level_id, "userLevelId", "required"),
    validator::field(&UsersCreateRequest::user_role_id, "userRoleId", "required"),
    validator::field(&UsersCreateRequest::password, "password", "required"), USERS_PROFILE_FIELDS(UsersCreateRequest));

const validator::Record<UsersUpdateRequest> UsersUpdateRequest::fields = validator::record<UsersUpdateRequest>(
    "UsersUpdateRequest", validator::field(&UsersUpdateRequest::username, "username", "required,lowercase"),
    validator::field(&UsersUpdateRequest::email, "email", "required,email"),
    validator::field(&UsersUpdateRequest::fullname, "fullname", "required"),
    validator::field(&UsersUpdateRequest::user_level_id, "userLevelId", "required"),
    validator::field(&UsersUpdateRequest::user_role_id, "userRoleId", "required"),
    validator::field(&UsersUpdateRequest::status_id, "statusId"), USERS_PROFILE_FIELDS(UsersUpdateRequest));

const validator::Record<UserLogin> UserLogin::fields = validator::record<UserLogin>(
    "UserLogin", validator::field(&UserLogin::username, "username"), validator::field(&UserLogin::password, "password"),
    validator::field(&UserLogin::refresh_token, "refreshToken"));

const validator::Record<UserEmailValidationRequest> UserEmailValidationRequest::fields =
    validator::record<UserEmailValidationRequest>("UserEmailValidationRequest",
                                                  validator::field(&UserEmailValidationRequest::username, "username"),
                                                  validator::field(&UserEmailValidationRequest::password, "password"),
                                                  validator::field(&UserEmailValidationRequest::old_email, "oldEmail"),
                                                  validator::field(&UserEmailValidationRequest::new_email, "newEmail"));

const validator::Record<UserOtpRequest> UserOtpRequest::fields = validator::record<UserOtpRequest>(
    "UserOtpRequest", validator::field(&UserOtpRequest::email, "email", "required,email"),
    validator::field(&UserOtpRequest::name, "name"));

const validator::Record<UserOtpValidation> UserOtpValidation::fields =
    validator::record<UserOtpValidation>("UserOtpValidation", validator::field(&UserOtpValidation::email, "email"),
                                         validator::field(&UserOtpValidation::username, "username"),
                                         validator::field(&UserOtpValidation::otp_code, "otpCode"));

const validator::Record<UserForgotPassword> UserForgotPassword::fields = validator::record<UserForgotPassword>(
    "UserForgotPassword", validator::field(&UserForgotPassword::username, "username"));

const validator::Record<UserResetPassword> UserResetPassword::fields = validator::record<UserResetPassword>(
    "UserResetPassword", validator::field(&UserResetPassword::code_request, "codeRequest"),
    validator::field(&UserResetPassword::user_id, "userId"), validator::field(&UserResetPassword::password, "password"),
    validator::field(&UserResetPassword::confirm_password, "confirmPassword"));

const validator::Record<UserSavePassword> UserSavePassword::fields =
    validator::record<UserSavePassword>("UserSavePassword", validator::field(&UserSavePassword::password, "password"),
                                        validator::field(&UserSavePassword::confirm_password, "confirmPassword"));

#undef USERS_PROFILE_FIELDS

}  // namespace users
