/*
 * Ties the members of the request structs to the keys a client sends and to the rule text each
 * value must meet. Each list is a constant that the struct itself carries, so the rules of a
 * request are found through its type. The lists stand alone except for the update's, which borrows
 * entries from the create's by key. A field without rule text has no demand put on it here, so any
 * further condition belongs to the code that uses the request.
 */
#include "app/module/users/request.hpp"

// The field lists of the module's request records, compiled once here rather than in every
// file that includes their declarations.

namespace users {

using C = UsersCreateRequest;
// The quoted keys are also the names by which the update's list picks its entries, so a key
// renamed here must be renamed there too. The first six fields are required; the rest carry no
// rule and may be left out.
const validator::Record<C> C::fields = validator::record<C>(
    "UsersCreateRequest", validator::field(&C::username, "username", "required,lowercase"),
    validator::field(&C::email, "email", "required,email"), validator::field(&C::fullname, "fullname", "required"),
    validator::field(&C::user_level_id, "userLevelId", "required"),
    validator::field(&C::user_role_id, "userRoleId", "required"),
    validator::field(&C::password, "password", "required"), validator::field(&C::phone_number, "phoneNumber"),
    validator::field(&C::address, "address"), validator::field(&C::work_type, "workType"),
    validator::field(&C::gender_type, "genderType"), validator::field(&C::identity_type, "identityType"),
    validator::field(&C::identity_group, "identityGroup"),
    validator::field(&C::identity_group_number, "identityGroupNumber"),
    validator::field(&C::identity_number, "identityNumber"), validator::field(&C::date_of_birth, "dateOfBirth"),
    validator::field(&C::last_education, "lastEducation"));

// The create's fields in their order, the status in the password's place.
using U = UsersUpdateRequest;
// Borrowed entries keep the create's key and rule, so a rule changed there changes here as well.
// The password is not among the picked names. Statics of one file are initialized in the order
// they are written, so this list has to stay below the create's.
const validator::Record<U> U::fields = validator::record<U>(
    "UsersUpdateRequest", validator::Extends<C>({"username", "email", "fullname", "userLevelId", "userRoleId"}),
    validator::field(&U::status_id, "statusId"),
    validator::Extends<C>({"phoneNumber", "address", "workType", "genderType", "identityType", "identityGroup",
                           "identityGroupNumber", "identityNumber", "dateOfBirth", "lastEducation"}));

// Nothing is marked required because a sign-in may bring a user name and password or a refresh
// token instead.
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
    validator::field(&UserOtpRequest::name, "name", "max=100"));

// A code can be looked up by e-mail address or by user name, so neither key is required by itself.
const validator::Record<UserOtpValidation> UserOtpValidation::fields =
    validator::record<UserOtpValidation>("UserOtpValidation", validator::field(&UserOtpValidation::email, "email"),
                                         validator::field(&UserOtpValidation::username, "username"),
                                         validator::field(&UserOtpValidation::otp_code, "otpCode"));

const validator::Record<UserForgotPassword> UserForgotPassword::fields = validator::record<UserForgotPassword>(
    "UserForgotPassword", validator::field(&UserForgotPassword::username, "username"));

// No rule here compares password with confirmPassword; passing this list does not mean that they
// are equal.
const validator::Record<UserResetPassword> UserResetPassword::fields = validator::record<UserResetPassword>(
    "UserResetPassword", validator::field(&UserResetPassword::code_request, "codeRequest"),
    validator::field(&UserResetPassword::user_id, "userId"), validator::field(&UserResetPassword::password, "password"),
    validator::field(&UserResetPassword::confirm_password, "confirmPassword"));

const validator::Record<UserSavePassword> UserSavePassword::fields =
    validator::record<UserSavePassword>("UserSavePassword", validator::field(&UserSavePassword::password, "password"),
                                        validator::field(&UserSavePassword::confirm_password, "confirmPassword"));

}  // namespace users
