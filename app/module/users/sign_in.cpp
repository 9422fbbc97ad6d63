// Sign-in, the e-mail check and set-up, one-time codes, and the password flows.
#include <atomic>
#include <thread>

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/database/errors.hpp"
#include "app/database/time.hpp"
#include "app/module/users/module.hpp"
#include "auth/paseto.hpp"
#include "auth/token.hpp"
#include "base/text.hpp"
#include "clients/identity_client.hpp"
#include "clients/mailer.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "utils/service/code_hash.hpp"
#include "web/outside_call.hpp"
#include "web/status.hpp"

namespace users {

namespace {

constexpr const char* kInvalidCredentials = "Invalid User Credentials";

// The subject a failed check counts against: the kind of check and the account it names
// (lower-cased, as the identity server compares user names).
std::string Subject(std::string_view kind, std::string_view account) {
  return std::string(kind) + ':' + service::AsciiLower(account);
}

// The request as logged: every key but the secrets.
template <class R>
boost::json::value Logged(const R& req, std::initializer_list<const char*> secrets) {
  auto data = validator::ToJson(req);
  for (const char* key : secrets) data.as_object().erase(key);
  return data;
}

std::string Rfc3339Seconds(int64_t unix_seconds) {
  return db::FormatTime(db::Time(std::chrono::seconds(unix_seconds)));
}

const char* kOtpSubject = "[ZORVI KETRA] Permintaan OTP";

std::string OtpBody(const char* purpose, const std::string& name, const std::string& code) {
  return "<p>Hai " + service::HtmlEscape(name) + " !</p><p>Berikut kode OTP yang digunakan untuk " + purpose +
         ".</p>"
         "<p style='padding: 10px 50px; background: #eef2f6; border-radius: 8px; max-width: 300px; text-align: "
         "center'><b>" +
         service::HtmlEscape(code) +
         "</b></p>"
         "<p style='padding-top: 10px;'>Kode diatas hanya berlaku selama 10 menit. Harap segera masukkan kode "
         "tersebut pada aplikasi ZORVI KETRA.</p>"
         "<p style='padding-top: 10px; padding-bottom: 10px'>Demi menjaga kerahasiaan data kamu, mohon jangan "
         "membagikan kode OTP ke siapapun.</p>";
}

std::string ForgotPasswordBody(const std::string& link) {
  return "<p>Anda telah mengirimkan permintaan untuk melakukan reset password.</p>"
         "<p style='padding-bottom: 10px;'>Silahkan buat password akun anda dengan menekan tombol di bawah ini, "
         "untuk membuat password baru</p>"
         "<a style='padding:8px 50px;border-radius:28px;background-color:#37c2b6;text-decoration:none;color:#f4f5f5;' "
         "href='" +
         service::HtmlEscape(link) +
         "'>Reset Password</a>"
         "<p style='padding-top: 10px;'>Terimakasih.</p>";
}

// The subject of an account's checks from one address: "signin@[203.0.113.7]:ann" for
// "signin:ann". The kind's word holds no ':' and the address no ']', so no account's subject
// (kind, ':' and name) or other pair's is the same text.
std::string FromAddress(const std::string& account, const std::string& address) {
  const auto colon = account.find(':');
  return account.substr(0, colon) + "@[" + address + "]" + account.substr(colon);
}

// A grant at the identity server: a refusal of the credentials stays clients::CredentialsRefused
// (401); any other failure (no connection, no answer in time, a 5xx, an answer without tokens)
// means the identity server could not be asked, an outage (503).
template <class Grant>
clients::TokenResponse AskIdentity(Grant&& grant) {
  try {
    return grant();
  } catch (const clients::CredentialsRefused&) {
    throw;
  } catch (const std::runtime_error&) {
    throw response::Error(web::status::kServiceUnavailable, kIdentityUnavailable);
  }
}

// Slows a check of an account that failures from anywhere have reached its bound. It waits as an
// outside call does, so the server's other requests are not held up, and at most kMaxSlowed
// checks wait at once, so a flood of them cannot make the server start threads without end.
void SlowDown() {
  static std::atomic<int> waiting{0};
  if (waiting.fetch_add(1) < GuessLimits::kMaxSlowed) {
    web::OutsideCall wait;
    std::this_thread::sleep_for(GuessLimits::kSlowDown);
  }
  waiting.fetch_sub(1);
}

}  // namespace

// Refusing the account itself would let anyone who knows a user name lock its owner out; only
// the account from the guessing address, and the address, are refused.
void UsersService::RefuseWhileBlocked(const std::string& account, const std::string& address) {
  const auto from = Subject("address", address);
  std::vector<std::string> subjects{from};
  if (!account.empty()) subjects.insert(subjects.end(), {FromAddress(account, address), account});
  bool slow = false;
  for (const auto& blocked : repo_.Blocked(subjects)) {
    if (blocked != account)
      throw response::Error(web::status::kTooManyRequests, "Too many failed attempts, try again later");
    slow = true;
  }
  if (slow) SlowDown();
}

void UsersService::CountFailure(const std::string& account, const std::string& address) {
  if (!account.empty()) {
    repo_.Count(FromAddress(account, address), GuessLimits::kPerAccountAndAddress, GuessLimits::kWindow);
    repo_.Count(account, GuessLimits::kPerAccount, GuessLimits::kWindow);
  }
  repo_.Count(Subject("address", address), GuessLimits::kPerAddress, GuessLimits::kWindow);
}

void UsersService::ClearFailures(const std::string& account, const std::string& address) {
  if (!account.empty()) repo_.ClearFailures({account, FromAddress(account, address)});
}

clients::TokenResponse UsersService::PasswordGrant(const std::string& username, const std::string& password,
                                                   const std::string& address) {
  const auto account = Subject("signin", username);
  RefuseWhileBlocked(account, address);
  try {
    auto tokens = Admit(AskIdentity([&] { return keycloak_.Login(username, password); }));
    ClearFailures(account, address);
    return tokens;
  } catch (const clients::CredentialsRefused&) {
    CountFailure(account, address);  // only a refusal: an identity server away counts against no one
    throw;
  }
}

clients::TokenResponse UsersService::RefreshGrant(const std::string& refresh_token) {
  return Admit(AskIdentity([&] { return keycloak_.RefreshToken(refresh_token); }));
}

clients::TokenResponse UsersService::Admit(clients::TokenResponse tokens) {
  // The token comes straight from the identity server's token endpoint: its claims are read
  // without checking its signature. One that cannot be read is the identity server's fault.
  std::string sub;
  try {
    const auto claims = auth::ParseJWTToken(tokens.access_token);
    if (const auto* v = claims.if_contains("sub"); v && v->is_string()) sub = v->get_string();
  } catch (const std::exception&) {
    throw response::Error(web::status::kServiceUnavailable, kIdentityUnavailable);
  }
  if (!sub.empty() && repo_.InEndedTenant(sub)) throw clients::CredentialsRefused(kInvalidCredentials);
  return tokens;
}

boost::json::object UsersService::Login(const UserLogin& req, const std::string& address) {
  log_->Info().Any("data", Logged(req, {"password", "refreshToken"})).Msg();
  if (req.refresh_token) {
    if (req.refresh_token->empty()) throw std::runtime_error(kInvalidCredentials);
    return RefreshGrant(*req.refresh_token).ToJson();
  }
  if (!req.username || !req.password) throw std::runtime_error(kInvalidCredentials);
  return PasswordGrant(*req.username, *req.password, address).ToJson();
}

std::string UsersService::TorvelLogin(const UserLogin& req, const std::string& address) {
  log_->Info().Any("data", Logged(req, {"password", "refreshToken"})).Msg();
  auto key = auth::ParseLocalTokenKey(cfg_.app.local_token_key);
  if (!key)
    throw std::runtime_error("the alternative login is not configured: local-token-key must be 64 hexadecimal digits");

  clients::TokenResponse tokens;
  if (req.refresh_token) {
    auto opened = boost::json::parse(auth::PasetoV4Decrypt(*key, *req.refresh_token));
    const auto& claims = opened.as_object();
    auto exp = claims.if_contains("exp");
    if (!exp || !exp->is_string() || db::ParseTime(exp->as_string()) < db::Now())
      throw std::runtime_error("this token has expired");
    auto refresh = claims.if_contains("refresh_token");
    if (!refresh || !refresh->is_string()) throw std::runtime_error(kInvalidCredentials);
    tokens = RefreshGrant(std::string(refresh->as_string()));
  } else {
    if (!req.username || !req.password) throw std::runtime_error(kInvalidCredentials);
    tokens = PasswordGrant(*req.username, *req.password, address);
  }

  auto claims = auth::ParseJWTToken(tokens.access_token);
  auto number = [&](const char* name) {
    auto v = claims.if_contains(name);
    if (!v || !v->is_number()) throw std::runtime_error(std::string("the access token has no numeric claim ") + name);
    return static_cast<int64_t>(v->to_number<double>());
  };
  auto text = [&](const char* name) {
    auto v = claims.if_contains(name);
    if (!v || !v->is_string()) throw std::runtime_error(std::string("the access token has no text claim ") + name);
    return std::string(v->as_string());
  };
  auto iat = Rfc3339Seconds(number("iat"));
  boost::json::object sealed{{"iat", iat},
                             {"nbf", iat},
                             {"exp", Rfc3339Seconds(number("exp"))},
                             {"iss", text("iss")},
                             {"jti", text("jti")},
                             {"sub", text("sub")},
                             {"access_token", tokens.access_token},
                             {"refresh_token", tokens.refresh_token}};
  return auth::PasetoV4Encrypt(*key, boost::json::serialize(sealed));
}

User UsersService::CheckCredentials(const Tenant& tenant, const UserEmailValidationRequest& req,
                                    const std::string& address) {
  log_->Info().Any("data", Logged(req, {"password"})).Msg();
  const char* refused = "username / password incorrect";
  if (!req.username || !req.password) throw std::runtime_error(refused);
  try {
    PasswordGrant(*req.username, *req.password, address);  // the tokens are not kept
  } catch (const response::Error&) {
    throw;  // refused for too many failures
  } catch (const std::exception& e) {
    if (db::IsUnavailable(e)) throw;
    throw std::runtime_error(refused);
  }
  try {
    auto user = repo_.FindByUsername(tenant, *req.username);
    auto logged = user.row;
    logged.temp_password.reset();
    auto row = db::users_table.ToJson(logged);
    row.erase("temp_password");
    log_->Info().Any("data user", std::move(row)).Msg();
    return user;
  } catch (const std::exception& e) {
    if (db::IsUnavailable(e)) throw;
    throw std::runtime_error(refused);
  }
}

void UsersService::IssueLoginOtp(const User& user, const std::string& email) {
  std::string code = service::GenerateNumericCode(6);
  db::OneTimePasswords row;
  row.email = email;
  row.identity = user.row.username;
  row.otp_code = service::HashCode(code);
  row.is_active = true;
  repo_.CreateOtp(row);
  SendLoginOtp(user.row.fullname, email, code);
}

bool UsersService::MailAllowed(std::string_view kind, const std::string& key, int64_t limit) {
  return repo_.Count(Subject(kind, key), limit, MailLimits::kWindow) <= limit;
}

void UsersService::RequireMailRoom(const std::string& recipient, const std::string& address) {
  const auto limits = cfg_.limits.Effective();
  // The address first: a client refused for its own flood takes none of the recipient's mails.
  if (!MailAllowed("mail-from", address, limits.mails_per_address) ||
      !MailAllowed("mail-to", recipient, limits.mails_per_recipient))
    throw response::Error(web::status::kTooManyRequests, kTooManyMails);
}

std::string UsersService::EmailValidationPreLogin(const Tenant& tenant, const UserEmailValidationRequest& req,
                                                  const std::string& address) {
  auto user = CheckCredentials(tenant, req, address);
  if (!user.row.is_email_updated.value_or(false)) return "Continue to setup email";
  RequireMailRoom(user.row.email, address);
  IssueLoginOtp(user, user.row.email);
  return "Email is valid and OTP has been sent";
}

void UsersService::SetupEmail(const Tenant& tenant, const UserEmailValidationRequest& req, const std::string& address) {
  auto user = CheckCredentials(tenant, req, address);
  if (!req.old_email || user.row.email != *req.old_email) throw std::runtime_error("the old email is not same");
  if (!req.new_email || req.new_email->empty()) throw std::runtime_error("the new email is required");
  RequireMailRoom(*req.new_email, address);
  db::Users row = user.row;
  row.email = *req.new_email;
  row.is_email_updated = true;
  repo_.Update(tenant, row.id, row, db::cols(&db::Users::email, &db::Users::is_email_updated));
  user.row = row;
  IssueLoginOtp(user, row.email);
}

void UsersService::SendLoginOtp(const std::string& name, const std::string& email, const std::string& code) {
  smtp_.SendEmail(kOtpSubject, email, name, OtpBody("Login", name, code));
}

void UsersService::SendRegistrationOtp(const std::string& name, const std::string& email, const std::string& code) {
  smtp_.SendEmail(kOtpSubject, email, name, OtpBody("Verifikasi Registrasi", name, code));
}

void UsersService::OtpRequest(const UserOtpRequest& req, const std::string& address) {
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  RequireMailRoom(req.email, address);
  std::string code = service::GenerateNumericCode(6);
  std::string name = req.name ? *req.name : req.email;
  db::OneTimePasswords row;
  row.email = req.email;
  row.name = name;
  row.otp_code = service::HashCode(code);
  row.is_active = true;
  repo_.CreateOtp(row);
  SendRegistrationOtp(name, req.email, code);
}

void UsersService::OtpValidation(const UserOtpValidation& req, const std::string& address) {
  log_->Info().Any("data", Logged(req, {"otpCode"})).Msg();
  const std::string account = req.email      ? Subject("otp-email", *req.email)
                              : req.username ? Subject("otp-user", *req.username)
                                             : std::string();
  RefuseWhileBlocked(account, address);
  std::optional<db::OneTimePasswords> row;
  if (req.email)
    row = repo_.FindOtpByEmail(*req.email, req.otp_code);
  else if (req.username)
    row = repo_.FindOtpByIdentity(*req.username, req.otp_code);
  if (!row) {
    if (req.email)
      repo_.FailOtpByEmail(*req.email, GuessLimits::kWrongChecksPerCode);
    else if (req.username)
      repo_.FailOtpByIdentity(*req.username, GuessLimits::kWrongChecksPerCode);
    CountFailure(account, address);
    throw std::runtime_error("OTP is not valid");
  }
  if (row->valid_until && *row->valid_until < db::Now()) throw std::runtime_error("OTP has expired");
  // A code is spent by its successful use; of requests checking it at once, one passes.
  if (!repo_.UseOtp(row->id)) throw std::runtime_error("OTP is not valid");
  ClearFailures(account, address);
}

void UsersService::ForgotPassword(const Tenant& tenant, const UserForgotPassword& req, const std::string& address) {
  log_->Info().Any("data", validator::ToJson(req)).Msg();
  const auto limits = cfg_.limits.Effective();
  // Counted by the name asked for, known or not, so the bound answers alike for both; beyond it
  // nothing is voided, so a stranger's requests cannot keep the account's link dead.
  if (!MailAllowed("mail-from", address, limits.mails_per_address) ||
      !MailAllowed("reset-request", tenant.value_or("") + "/" + req.username, limits.resets_per_account))
    throw response::Error(web::status::kTooManyRequests, kTooManyMails);
  // An unknown or deleted account is answered as a known one, and nothing is mailed; so is a
  // recipient past its bound (a 429 there would tell whose address it is).
  std::optional<User> found;
  try {
    found = repo_.FindByUsername(tenant, req.username);
  } catch (const db::NotFound&) {
    return;
  }
  const User& user = *found;
  if (!user.row.is_active.value_or(true) || user.row.keycloak_id.value_or("").empty()) return;
  if (!MailAllowed("mail-to", user.row.email, limits.mails_per_recipient)) return;
  std::string code;
  try {
    code = service::GenerateNumericCode(8);
  } catch (const std::exception&) {
    return;  // no code, no mail; the answer is the same
  }
  std::string keycloak_id = user.row.keycloak_id.value_or("");
  db::ForgotPasswords row;
  row.keycloak_id = keycloak_id;
  row.code_request = service::HashCode(code);
  row.is_active = true;
  repo_.VoidForgotPasswords(keycloak_id);  // only the newest code of an account is live
  repo_.CreateForgotPassword(row);
  std::string link = cfg_.app.frontend_url + "/setup-password?userId=" + keycloak_id + "&code=" + code;
  try {
    smtp_.SendEmail("[ZORVI KETRA] Forgot Password", user.row.email, user.row.fullname, ForgotPasswordBody(link));
  } catch (const std::exception& e) {
    log_->Warn().Err(e).Msg("the forgotten-password mail could not be sent");
  }
}

void UsersService::ResetPassword(const UserResetPassword& req, const std::string& address) {
  log_->Info().Any("data", Logged(req, {"password", "confirmPassword", "codeRequest"})).Msg();
  if (req.password != req.confirm_password) throw std::runtime_error("Invalid Password");
  const auto account = Subject("reset", req.user_id);
  RefuseWhileBlocked(account, address);
  // An unknown or deleted account is answered as a wrong code is, so no answer tells which ids exist.
  std::optional<db::ForgotPasswords> row;
  if (auto user = repo_.FindByKeycloakId(req.user_id); user && user->row.is_active.value_or(true))
    row = repo_.FindForgotPassword(req.user_id, req.code_request, db::Now() - GuessLimits::kResetCodeLifetime);
  if (!row) {
    repo_.FailForgotPassword(req.user_id, GuessLimits::kWrongChecksPerCode);
    CountFailure(account, address);
    throw std::runtime_error("Invalid Request");
  }
  // The code is used up before the password changes, so two resets with one code cannot both
  // pass; if the identity server then refuses, the code is given back.
  if (!repo_.UseForgotPassword(row->id)) throw std::runtime_error("Invalid Request");
  ClearFailures(account, address);
  try {
    keycloak_.SetPasswordWithoutToken(req.user_id, req.password);
  } catch (...) {
    db::ForgotPasswords again;
    again.is_active = true;
    repo_.UpdateForgotPassword(row->id, again);
    throw;
  }
}

void UsersService::SavePassword(const Tenant& tenant, const UserSavePassword& req, const std::string& authorization) {
  log_->Info().Any("data", Logged(req, {"password", "confirmPassword"})).Msg();
  if (authorization.empty()) throw std::runtime_error("Invalid token");
  if (req.password != req.confirm_password) throw std::runtime_error("Invalid Password");
  auto user = acting_.GetUserInfo(*log_, authorization, tenant);
  if (!user || !user->row.keycloak_id) throw std::runtime_error("Invalid token");
  keycloak_.SetPassword(std::string(auth::BearerToken(authorization)), *user->row.keycloak_id, req.password);
}

}  // namespace users
