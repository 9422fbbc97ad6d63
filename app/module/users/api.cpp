// The users group in the API document: words, bodies from the request records, answers from the
// answer record and the users table.
#include <boost/json.hpp>

#include "app/database/entity/users.hpp"
#include "app/module/users/module.hpp"
#include "utils/apidoc/apidoc.hpp"

namespace users {

// Builds the shared pieces first (the user schema, the table schema and the query parameters) and
// then describes the routes one by one. Paths are written in full and the tag is repeated, since
// no group supplies them here. Register in controller.cpp passes its own texts for the same
// routes, so a change of wording, body type or answer has to be made in both places to keep them
// alike.
void DescribeUsersRoutes(apidoc::Document& docs) {
  using apidoc::WithBody;
  const std::string tag = "Users";
  // Schema of a user as the read routes answer it: as an array item in the list, and directly for
  // the lookups by id, by user name and by token.
  const auto user = UsersResponseSchema();
  // Creation answers the stored row and not the response record, so its schema is taken from the
  // table definition.
  const auto stored = apidoc::TableSchema(db::users_table);
  std::vector<apidoc::Param> filters;
  for (const char* key : {"username", "email", "fullname", "phoneNumber", "workType", "genderType", "identityType",
                          "identityGroup", "identityGroupNumber", "identityNumber"})
    filters.push_back({key, "string", "contained in the value, ignoring case"});
  for (const char* key : {"userRoleId", "statusId"})
    filters.push_back({key, "integer", "equal to the value; text that is no number is ignored"});
  // Paging parameters come last, after the ten text filters and the two numeric ones.
  for (auto& p : apidoc::PagingParams()) filters.push_back(p);

  // The user schema is wrapped in an array here; paged marks the list as answered page by page, in
  // step with the paging parameters in the query.
  docs.Describe("GET", "/users/",
                {.tag = tag, .summary = "List users",
                 .description = "Lists the tenant's active users, filtered by the profile fields, role and status, "
                                "one page at a time.",
                 .query = filters, .data = boost::json::object{{"type", "array"}, {"items", user}}, .paged = true,
                 .message = "Users list successfully retrieved"});
  // The fixed segment "detail" keeps an id from being confused with sibling paths such as
  // /users/info.
  docs.Describe("GET", "/users/detail/:id",
                {.tag = tag, .summary = "Show a user", .description = "One of the tenant's users by id, active or not.",
                 .data = user, .message = "Users successfully retrieved"});
  docs.Describe("GET", "/users/username/:username",
                {.tag = tag, .summary = "Show a user by user name",
                 .description = "The tenant's first user with this user name.", .data = user,
                 .message = "Users successfully retrieved"});
  // Takes no id or name in the path: the user is found from the bearer token.
  docs.Describe("GET", "/users/info",
                {.tag = tag, .summary = "Show the acting user",
                 .description = "The user the bearer token belongs to.", .data = user,
                 .message = "Users successfully retrieve", .bearer = true});
  // WithBody derives the body schema from the request type named in the angle brackets, so a field
  // added to that record needs no edit here.
  docs.Describe("POST", "/users/",
                WithBody<UsersCreateRequest>(
                    {.tag = tag, .summary = "Create a user",
                     .description = "Creates a user in the tenant and its identity-server account; the acting user "
                                    "is recorded as creator.",
                     .data = stored, .message = "Users successfully created", .bearer = true}));
  // No data schema is given, as the handler replies without data; a client that needs the new
  // state has to read the user again.
  docs.Describe("PUT", "/users/:id",
                WithBody<UsersUpdateRequest>(
                    {.tag = tag, .summary = "Update a user",
                     .description = "Replaces a user's profile, role, level and status, and passes name, e-mail and "
                                    "a new user name on to the identity server.",
                     .message = "Users successfully updated", .bearer = true}));
  // Marked as needing no tenant, which matches TenantKey::NotNeeded on the route itself. The data
  // is described as a bare object, so the names of the token fields are not documented here.
  docs.Describe("POST", "/users/login",
                WithBody<UserLogin>(
                    {.tag = tag, .summary = "Sign in",
                     .description = "Signs in at the identity server with user name and password, or renews the "
                                    "tokens with a refresh token. Failures answer 401 with their text.",
                     .data = boost::json::object{{"type", "object"}}, .message = "Users successfully login",
                     .tenant = false}));
  // Shares the UserLogin body with /users/login but not its tenant exemption. The nested braces
  // build JSON objects from key and value pairs: {"type": "object", "properties": {"accessToken":
  // {"type": "string"}}}.
  docs.Describe("POST", "/users/torvel-login",
                WithBody<UserLogin>(
                    {.tag = tag, .summary = "Sign in with an encrypted token",
                     .description = "Signs in like /users/login and answers one encrypted local token holding the "
                                    "identity server's tokens.",
                     .data = boost::json::object{{"type", "object"},
                                                 {"properties", {{"accessToken", {{"type", "string"}}}}}},
                     .message = "Users successfully login"}));
  // Deletion deactivates the user, so by the texts above a deleted user leaves the list, which
  // shows active users, but can still be fetched by id.
  docs.Describe("DELETE", "/users/:id",
                {.tag = tag, .summary = "Delete a user",
                 .description = "Deactivates a user and disables its identity-server account.",
                 .message = "Users successfully deleted", .bearer = true});
  // The user whose password changes comes from the bearer token, which is why bearer is set here
  // and not on the reset route below.
  docs.Describe("POST", "/users/save-password",
                WithBody<UserSavePassword>({.tag = tag, .summary = "Change the password",
                                            .description = "Sets a new password for the acting user of the bearer "
                                                           "token at the identity server.",
                                            .message = "Users password successfully update", .bearer = true}));
  // Second half of the forgotten-password flow: the code that /users/forgot-password mails out is
  // what identifies the request, in place of a bearer token.
  docs.Describe("POST", "/users/reset-password",
                WithBody<UserResetPassword>({.tag = tag, .summary = "Reset a forgotten password",
                                             .description = "Sets a new password with the reset code from the "
                                                            "forgotten-password mail; the code is used up.",
                                             .message = "Users password successfully reset"}));
  docs.Describe("POST", "/users/forgot-password",
                WithBody<UserForgotPassword>({.tag = tag, .summary = "Request a password reset",
                                              .description = "Stores a reset code for the tenant's user and mails "
                                                             "the user a link to set a new password.",
                                              .message = "Users forgot password has sent"}));
  docs.Describe("POST", "/users/otp-request",
                WithBody<UserOtpRequest>({.tag = tag, .summary = "Request a registration code",
                                          .description = "Stores a six-digit one-time code for the e-mail address "
                                                         "and mails it there.",
                                          .message = "Otp has sent"}));
  // Comes after a code has been issued, for instance by /users/otp-request, which stores the code
  // for the e-mail address.
  docs.Describe("POST", "/users/otp-validation",
                WithBody<UserOtpValidation>({.tag = tag, .summary = "Check a one-time code",
                                             .description = "Checks a one-time code issued for the e-mail address "
                                                            "or, without one, for the user name.",
                                             .message = "OTP is valid"}));
  // The message given here covers the confirmed e-mail. For the other outcome the handler sends a
  // different text, so a client should not compare against this one alone.
  docs.Describe("POST", "/users/email-validation",
                WithBody<UserEmailValidationRequest>(
                    {.tag = tag, .summary = "Check credentials before sign-in",
                     .description = "Checks user name and password; a user whose e-mail is confirmed gets a login "
                                    "code by mail, any other is told to set up the e-mail first. The message says "
                                    "which.",
                     .message = "Email is valid and OTP has been sent"}));
  // The next step for a user whom /users/email-validation tells to set up the e-mail; both routes
  // take the same body type.
  docs.Describe("POST", "/users/setup-email",
                WithBody<UserEmailValidationRequest>(
                    {.tag = tag, .summary = "Set up the e-mail address",
                     .description = "Checks user name, password and old e-mail, stores the new e-mail as confirmed "
                                    "and mails a login code there."}));
}

}  // namespace users
