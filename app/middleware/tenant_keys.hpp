#pragma once
// Which tenant keys name an active tenant, remembered for a short while so that the tenant key
// check rarely needs the database. Each process keeps a listener connection (LISTEN
// clients_changed). A trigger on `clients` runs as an update, delete or truncate commits: it ends
// every listener connection on the database and waits until they are gone, then NOTIFYs. A
// process stops trusting what it remembers as soon as its listener's socket is readable (the end
// arrives before the change is visible), forgets everything, and listens again; so a deleted or
// deactivated tenant is refused on its next request in every process on the database. Nothing is
// remembered while the listener is not listening (not yet started, reconnecting), and a key is
// looked up again whenever something may be waiting unread on the listener's socket.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace db {
class Database;
}

namespace middleware {

class TenantKeys {
 public:
  // How long a positive answer is trusted without a notification; a safety net only.
  static constexpr std::chrono::seconds kLifetime{2};
  static constexpr std::size_t kMaxRemembered = 10000;

  // `dsn` is the database's, for the listener's own connection; the thread starts at once.
  TenantKeys(db::Database& database, std::string dsn);
  ~TenantKeys();  // Stop()
  TenantKeys(const TenantKeys&) = delete;
  TenantKeys& operator=(const TenantKeys&) = delete;

  // True when an active tenant has this id (canonical UUID text). Throws what the database
  // throws when it has to ask it.
  bool Active(const std::string& id);
  // Ends the listener. Idempotent.
  void Stop();

  // How many times remembered answers were dropped (a notification, a lost listener).
  uint64_t Invalidations() const { return invalidations_.load(); }
  // True while answers may be remembered.
  bool Listening() const { return listening_.load(); }

 private:
  void Listen();
  bool Unread() const;
  void Forget(const std::string& id);              // empty: everything
  bool Pause(std::chrono::milliseconds how_long);  // false when stopping

  db::Database& database_;
  const std::string dsn_;
  std::mutex mu_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> active_;  // id -> trusted until
  std::atomic<uint64_t> invalidations_{0};
  std::atomic<bool> listening_{false};
  std::atomic<bool> reading_{false};  // the listener is taking notifications in
  std::atomic<int> socket_{-1};       // the listener's connection
  int wake_ = -1;                     // eventfd that ends the listener's waits
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace middleware
