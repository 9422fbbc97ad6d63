#pragma once
// The audit trail: one row per request that passed the tenant key check, written in the
// background so that a request never waits on the database for it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/database/entity/audit_trails.hpp"
#include "web/context.hpp"

namespace db {
class Database;
}

namespace middleware {

// The acting user's id (the verified bearer token's `sub`) from the Authorization header, or
// nothing. Must not throw: a token it cannot verify names no user.
using UserIdResolver = std::function<std::optional<std::string>(std::string_view authorization)>;

// Writes audit rows from a bounded queue on one background thread, many rows per COPY. A batch
// that fails because the database is away is retried until it is back.
class AuditWriter {
 public:
  // Rows per INSERT, and the text size at which a batch stops growing (bodies may be megabytes).
  static constexpr std::size_t kBatchRows = 500;
  static constexpr std::size_t kBatchBytes = 8 * 1024 * 1024;
  // How long a batch is still retried after Stop() while the database is away.
  static constexpr std::chrono::seconds kStopRetry{5};

  // A capacity of 0 counts as 1.
  explicit AuditWriter(db::Database& database, std::size_t capacity = 65536);
  ~AuditWriter();  // Stop()
  AuditWriter(const AuditWriter&) = delete;
  AuditWriter& operator=(const AuditWriter&) = delete;

  // Queues the row. Returns at once while there is room; when the queue is full it waits for
  // room, so a burst slows requests down rather than losing their rows. After Stop() the row is
  // dropped: the writer is gone and the server no longer takes requests.
  void Push(db::AuditTrails row);
  // Waits until every row pushed so far has been written (or refused by the database).
  void Drain();
  // Writes what is queued, then ends the thread. Idempotent.
  void Stop();

 private:
  void Run();
  void Write(std::vector<db::AuditTrails>& batch);
  void WriteOneByOne(std::vector<db::AuditTrails>& batch);

  db::Database& database_;
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable queued_;  // rows arrived, or Stop()
  std::condition_variable room_;    // the queue shrank, or the thread ended
  std::condition_variable idle_;    // nothing queued or being written, or the thread ended
  std::deque<db::AuditTrails> queue_;
  std::size_t writing_ = 0;  // rows taken by the thread and not yet written
  bool stopping_ = false;
  // Once stopping, when retries of an unreachable database end (for every batch still queued).
  std::optional<std::chrono::steady_clock::time_point> give_up_;
  bool running_ = true;
  std::thread thread_;
};

// The chain step; installed right after the tenant key check, so refused requests leave no row.
web::Handler AuditTrailsMiddleware(AuditWriter& writer, UserIdResolver user_id);

// The client's address, the one rule for audit rows, guess limits, rate limits and visitor
// statistics: the connection's peer, unless it is one of `[app] trusted-proxies`; then the
// right-most X-Forwarded-For address that is not itself a trusted proxy (net::ClientAddress).
std::string getIP(const web::Ctx& ctx);

// The body as the audit row stores it: redacted by its content type (redact.hpp), or
// "[binary body: N bytes]" when it is not valid UTF-8 or holds a NUL byte, which a text column
// cannot take (uploads, images, archives).
std::string AuditBody(std::string_view body, std::string_view content_type = {});

}  // namespace middleware
