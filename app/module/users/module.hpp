#pragma once
// Users: the staff accounts of a tenant, each mirrored by an identity-server account.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "app/acting/user.hpp"
#include "app/database/entity/forgot_passwords.hpp"
#include "app/database/entity/one_time_passwords.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "app/module/kit/module.hpp"
#include "app/module/users/request.hpp"

namespace config {
struct Config;
}  // namespace config
namespace clients {
struct TokenResponse;
class KeycloakConfig;
class SmtpConfig;
}  // namespace clients
namespace db {
class Database;
class Executor;
}  // namespace db
namespace logger {
class Logger;
}
namespace web {
class App;
}
namespace users {
class ActingUser;
}  // namespace users
namespace apidoc {
class Document;
}
namespace user_levels {
class UserLevelsRepository;
}

namespace users {

using Tenant = std::optional<std::string>;

// The answer (429) to a mail asked for beyond the mail bounds (MailLimits).
inline constexpr const char* kTooManyMails = "Too many mails asked for, try again later";

// The bounds on guessing passwords and codes.
struct GuessLimits {
  // A one-time or reset code is void after this many wrong checks for its account.
  static constexpr int kWrongChecksPerCode = 5;
  // Failed checks (wrong password, wrong code) within kWindow that refuse further checks of the
  // same account from the same address, or of any account from the same address, for kWindow
  // (answered 429). Failures from other addresses never refuse an account's owner: an account
  // with kPerAccount failures within kWindow from anywhere only has its checks slowed by
  // kSlowDown (at most kMaxSlowed checks wait at once per process; the others are not slowed).
  static constexpr int kPerAccountAndAddress = 10;
  static constexpr int kPerAddress = 50;
  static constexpr int kPerAccount = 10;
  static constexpr std::chrono::seconds kWindow{15 * 60};
  static constexpr std::chrono::milliseconds kSlowDown{1000};
  static constexpr int kMaxSlowed = 64;
  // How long a reset code may be used.
  static constexpr std::chrono::seconds kResetCodeLifetime{60 * 60};
};

// The bounds on mails (one-time codes, reset links): per recipient, per client address and, for
// reset requests, per account, each within kWindow; the counts are `[limits]` settings.
struct MailLimits {
  static constexpr std::chrono::seconds kWindow{15 * 60};
};

class UsersRepository : public AccountLookup {
 public:
  // `ex`: the database (each statement on a pooled connection) or a transaction.
  UsersRepository(db::Executor& ex, std::shared_ptr<logger::Logger> log) : db_(ex), log_(std::move(log)) {}
  // The same store inside a transaction.
  UsersRepository In(db::Executor& tx) const { return UsersRepository(tx, log_); }
  std::vector<db::Users> GetAll(const Tenant& tenant, UsersQueryRequest& req);
  // Active or not; throws "record not found".
  User FindOne(const Tenant& tenant, int64_t id);
  // Batch form of FindOne for list answers (one statement): the users with these ids, active or
  // not, inside the tenant; ids without a user are left out.
  std::vector<db::Users> FindMany(const Tenant& tenant, const std::vector<int64_t>& ids);
  std::optional<User> FindByKeycloakId(const std::string& keycloak_id) override;
  // Whether the account's user belongs to a tenant that has ended (inactive or gone); false for
  // an account without a user row or a user of no tenant.
  bool InEndedTenant(const std::string& keycloak_id);
  User FindByUsername(const Tenant& tenant, const std::string& username);
  db::Users Create(db::Users row);
  // Whole-record update of the named columns of the row (and tenant).
  void Update(const Tenant& tenant, int64_t id, db::Users row, const db::Columns& columns);
  void Delete(const Tenant& tenant, int64_t id);

  // Reset codes. `code_request` of a row written here must already be hashed.
  void CreateForgotPassword(db::ForgotPasswords row);
  // The first active row of the account issued after `issued_after` whose stored hash matches `code`.
  std::optional<db::ForgotPasswords> FindForgotPassword(const std::string& keycloak_id, const std::string& code,
                                                        db::Time issued_after);
  // Voids the account's reset codes that are still active (a newer request replaces them).
  void VoidForgotPasswords(const std::string& keycloak_id);
  // One more wrong check against the account's active reset codes; at `limit` they become void.
  void FailForgotPassword(const std::string& keycloak_id, int limit);
  // Marks the row used only while it is still active; false when another request used it first.
  bool UseForgotPassword(int64_t id);
  void UpdateForgotPassword(int64_t id, db::ForgotPasswords row);

  // One-time codes. `otp_code` of a row written here must already be hashed.
  void CreateOtp(db::OneTimePasswords row);
  std::optional<db::OneTimePasswords> FindOtpByEmail(const std::string& email, const std::string& code);
  std::optional<db::OneTimePasswords> FindOtpByIdentity(const std::string& username, const std::string& code);
  // One more wrong check against the live codes of the address (or user name); at `limit` they
  // become void.
  // Marks the code used only while it is still active; false when another request used it first.
  bool UseOtp(int64_t id);
  void FailOtpByEmail(const std::string& email, int limit);
  void FailOtpByIdentity(const std::string& username, int limit);

  // Events per subject (failed checks of an account from an address, of an account, from an
  // address; mails to a recipient, from an address, reset requests of an account;
  // auth_throttles), shared by every worker process. The subjects that have reached their limit
  // at present.
  std::vector<std::string> Blocked(const std::vector<std::string>& subjects);
  // Counts one event and returns the subject's count within its window (the first event of a new
  // window starts it at 1): the `limit`-th event within `window` marks the subject for `window`.
  int64_t Count(const std::string& subject, int64_t limit, std::chrono::seconds window);
  void ClearFailures(const std::vector<std::string>& subjects);

 private:
  User WithLevel(db::Users row);
  db::Executor& db_;
  std::shared_ptr<logger::Logger> log_;
};

class UsersService {
 public:
  UsersService(UsersRepository& repo, user_levels::UserLevelsRepository& levels, std::shared_ptr<logger::Logger> log,
               const clients::KeycloakConfig& keycloak, const clients::SmtpConfig& smtp, const config::Config& cfg,
               const users::ActingUser& acting)
      : repo_(repo),
        levels_(levels),
        log_(std::move(log)),
        keycloak_(keycloak),
        smtp_(smtp),
        cfg_(cfg),
        acting_(acting) {}
  boost::json::value All(const Tenant& tenant, UsersQueryRequest& req);
  boost::json::value Show(const Tenant& tenant, int64_t id);
  boost::json::value ShowByUsername(const Tenant& tenant, const std::string& username);
  boost::json::value ShowUserInfo(const Tenant& tenant, const std::string& authorization);
  // Creating, changing and deleting accounts need an acting user of the tenant (or of no tenant)
  // with the authority RequireMayChange and RequireMayGive describe.
  boost::json::object Save(const Tenant& tenant, const UsersCreateRequest& req, const std::string& authorization);
  void Update(const Tenant& tenant, int64_t id, const UsersUpdateRequest& req, const std::string& authorization);
  void Delete(const Tenant& tenant, int64_t id, const std::string& authorization);

  // Checks of a password or code take the client's address (`getIP`) for the guessing bounds and
  // answer 429 "Too many failed attempts, try again later" while they refuse it.

  // Sign-in. Failures throw with the text the 401 answer carries.
  boost::json::object Login(const UserLogin& req, const std::string& address);
  // The alternative login: an encrypted local token around the identity server's tokens.
  std::string TorvelLogin(const UserLogin& req, const std::string& address);
  std::string EmailValidationPreLogin(const Tenant& tenant, const UserEmailValidationRequest& req,
                                      const std::string& address);
  void SetupEmail(const Tenant& tenant, const UserEmailValidationRequest& req, const std::string& address);

  // Codes and passwords. The routes that mail take the client's address for the mail bounds
  // (MailLimits) and answer 429 kTooManyMails beyond them.
  void OtpRequest(const UserOtpRequest& req, const std::string& address);
  void OtpValidation(const UserOtpValidation& req, const std::string& address);
  // An unknown or deleted account is answered as a known one is, and nothing is mailed.
  void ForgotPassword(const Tenant& tenant, const UserForgotPassword& req, const std::string& address);
  void ResetPassword(const UserResetPassword& req, const std::string& address);
  void SavePassword(const Tenant& tenant, const UserSavePassword& req, const std::string& authorization);
  void SendLoginOtp(const std::string& name, const std::string& email, const std::string& code);
  void SendRegistrationOtp(const std::string& name, const std::string& email, const std::string& code);

 private:
  // The user of the e-mail routes: signed in at the identity server and found in the tenant.
  User CheckCredentials(const Tenant& tenant, const UserEmailValidationRequest& req, const std::string& address);
  // The identity server's password grant behind the guessing bounds (GuessLimits), as Admit
  // takes it.
  clients::TokenResponse PasswordGrant(const std::string& username, const std::string& password,
                                       const std::string& address);
  // The refresh grant, as Admit takes it.
  clients::TokenResponse RefreshGrant(const std::string& refresh_token);
  // Tokens the identity server issued, unless they name a user of an ended tenant: that sign-in
  // is refused as a wrong password is (clients::CredentialsRefused).
  clients::TokenResponse Admit(clients::TokenResponse tokens);
  // One more mail for `key` (a recipient, a client address, an account's reset requests) of
  // `kind`: false once its `limit` within MailLimits::kWindow is passed.
  bool MailAllowed(std::string_view kind, const std::string& key, int64_t limit);
  // 429 kTooManyMails unless the client address, then the recipient, may have one more mail.
  void RequireMailRoom(const std::string& recipient, const std::string& address);
  // 429 while the account from this address, or the address, is refused; slowed while the
  // account as a whole has reached its bound (GuessLimits). A failure counts against the three.
  void RefuseWhileBlocked(const std::string& account, const std::string& address);
  void CountFailure(const std::string& account, const std::string& address);
  // A success clears the account's count and the one of its own address; other addresses' stay.
  void ClearFailures(const std::string& account, const std::string& address);
  // A level of the tenant (or, without a tenant, any level); throws db::NotFound, as every id
  // a body names that is not the tenant's.
  db::UserLevels RequireLevel(const Tenant& tenant, int64_t level_id);
  // A six-digit login code for the user, stored (hashed) and mailed to `email`.
  void IssueLoginOtp(const User& user, const std::string& email);

  // The answer records of several users: their levels are read in one query.
  boost::json::value Map(const Tenant& tenant, const std::vector<db::Users>& rows);

  UsersRepository& repo_;
  user_levels::UserLevelsRepository& levels_;
  std::shared_ptr<logger::Logger> log_;
  const clients::KeycloakConfig& keycloak_;
  const clients::SmtpConfig& smtp_;
  const config::Config& cfg_;
  const users::ActingUser& acting_;
};

// The group /users over the service the application shares.
std::unique_ptr<kit::Module> NewUsersModule(UsersService& service);
// The schema of the answer record, for the API document.
boost::json::value UsersResponseSchema();

}  // namespace users
