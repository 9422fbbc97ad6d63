#include "app/middleware/tenant_keys.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include <pqxx/connection>
#include <pqxx/notification>
#include <pqxx/transaction>

#include "app/database/database.hpp"
#include "app/database/entity/clients.hpp"
#include "app/database/query.hpp"

namespace middleware {
namespace {

constexpr const char* kChannel = "clients_changed";
// Any fixed number; every process installing the trigger takes the same one.
constexpr const char* kTriggerLockKey = "7262115502";

constexpr const char* kListenerName = "tenant-keys-listener";

// Installs the triggers that announce changes of `clients`, unless they are there. False while
// the table does not exist yet (the migration makes it).
//
// A notification reaches a listener some time after the change commits, and a request may come
// in between. So, as the change commits (a deferred constraint trigger), it also ends every
// listener connection on the database and waits until they are gone: a process then sees its
// listener's socket readable before the change is visible, and stops trusting what it
// remembers. The notification stays for listeners the changing role may not end.
bool EnsureTrigger(pqxx::connection& conn) {
  pqxx::work tx(conn);
  if (tx.exec("SELECT to_regclass('clients') IS NULL")[0][0].as<bool>()) return false;
  if (tx.exec("SELECT count(*) FROM pg_trigger WHERE tgrelid = 'clients'::regclass AND "
              "((tgname = 'clients_changed' AND tgconstraint <> 0) OR tgname = 'clients_truncated')")[0][0]
          .as<int>() == 2)
    return true;
  tx.exec_params("SELECT pg_advisory_xact_lock($1)", kTriggerLockKey);
  tx.exec(R"(CREATE OR REPLACE FUNCTION clients_changed_notify() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  BEGIN
    PERFORM pg_terminate_backend(pid, 5000) FROM pg_stat_activity
      WHERE application_name = 'tenant-keys-listener' AND datname = current_database()
        AND pid <> pg_backend_pid();
  EXCEPTION WHEN insufficient_privilege THEN
    NULL;
  END;
  IF TG_OP = 'TRUNCATE' THEN
    PERFORM pg_notify('clients_changed', '');
  ELSE
    PERFORM pg_notify('clients_changed', OLD.id::text);
  END IF;
  RETURN NULL;
END $$)");
  tx.exec("DROP TRIGGER IF EXISTS clients_changed ON clients");
  tx.exec(
      "CREATE CONSTRAINT TRIGGER clients_changed AFTER UPDATE OR DELETE ON clients "
      "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION clients_changed_notify()");
  tx.exec(
      "CREATE OR REPLACE TRIGGER clients_truncated AFTER TRUNCATE ON clients "
      "FOR EACH STATEMENT EXECUTE FUNCTION clients_changed_notify()");
  tx.commit();
  return true;
}

class Receiver final : public pqxx::notification_receiver {
 public:
  Receiver(pqxx::connection& conn, std::function<void(const std::string&)> changed)
      : pqxx::notification_receiver(conn, kChannel), changed_(std::move(changed)) {}
  void operator()(const std::string& payload, int) override { changed_(payload); }

 private:
  std::function<void(const std::string&)> changed_;
};

}  // namespace

TenantKeys::TenantKeys(db::Database& database, std::string dsn)
    : database_(database), dsn_(std::move(dsn)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] { Listen(); });
}

TenantKeys::~TenantKeys() {
  Stop();
  if (wake_ >= 0) ::close(wake_);
}

void TenantKeys::Stop() {
  if (stopping_.exchange(true)) return;
  const uint64_t one = 1;
  if (wake_ >= 0) [[maybe_unused]]
    auto n = ::write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

bool TenantKeys::Active(const std::string& id) {
  // The check order matters: data on the socket first, then whether the listener is reading it.
  if (listening_ && !Unread()) {
    std::lock_guard lock(mu_);
    if (auto it = active_.find(id); it != active_.end()) {
      if (std::chrono::steady_clock::now() < it->second) return true;
      active_.erase(it);
    }
  }
  const uint64_t before = invalidations_.load();
  const bool active = db::Exists(database_, db::clients_table,
                                 db::Where<db::Clients>{}.Eq(&db::Clients::id, id).Eq(&db::Clients::is_active, true));
  // Remembered only when no change was announced while the database was asked.
  if (active && listening_ && invalidations_.load() == before) {
    std::lock_guard lock(mu_);
    if (invalidations_.load() == before) {
      if (active_.size() >= kMaxRemembered) active_.clear();
      active_[id] = std::chrono::steady_clock::now() + kLifetime;
    }
  }
  return active;
}

bool TenantKeys::Unread() const {
  const int fd = socket_.load();
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 0) return true;
  return reading_.load();
}

void TenantKeys::Forget(const std::string& id) {
  std::lock_guard lock(mu_);
  ++invalidations_;
  if (id.empty())
    active_.clear();
  else
    active_.erase(id);
}

bool TenantKeys::Pause(std::chrono::milliseconds how_long) {
  pollfd p{wake_, POLLIN, 0};
  ::poll(&p, 1, int(how_long.count()));
  return !stopping_;
}

void TenantKeys::Listen() {
  auto retry = std::chrono::milliseconds(100);
  while (!stopping_) {
    try {
      pqxx::connection conn(dsn_);
      // Declared after the connection, so it runs before the socket closes, however this ends.
      struct Deaf {
        TenantKeys& keys;
        ~Deaf() {
          keys.listening_ = false;
          keys.socket_ = -1;
          keys.reading_ = false;
          keys.Forget("");
        }
      } deaf{*this};
      conn.set_variable("application_name", std::string("'") + kListenerName + "'");
      Receiver receiver(conn, [this](const std::string& id) { Forget(id); });  // LISTEN
      while (!EnsureTrigger(conn))
        if (!Pause(std::chrono::seconds(1))) return;
      socket_ = conn.sock();
      listening_ = true;
      retry = std::chrono::milliseconds(100);
      while (!stopping_) {
        pollfd p[2] = {{conn.sock(), POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents) break;
        reading_ = true;
        conn.get_notifs();
        reading_ = false;
        if (!conn.is_open()) throw std::runtime_error("listener connection lost");
      }
    } catch (const std::exception&) {
      // Lost connection or database away: nothing is remembered until listening again.
    }
    if (!Pause(retry)) break;
    retry = std::min(retry * 2, std::chrono::milliseconds(2000));
  }
}

}  // namespace middleware
