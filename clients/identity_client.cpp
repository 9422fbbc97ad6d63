/*
 * Talks to the identity server over HTTP for token grants, account administration, the session
 * list and the signing keys. A public method builds a request from the stored settings, Perform
 * sends it with curl and hands back status, body and Location, and the caller or a reader function
 * turns that into a result or an exception. Admin operations that are not handed a token first
 * sign in with the admin account through the same password grant that users go through. No token
 * is kept between calls, so such an operation costs at least two blocking exchanges.
 */
#include "clients/identity_client.hpp"
#include "clients/identity_answers.hpp"

#include <curl/curl.h>

#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "web/outside_call.hpp"
#include "web/status.hpp"

namespace clients {

namespace {

// These texts replace whatever the server said. Update, disable and delete instead pass on the
// server's own reason through RefusalText.
constexpr char kInvalidCredentials[] = "Invalid User Credentials";
constexpr char kAdminSignInFailed[] = "Something wrong with the credentials or url";
constexpr char kCreateUserFailed[] = "Oh no!, failed to create user :(";
constexpr char kSetPasswordFailed[] = "Oh no!, failed to set password :(";
constexpr char kListSessionsFailed[] = "failed to list user sessions";

// An answer bigger than this is not one of the identity server's.
constexpr size_t kMaxBody = 4 << 20;

// Callers fill this by position, so the field order matters. A short list such as {"DELETE", url,
// token} leaves content_type and body empty.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string bearer;        // sent as "Authorization: Bearer ..." when not empty
  std::string content_type;  // with `body`
  std::string body;
};

// Status and error are exclusive: Perform sets error only when the exchange failed, and then
// status stays 0.
struct HttpAnswer {
  long status = 0;  // 0: no answer; `error` says why
  std::string error;
  std::string body;
  std::string location;
  bool Ok() const { return web::status::IsSuccess(status); }
};

// Percent-encodes text for a URL or a form, so "a b&c" becomes "a%20b%26c" and a slash in an id
// cannot start a new path segment. curl allocates the result, so curl_free must release it.
std::string Escape(std::string_view text) {
  std::unique_ptr<char, decltype(&curl_free)> out(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())),
                                                  &curl_free);
  if (!out) throw std::bad_alloc();
  return out.get();
}

// Only the values are escaped. Keys go in as written and must therefore be plain literals. A
// password "x&y" gives "password=x%26y", which keeps it from being read as two fields.
std::string Form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    out.append(key).append("=").append(Escape(value));
  }
  return out;
}

// curl calls this once per chunk, so the limit is tested against the total so far. Exactly 4194304
// bytes are accepted and one more stops the transfer. Returning a count other than n is how curl
// is told to fail, and Perform then reports no answer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  if (body->size() + n > kMaxBody) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

// Gets one header line at a time, status lines included, and without a terminating NUL, hence the
// string_view. "Location: /users/7\r\n" is stored as "/users/7".
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* location = static_cast<std::string*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) location->clear();  // a new answer (after an interim one)
  constexpr std::string_view name = "location:";
  // Header names are case-insensitive. The size test comes first so that the comparison cannot
  // read past the end of a short line.
  if (line.size() > name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    location->assign(line);
  }
  // The full size is returned for ignored headers too, because curl treats any other count as an
  // error and aborts.
  return size * count;
}

// Makes one blocking exchange and reports transport failures in the answer instead of throwing.
// HTTP errors such as 404 are ordinary answers here, with their status and body for the caller to
// judge.
HttpAnswer Perform(const HttpRequest& request) {
  // A function-local static is initialised once, even when several threads make their first
  // request together.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  HttpAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(global == CURLE_OK ? curl_easy_init() : nullptr,
                                                           &curl_easy_cleanup);
  if (!curl) {
    answer.error = "cannot start an HTTP request";
    return answer;
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  // Appending may return a new list head, so ownership is released before the call and taken back
  // from its result.
  auto add_header = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  add_header("Accept: application/json");
  add_header("Expect:");  // small bodies: no 100-continue round trip
  if (!request.bearer.empty()) add_header("Authorization: Bearer " + request.bearer);
  if (!request.content_type.empty()) add_header("Content-Type: " + request.content_type);

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without this curl may use signals to time out name lookups, which does not suit a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer.location);
  if (request.method == "POST" || request.method == "PUT") {
    // curl keeps this pointer and does not copy the body, so request must outlive the transfer.
    // The size is given explicitly so that curl does not measure the body with strlen.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // POSTFIELDS has already turned the request into a POST. For PUT this changes only the verb and
  // the body is still sent, while DELETE goes out without one.
  if (request.method != "GET" && request.method != "POST")
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  CURLcode rc;
  {
    // The inner scope ends this object as soon as the exchange is over, so it covers the network
    // wait and nothing else.
    web::OutsideCall waiting;
    rc = curl_easy_perform(h);
  }
  if (rc != CURLE_OK) {
    // curl's own words name the failure (connect, time-out...), never what was sent.
    answer.error = curl_easy_strerror(rc);
    // A transfer that broke off may have left part of a body, which must not be taken for an
    // answer.
    answer.body.clear();
    return answer;
  }
  // Read only after success, which keeps status 0 meaning that no answer came.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

HttpRequest JsonRequest(std::string method, std::string url, std::string bearer, const boost::json::value& body) {
  return {std::move(method), std::move(url), std::move(bearer), "application/json", boost::json::serialize(body)};
}

// Malformed or empty input gives a JSON null instead of an exception, so callers need only test
// for the type they expect.
boost::json::value ParseBody(const std::string& body) {
  boost::system::error_code ec;
  auto value = boost::json::parse(body, ec);
  return ec ? boost::json::value() : value;
}

// What the server said about a refusal: its message field, else its body, else the status.
std::string RefusalText(const HttpAnswer& answer) {
  // No answer came, so curl's description is the only reason there is.
  if (answer.status == 0) return answer.error;
  auto value = ParseBody(answer.body);
  if (const auto* obj = value.if_object())
    for (const char* key : {"errorMessage", "error_description", "error"})
      if (const auto* text = obj->if_contains(key); text && text->is_string() && !text->get_string().empty())
        return std::string(text->get_string());
  // Reached when no field gave a usable text. The body is trimmed at both ends: in "  oops\n" the
  // first kept index is 2 and the last 5, giving 4 characters. A blank body falls through to, say,
  // "status 409".
  auto first = answer.body.find_first_not_of(" \t\r\n");
  if (first != std::string::npos) return answer.body.substr(first, answer.body.find_last_not_of(" \t\r\n") - first + 1);
  return "status " + std::to_string(answer.status);
}

void ThrowUnlessOk(const HttpAnswer& answer) {
  if (!answer.Ok()) throw std::runtime_error(RefusalText(answer));
}

// An absent key and a value of another type both give an empty string, so callers cannot tell them
// from a field sent empty.
std::string Text(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// A count of seconds as the server sent it: a fraction is cut off, and a value beyond what 64
// bits hold (1e300, say) is held at the nearest end rather than converted out of range.
int64_t Number(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  // Covers integers above the signed range: 9223372036854775808 is held at 9223372036854775807
  // instead of wrapping to a negative number.
  if (v->is_uint64()) return v->get_uint64() > uint64_t(kMax) ? kMax : int64_t(v->get_uint64());
  if (!v->is_double()) return 0;
  const double d = v->get_double();
  if (std::isnan(d)) return 0;
  // 2^63 is exact as a double; every double below it and above -2^63 converts.
  if (d >= 0x1p63) return kMax;
  if (d <= -0x1p63) return kMin;
  // The cast truncates toward zero, so 299.9 gives 299. The tests above have removed NaN and
  // out-of-range values, for which this conversion is undefined.
  return static_cast<int64_t>(d);
}

std::string TrimSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

TokenResponse ReadTokenAnswer(long status, const std::string& body) {
  auto value = ParseBody(body);
  const auto* obj = value.if_object();
  // The status decides before the body is looked at, so a refusal counts as one even when its body
  // is not JSON. Status 0 or 500 goes on to the plain runtime_error below.
  if (status == web::status::kBadRequest || status == web::status::kUnauthorized)
    throw CredentialsRefused(kInvalidCredentials);
  if (status != web::status::kOk || !obj || Text(*obj, "access_token").empty())
    throw std::runtime_error(kInvalidCredentials);
  // Filled by position, so the order must match the declaration of TokenResponse. Swapping two
  // strings or two numbers would still compile.
  return {Text(*obj, "access_token"),         Text(*obj, "id_token"),      Number(*obj, "expires_in"),
          Number(*obj, "refresh_expires_in"), Text(*obj, "refresh_token"), Text(*obj, "token_type"),
          Number(*obj, "not-before-policy"),  Text(*obj, "session_state"), Text(*obj, "scope")};
}

boost::json::object ReadKeySetAnswer(long status, const std::string& body) {
  auto value = ParseBody(body);
  if (status != web::status::kOk || !value.is_object() || !value.get_object().contains("keys") ||
      !value.get_object().at("keys").is_array())
    throw std::runtime_error("signing keys: no key set (status " + std::to_string(status) + ")");
  return std::move(value.get_object());
}

boost::json::object TokenResponse::ToJson() const {
  return {{"access_token", access_token},
          {"id_token", id_token},
          {"expires_in", expires_in},
          {"refresh_expires_in", refresh_expires_in},
          {"refresh_token", refresh_token},
          {"token_type", token_type},
          {"not-before-policy", not_before_policy},
          {"session_state", session_state},
          {"scope", scope}};
}

// The settings are copied, so the client does not depend on cfg afterwards.
KeycloakConfig::KeycloakConfig(const config::Config& cfg) : settings_(cfg.keycloak) {
  settings_.endpoint = TrimSlashes(settings_.endpoint);
}

std::string KeycloakConfig::RealmUrl() const { return settings_.endpoint + "/realms/" + Escape(settings_.realm); }

std::string KeycloakConfig::AdminUrl() const { return settings_.endpoint + "/admin/realms/" + Escape(settings_.realm); }

// The client identifies itself inside the form, so no bearer is sent. A transport failure arrives
// as status 0 and is reported as a failure, not as CredentialsRefused.
TokenResponse KeycloakConfig::Grant(const std::string& form) const {
  auto answer =
      Perform({"POST", RealmUrl() + "/protocol/openid-connect/token", "", "application/x-www-form-urlencoded", form});
  return ReadTokenAnswer(answer.status, answer.body);
}

TokenResponse KeycloakConfig::Login(const std::string& username, const std::string& password) const {
  // scope=openid asks for the id_token beside the access token.
  return Grant(Form({{"grant_type", "password"},
                     {"client_id", settings_.client_id},
                     {"client_secret", settings_.client_secret},
                     {"username", username},
                     {"password", password},
                     {"scope", "openid"}}));
}

TokenResponse KeycloakConfig::RefreshToken(const std::string& refresh_token) const {
  return Grant(Form({{"grant_type", "refresh_token"},
                     {"client_id", settings_.client_id},
                     {"client_secret", settings_.client_secret},
                     {"refresh_token", refresh_token}}));
}

// Makes a new password grant on every call. CredentialsRefused derives from runtime_error and is
// caught here too, so a refused admin account never reaches the caller looking like a user's wrong
// password.
std::string KeycloakConfig::AdminToken() const {
  try {
    return Login(settings_.admin_username, settings_.admin_password).access_token;
  } catch (const std::runtime_error&) {
    throw std::runtime_error(kAdminSignInFailed);
  }
}

// Takes three exchanges: admin sign-in, creation, then the password, which reuses the same token.
// With 15 seconds allowed for each, the call can block for about 45.
std::string KeycloakConfig::CreateUser(const std::string& fullname, const std::string& email,
                                       const std::string& username, const std::string& password) const {
  auto token = AdminToken();
  boost::json::object user{{"username", username},
                           {"firstName", fullname},
                           {"lastName", fullname},
                           {"email", email},
                           {"enabled", true},
                           {"emailVerified", true},
                           {"groups", boost::json::array{"zevlon"}}};
  auto answer = Perform(JsonRequest("POST", AdminUrl() + "/users", token, user));
  // The new account's id is taken from the last segment of the Location header: ".../users/ab-12/"
  // loses its trailing slash and yields "ab-12". Without a usable Location the call fails even on
  // a 201, since no password could be set.
  std::string_view location = answer.location;
  while (location.ends_with('/')) location.remove_suffix(1);
  auto slash = location.rfind('/');
  if (answer.status != web::status::kCreated || slash == std::string_view::npos || slash + 1 == location.size())
    throw std::runtime_error(kCreateUserFailed);
  std::string id(location.substr(slash + 1));
  SetPassword(token, id, password);
  return id;
}

void KeycloakConfig::UpdateUser(const std::optional<std::string>& id, const std::string& fullname,
                                const std::string& email, const std::optional<std::string>& username) const {
  // Checked before signing in, so a missing id costs no network call. An empty one would also
  // address the user collection instead of one account.
  if (!id || id->empty()) throw std::runtime_error("user id is required");
  auto token = AdminToken();
  boost::json::object user{
      {"firstName", fullname}, {"lastName", fullname}, {"email", email}, {"groups", boost::json::array{"zorvi"}}};
  // Left out of the body when not given, so the request says nothing about the user name.
  if (username) user["username"] = *username;
  ThrowUnlessOk(Perform(JsonRequest("PUT", AdminUrl() + "/users/" + Escape(*id), token, user)));
}

void KeycloakConfig::SetPassword(const std::string& token, const std::string& id, const std::string& password) const {
  boost::json::object credential{{"type", "password"}, {"value", password}, {"temporary", false}};
  auto answer = Perform(JsonRequest("PUT", AdminUrl() + "/users/" + Escape(id) + "/reset-password", token, credential));
  if (!answer.Ok()) throw std::runtime_error(kSetPasswordFailed);
}

void KeycloakConfig::SetPasswordWithoutToken(const std::string& id, const std::string& password) const {
  SetPassword(AdminToken(), id, password);
}

void KeycloakConfig::DisableUser(const std::string& id) const {
  auto token = AdminToken();
  ThrowUnlessOk(
      Perform(JsonRequest("PUT", AdminUrl() + "/users/" + Escape(id), token, boost::json::object{{"enabled", false}})));
}

void KeycloakConfig::DeleteUser(const std::string& id) const {
  auto token = AdminToken();
  ThrowUnlessOk(Perform({"DELETE", AdminUrl() + "/users/" + Escape(id), token}));
}

// Takes three exchanges: sign-in, client lookup, then the sessions themselves.
boost::json::array KeycloakConfig::GetUserSessions() const {
  auto token = AdminToken();
  // The sessions path names the client by its internal id, which the client list gives.
  auto clients = Perform({"GET", AdminUrl() + "/clients?clientId=" + Escape(settings_.client_id), token});
  auto listed = ParseBody(clients.body);
  // Stays empty when the lookup fails, is not a list or holds no exact match, and the one test
  // below covers all three. The id is compared again here, so a list with other clients in it does
  // no harm.
  std::string internal_id;
  if (clients.status == web::status::kOk && listed.is_array())
    for (const auto& c : listed.get_array())
      if (c.is_object() && Text(c.get_object(), "clientId") == settings_.client_id)
        internal_id = Text(c.get_object(), "id");
  if (internal_id.empty()) throw std::runtime_error(kListSessionsFailed);

  auto answer = Perform({"GET", AdminUrl() + "/clients/" + Escape(internal_id) + "/user-sessions", token});
  auto sessions = ParseBody(answer.body);
  if (answer.status != web::status::kOk || !sessions.is_array()) throw std::runtime_error(kListSessionsFailed);
  return std::move(sessions.get_array());
}

boost::json::object KeycloakConfig::GetSigningKeys() const {
  auto answer = Perform({"GET", RealmUrl() + "/protocol/openid-connect/certs"});
  // Handled apart so that the message carries curl's reason. ReadKeySetAnswer could only say
  // "status 0".
  if (answer.status == 0) throw std::runtime_error("signing keys: " + answer.error);
  return ReadKeySetAnswer(answer.status, answer.body);
}

}  // namespace clients
