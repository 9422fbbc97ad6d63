#pragma once
// Users: the staff accounts of a tenant, each mirrored by an identity-server account.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "app/database/entity/forgot_passwords.hpp"
#include "app/database/entity/one_time_passwords.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "app/module/users/request.hpp"

namespace config {
struct Config;
class KeycloakConfig;
class SmtpConfig;
}
namespace db {
class Database;
}
namespace logger {
class Logger;
}
namespace web {
class App;
}
namespace middleware {
class ActingUser;
}
namespace apidoc {
class Document;
}
namespace user_levels {
class UserLevelsRepository;
}

namespace users {

using Tenant = std::optional<std::string>;

// A user with its level loaded (when the level row exists).
struct User {
  db::Users row;
  std::optional<db::UserLevels> level;
  // The record's JSON: the columns, then `user_levels`; never `temp_password`'s value.
  boost::json::object ToJson() const;
};

class UsersRepository {
 public:
  UsersRepository(db::Database& database, std::shared_ptr<logger::Logger> log) : db_(database), log_(std::move(log)) {}
  std::vector<db::Users> GetAll(const Tenant& tenant, UsersQueryRequest& req);
  // Active or not; throws "record not found".
  User FindOne(const Tenant& tenant, int64_t id);
  std::optional<User> FindByKeycloakId(const std::string& keycloak_id);
  User FindByUsername(const Tenant& tenant, const std::string& username);
  db::Users Create(db::Users row);
  // Whole-record update of the named columns of the row (and tenant).
  void Update(const Tenant& tenant, int64_t id, db::Users row, const db::Columns& columns);
  void Delete(const Tenant& tenant, int64_t id);

  // Reset codes. `code_request` of a row written here must already be hashed.
  void CreateForgotPassword(db::ForgotPasswords row);
  // The first active row of the account whose stored hash matches `code`.
  std::optional<db::ForgotPasswords> FindForgotPassword(const std::string& keycloak_id, const std::string& code);
  // Marks the row used only while it is still active; false when another request used it first.
  bool UseForgotPassword(int64_t id);
  void UpdateForgotPassword(int64_t id, db::ForgotPasswords row);

  // One-time codes. `otp_code` of a row written here must already be hashed.
  void CreateOtp(db::OneTimePasswords row);
  std::optional<db::OneTimePasswords> FindOtpByEmail(const std::string& email, const std::string& code);
  std::optional<db::OneTimePasswords> FindOtpByIdentity(const std::string& username, const std::string& code);

 private:
  User WithLevel(db::Users row);
  db::Database& db_;
  std::shared_ptr<logger::Logger> log_;
};

class UsersService {
 public:
  UsersService(UsersRepository& repo, user_levels::UserLevelsRepository& levels, std::shared_ptr<logger::Logger> log,
               const config::KeycloakConfig& keycloak, const config::SmtpConfig& smtp, const config::Config& cfg,
               const middleware::ActingUser& acting)
      : repo_(repo), levels_(levels), log_(std::move(log)), keycloak_(keycloak), smtp_(smtp), cfg_(cfg), acting_(acting) {}
  boost::json::value All(const Tenant& tenant, UsersQueryRequest& req);
  boost::json::value Show(const Tenant& tenant, int64_t id);
  boost::json::value ShowByUsername(const Tenant& tenant, const std::string& username);
  boost::json::value ShowUserInfo(const Tenant& tenant, const std::string& authorization);
  boost::json::object Save(const Tenant& tenant, const UsersCreateRequest& req, const std::string& authorization);
  void Update(const Tenant& tenant, int64_t id, const UsersUpdateRequest& req);
  void Delete(const Tenant& tenant, int64_t id);

  // Sign-in. Failures throw with the text the 401 answer carries.
  boost::json::object Login(const UserLogin& req);
  // The alternative login: an encrypted local token around the identity server's tokens.
  std::string TorvelLogin(const UserLogin& req);
  std::string EmailValidationPreLogin(const Tenant& tenant, const UserEmailValidationRequest& req);
  std::string SetupEmail(const Tenant& tenant, const UserEmailValidationRequest& req);

  // Codes and passwords.
  void OtpRequest(const UserOtpRequest& req);
  void OtpValidation(const UserOtpValidation& req);
  void ForgotPassword(const Tenant& tenant, const UserForgotPassword& req);
  void ResetPassword(const UserResetPassword& req);
  void SavePassword(const Tenant& tenant, const UserSavePassword& req, const std::string& authorization);
  void SendLoginOtp(const std::string& name, const std::string& email, const std::string& code);
  void SendRegistrationOtp(const std::string& name, const std::string& email, const std::string& code);

 private:
  // The user of the e-mail routes: signed in at the identity server and found in the tenant.
  User CheckCredentials(const Tenant& tenant, const UserEmailValidationRequest& req);
  // A six-digit login code for the user, stored (hashed) and mailed to `email`.
  void IssueLoginOtp(const User& user, const std::string& email);

  // `UsersResponseMapper` over several users: their levels are read in one query.
  boost::json::value Map(const Tenant& tenant, const std::vector<db::Users>& rows);

  UsersRepository& repo_;
  user_levels::UserLevelsRepository& levels_;
  std::shared_ptr<logger::Logger> log_;
  const config::KeycloakConfig& keycloak_;
  const config::SmtpConfig& smtp_;
  const config::Config& cfg_;
  const middleware::ActingUser& acting_;
};

void RegisterUsersRoutes(web::App& app, UsersService& service);

// The group's entries in the API document, and the schema of the answer record they use.
void DescribeUsersRoutes(apidoc::Document& docs);
boost::json::value UsersResponseSchema();

}  // namespace users
