#pragma once
// Server-side sessions stored in PostgreSQL (`csrf_token_records`), and the chain step that loads
// the request's session. The CSRF step is the only one that saves sessions.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "web/context.hpp"

namespace config {
struct CsrfConfig;
}  // namespace config
namespace db {
class Database;
}

namespace middleware {

// The storage operations of the session store over `csrf_token_records`.
class PostgresStorage {
 public:
  explicit PostgresStorage(db::Database& database) : db_(database) {}
  // The stored bytes of `key`. Throws std::runtime_error "record not found" when there is no
  // row, and "CSRF token is expired" when the row's time has passed.
  std::string Get(const std::string& key);
  // Stores the bytes with expire_at = now + lifetime (inserts or replaces the row).
  void Set(const std::string& key, const std::string& value, std::chrono::seconds lifetime);
  void Delete(const std::string& key);
  // Deletes every expired row.
  void Reset();
  void Close() {}

 private:
  db::Database& db_;
};

struct Session {
  std::string id;
  bool fresh = true;  // not stored yet
  boost::json::object data;
};

inline constexpr const char* kSessionCookie = "session_id";
inline constexpr std::chrono::hours kSessionLifetime{24};

class SessionStore {
 public:
  SessionStore(PostgresStorage& storage, const config::CsrfConfig& cookies) : storage_(storage), cookies_(cookies) {}
  // The request's session: loaded from the cookie's id, or a new empty one. Storage errors
  // propagate (the request then answers 500 through the error handler).
  std::shared_ptr<Session> Load(const web::Ctx& ctx);
  // Stores the session for 24 hours from now and sets its cookie.
  void Save(web::Ctx& ctx, Session& session);

 private:
  PostgresStorage& storage_;
  const config::CsrfConfig& cookies_;
};

// A cookie with the attributes of `[middleware.csrf]` (Secure, HttpOnly, SameSite — Lax when
// unset — and no expiry when session-only), living `lifetime` from now.
web::Cookie SettingsCookie(const config::CsrfConfig& cfg, std::string name, std::string value,
                           std::chrono::seconds lifetime);

// The chain step: puts the request's session into the local `session`.
web::Handler NewSession(SessionStore& store);

// The session of a request, once the session step ran.
std::shared_ptr<Session> SessionOf(const web::Ctx& ctx);

}  // namespace middleware
