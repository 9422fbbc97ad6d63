#include "app/database/database.hpp"

#include <poll.h>
#include <algorithm>
#include <array>

#include <cctype>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>

#include <pqxx/except>
#include <pqxx/nontransaction>
#include <pqxx/tablewriter>

#include "app/database/errors.hpp"
#include "app/database/migration.hpp"
#include "app/database/seeder.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"

namespace db {

namespace {

// Any fixed number; every process migrating this database takes the same one.
constexpr const char* kMigrationLockKey = "7262115501";

int64_t RowCount(const pqxx::result& r) { return r.columns() > 0 ? int64_t(r.size()) : int64_t(r.affected_rows()); }

// Statements worth preparing: data statements of a sensible size. Utility statements (BEGIN, DDL)
// are cheap to parse or run once.
bool Preparable(const std::string& sql) {
  if (sql.size() > 16 * 1024) return false;
  const auto start = sql.find_first_not_of(" \t\r\n(");
  if (start == std::string::npos) return false;
  std::string word;
  for (auto i = start; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])) && word.size() < 8; ++i)
    word += char(std::toupper(static_cast<unsigned char>(sql[i])));
  return word == "SELECT" || word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "WITH" ||
         word == "VALUES";
}

// The server refuses to run a prepared statement whose result columns a schema change altered
// ("cached plan must not change result type"); preparing it again fixes it.
bool StalePlan(const pqxx::sql_error& e) {
  return e.sqlstate() == "0A000" && std::string_view(e.what()).find("cached plan") != std::string_view::npos;
}

// An idle connection has nothing to read; if it has, the server closed it (restart, terminated
// backend) and the next statement would fail.
bool Healthy(const pqxx::connection& conn) {
  if (!conn.is_open()) return false;
  pollfd p{conn.sock(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// Set on threads whose work goes on through a stop's deadline (Database::KeepThroughStop).
thread_local bool keep_through_stop = false;

// The handle whose transaction the thread holds (set by Tx while it is open on the thread).
thread_local const Database* transaction_of = nullptr;

std::atomic<bool> catch_second_checkouts{
#ifdef NDEBUG
    false
#else
    true
#endif
};

constexpr const char* kSecondCheckout =
    "a connection was checked out by a thread that holds a transaction of the same database: the "
    "transaction's body must read through its transaction";

}  // namespace

LogMode ParseLogMode(std::string_view text) {
  if (text == "INFO") return LogMode::Info;
  if (text == "WARN") return LogMode::Warn;
  if (text == "ERROR") return LogMode::Error;
  return LogMode::None;
}

// --- Connection ---

Connection::Connection(const std::string& dsn) : pq(dsn) {
  // Remembered by the connection, so it holds after a reconnect too.
  pq.set_variable("TimeZone", "UTC");
}

const std::string& Connection::Prepare(const std::string& sql) {
  if (auto it = prepared.find(sql); it != prepared.end()) {
    recent.splice(recent.begin(), recent, it->second.use);
    return it->second.name;
  }
  if (prepared.size() >= kMaxPrepared) Forget(*recent.back());
  std::string name = "s" + std::to_string(++next_name);
  pq.prepare(name, sql);  // the server sees it at its first execution
  auto [it, added] = prepared.emplace(sql, Prepared{std::move(name), {}});
  recent.push_front(&it->first);
  it->second.use = recent.begin();
  return it->second.name;
}

void Connection::Forget(const std::string& sql, bool on_server) {
  auto it = prepared.find(sql);
  if (it == prepared.end()) return;
  const std::string name = it->second.name;
  recent.erase(it->second.use);
  prepared.erase(it);
  if (on_server) pq.unprepare(name);
}

void Connection::PlanAs(Plan wanted) {
  if (wanted == Plan::Either || plan == wanted) return;
  pqxx::nontransaction work(pq);
  work.exec(wanted == Plan::Generic ? "SET plan_cache_mode = force_generic_plan" : "SET plan_cache_mode = auto");
  plan = wanted;
}

void Connection::ForgetAll() {
  while (!recent.empty()) Forget(*recent.front());
}

// --- Lease ---

Lease::~Lease() {
  if (conn_) db_->Release(std::move(conn_), generation_);
}

// --- Tx ---

Tx::Tx(Database& db) : db_(db), lease_(db.Acquire()) {
  db_.Run(*lease_.conn_, "BEGIN", {});
  open_ = true;
  plan_at_begin_ = lease_.conn_->plan;
  // Last, so that a constructor that throws leaves no mark behind.
  outer_ = transaction_of;
  transaction_of = &db_;
}

void Tx::Undone() { lease_.conn_->plan = plan_at_begin_; }

Tx::~Tx() {
  transaction_of = outer_;
  if (!open_ || !lease_->is_open()) return;
  try {
    db_.Run(*lease_.conn_, "ROLLBACK", {});
    Undone();
  } catch (...) {
    // Never hand a connection back in the middle of a transaction.
    lease_->disconnect();
  }
}

void Tx::Commit() {
  // A conflict the body caught and went past has undone the transaction: COMMIT would answer as
  // a ROLLBACK does, without an error, and the body's writes would be lost unseen.
  if (conflicted_) throw std::runtime_error("the transaction was undone by a conflict");
  open_ = false;
  try {
    db_.Run(*lease_.conn_, "COMMIT", {});
  } catch (const std::exception& e) {
    conflicted_ = IsConflict(e);
    // Ended either way: a COMMIT the server refused has rolled back.
    if (lease_->is_open()) Undone();
    throw;
  }
  NoteWritten(written_);
}

void Tx::CopyRows(const std::string& table, const std::vector<std::string>& columns, const std::vector<Params>& rows) {
  if (!lease_->is_open()) throw Unavailable();
  if (!open_) throw std::runtime_error("the transaction is no longer open");
  try {
    db_.RunCopy(*lease_.conn_, table, columns, rows);
  } catch (const std::exception& e) {
    conflicted_ = conflicted_ || IsConflict(e);
    throw;
  }
}

pqxx::result Tx::Execute(const std::string& sql, const Params& params, Plan plan) {
  // A lost connection would silently reconnect outside the transaction; refuse instead.
  if (!lease_->is_open()) throw Unavailable();
  if (!open_) throw std::runtime_error("the transaction is no longer open");
  written_ |= WrittenTables(sql);
  try {
    return db_.Run(*lease_.conn_, sql, params, true, plan);
  } catch (const std::exception& e) {
    conflicted_ = conflicted_ || IsConflict(e);
    throw;
  }
}

// --- Database ---

// Each waiting checkout has a wake-up of its own, so a connection given back wakes exactly the
// checkout it is given to, and the one that waited longest is served first.
struct Database::Waiter {
  explicit Waiter(bool interruptible) : interruptible(interruptible) {}
  std::condition_variable wake;
  const bool interruptible;
  // Given a connection, or (conn null) the room to open one; counted in open_ of `generation`.
  bool granted = false;
  std::unique_ptr<Connection> conn;
  uint64_t generation = 0;
  // Taken out of the queue by a change it must look at (a shutdown, an interrupt).
  bool woken = false;
};

Database::Database(const config::Config& cfg, std::shared_ptr<logger::Logger> log, std::size_t pool_size)
    : dsn_(cfg.postgres.dsn),
      log_mode_(ParseLogMode(cfg.postgres.log_mode)),
      log_(std::move(log)),
      // The setting, where given, sizes the pool: each process holds at most this many connections
      // (processes x pool size must stay below the server's max_connections).
      pool_size_(std::max<std::size_t>(
          1, cfg.postgres.max_open_conns > 0 ? std::size_t(cfg.postgres.max_open_conns) : pool_size)) {}

Database::~Database() {
  std::lock_guard lock(mu_);
  idle_.clear();
}

std::unique_ptr<Connection> Database::Open() const { return std::make_unique<Connection>(dsn_); }

bool Database::ConnectDatabase() {
  {
    std::lock_guard lock(mu_);
    connected_ = true;
    interrupted_ = false;
  }
  try {
    auto conn = Open();
    std::lock_guard lock(mu_);
    failed_opens_ = 0;
    if (open_ < pool_size_) {
      idle_.push_back(std::move(conn));
      ++open_;
    }
  } catch (const std::exception& e) {
    log_->Error().Err(e).Msg("An unknown error occurred when to connect the database!");
    std::lock_guard lock(mu_);
    ++failed_opens_;
    retry_at_ = std::chrono::steady_clock::now() + kFirstRetryPause;
    return false;
  }
  log_->Info().Msg("Connected the database succesfully!");
  return true;
}

void Database::ShutdownDatabase() {
  try {
    std::vector<std::unique_ptr<Connection>> closing;
    {
      std::lock_guard lock(mu_);
      closing.swap(idle_);
      connected_ = false;
      open_ = 0;
      ++generation_;
      for (auto* waiter : waiters_) {
        waiter->woken = true;
        waiter->wake.notify_one();
      }
      waiters_.clear();
    }
  } catch (const std::exception& e) {
    log_->Error().Err(e).Msg("An unknown error occurred when to shutdown the database!");
    return;
  }
  log_->Info().Msg("Shutdown the database succesfully!");
}

Lease Database::Acquire() { return Checkout(kCheckoutTimeout); }
Lease Database::Acquire(std::chrono::milliseconds wait) { return Checkout(wait); }

std::size_t Database::Waiting() {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

void Database::PassOnLocked(std::unique_ptr<Connection> conn) {
  if (!waiters_.empty()) {
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
    next->conn = std::move(conn);
    next->generation = generation_;
    // Under the lock: a waiter that timed out meanwhile is gone once it holds the lock again.
    next->wake.notify_one();
    return;
  }
  if (conn) {
    idle_.push_back(std::move(conn));
  } else {
    --open_;
  }
}

void Database::CatchSecondCheckouts(bool on) { catch_second_checkouts = on; }

Lease Database::Checkout(std::chrono::milliseconds wait) {
  if (transaction_of == this) {
    if (catch_second_checkouts) throw std::logic_error(kSecondCheckout);
    log_->Error().Msg(kSecondCheckout);
  }
  const bool interruptible = !keep_through_stop;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_ptr<Connection> stale;  // a connection of a pool shut down meanwhile, closed unlocked
  std::unique_lock lock(mu_);
  uint64_t generation = 0;
  std::unique_ptr<Connection> conn;
  for (;;) {
    if (!connected_) throw NotConnected();
    if (interruptible && interrupted_) throw Unavailable();
    if (waiters_.empty() && (!idle_.empty() || open_ < pool_size_)) {
      generation = generation_;
      if (!idle_.empty()) {
        conn = std::move(idle_.back());
        idle_.pop_back();
      } else {
        ++open_;
      }
      break;
    }
    Waiter self(interruptible);
    const auto place = waiters_.insert(waiters_.end(), &self);
    self.wake.wait_until(lock, deadline, [&] { return self.granted || self.woken; });
    if (self.granted) {
      if (!connected_ || self.generation != generation_) {
        // Given by a pool shut down since: not ours to return.
        stale = std::move(self.conn);
        continue;
      }
      if (interruptible && interrupted_) {
        PassOnLocked(std::move(self.conn));
        throw Unavailable();
      }
      generation = self.generation;
      conn = std::move(self.conn);
      break;
    }
    if (self.woken) continue;  // the loop's tests give the outcome
    waiters_.erase(place);
    throw CheckoutTimeout();
  }
  lock.unlock();

  if (conn && Healthy(conn->pq)) {
    const auto epoch = schema_epoch_.load();
    if (conn->schema_epoch == epoch) return Lease(this, std::move(conn), generation);
    try {
      conn->ForgetAll();
      conn->schema_epoch = epoch;
      return Lease(this, std::move(conn), generation);
    } catch (const std::exception&) {
      // A connection that cannot even drop its statements is replaced like a broken one.
    }
  }
  conn.reset();
  try {
    auto fresh = OpenForCheckout();
    fresh->schema_epoch = schema_epoch_.load();
    return Lease(this, std::move(fresh), generation);
  } catch (...) {
    Release(nullptr, generation);
    throw;
  }
}

std::unique_ptr<Connection> Database::OpenForCheckout() {
  {
    std::lock_guard lock(mu_);
    if (failed_opens_ > 0) {
      if (probing_ || std::chrono::steady_clock::now() < retry_at_) throw Unavailable();
      probing_ = true;
    }
  }
  try {
    auto fresh = Open();
    std::lock_guard lock(mu_);
    if (failed_opens_ > 0) log_->Info().Msg("The database answers again");
    failed_opens_ = 0;
    probing_ = false;
    return fresh;
  } catch (const std::exception& e) {
    std::lock_guard lock(mu_);
    probing_ = false;
    // The first failure of a series is logged; the pause doubles up to its bound.
    if (failed_opens_++ == 0) log_->Error().Err(e).Msg("The database cannot be reached");
    auto pause = kFirstRetryPause * (1 << std::min(failed_opens_ - 1, 8));
    retry_at_ = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(pause, kMaxRetryPause);
    throw Unavailable();
  }
}

bool Database::Ready() {
  try {
    auto lease = Checkout(std::chrono::milliseconds(0));
    Run(*lease.conn_, "SELECT 1", {});
    return true;
  } catch (const CheckoutTimeout&) {
    // Every connection is busy: the database answers them.
    std::lock_guard lock(mu_);
    return failed_opens_ == 0;
  } catch (const std::exception&) {
    return false;
  }
}

void Database::Interrupt() {
  interrupted_ = true;
  {
    // Under the pool's lock, so a checkout cannot miss the change between its test and its wait.
    // Checkouts that go on through a stop keep their place.
    std::lock_guard lock(mu_);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (!(*it)->interruptible) {
        ++it;
        continue;
      }
      (*it)->woken = true;
      (*it)->wake.notify_one();
      it = waiters_.erase(it);
    }
  }
  std::lock_guard lock(running_mu_);
  for (auto* conn : running_) {
    try {
      conn->pq.cancel_query();
    } catch (const std::exception&) {
      // The statement ends by itself then; the request answers when it does.
    }
  }
}

Database::KeepThroughStop::KeepThroughStop() : previous_(keep_through_stop) { keep_through_stop = true; }
Database::KeepThroughStop::~KeepThroughStop() { keep_through_stop = previous_; }

std::unique_ptr<Connection, Database::Untrack> Database::Track(Connection& conn) {
  if (keep_through_stop) return {nullptr, Untrack{this}};
  std::lock_guard lock(running_mu_);
  // Tested under the lock that Interrupt holds while it cancels: a statement either is refused
  // here or is in the list it cancels.
  if (interrupted_) throw Unavailable();
  running_.push_back(&conn);
  return {&conn, Untrack{this}};
}

void Database::Untrack::operator()(Connection* conn) const {
  std::lock_guard lock(db->running_mu_);
  std::erase(db->running_, conn);
}

void Database::Release(std::unique_ptr<Connection> conn, uint64_t generation) {
  std::unique_ptr<Connection> dropped;  // closed after the lock is let go
  {
    std::lock_guard lock(mu_);
    if (generation != generation_) return;
    if (!connected_ || !conn || !conn->pq.is_open()) dropped = std::move(conn);
    PassOnLocked(std::move(conn));
  }
}

pqxx::result Database::Execute(const std::string& sql, const Params& params, Plan plan) {
  // A statement outside a transaction is a transaction of its own: undone by a conflict, it is
  // run again as Transaction runs its body again.
  for (int attempt = 1;; ++attempt) {
    try {
      auto lease = Acquire();
      auto result = Run(*lease.conn_, sql, params, false, plan);
      NoteWritten(WrittenTables(sql));
      return result;
    } catch (const std::exception& e) {
      if (!IsConflict(e)) throw;
    }
    Conflicted(attempt);
  }
}

void Database::Conflicted(int attempt) {
  if (attempt >= kConflictAttempts) {
    log_->Warn().Int("attempts", attempt).Msg("A transaction kept meeting others at its locks; given up");
    throw TransactionConflict();
  }
  // Random, so two transactions that met do not meet again at once; doubling from 5-10 ms.
  thread_local std::minstd_rand random{std::random_device{}()};
  const int most = 10 << (attempt - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(most / 2, most)(random)));
}

void Database::CopyRows(const std::string& table, const std::vector<std::string>& columns,
                        const std::vector<Params>& rows) {
  auto lease = Acquire();
  RunCopy(*lease.conn_, table, columns, rows);
}

void Database::RunCopy(Connection& conn, const std::string& table, const std::vector<std::string>& columns,
                       const std::vector<Params>& rows) {
  std::string names;
  for (const auto& c : columns) names += (names.empty() ? "" : ", ") + Quote(c);
  const std::string sql = "COPY " + Quote(table) + " (" + names + ") FROM STDIN";
  auto running = Track(conn);
  const auto start = std::chrono::steady_clock::now();
  const auto took = [&] { return std::chrono::steady_clock::now() - start; };
  try {
    pqxx::nontransaction work(conn.pq);
    std::vector<std::string> quoted;
    for (const auto& c : columns) quoted.push_back(Quote(c));
// libpqxx 6 marks its COPY writer deprecated in favour of a stream that cannot take NULLs given
// as text; the writer is what sends the rows as they are.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    pqxx::tablewriter writer(work, Quote(table), quoted.begin(), quoted.end());
#pragma GCC diagnostic pop
    std::string line;
    for (const auto& row : rows) {
      line.clear();
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += '\t';
        if (!row[i]) {
          line += "\\N";
          continue;
        }
        for (char c : *row[i]) {
          switch (c) {
            case '\\':
              line += "\\\\";
              break;
            case '\t':
              line += "\\t";
              break;
            case '\n':
              line += "\\n";
              break;
            case '\r':
              line += "\\r";
              break;
            default:
              line += c;
          }
        }
      }
      writer.write_raw_line(line);
    }
    writer.complete();
    LogStatement(took(), int64_t(rows.size()), sql, {});
  } catch (const pqxx::sql_error& e) {
    LogStatement(took(), 0, sql, "error:" + e.sqlstate());
    if (IsUnavailable(e)) throw Unavailable();
    throw;
  } catch (const pqxx::broken_connection&) {
    running.reset();  // Interrupt must not cancel through a connection being closed
    conn.pq.disconnect();
    LogStatement(took(), 0, sql, "error:connection lost");
    throw Unavailable();
  } catch (const std::exception&) {
    LogStatement(took(), 0, sql, "error");
    throw;
  }
}

pqxx::result Database::Run(Connection& conn, const std::string& sql, const Params& params, bool in_transaction,
                           Plan plan) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  const bool prepared = Preparable(sql);

  auto running = Track(conn);
  const auto start = std::chrono::steady_clock::now();
  const auto took = [&] { return std::chrono::steady_clock::now() - start; };
  const auto once = [&] {
    // Named before the statement object exists: making room may drop another statement.
    const std::string* name = prepared ? &conn.Prepare(sql) : nullptr;
    if (name) conn.PlanAs(plan);  // read by the server when the statement runs, not when prepared
    pqxx::nontransaction work(conn.pq);
    if (!name) return work.exec_params(sql, pqxx::prepare::make_dynamic_params(values));
    return work.exec_prepared(*name, pqxx::prepare::make_dynamic_params(values));
  };
  try {
    pqxx::result result;
    try {
      result = once();
    } catch (const pqxx::sql_error& e) {
      if (!prepared || !StalePlan(e)) throw;
      // In a failed transaction the server takes no DEALLOCATE: the stale statement is only
      // forgotten here (its name is never used again) and goes with the connection.
      conn.Forget(sql, !in_transaction);
      if (in_transaction) throw;  // the transaction is aborted; its next attempt prepares afresh
      result = once();
    }
    LogStatement(took(), RowCount(result), sql, {});
    return result;
  } catch (const pqxx::sql_error& e) {
    // The server's message may quote parameter values; the SQLSTATE never does.
    LogStatement(took(), 0, sql, "error:" + e.sqlstate());
    if (IsUnavailable(e)) throw Unavailable();
    throw;
  } catch (const pqxx::broken_connection&) {
    running.reset();       // Interrupt must not cancel through a connection being closed
    conn.pq.disconnect();  // so the pool drops it instead of reusing it
    LogStatement(took(), 0, sql, "error:connection lost");
    throw Unavailable();
  } catch (const std::exception&) {
    LogStatement(took(), 0, sql, "error");
    throw;
  }
}

void Database::LogStatement(std::chrono::steady_clock::duration took, int64_t rows, const std::string& sql,
                            std::string_view error) {
  const bool failed = !error.empty();
  const bool slow = took >= kSlowStatement;
  const bool print = log_mode_ == LogMode::Info || (log_mode_ == LogMode::Warn && (slow || failed)) ||
                     (log_mode_ == LogMode::Error && failed);
  if (!print) return;

  char head[96];
  std::snprintf(head, sizeof head, "%s[%.3fms] [rows:%lld] ", slow ? "[SLOW SQL >= 200ms] " : "",
                std::chrono::duration<double, std::milli>(took).count(), static_cast<long long>(rows));
  std::string line = head;
  if (failed) line += "[" + std::string(error) + "] ";
  for (char c : sql) line += (c == '\n' || c == '\r') ? ' ' : c;

  std::lock_guard lock(sink_mu_);
  if (sink_) return sink_(line);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void Database::set_statement_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(sink_mu_);
  sink_ = std::move(sink);
}

bool Database::MigrateModels(const std::vector<const TableBase*>& models) {
  try {
    Transaction([&](Tx& tx) {
      tx.Exec("SELECT pg_advisory_xact_lock($1)", {kMigrationLockKey});
      for (const auto& statement : PlanMigration(ReadCatalog(tx), models, Routines(), TenantPagedTables()))
        tx.Exec(statement);
    });
    ++schema_epoch_;
  } catch (const std::exception& e) {
    log_->Error().Err(e).Msg("An unknown error occurred when to migrate the database!");
    return false;
  }
  log_->Info().Msg("Migrate the database entity succesfully!");
  return true;
}

void Database::SeedModels(const std::vector<Seeder*>& seeders) {
  for (auto* seeder : seeders) {
    int64_t count = 0;
    try {
      count = seeder->Count(*this);
    } catch (const std::exception& e) {
      log_->Error().Err(e).Str("seeder", seeder->Name()).Msg("An unknown error occurred when to seed the database!");
    }
    if (count > 0) {
      log_->Info().Str("seeder", seeder->Name()).Msg("Database is already seeded!");
      continue;
    }
    try {
      seeder->Seed(*this);
    } catch (const std::exception& e) {
      log_->Error().Err(e).Str("seeder", seeder->Name()).Msg("An unknown error occurred when to seed the database!");
      continue;
    }
    log_->Info().Str("seeder", seeder->Name()).Msg("Seeded the database successfully!");
  }
  log_->Info().Msg("Seeded the database succesfully!");
}

}  // namespace db
