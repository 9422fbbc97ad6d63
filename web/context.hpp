#pragma once
// The per-request context handed to every middleware step and handler. It carries the parsed
// request, the locals the chain sets, and the answer being built. No Beast types here: handler,
// service and repository code never sees the transport.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "web/status.hpp"

namespace web {

// An error of the HTTP layer that carries its status, e.g. 404 "Cannot GET /x".
struct HttpError : std::runtime_error {
  int status;
  HttpError(int status_code, const std::string& message) : std::runtime_error(message), status(status_code) {}
};

// Header list with case-insensitive lookup; keeps the order and repeats as received or set.
class Headers {
 public:
  void Add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every header of that name with one.
  void Set(std::string_view name, std::string value);
  void Remove(std::string_view name);
  // The first value, or empty.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct UploadedFile {
  std::string field, filename, content_type;
  std::string content;
};

// A parsed multipart/form-data body.
struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<UploadedFile> files;
};

struct Cookie {
  std::string name, value, path = "/", domain, same_site;
  int64_t max_age = 0;      // seconds; 0 leaves Max-Age and Expires out (a session cookie)
  bool expire_now = false;  // deletes the cookie in the client
  bool secure = false, http_only = false;
};

class App;
struct Route;

class Ctx {
 public:
  // --- request ---
  const std::string& Method() const { return method_; }
  // The request target as received (path and query, not decoded).
  const std::string& OriginalURL() const { return raw_url_; }
  // The percent-decoded path.
  const std::string& Path() const { return path_; }
  std::string_view Get(std::string_view header) const { return req_headers_.Get(header); }
  const Headers& RequestHeaders() const { return req_headers_; }
  const std::string& Body() const { return body_; }
  // The route's parameter, from the path as received (decoded), or empty.
  std::string Params(std::string_view name) const;
  // The query value, or `def` when the key is absent or empty.
  std::string Query(std::string_view key, std::string_view def = {}) const;
  bool HasQuery(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& QueryPairs() const { return query_; }
  // The cookie's value, or empty.
  std::string Cookies(std::string_view name) const;
  // The peer's address (no port).
  const std::string& IP() const { return remote_ip_; }
  std::string_view ContentType() const { return Get("Content-Type"); }
  // TLS ends in front of the service, if anywhere: the proxy's X-Forwarded-Proto (or
  // X-Forwarded-Protocol, X-Forwarded-Ssl: on, X-Url-Scheme) tells the scheme the client used.
  std::string Protocol() const;
  std::string Hostname() const { return std::string(Get("Host")); }
  // The parsed multipart body; throws HttpError 422 when the body is no multipart form.
  const MultipartForm& MultipartFormData();
  // A form value from an url-encoded or multipart body, or empty.
  std::string FormValue(std::string_view key);
  const UploadedFile* FormFile(std::string_view key);

  // --- locals set by the chain ---
  template <class T>
  void SetLocal(const std::string& key, T value) {
    locals_[key] = std::move(value);
  }
  template <class T>
  const T* Local(const std::string& key) const {
    auto it = locals_.find(key);
    return it == locals_.end() ? nullptr : std::any_cast<T>(&it->second);
  }

  // --- answer ---
  Ctx& Status(int code) {
    status_ = code;
    return *this;
  }
  int StatusCode() const { return status_; }
  void Set(std::string_view name, std::string value) { res_headers_.Set(name, std::move(value)); }
  void Append(std::string name, std::string value) { res_headers_.Add(std::move(name), std::move(value)); }
  std::string_view GetRespHeader(std::string_view name) const { return res_headers_.Get(name); }
  Headers& ResponseHeaders() { return res_headers_; }
  void SetCookie(const Cookie& cookie);
  void ClearCookie(std::string_view name);
  void SendString(std::string body);  // text/plain; charset=utf-8 unless set
  void SendBytes(std::string body, std::string content_type);
  void JSON(const boost::json::value& value);  // application/json
  std::string& ResponseBody() { return res_body_; }
  const std::string& ResponseBody() const { return res_body_; }

  // A body sent piece by piece (a stored object, say) rather than held whole. After the handler
  // has returned, the server calls the writer on the worker thread with a sink that sends one
  // piece and returns once it is written (it throws when the connection is gone). The head,
  // status and headers as set, goes out with the first piece: with the Content-Length the
  // handler set, else chunked. A writer that throws before its first piece has its error
  // answered by the error handler like any other; one that throws later ends the connection,
  // so that a client never takes a cut body for a whole one. HEAD requests get the head only.
  // Any other answer set afterwards (SendString, SendBytes, JSON) replaces the stream.
  using BodySink = std::function<void(std::string_view)>;
  using BodyWriter = std::function<void(const BodySink&)>;
  void SendStream(BodyWriter writer) {
    res_body_.clear();
    held_ = nullptr;
    stream_ = std::move(writer);
  }
  const BodyWriter& Stream() const { return stream_; }
  // A body held whole elsewhere and shared (a kept stored object): answered as a stream is (the
  // chain sees no body, the handler sets Content-Length), but written from memory in one go.
  void SendHeld(std::shared_ptr<const std::string> body) {
    res_body_.clear();
    held_ = body;
    stream_ = [body](const BodySink& sink) { sink(*body); };
  }
  const std::shared_ptr<const std::string>& Held() const { return held_; }

  // Runs the next matching step of the route stack; when none is left, throws 404.
  void Next();

  // --- used by the server ---
  struct Init {
    std::string method, raw_url, path, remote_ip, body;
    Headers headers;
  };
  Ctx(App& app, Init init);
  // Match state for Next(): index into the route stack and the request's path segments.
  const std::vector<std::string>& Segments() const { return segments_; }
  const std::vector<std::string>& LowerSegments() const { return lower_segments_; }
  void SetParams(std::vector<std::pair<std::string, std::string>> p) { params_ = std::move(p); }
  size_t& RouteIndex() { return route_index_; }
  // The route (of a method, not middleware) whose handler runs: set as the stack matches it,
  // nullptr before.
  const Route* MatchedRoute() const { return matched_; }
  void SetMatchedRoute(const Route* route) { matched_ = route; }
  // App::RouteFor's answer, once asked (the method and path it depends on are fixed at construction).
  const std::optional<const Route*>& AnsweringRoute() const { return answering_; }
  void SetAnsweringRoute(const Route* route) const { answering_ = route; }
  App& app() { return app_; }
  const App& app() const { return app_; }

 private:
  void ParseForm();

  App& app_;
  std::string method_, raw_url_, path_, remote_ip_, body_;
  Headers req_headers_;
  std::vector<std::pair<std::string, std::string>> query_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::vector<std::string> segments_, lower_segments_;
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> cookies_;
  std::optional<MultipartForm> form_;
  std::map<std::string, std::any, std::less<>> locals_;
  size_t route_index_ = 0;
  const Route* matched_ = nullptr;
  mutable std::optional<const Route*> answering_;

  int status_ = status::kOk;
  Headers res_headers_;
  std::string res_body_;
  BodyWriter stream_;
  std::shared_ptr<const std::string> held_;
};

using Handler = std::function<void(Ctx&)>;

// Refuses (HttpError 400, naming `what` and `name`) text that PostgreSQL or an outside service
// would not take as sent: a NUL character, or bytes that are not UTF-8.
void RequireText(std::string_view text, std::string_view what, std::string_view name);

}  // namespace web
