/*
 * Keeps each session as a JSON object in one table row whose token is the session id, the same id
 * the browser holds in its cookie. A request's session is loaded before the later steps run and
 * shared with them through a request local. Changes to it stay in memory until Save writes the row
 * and sends the cookie again.
 */
#include "app/middleware/session.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/csrf_token_records.hpp"
#include "app/database/query.hpp"
#include "base/uuid.hpp"
#include "config/config.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const Table<CsrfTokenRecords> csrf_token_records_table{
    "csrf_token_records",
    col(&CsrfTokenRecords::id, "id", "bigserial", primary_key),
    col(&CsrfTokenRecords::token, "token", "varchar(255)", unique),
    col(&CsrfTokenRecords::value, "value", "bytea"),
    col(&CsrfTokenRecords::expire_at, "expire_at", "timestamptz", index),
    col(&CsrfTokenRecords::client_id, "client_id", "uuid"),
    col(&CsrfTokenRecords::created_at, "created_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace middleware {
namespace {

const auto& table = db::csrf_token_records_table;
using Row = db::CsrfTokenRecords;

}  // namespace

std::string PostgresStorage::Get(const std::string& key) {
  auto row = db::FindOne(db_, table, db::Where<Row>{}.Eq(&Row::token, key));
  if (!row) throw db::NotFound();
  // A row without expire_at does not expire, and one expiring exactly now still counts as valid.
  // An expired row is refused here but not deleted.
  if (row->expire_at && *row->expire_at < db::Now()) throw std::runtime_error("CSRF token is expired");
  return row->value ? row->value->data : std::string();
}

void PostgresStorage::Set(const std::string& key, const std::string& value, std::chrono::seconds lifetime) {
  Row row;
  row.token = key;
  row.value = db::Bytes{value};
  row.expire_at = db::Now() + lifetime;
  // Tries the update first; only when no row has this token does it go on to insert one, with its
  // creation time.
  if (db::UpdateNonZero(db_, table, row, db::Where<Row>{}.Eq(&Row::token, key)) > 0) return;
  row.created_at = db::Now();
  db::Insert(db_, table, row);
}

void PostgresStorage::Delete(const std::string& key) { db::Delete(db_, table, db::Where<Row>{}.Eq(&Row::token, key)); }

void PostgresStorage::Reset() { db::Delete(db_, table, db::Where<Row>{}.Lt(&Row::expire_at, db::Now())); }

std::shared_ptr<Session> SessionStore::Load(const web::Ctx& ctx) {
  auto session = std::make_shared<Session>();
  std::string id = ctx.Cookies(kSessionCookie);
  if (id.empty()) {
    session->id = service::NewUuid();
    return session;
  }
  // Ids are UUIDs; anything else cannot name a stored row, so no query is needed to know that.
  if (!service::ParseUuid(id)) throw db::NotFound();
  std::string raw = storage_.Get(id);
  session->id = id;
  session->fresh = false;
  boost::system::error_code ec;
  auto data = boost::json::parse(raw, ec);
  // Stored text that is not a JSON object leaves data empty, yet the session keeps its id and is
  // not fresh.
  if (!ec && data.is_object()) session->data = std::move(data.as_object());
  return session;
}

void SessionStore::Save(web::Ctx& ctx, Session& session) {
  // Stored before the cookie is set, so a storage error leaves no cookie naming an unsaved
  // session.
  storage_.Set(session.id, boost::json::serialize(session.data), kSessionLifetime);
  session.fresh = false;
  ctx.SetCookie(SettingsCookie(cookies_, kSessionCookie, session.id, kSessionLifetime));
}

web::Cookie SettingsCookie(const config::CsrfConfig& cfg, std::string name, std::string value,
                           std::chrono::seconds lifetime) {
  web::Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  // With kSessionLifetime this is 24 h = 86400 seconds; 0 stands for a session-only cookie.
  c.max_age = cfg.cookie_session_only ? 0 : lifetime.count();
  c.secure = cfg.cookie_secure;
  c.http_only = cfg.cookie_http_only;
  c.same_site = cfg.cookie_same_site.empty() ? "Lax" : cfg.cookie_same_site;
  return c;
}

// The handler keeps a reference, so the store must outlive it. When Load throws, the rest of the
// chain does not run.
web::Handler NewSession(SessionStore& store) {
  return [&store](web::Ctx& ctx) {
    ctx.SetLocal("session", store.Load(ctx));
    ctx.Next();
  };
}

std::shared_ptr<Session> SessionOf(const web::Ctx& ctx) {
  auto* s = ctx.Local<std::shared_ptr<Session>>("session");
  return s ? *s : nullptr;
}

}  // namespace middleware
