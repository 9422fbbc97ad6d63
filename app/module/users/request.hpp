#pragma once
#include <functional>
#include <optional>
#include <string>

#include "app/database/entity/users.hpp"
#include "app/database/paginator.hpp"
#include "utils/validator/validator.hpp"

namespace db {
template <class E>
class Where;
}

namespace users {

struct UsersCreateRequest {
  std::string username, email, fullname;
  uint32_t user_level_id{}, user_role_id{};
  std::string password;
  std::optional<std::string> phone_number, address, work_type, gender_type, identity_type, identity_group,
      identity_group_number, identity_number, date_of_birth, last_education;
  static const validator::Record<UsersCreateRequest> fields;
  db::Users ToEntity() const;
};

// The create's fields but the password, and the status.
struct UsersUpdateRequest : UsersCreateRequest {
  std::optional<int32_t> status_id;
  static const validator::Record<UsersUpdateRequest> fields;
  db::Users ToEntity() const;
};

struct UsersQueryRequest {
  // The list's declared filters with the request's values (the routes declare them), applied to
  // the list's conditions.
  std::function<void(db::Where<db::Users>&)> filters;
  paginator::Pagination pagination;
};

}  // namespace users

namespace users {

// Sign-in: a password or, when present, a refresh token. No rules.
struct UserLogin {
  std::optional<std::string> username, password, refresh_token;
  static const validator::Record<UserLogin> fields;
};

struct UserEmailValidationRequest {
  std::optional<std::string> username, password, old_email, new_email;
  static const validator::Record<UserEmailValidationRequest> fields;
};

struct UserOtpRequest {
  std::string email;
  std::optional<std::string> name;
  static const validator::Record<UserOtpRequest> fields;
};

struct UserOtpValidation {
  std::optional<std::string> email, username;
  std::string otp_code;
  static const validator::Record<UserOtpValidation> fields;
};

struct UserForgotPassword {
  std::string username;
  static const validator::Record<UserForgotPassword> fields;
};

struct UserResetPassword {
  std::string code_request, user_id, password, confirm_password;
  static const validator::Record<UserResetPassword> fields;
};

struct UserSavePassword {
  std::string password, confirm_password;
  static const validator::Record<UserSavePassword> fields;
};

}  // namespace users
