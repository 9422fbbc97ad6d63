#pragma once
// The database handle: a pool of PostgreSQL connections, the statement log, migration and
// seeding. All SQL of the service runs through Database::Run, which is also where the statement
// log is written.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <pqxx/connection>

#include "app/database/errors.hpp"
#include "app/database/executor.hpp"
#include "app/database/models.hpp"
#include "app/database/query.hpp"
#include "app/database/write_versions.hpp"

namespace config {
struct Config;
}  // namespace config
namespace logger {
class Logger;
}

namespace db {

class Database;
struct Seeder;

// A pooled connection and the statements prepared on it. Each fixed-shape statement is parsed and
// planned by the server once per connection and then executed by name; the set is bounded (least
// recently used dropped first) because some statements vary in shape (lists of ids).
struct Connection {
  static constexpr std::size_t kMaxPrepared = 256;

  explicit Connection(const std::string& dsn);

  struct Prepared {
    std::string name;
    std::list<const std::string*>::iterator use;  // position in `recent`
  };
  pqxx::connection pq;
  std::unordered_map<std::string, Prepared> prepared;  // statement text -> its name
  std::list<const std::string*> recent;                // keys of `prepared`, most recent first
  uint64_t next_name = 0;
  uint64_t schema_epoch = 0;  // the migration count it last checked against
  // The server's plan_cache_mode for this session, once a statement has set it. Changed only
  // when a statement wants the other mode, so a run of statements of one mode costs no round
  // trip for it.
  std::optional<Plan> plan;

  // The name to execute `sql` by, preparing it first when new.
  const std::string& Prepare(const std::string& sql);
  // Sets the session's plan_cache_mode to `wanted` unless it is already.
  void PlanAs(Plan wanted);
  // Drops one statement (on the server too, unless told not to), so its next use prepares it
  // again.
  void Forget(const std::string& sql, bool on_server = true);
  void ForgetAll();
};

// A pooled connection checked out for one piece of work; it goes back to the pool when the lease
// ends, or is dropped when it broke meanwhile. Must not outlive its Database.
class Lease {
 public:
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  pqxx::connection& operator*() const { return conn_->pq; }
  pqxx::connection* operator->() const { return &conn_->pq; }

 private:
  friend class Database;
  friend class Tx;
  Lease(Database* db, std::unique_ptr<Connection> conn, uint64_t generation)
      : db_(db), conn_(std::move(conn)), generation_(generation) {}
  Database* db_;
  std::unique_ptr<Connection> conn_;
  uint64_t generation_;
};

// A transaction on one pooled connection: BEGIN at construction, ROLLBACK at destruction unless
// Commit() ran. Use Database::Transaction rather than constructing one.
class Tx final : public Executor {
 public:
  explicit Tx(Database& db);
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();
  void Commit();
  // Whether a statement of it failed with a deadlock or a serialization failure: the server has
  // undone it, and running it again may succeed.
  bool Conflicted() const { return conflicted_; }

 private:
  pqxx::result Execute(const std::string& sql, const Params& params, Plan plan) override;
  void CopyRows(const std::string& table, const std::vector<std::string>& columns,
                const std::vector<Params>& rows) override;
  // After the server undid the transaction: a plan mode set inside it is undone too.
  void Undone();
  Database& db_;
  Lease lease_;
  const Database* outer_ = nullptr;  // the handle whose transaction the thread held before this one
  std::optional<Plan> plan_at_begin_;
  bool open_ = false;
  bool conflicted_ = false;
  uint64_t written_ = 0;  // the write-version slots of the tables its statements changed
};

// What every checkout throws while the handle is not open (before ConnectDatabase, after
// ShutdownDatabase).
struct NotConnected : Unavailable {};

// A checkout that found no free connection in time: the database may answer again later.
struct CheckoutTimeout : Unavailable {};

// `[db.postgres] log_mode`: which statements the statement log prints.
enum class LogMode { None, Error, Warn, Info };
// "INFO", "WARN", "ERROR" exactly; anything else (lower case included) is None.
LogMode ParseLogMode(std::string_view text);

class Database final : public Executor {
 public:
  static constexpr std::size_t kDefaultPoolSize = 16;
  // Statements at least this slow are printed in WARN mode.
  static constexpr std::chrono::milliseconds kSlowStatement{200};
  // How long a checkout waits for a busy pool before giving up.
  static constexpr std::chrono::seconds kCheckoutTimeout{30};
  // After a failed attempt to open a connection, checkouts that need a new one fail at once
  // (Unavailable) for this long, doubling with each further failure up to kMaxRetryPause: a
  // database that is away is not asked by every request, and one that is back is found again
  // within kMaxRetryPause.
  static constexpr std::chrono::milliseconds kFirstRetryPause{100};
  static constexpr std::chrono::milliseconds kMaxRetryPause{2000};
  // How many times a transaction (or a statement outside one) undone by a deadlock or a
  // serialization failure is run in all before TransactionConflict is thrown.
  static constexpr int kConflictAttempts = 5;

  // Keeps the settings of [db.postgres]; does not connect.
  Database(const config::Config& cfg, std::shared_ptr<logger::Logger> log, std::size_t pool_size = kDefaultPoolSize);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Opens the pool and its first connection, to prove the settings; logs the outcome and returns
  // whether that connection could be made. The pool is open either way: connections are made
  // when a checkout needs one, so a process started while the database is away serves once it is
  // back. Before this, and after ShutdownDatabase, every checkout throws NotConnected.
  bool ConnectDatabase();
  // Closes the pool; connections still checked out close when they come back.
  void ShutdownDatabase();
  // True when a statement can run now: a pooled connection answers (a new one is made when none
  // is idle, subject to the retry pause). For a readiness check; never throws.
  bool Ready();

  // The deadline of a stop for the requests still running: their statements are cancelled (a
  // transaction then rolls back), and statements and checkouts started from now on throw
  // Unavailable, so every request still in flight answers soon. Threads marked KeepThroughStop
  // (the audit writer) go on as before. Until ConnectDatabase runs again.
  void Interrupt();
  // Marks the constructing thread, for its lifetime, as one whose work Interrupt leaves alone.
  class KeepThroughStop {
   public:
    KeepThroughStop();
    ~KeepThroughStop();
    KeepThroughStop(const KeepThroughStop&) = delete;
    KeepThroughStop& operator=(const KeepThroughStop&) = delete;

   private:
    bool previous_;
  };
  // Creates missing tables, then adds missing columns, foreign keys, unique constraints and
  // indexes, then the routines (Routines()) whose tables are all in `models`. Existing columns
  // and rows are left as they are; a second run changes nothing. Runs in one transaction under
  // an advisory lock, so concurrent processes take turns. Logs the outcome; returns false when
  // it failed (nothing of that run is kept).
  bool MigrateModels(const std::vector<const TableBase*>& models = Models());
  // Runs each seeder whose tables are still empty, logging per seeder and once at the end.
  void SeedModels(const std::vector<Seeder*>& seeders);

  // Checks out a connection, waiting while all are busy (at most kCheckoutTimeout, or `wait`).
  // Checkouts that wait are served in the order they came: a connection given back goes to the
  // oldest of them, and a newcomer never takes it past one that waits. A connection found broken
  // is replaced.
  Lease Acquire();
  Lease Acquire(std::chrono::milliseconds wait);
  // How many checkouts are waiting for a connection now.
  std::size_t Waiting();

  // A checkout from a thread that holds a transaction of this handle is a programming error: the
  // transaction's body must read through its transaction (a second connection for one piece of
  // work can empty the pool while every holder waits for one more). With this on (debug builds
  // by default; the tests turn it on) such a checkout throws std::logic_error; off, it is logged
  // at error level and served.
  static void CatchSecondCheckouts(bool on);

  // Runs `body(Tx&)` in a transaction: committed when the body returns, rolled back when it
  // throws (the exception propagates). Returns what the body returns. A transaction the server
  // undid because it met another at its locks (a deadlock, a serialization failure) is run again
  // from the start after a short random pause, up to kConflictAttempts runs in all; then
  // TransactionConflict (answered 503) is thrown. So the body may run more than once: it must
  // start from the state it was called in (no effect outside the transaction, nothing moved out of
  // or appended to what it captured without being reset first).
  template <class F>
  auto Transaction(F&& body) {
    for (int attempt = 1;; ++attempt) {
      {
        Tx tx(*this);
        try {
          if constexpr (std::is_void_v<std::invoke_result_t<F&, Tx&>>) {
            body(tx);
            tx.Commit();
            return;
          } else {
            auto result = body(tx);
            tx.Commit();
            return result;
          }
        } catch (...) {
          if (!tx.Conflicted()) throw;
        }
      }  // rolled back here, before the pause
      Conflicted(attempt);
    }
  }

  // Where statement log lines go (one line each, no newline); standard output by default.
  void set_statement_sink(std::function<void(std::string_view)> sink);

 private:
  friend class Lease;
  friend class Tx;

  pqxx::result Execute(const std::string& sql, const Params& params, Plan plan) override;
  void CopyRows(const std::string& table, const std::vector<std::string>& columns,
                const std::vector<Params>& rows) override;
  // The one place a statement is executed; prints it to the statement log as log_mode says.
  // Data statements run by name (prepared on first use on this connection), planned as `plan`
  // says. Outside a
  // transaction, a statement whose prepared form a schema change made stale is prepared again
  // and run once more; inside one the transaction has failed, so the error goes up.
  pqxx::result Run(Connection& conn, const std::string& sql, const Params& params, bool in_transaction = false,
                   Plan plan = Plan::PerCall);
  // The same for COPY ... FROM STDIN; the statement log shows the COPY statement.
  void RunCopy(Connection& conn, const std::string& table, const std::vector<std::string>& columns,
               const std::vector<Params>& rows);
  // After run `attempt` of a transaction or statement was undone by a conflict: pauses a random
  // while that grows with the attempt, or throws TransactionConflict after the last one.
  void Conflicted(int attempt);
  void LogStatement(std::chrono::steady_clock::duration took, int64_t rows, const std::string& sql,
                    std::string_view error);
  std::unique_ptr<Connection> Open() const;
  // A new connection for a checkout, or Unavailable while the retry pause after a failed attempt
  // lasts or when the attempt fails (which starts or lengthens the pause).
  std::unique_ptr<Connection> OpenForCheckout();
  void Release(std::unique_ptr<Connection> conn, uint64_t generation);
  // A checkout waiting its turn; defined with Checkout.
  struct Waiter;
  // Under mu_: a connection of the current pool that came free (or, when null, the room to open
  // one) goes to the oldest waiting checkout, else back to the pool.
  void PassOnLocked(std::unique_ptr<Connection> conn);
  // Keeps `conn` where Interrupt can cancel its statement until the result is destroyed (on
  // threads Interrupt applies to; others get nullptr); throws Unavailable after Interrupt.
  struct Untrack {
    Database* db;
    void operator()(Connection* conn) const;
  };
  std::unique_ptr<Connection, Untrack> Track(Connection& conn);
  // A checkout that waits at most `wait` for a busy pool.
  Lease Checkout(std::chrono::milliseconds wait);

  std::string dsn_;
  LogMode log_mode_;
  std::shared_ptr<logger::Logger> log_;
  std::size_t pool_size_;

  std::mutex mu_;
  std::list<Waiter*> waiters_;  // checkouts waiting for a connection, oldest first
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;  // idle plus checked out
  bool connected_ = false;
  uint64_t generation_ = 0;                           // bumped by shutdown, so leases of an old pool are not taken back
  int failed_opens_ = 0;                              // attempts to open a connection that failed in a row
  bool probing_ = false;                              // after a failure, one checkout at a time tries a new connection
  std::chrono::steady_clock::time_point retry_at_{};  // no new connection is tried before this

  std::atomic<bool> interrupted_{false};
  std::mutex running_mu_;
  std::vector<Connection*> running_;  // connections running a statement Interrupt would cancel
  // Bumped by each migration of this process: prepared statements made before it are dropped at
  // their connection's next checkout (a changed table may give them another result shape).
  std::atomic<uint64_t> schema_epoch_{0};

  std::mutex sink_mu_;
  std::function<void(std::string_view)> sink_;
};

}  // namespace db
