#include "app/middleware/audit.hpp"
#include "utils/service/params.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/audit_trails.hpp"
#include "app/database/query.hpp"
#include "app/middleware/client.hpp"
#include "app/middleware/redact.hpp"
#include "base/text.hpp"
#include "config/logger.hpp"
#include "web/http_app.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const Table<AuditTrails> audit_trails_table{
    "audit_trails", col(&AuditTrails::id, "id", "bigserial", primary_key), col(&AuditTrails::method, "method", "text"),
    col(&AuditTrails::path, "path", "text"), col(&AuditTrails::ip, "ip", "text"),
    col(&AuditTrails::status, "status", "int8"), col(&AuditTrails::user_id, "user_id", "text"),
    // Every request writes these; lz4 compresses long values at a fraction of pglz's cost.
    col(&AuditTrails::request_headers, "request_headers", "text", compression("lz4")),
    col(&AuditTrails::request_body, "request_body", "text", compression("lz4")),
    col(&AuditTrails::response_body, "response_body", "text", compression("lz4")),
    col(&AuditTrails::duration_ms, "duration_ms", "int8"),
    // The visitor numbers read a tenant's recent rows: one index, not a scan of the whole trail.
    col(&AuditTrails::client_id, "client_id", "text", index("idx_audit_trails_client_created", 0)),
    col(&AuditTrails::created_at, "created_at", "timestamptz", default_sql("now()"),
        index("idx_audit_trails_client_created", 1))};

}  // namespace db

namespace middleware {
namespace {

namespace json = boost::json;

using service::EqualsNoCase;
using service::IsStorableText;
using service::StorableText;

// Credentials the client sends in headers; the row keeps every other header.
bool IsSecretHeader(std::string_view name) {
  return EqualsNoCase(name, "Authorization") || EqualsNoCase(name, "Cookie") || EqualsNoCase(name, "X-Csrf-Token") ||
         EqualsNoCase(name, "Proxy-Authorization");
}

// {"Name": ["value", ...]}: repeats of a name (compared without case) collected under its first
// spelling, in the order received; credentials left out.
std::string HeadersJson(const web::Headers& headers) {
  json::object out;
  for (const auto& [name, value] : headers.items()) {
    if (IsSecretHeader(name)) continue;
    auto key = StorableText(name);
    auto same = [&](const json::key_value_pair& kv) { return EqualsNoCase(kv.key(), key); };
    auto it = std::find_if(out.begin(), out.end(), same);
    if (it == out.end()) it = out.emplace(key, json::array{}).first;
    it->value().as_array().emplace_back(StorableText(value));
  }
  return json::serialize(out);
}

std::size_t TextSize(const db::AuditTrails& row) {
  std::size_t n = 0;
  for (const auto* text : {&row.path, &row.request_headers, &row.request_body, &row.response_body})
    if (*text) n += (*text)->size();
  return n;
}

}  // namespace

// ---------------------------------------------------------------- writer

AuditWriter::AuditWriter(db::Database& database, std::size_t capacity)
    : database_(database), capacity_(capacity == 0 ? 1 : capacity), thread_([this] { Run(); }) {}

AuditWriter::~AuditWriter() { Stop(); }

void AuditWriter::Push(db::AuditTrails row) {
  std::unique_lock lock(mu_);
  room_.wait(lock, [this] { return queue_.size() < capacity_ || !running_; });
  if (!running_) return;
  queue_.push_back(std::move(row));
  const bool first = queue_.size() == 1;
  lock.unlock();
  // The thread is asleep only when it found the queue empty: only the first row wakes it.
  if (first) queued_.notify_one();
}

void AuditWriter::Drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return (queue_.empty() && writing_ == 0) || !running_; });
}

void AuditWriter::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  queued_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AuditWriter::Run() {
  // The rows of requests answered at a stop's deadline are still written.
  db::Database::KeepThroughStop keep;
  std::unique_lock lock(mu_);
  while (true) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;  // stopping, and everything is written
    std::vector<db::AuditTrails> batch;
    std::size_t bytes = 0;
    while (!queue_.empty() && batch.size() < kBatchRows && bytes < kBatchBytes) {
      bytes += TextSize(queue_.front());
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    writing_ = batch.size();
    lock.unlock();
    room_.notify_all();
    Write(batch);
    lock.lock();
    writing_ = 0;
    if (queue_.empty()) idle_.notify_all();
  }
  running_ = false;
  lock.unlock();
  room_.notify_all();
  idle_.notify_all();
}

namespace {

// Failures that end when the database is reachable again: the batch is worth retrying as it is.
// A handle that is not connected (closed by the stop) is not coming back.
bool Transient(const std::exception& e) {
  return db::IsUnavailable(e) && dynamic_cast<const db::NotConnected*>(&e) == nullptr;
}

void LogFailure(const std::exception& e, std::size_t rows) {
  // Only the first line: the server's DETAIL line may quote a failing row, and rows hold
  // request bodies.
  std::string_view what = e.what();
  logger::Default()
      .Error()
      .Err(what.substr(0, what.find('\n')))
      .Int("rows", int64_t(rows))
      .Msg("audit trail rows could not be written");
}

}  // namespace

void AuditWriter::Write(std::vector<db::AuditTrails>& batch) {
  // While the database is away the batch is retried (the queue behind it fills, and a full queue
  // makes requests wait), so an answered request keeps its row. After Stop() the retries last
  // at most kStopRetry, since the process is about to close the pool.
  auto pause = std::chrono::milliseconds(50);
  while (true) {
    try {
      db::Append(database_, db::audit_trails_table, batch);
      return;
    } catch (const std::exception& e) {
      if (!Transient(e)) return WriteOneByOne(batch);
      LogFailure(e, batch.size());
    }
    std::unique_lock lock(mu_);
    if (stopping_ && !give_up_) give_up_ = std::chrono::steady_clock::now() + kStopRetry;
    if (give_up_ && std::chrono::steady_clock::now() >= *give_up_) return;
    queued_.wait_for(lock, pause, [&] { return stopping_ && !give_up_; });
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

void AuditWriter::WriteOneByOne(std::vector<db::AuditTrails>& batch) {
  // A row the database refuses (not a connection failure) costs only itself.
  for (auto& row : batch) {
    try {
      db::Append(database_, db::audit_trails_table, std::vector<db::AuditTrails>{std::move(row)});
    } catch (const std::exception& e) {
      LogFailure(e, 1);
    }
  }
}

// ---------------------------------------------------------------- step

web::Handler AuditTrailsMiddleware(AuditWriter& writer, UserIdResolver user_id) {
  return [&writer, user_id = std::move(user_id)](web::Ctx& ctx) {
    const auto start = std::chrono::steady_clock::now();
    db::AuditTrails row;
    row.method = ctx.Method();
    row.path = StorableText(ctx.OriginalURL());
    row.ip = StorableText(getIP(ctx));
    row.user_id = user_id(ctx.Get("Authorization"));
    row.request_headers = HeadersJson(ctx.RequestHeaders());
    row.request_body = AuditBody(ctx.Body(), ctx.ContentType());

    // The failure is answered here, once, so the row records the answer the client gets; the
    // steps before this one see a request that succeeded.
    try {
      ctx.Next();
    } catch (...) {
      ctx.app().HandleError(ctx, std::current_exception());
    }

    row.status = ctx.StatusCode();
    row.response_body = AuditBody(ctx.ResponseBody(), ctx.GetRespHeader("Content-Type"));
    const auto took = std::chrono::steady_clock::now() - start;
    row.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    row.client_id = service::Tenant(ctx);
    row.created_at = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    writer.Push(std::move(row));
  };
}

std::string getIP(const web::Ctx& ctx) {
  std::vector<std::string_view> forwarded_for;
  for (const auto& [name, value] : ctx.RequestHeaders().items())
    if (EqualsNoCase(name, "X-Forwarded-For")) forwarded_for.push_back(value);
  // Ctx hands out its application only as non-const; the settings are only read.
  const web::App& app = const_cast<web::Ctx&>(ctx).app();
  return net::ClientAddress(ctx.IP(), forwarded_for, app.settings().trusted_proxies);
}

std::string AuditBody(std::string_view body, std::string_view content_type) {
  // Redacted first: a secret must not survive in a placeholder, and redaction reads the parts of
  // a multipart body whose files would make the whole body binary.
  auto redacted = Redact(body, content_type);
  if (!IsStorableText(redacted)) return "[binary body: " + std::to_string(body.size()) + " bytes]";
  return redacted;
}

}  // namespace middleware
