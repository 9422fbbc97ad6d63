// The database away and back: a process started without it serves once it is there, an outage is
// answered 503 on every path (never as a client error, a refused sign-in or nobody signed in, and
// never with the database's address), and a stop does not wait for a request held at a lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <pqxx/pqxx>

#include "app/database/database.hpp"
#include "support/support.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::ClusterOutage;
using testsupport::HttpResponse;
using testsupport::TestServer;

constexpr const char* kUnavailable = "The database is unavailable, try again later";

// Asks `ready` every 50 ms until it holds, for at most `limit`.
bool Eventually(const std::function<bool()>& ready, std::chrono::seconds limit = 60s) {
  // The steady clock keeps the limit right even if the system time is changed meanwhile.
  const auto give_up = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the deadline is looked at, so it runs at least once. A slow call
  // can overrun the limit, since the time is checked only between calls.
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// An outage answer: 503 with the one message, nothing of the database's address or text.
void ExpectOutage(const HttpResponse& r, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(r.status, 503) << r.body;
  EXPECT_EQ(r.Message(), kUnavailable);
  for (const std::string& leak : {ClusterOutage::Port(), std::string("127.0.0.1"), std::string("connection")}) {
    // Searching for an empty string gives position 0, not npos, so an empty port would fail the
    // check for every body.
    if (!leak.empty()) {
      EXPECT_EQ(r.body.find(leak), std::string::npos) << r.body;
    }
  }
}

TEST(DatabaseOutage, AServiceStartedWithoutItsDatabaseServesOnceItIsThere) {
  if (!ClusterOutage::Possible()) GTEST_SKIP() << "needs TEST_PG_DIR and TEST_PG_PORT, which scripts/test sets";
  const auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("outage_start"));
  std::string tenant;
  {
    // This server lives only for the block: it leaves the tenant's row in the database and is gone
    // before the outage begins.
    TestServer migrated(cfg);
    tenant = testsupport::CreateTenant(migrated.database());
  }

  // The outage begins with this object, so it must stand before the server for that server to
  // start without its database.
  ClusterOutage outage;
  TestServer server(cfg);
  ExpectOutage(testsupport::Call(server, "GET", "/ping", "", tenant), "tenant key check");
  ExpectOutage(server.Get("/health/ready"), "readiness");

  outage.End();
  // The server needs some time to notice that the database is back, so readiness is polled and the
  // ping is sent only afterwards.
  EXPECT_TRUE(Eventually([&] { return server.Get("/health/ready").status == 200; }));
  const auto pong = testsupport::Call(server, "GET", "/ping", "", tenant);
  EXPECT_EQ(pong.status, 200);
  EXPECT_EQ(pong.body, "Pong! 👋");
}

TEST(DatabaseOutage, ARestartIsAnsweredAsAnOutageOnEveryPathThenServed) {
  if (!ClusterOutage::Possible()) GTEST_SKIP() << "needs TEST_PG_DIR and TEST_PG_PORT, which scripts/test sets";
  TestServer server(testsupport::TestConfig(testsupport::CreateEmptyDatabase("outage_restart")));
  const auto tenant = testsupport::CreateTenant(server.database());
  const auto level = testsupport::InsertLevel(server.database(), tenant, 3);
  const auto account = testsupport::CreateAccount(server, tenant, level);
  const auto login =
      boost::json::serialize(boost::json::object{{"username", account.username}, {"password", "Secret-1"}});

  // One route asked over and over by its own thread, while the test's thread counts the answers;
  // mu guards them between the two. The mutex makes a Probe impossible to copy or move, so the
  // array is filled in place and then used by reference.
  struct Probe {
    const char* path;  // what it stands for
    std::function<HttpResponse()> send;
    std::mutex mu;
    std::vector<HttpResponse> answers;
    // Counts from an index on, so that answers of an earlier phase cannot satisfy a later one.
    int Count(int status, std::size_t from = 0) {
      std::lock_guard lock(mu);
      int n = 0;
      for (std::size_t i = from; i < answers.size(); ++i) n += answers[i].status == status;
      return n;
    }
    std::size_t Size() {
      std::lock_guard lock(mu);
      return answers.size();
    }
  };
  Probe probes[] = {
      {"tenant key check", [&] { return testsupport::Call(server, "GET", "/ping", "", tenant); }, {}, {}},
      {"acting user",
       [&] { return testsupport::Call(server, "GET", "/articles/statistic/summary", "", tenant, account.bearer); },
       {},
       {}},
      {"sign-in", [&] { return testsupport::Call(server, "POST", "/users/login", login); }, {}, {}},
      {"readiness", [&] { return server.Get("/health/ready"); }, {}, {}},
  };

  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  // Capturing the loop's reference binds to the array element itself, which outlives the iteration
  // and the thread.
  for (auto& probe : probes)
    clients.emplace_back([&done, &probe] {
      while (!done) {
        // Sent without the lock, so a slow request does not hold up the counting.
        auto answer = probe.send();
        {
          std::lock_guard lock(probe.mu);
          probe.answers.push_back(std::move(answer));
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  // Holds once each probe has at least one answer of this status at or after its own mark. With
  // marks {12, 9, 11, 10}, the second probe is searched from index 9.
  const auto each = [&](int status, std::vector<std::size_t> from) {
    return Eventually([&] {
      for (std::size_t i = 0; i < std::size(probes); ++i)
        if (probes[i].Count(status, from[i]) == 0) return false;
      return true;
    });
  };
  const auto marks = [&] {
    std::vector<std::size_t> at;
    for (auto& probe : probes) at.push_back(probe.Size());
    return at;
  };

  // The marks are taken before the polling starts, so only answers stored from here on count. The
  // checks up to the join are EXPECT and not ASSERT: returning with threads still joinable would
  // end the process.
  EXPECT_TRUE(each(200, marks()));
  {
    ClusterOutage outage;
    // The outage is ended only after every route has answered 503, so even the slowest probe has
    // met it.
    EXPECT_TRUE(each(503, marks()));
    outage.End();
    EXPECT_TRUE(each(200, marks()));
  }
  done = true;
  // After the join the answers can be read without the lock, and no thread still uses the probes
  // or the server.
  for (auto& c : clients) c.join();

  for (auto& probe : probes) {
    SCOPED_TRACE(probe.path);
    // Covers the moments of change too: an answer is either a 200 or a complete outage answer, so
    // a single 401 or 500 fails the test.
    for (const auto& answer : probe.answers)
      if (answer.status != 200) ExpectOutage(answer, "an answer during the restart");
  }
}

// A request held at a row lock past the stop's deadline: its statement is cancelled, its write
// rolled back, it answers 503 with its audit row, and the stop ends while the lock is still held.
TEST(DatabaseOutage, AStopCancelsARequestStillWaitingAtItsDeadline) {
  const auto dsn = testsupport::CreateEmptyDatabase("outage_stop");
  auto server = std::make_unique<TestServer>(testsupport::TestConfig(dsn));
  const auto tenant = testsupport::CreateTenant(server->database());
  const auto bearer = testsupport::SignedInUser(*server, tenant);
  const auto article = std::to_string(testsupport::InsertArticle(server->database(), tenant));
  // Copied now because the request's thread must not touch the server pointer while another thread
  // resets it.
  const auto port = server->port();

  pqxx::connection holder(dsn);
  pqxx::work lock(holder);
  // The row stays locked until this transaction ends, so the DELETE sent below cannot get past it.
  lock.exec_params("SELECT id FROM articles WHERE id = $1 FOR UPDATE", article);
  auto answer = std::async(std::launch::async, [&] {
    testsupport::Request r;
    r.method = "DELETE";
    r.path = "/articles/" + article;
    r.headers = {{"X-Client-Key", tenant}, {"Authorization", bearer}};
    return testsupport::Send(port, r);
  });
  // The stop may begin only when the DELETE is waiting at the lock; earlier, it could meet a
  // request that had not reached its statement.
  ASSERT_TRUE(testsupport::WaitForLockWaiters(dsn, 1));

  auto stopped = std::async(std::launch::async, [&] { server.reset(); });
  // Noted before the lock is released, since afterwards the stop would end either way and prove
  // nothing.
  const bool ended_under_lock = stopped.wait_for(60s) == std::future_status::ready;
  // Released before get(), so that a stop which did wait for the lock fails the test instead of
  // hanging it.
  lock.abort();
  stopped.get();
  EXPECT_TRUE(ended_under_lock) << "the stop waited for the lock";
  ExpectOutage(answer.get(), "the request held at the lock");

  // The holder's connection can be used again because its transaction was aborted above.
  pqxx::nontransaction q(holder);
  EXPECT_TRUE(q.exec_params1("SELECT is_active FROM articles WHERE id = $1", article)[0].as<bool>());
  const auto audited =
      q.exec_params("SELECT status FROM audit_trails WHERE method = 'DELETE' AND path = $1", "/articles/" + article);
  // Read after the stop has ended, so the audit row must have been written before then. ASSERT,
  // because the next line indexes the first row.
  ASSERT_EQ(audited.size(), 1u);
  EXPECT_EQ(audited[0][0].as<int>(), 503);
}

}  // namespace
