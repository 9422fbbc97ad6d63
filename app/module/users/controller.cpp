/*
 * Binds the HTTP routes under /users to the users service. Register adds them one after another to
 * a kit group, giving for each the access level, the words for the API document and a handler. A
 * handler reads what it needs from the request (tenant, path id, bearer token, client address,
 * validated body), calls one service method and replies, so the domain rules stay in the service.
 * Failures travel as exceptions; the two sign-in handlers catch them and let Refused choose
 * between a 401 answer and a throw.
 */
#include <boost/json.hpp>

#include "app/database/errors.hpp"
#include "app/middleware/audit.hpp"
#include "app/module/kit/kit.hpp"
#include "app/module/users/module.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "web/http_app.hpp"
#include "web/status.hpp"

namespace users {

namespace {

using db::Users;

// The list's filters: user name and full name contained in the value, the other profile texts
// equal to it.
const std::vector<kit::Filter<Users>> kListFilters{kit::contains("username", &Users::username),
                                                   kit::contains("fullname", &Users::fullname),
                                                   kit::exact("email", &Users::email),
                                                   kit::exact("phoneNumber", &Users::phone_number),
                                                   kit::exact("workType", &Users::work_type),
                                                   kit::exact("genderType", &Users::gender_type),
                                                   kit::exact("identityType", &Users::identity_type),
                                                   kit::exact("identityGroup", &Users::identity_group),
                                                   kit::exact("identityGroupNumber", &Users::identity_group_number),
                                                   kit::exact("identityNumber", &Users::identity_number),
                                                   kit::number("userRoleId", &Users::user_role_id),
                                                   kit::number("statusId", &Users::status_id)};

// The two sign-in routes answer their own failures: 401 with the failure's text.
void Refused(web::Ctx& c, const std::exception& e) {
  // Too many failed attempts keeps its own status; the database away is an outage (503), not a
  // refused sign-in, and its text names the server.
  if (const auto* error = dynamic_cast<const response::Error*>(&e)) throw *error;
  // Has to stand before the 401 below, which would otherwise tell the user that the credentials
  // were refused. A fresh exception is thrown, so the text of e is not carried along.
  if (db::IsUnavailable(e)) throw db::Unavailable();
  // What remains is answered here and not thrown, so the handler ends normally. A
  // std::runtime_error("x"), for example, becomes a 401 with success false and "x" as its single
  // message.
  response::Resp(c,
                 response::Response{
                     .success = false, .code = web::status::kUnauthorized, .messages = {boost::json::value(e.what())}});
}

// Holds no state besides the service reference; the data of a request lives in the handlers' local
// variables.
class UsersModule final : public kit::Module {
 public:
  explicit UsersModule(UsersService& service) : service_(service) {}
  void Register(web::App& app, apidoc::Document& docs) override;

 private:
  // Not owned: the service must outlive this module and the handlers that Register hands to the
  // group.
  UsersService& service_;
};

}  // namespace

std::unique_ptr<kit::Module> NewUsersModule(UsersService& service) { return std::make_unique<UsersModule>(service); }

// Adds the routes in one chained expression. Reads ask for SignedIn, while create, update and
// delete ask for Ranked. The remaining routes are Public: sign-in, passwords, one-time codes and
// e-mail setup. A new route needs its access level chosen with the same care, as it is given here
// and not in the handler.
void UsersModule::Register(web::App& app, apidoc::Document& docs) {
  // The handlers capture this reference and so refer to the service itself, not to the local name
  // or to this module; they stay valid after Register returns as long as the service lives. The
  // name is shared with the namespace service: lookup before :: skips variables, so
  // service::PathId still finds the namespace, while service.Show calls the object.
  auto& service = service_;
  using apidoc::WithBody;
  using service::Authorization;
  using service::PathId;
  using service::Tenant;
  // One schema for the four routes that read users; creation uses the table's schema instead,
  // because it answers the stored row.
  const auto user = UsersResponseSchema();

  // The group supplies the tag and the path prefix, so paths below are relative: "/detail/:id" is
  // served as /users/detail/:id.
  kit::Group(app, docs, "Users", "/users")
      .Add("GET", "/", web::Access::SignedIn,
           {.summary = "List users",
            .description = "Lists the tenant's active users, filtered by the profile fields, role and status, "
                           "one page at a time.",
            .query = kit::FilterParams(kListFilters, true),
            .data = boost::json::object{{"type", "array"}, {"items", user}},
            .paged = true,
            .message = "Users list successfully retrieved"},
           [&service](web::Ctx& c) {
             // Page settings are taken from the request first and travel to the service inside
             // req, next to the filters.
             UsersQueryRequest req{.pagination = paginator::Paginate(c)};
             // The query values are read now and kept by value, so the closure does not depend on
             // c and can be run later, or more than once, with the same result. The values belong
             // to kListFilters, so FilterValues and ApplyFilters must be given the same list. With
             // ?username=an&statusId=2 the conditions are a user name containing "an" and a status
             // equal to 2.
             req.filters = [values = kit::FilterValues(c, kListFilters)](db::Where<Users>& where) {
               kit::ApplyFilters(kListFilters, values, where);
             };
             // Must run before ToJson in the next line, so that the reply carries the pagination
             // as All left it.
             auto data = service.All(Tenant(c), req);
             kit::Reply(c, data, req.pagination.ToJson());
           })
      .Add("GET", "/detail/:id", web::Access::SignedIn,
           {.summary = "Show a user",
            .description = "One of the tenant's users by id, active or not.",
            .data = user,
            .message = "Users successfully retrieved"},
           [&service](web::Ctx& c) { kit::Reply(c, service.Show(Tenant(c), PathId(c))); })
      .Add("GET", "/username/:username", web::Access::SignedIn,
           {.summary = "Show a user by user name",
            .description = "The tenant's first user with this user name.",
            .data = user,
            .message = "Users successfully retrieved"},
           [&service](web::Ctx& c) { kit::Reply(c, service.ShowByUsername(Tenant(c), c.Params("username"))); })
      .Add("GET", "/info", web::Access::SignedIn,
           {.summary = "Show the acting user",
            .description = "The user the bearer token belongs to.",
            .data = user,
            .message = "Users successfully retrieve",
            .bearer = true},
           [&service](web::Ctx& c) { kit::Reply(c, service.ShowUserInfo(Tenant(c), Authorization(c))); })
      .Add("POST", "/", web::Access::Ranked,
           WithBody<UsersCreateRequest>(
               {.summary = "Create a user",
                .description = "Creates a user in the tenant and its identity-server account; the acting user is "
                               "recorded as creator.",
                .data = apidoc::TableSchema(db::users_table),
                .message = "Users successfully created",
                .bearer = true}),
           [&service](web::Ctx& c) {
             // Filled by ParseAndValidate before the service sees it; if validation throws, Save
             // is not called and no account is created.
             UsersCreateRequest req;
             validator::ParseAndValidate(c, req);
             kit::Reply(c, service.Save(Tenant(c), req, Authorization(c)));
           })
      .Add("PUT", "/:id", web::Access::Ranked,
           WithBody<UsersUpdateRequest>(
               {.summary = "Update a user",
                .description = "Replaces a user's profile, role, level and status, and passes name, e-mail and a "
                               "new user name on to the identity server.",
                .message = "Users successfully updated",
                .bearer = true}),
           [&service](web::Ctx& c) {
             // Read before the body, so a path id that PathId rejects ends the request without the
             // body being parsed.
             auto id = PathId(c);
             UsersUpdateRequest req;
             validator::ParseAndValidate(c, req);
             // The user to change is named by the path id, passed separately from the body, while
             // the token tells the service who is acting.
             service.Update(Tenant(c), id, req, Authorization(c));
             kit::Reply(c);
           })
      .Add("POST", "/login", web::Access::Public,
           WithBody<UserLogin>(
               {.summary = "Sign in",
                .description =
                    "Signs in at the identity server with user name and password, or renews the tokens "
                    "with a refresh token. A refusal of the credentials, or a user of an ended tenant, answers 401 "
                    "with its text; the identity server away answers 503.",
                .data = boost::json::object{{"type", "object"}},
                .message = "Users successfully login"}),
           [&service](web::Ctx& c) {
             UserLogin req;
             // Kept outside the try block on purpose of status: an error in the body then keeps
             // its own answer, whereas inside it could be turned into a 401 by Refused.
             validator::ParseAndValidate(c, req);
             try {
               // No tenant is passed to Login, which fits the TenantKey::NotNeeded given at the
               // end of this route.
               kit::Reply(c, service.Login(req, middleware::getIP(c)));
             } catch (const std::exception& e) {
               // Either writes the 401 or throws again; a throw leaves the handler and is dealt
               // with by the caller, like an error from the other routes.
               Refused(c, e);
             }
           },
           kit::TenantKey::NotNeeded)
      .Add(
          "POST", "/torvel-login", web::Access::Public,
          WithBody<UserLogin>(
              {.summary = "Sign in with an encrypted token",
               .description = "Signs in like /users/login and answers one encrypted local token holding the "
                              "identity server's tokens.",
               .data = boost::json::object{{"type", "object"}, {"properties", {{"accessToken", {{"type", "string"}}}}}},
               .message = "Users successfully login"}),
          [&service](web::Ctx& c) {
            UserLogin req;
            // Outside the try block for the same reason as in /login: a bad body is not a refused
            // sign-in.
            validator::ParseAndValidate(c, req);
            try {
              // TorvelLogin gives back a single token, which is wrapped under accessToken to match
              // the documented schema. The identity server's tokens are not listed beside it.
              kit::Reply(c, boost::json::object{{"accessToken", service.TorvelLogin(req, middleware::getIP(c))}});
            } catch (const std::exception& e) {
              Refused(c, e);
            }
          })
      .Add("DELETE", "/:id", web::Access::Ranked,
           {.summary = "Delete a user",
            .description = "Deactivates a user and disables its identity-server account.",
            .message = "Users successfully deleted",
            .bearer = true},
           [&service](web::Ctx& c) {
             // C++ leaves the order of these three argument calls open, so do not count on which
             // error a client sees when both the id and the token are bad. Where the order
             // matters, read the value into a variable first, as the update route does.
             service.Delete(Tenant(c), PathId(c), Authorization(c));
             kit::Reply(c);
           })
      .Add("POST", "/save-password", web::Access::Public,
           WithBody<UserSavePassword>({.summary = "Change the password",
                                       .description = "Sets a new password for the acting user of the bearer token "
                                                      "at the identity server.",
                                       .message = "Users password successfully update",
                                       .bearer = true}),
           [&service](web::Ctx& c) {
             UserSavePassword req;
             validator::ParseAndValidate(c, req);
             // The route itself is Public, so finding the acting user from the bearer token is
             // left to the service, which gets the token here.
             service.SavePassword(Tenant(c), req, Authorization(c));
             kit::Reply(c);
           })
      .Add("POST", "/reset-password", web::Access::Public,
           WithBody<UserResetPassword>({.summary = "Reset a forgotten password",
                                        .description = "Sets a new password with the reset code from the "
                                                       "forgotten-password mail; the code is used up.",
                                        .message = "Users password successfully reset"}),
           [&service](web::Ctx& c) {
             UserResetPassword req;
             validator::ParseAndValidate(c, req);
             // Neither tenant nor token is passed: the service has to work from the body, with its
             // reset code, and the client address.
             service.ResetPassword(req, middleware::getIP(c));
             kit::Reply(c);
           })
      .Add("POST", "/forgot-password", web::Access::Public,
           WithBody<UserForgotPassword>({.summary = "Request a password reset",
                                         .description = "Stores a reset code for the tenant's user and mails the "
                                                        "user a link to set a new password; an unknown user is "
                                                        "answered alike, with no mail. Mails are bounded (429).",
                                         .message = "Users forgot password has sent"}),
           [&service](web::Ctx& c) {
             UserForgotPassword req;
             validator::ParseAndValidate(c, req);
             // The reply below takes nothing from this call, so an unknown user and a known one
             // get the same answer unless the service throws. Keep it that way when changing the
             // handler, or the answer would reveal which users exist.
             service.ForgotPassword(Tenant(c), req, middleware::getIP(c));
             kit::Reply(c);
           })
      .Add("POST", "/otp-request", web::Access::Public,
           WithBody<UserOtpRequest>({.summary = "Request a registration code",
                                     .description = "Stores a six-digit one-time code for the e-mail address and "
                                                    "mails it there. Mails are bounded (429).",
                                     .message = "Otp has sent"}),
           [&service](web::Ctx& c) {
             UserOtpRequest req;
             validator::ParseAndValidate(c, req);
             // Gets no tenant, unlike ForgotPassword, since the code is stored for an e-mail
             // address and not for one of the tenant's users.
             service.OtpRequest(req, middleware::getIP(c));
             kit::Reply(c);
           })
      .Add("POST", "/otp-validation", web::Access::Public,
           WithBody<UserOtpValidation>({.summary = "Check a one-time code",
                                        .description = "Checks a one-time code issued for the e-mail address or, "
                                                       "without one, for the user name; a code passes once.",
                                        .message = "OTP is valid"}),
           [&service](web::Ctx& c) {
             UserOtpValidation req;
             validator::ParseAndValidate(c, req);
             // Its result is not looked at, so a wrong code can hold back the success reply below
             // only by an exception. A version that returned false instead would let wrong codes
             // pass.
             service.OtpValidation(req, middleware::getIP(c));
             kit::Reply(c);
           })
      .Add("POST", "/email-validation", web::Access::Public,
           WithBody<UserEmailValidationRequest>(
               {.summary = "Check credentials before sign-in",
                .description = "Checks user name and password; a user whose e-mail is confirmed gets a login code by "
                               "mail, any other is told to set up the e-mail first. The message says which.",
                .message = "Email is valid and OTP has been sent"}),
           [&service](web::Ctx& c) {
             // Shares its body type with /setup-email, so a change to the record's rules affects
             // both routes.
             UserEmailValidationRequest req;
             validator::ParseAndValidate(c, req);
             // One route, two outcomes: the message tells the client its next step, so it is the service's.
             response::Ok(c, service.EmailValidationPreLogin(Tenant(c), req, middleware::getIP(c)));
           })
      .Add("POST", "/setup-email", web::Access::Public,
           WithBody<UserEmailValidationRequest>(
               {.summary = "Set up the e-mail address",
                .description = "Checks user name, password and old e-mail, stores the new e-mail as confirmed and "
                               "mails a login code there.",
                .message = "Email is valid and OTP has been sent"}),
           [&service](web::Ctx& c) {
             UserEmailValidationRequest req;
             validator::ParseAndValidate(c, req);
             // Has a single successful outcome, so the plain reply is enough here, whereas
             // /email-validation has to send the text chosen by the service.
             service.SetupEmail(Tenant(c), req, middleware::getIP(c));
             kit::Reply(c);
           });
}

}  // namespace users
