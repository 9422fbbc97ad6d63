// The audit trail over real HTTP and PostgreSQL: which requests leave a row, what the row holds,
// and the background writer that stores rows in batches.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <pqxx/pqxx>

#include "app/database/database.hpp"
#include "app/database/entity/audit_trails.hpp"
#include "app/database/query.hpp"
#include "app/middleware/audit.hpp"
#include "app/middleware/client.hpp"
#include "base/text.hpp"
#include "support/support.hpp"
#include "utils/response/response.hpp"
#include "web/http_app.hpp"

using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::TestServer;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The empty filter selects the whole table and the ascending id gives insertion order, so tests
// that send requests one after another can match rows[i] to the i-th request.
std::vector<db::AuditTrails> StoredRows(db::Database& database) {
  return db::FindAll(database, db::audit_trails_table, {}, {db::Asc(&db::AuditTrails::id)});
}

// The service with the audit trail on, one tenant, and two routes of the test's own behind the
// chain: one echoes the request body, one fails.
class AuditTrail : public ::testing::Test {
 protected:
  // Called at the top of each test rather than from SetUp, because a test may need to change the
  // configuration before the server is built from it. Until it has run, server_ is null and key_
  // is empty, so neither Send nor Rows can be used.
  void Start(std::function<void(config::Config&)> tweak = {}) {
    // Tests count the rows of the whole table, so each of them has to begin with an empty one.
    auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("audit"));

    // The default argument is an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (tweak) tweak(cfg);
    server_ = std::make_unique<TestServer>(cfg, std::vector<std::string>{"-migrate"}, [](web::App& app, db::Database&) {
      // The test's own routes, open to anyone.
      app.Add("POST", "/audit/echo", {[](web::Ctx& c) {
                // Sending the request's own bytes back puts the same content in both body columns
                // of the row, so one request exercises the handling of each. A request without a
                // content type is answered as JSON.
                c.Status(201).SendBytes(c.Body(),
                                        c.ContentType().empty() ? "application/json" : std::string(c.ContentType()));
              }},
              {}, web::Access::Public);
      // The exception leaves the handler on purpose: the error handler turns it into the 500
      // answer that the row must then match.
      app.Get(
          "/audit/fail", [](web::Ctx&) { throw std::runtime_error("storage is unreachable"); }, {},
          web::Access::Public);
      // Needs no tenant key and touches no table: answered while PostgreSQL is down.
      app.Get(
          "/health/audit-probe", [](web::Ctx& c) { c.SendString("up"); }, middleware::kNoTenantKey,
          web::Access::Public);
    });
    // The tenant is inserted through the server's own database object, so this can only follow the
    // construction of server_.
    key_ = testsupport::CreateTenant(server_->database());
  }

  // A request carrying the tenant key.
  HttpResponse Send(Request r) {
    // The request is taken by value, so the key is added to a copy and a caller can send the same
    // request again. Tests that must go out without a key call server_->Send or server_->Get
    // directly.
    r.headers.push_back({"X-Client-Key", key_});
    return server_->Send(std::move(r));
  }
  // Rows are stored in the background after the answer has gone out. Draining first makes sure
  // that the rows of requests already answered are in the table; a plain read could miss some of
  // them.
  std::vector<db::AuditTrails> Rows() {
    server_->DrainAudit();
    return StoredRows(server_->database());
  }

  std::unique_ptr<TestServer> server_;
  std::string key_;
};

Request At(std::string method, std::string path, Headers headers = {}, std::string body = {}) {
  return Request{std::move(method), std::move(path), std::move(headers), std::move(body)};
}

Request Echo(std::string body, Headers headers = {}) {
  return At("POST", "/audit/echo", std::move(headers), std::move(body));
}

// ---------------------------------------------------------------- which requests leave a row

TEST_F(AuditTrail, RequestsTheTenantCheckRefusesLeaveNoRow) {
  Start();
  // Three different refusals: no key at all and a key that is no UUID give 400, while a
  // well-formed UUID that belongs to no tenant gives 401.
  EXPECT_EQ(server_->Get("/ping").status, 400);
  EXPECT_EQ(server_->Get("/ping", {{"X-Client-Key", "tenant-1"}}).status, 400);
  EXPECT_EQ(server_->Get("/ping", {{"X-Client-Key", "6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b"}}).status, 401);
  // The control request: its single row shows that the trail is running, so the missing rows of
  // the three refusals mean something.
  EXPECT_EQ(Send(At("GET", "/ping")).status, 200);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, 200);
  EXPECT_EQ(rows[0].client_id, key_);
}

TEST_F(AuditTrail, RateLimitedRequestsLeaveNoRow) {
  Start([](config::Config& c) {
    c.middleware.limiter.enable = true;
    // With a limit of one, the first request uses up the allowance and the second is refused with
    // 429.
    c.middleware.limiter.max = 1;
  });
  EXPECT_EQ(Send(At("GET", "/ping")).status, 200);
  EXPECT_EQ(Send(At("GET", "/ping")).status, 429);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, 200);
}

TEST_F(AuditTrail, CsrfRefusalsLeaveNoRow) {
  Start([](config::Config& c) { c.middleware.csrf.enable = true; });
  // A POST without a CSRF token is refused, while the GET after it needs none. Checking the method
  // of the one stored row tells which of the two was recorded.
  EXPECT_EQ(Send(At("POST", "/ping")).status, 403);
  EXPECT_EQ(Send(At("GET", "/ping")).status, 200);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].method, "GET");
}

TEST_F(AuditTrail, ARouteThatNeedsNoKeyIsRecordedWithoutATenant) {
  Start();
  // Sent through the server and not the fixture's Send, which would add the tenant key.
  auto r = server_->Send(At("GET", "/health/audit-probe"));
  EXPECT_EQ(r.status, 200);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].method, "GET");
  EXPECT_EQ(rows[0].path, "/health/audit-probe");
  EXPECT_EQ(rows[0].status, 200);
  EXPECT_EQ(rows[0].response_body, r.body);
  // The column is null rather than an empty string; an optional holding "" would not equal
  // nullopt.
  EXPECT_EQ(rows[0].client_id, std::nullopt);
}

// ---------------------------------------------------------------- what the row holds

TEST_F(AuditTrail, AHandlerErrorIsRecordedAsTheClientSawIt) {
  Start();
  auto r = Send(At("GET", "/audit/fail?q=a%20b&page=2"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json().at("messages").at(0), "storage is unreachable");
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  EXPECT_EQ(row.method, "GET");
  EXPECT_EQ(row.path, "/audit/fail?q=a%20b&page=2");  // as received, query included
  EXPECT_EQ(row.ip, "127.0.0.1");
  EXPECT_EQ(row.status, 500);
  // Compared with the bytes the client received, so the row has to be made after the exception was
  // turned into an answer, not before.
  EXPECT_EQ(row.response_body, r.body);
  // A request without a body is stored as an empty string. A null column would fail here, since an
  // empty optional does not equal "".
  EXPECT_EQ(row.request_body, "");
  EXPECT_EQ(row.client_id, key_);
  EXPECT_EQ(row.user_id, std::nullopt);
  // Has to be an ASSERT, because the next line dereferences the optional. Zero is accepted there,
  // as a quick answer can take less than a millisecond.
  ASSERT_TRUE(row.duration_ms.has_value());
  EXPECT_GE(*row.duration_ms, 0);
  EXPECT_TRUE(row.created_at.has_value());
}

TEST_F(AuditTrail, SecretsAreBlankedInRequestAndResponseBodies) {
  Start();
  // The secrets sit at the top level, in a nested object, in an array of objects and in an array
  // within an array, under keys of differing case. The email and label values must survive, so
  // blanking everything would fail as well.
  const std::string body = R"({
    "email": "a@b.c", "password": "hunter2", "OTPCODE": "kept",
    "profile": {"newPassword": "n3wpass", "settings": [{"access_token": "acc-tok", "label": "keep"}, {"Token": "up-tok"}]},
    "otpCode": "123456", "codeRequest": "cr-999",
    "history": [[{"refreshTokenHash": "rth-1"}]]})";
  // OTPCODE fills otpCode in the decoder, so it is a secret too.
  const auto expected = boost::json::parse(R"({
    "email": "a@b.c", "password": "", "OTPCODE": "",
    "profile": {"newPassword": "", "settings": [{"access_token": "", "label": "keep"}, {"Token": ""}]},
    "otpCode": "", "codeRequest": "",
    "history": [[{"refreshTokenHash": ""}]]})");
  auto r = Send(Echo(body));
  ASSERT_EQ(r.status, 201);
  EXPECT_EQ(r.body, body);  // the client still gets its answer unchanged
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // Both columns are checked against the same expectation, since the echo route returned the
  // request body. Each pointer leads to an optional string, hence the double dereference below.
  for (const auto* stored : {&rows[0].request_body, &rows[0].response_body}) {
    ASSERT_TRUE(stored->has_value());
    // Comparing parsed values leaves room for the stored text to differ in spacing or key order
    // from what was sent.
    EXPECT_EQ(boost::json::parse(**stored), expected);
    // The raw text is searched too, so a secret is found wherever in the column it might stand.
    for (const char* secret : {"hunter2", "n3wpass", "acc-tok", "up-tok", "123456", "cr-999", "rth-1", "kept"})
      EXPECT_EQ((*stored)->find(secret), std::string::npos) << secret;
  }
}

// Bodies that do not parse carry no keys to go by: one that may name a secret is stored as its
// length only, and the client learns of its mistake (400), not of a failure of the service.
TEST_F(AuditTrail, SecretsInBodiesThatDoNotParseAreNeverStored) {
  Start();
  // The secret is a piece of the body that must turn up neither in the answer nor in the stored
  // row. The name only labels a failure.
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    std::string secret;
  } cases[] = {
      {"trailing comma", "/users/login", R"({"username":"ann","password":"pw-trailing-1",})", "pw-trailing-1"},
      {"byte-order mark", "/users/login", "\xEF\xBB\xBF{\"username\":\"ann\",\"password\":\"pw-bom-2\"}", "pw-bom-2"},
      {"comment", "/users/login", "{\"username\":\"ann\", /* again */ \"password\":\"pw-comment-3\"}", "pw-comment-3"},
      {"form text sent as JSON", "/users/login", "username=ann&password=pw-form-4", "pw-form-4"},
      {"unterminated object", "/users/otp-validation", R"({"email":"a@b.c","otpCode":"918273")", "918273"},
      {"single quotes", "/users/otp-validation", "{'email':'a@b.c','otpCode':'564738'}", "564738"},
      {"reset code, trailing comma", "/users/reset-password",
       R"({"codeRequest":"55667788","userId":"u","password":"pw-reset-5","confirmPassword":"pw-reset-5",})",
       "55667788"},
      {"reset code under an escaped key", "/users/reset-password", R"({"code\u0052equest":"99887766",})", "99887766"},
  };
  for (const auto& c : cases) {
    auto r = Send(At("POST", c.path, {{"Content-Type", "application/json"}}, c.body));
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
    // A parser message that quoted the offending input would hand the secret back to the client,
    // and from there into the response column.
    EXPECT_EQ(r.body.find(c.secret), std::string::npos) << c.name;
  }
  auto rows = Rows();
  // An ASSERT, because the loop below indexes cases by row number. The requests went out one at a
  // time, so row i belongs to case i.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(rows[i].status, 400) << c.name;
    // The number is the length in bytes, so the byte-order mark counts as three. The form text
    // "username=ann&password=pw-form-4" has 31 bytes and is stored as "[unparsed body: 31 bytes]".
    EXPECT_EQ(rows[i].request_body, "[unparsed body: " + std::to_string(c.body.size()) + " bytes]") << c.name;
    // The request body is already pinned above; the response and the path are other columns a
    // secret could reach. A null column is read as empty text and passes.
    for (const auto* text : {&rows[i].request_body, &rows[i].response_body, &rows[i].path})
      EXPECT_EQ(text->value_or("").find(c.secret), std::string::npos) << c.name;
  }
}

TEST_F(AuditTrail, HeadersAreListedWithoutCredentials) {
  Start();
  // X-Trace is sent three times in two spellings, to show that repeated headers are merged without
  // regard to case. The credential headers are spelled in unusual case for the same reason.
  Send(At("GET", "/ping",
          {{"X-Trace", "a"},
           {"X-Trace", "b"},
           {"x-trace", "c"},
           {"authorization", "Bearer secret-bearer"},
           {"COOKIE", "theme=secret-cookie"},
           {"X-Csrf-Token", "secret-csrf"},
           {"Accept", "application/json"}}));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].request_headers.has_value());
  const auto& text = *rows[0].request_headers;
  // Each credential value above contains the word "secret", so this one search covers all three of
  // them.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  auto headers = boost::json::parse(text).as_object();
  // The values stay in the order they were sent, under the spelling that came first. Headers sent
  // once are also stored as arrays, of one element.
  EXPECT_EQ(headers.at("X-Trace"), boost::json::parse(R"(["a","b","c"])"));
  EXPECT_EQ(headers.at("Accept"), boost::json::parse(R"(["application/json"])"));
  EXPECT_EQ(headers.at("Host"), boost::json::parse(R"(["localhost"])"));
  // The tenant key is listed like an ordinary header; it is not among those left out.
  EXPECT_EQ(headers.at("X-Client-Key"), boost::json::array{boost::json::value(key_)});
  for (const auto& [name, values] : headers) {
    // The names are lowered before the comparison, because they were sent as "authorization",
    // "COOKIE" and "X-Csrf-Token".
    const std::string lower = service::AsciiLower(name);
    EXPECT_TRUE(lower != "authorization" && lower != "cookie" && lower != "x-csrf-token") << name;
  }
}

// Behind a trusted proxy (here the test's own loopback connection), the row names the client the
// proxy forwarded; tests/api/client_address_test.cpp has the peer without one.
TEST_F(AuditTrail, TheAddressIsTheClientATrustedProxyForwarded) {
  Start([](config::Config& c) { c.app.trusted_proxies = {"127.0.0.0/8"}; });
  struct Case {
    const char* forwarded;  // nullptr: no header
    const char* ip;
  } cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"203.0.113.7:51000", "203.0.113.7"},
      {"198.51.100.2, 203.0.113.7", "203.0.113.7"},     // the client's own entry stays left
      {"[2001:db8::5]:443, 127.0.0.9", "2001:db8::5"},  // a second proxy hop is skipped
      {"not-an-address", "127.0.0.1"},
      {nullptr, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    auto r = At("GET", "/ping");
    if (c.forwarded) r.headers.push_back({"X-Forwarded-For", c.forwarded});
    EXPECT_EQ(Send(r).status, 200);
  }
  auto rows = Rows();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].ip, cases[i].ip) << i;
}

TEST_F(AuditTrail, BinaryBodiesAndStrayBytesStillLeaveARow) {
  Start();
  // The length is given explicitly because the data contains zero bytes; built from the pointer
  // alone, the string would end after the first 8 of its 16 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  EXPECT_EQ(Send(Echo(png, {{"Content-Type", "image/png"}})).status, 201);
  // A header value with a byte that is no UTF-8: the row keeps the rest of it.
  auto raw = testsupport::RawExchange(
      server_->port(), "GET /ping HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nX-Client-Key: " + key_ +
                           "\r\nX-Note: caf\xe9\r\n\r\n");
  // The request was written out byte by byte, key included, so that the odd header byte reaches
  // the server as it stands.
  EXPECT_EQ(testsupport::ParseResponse(raw).status, 200);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].request_body, "[binary body: 16 bytes]");
  EXPECT_EQ(rows[0].response_body, "[binary body: 16 bytes]");
  // The second request made the second row, as the two were sent one after the other.
  auto headers = boost::json::parse(rows[1].request_headers.value()).as_object();
  // The lone byte 0xE9 opens a UTF-8 sequence that never continues, so it is stored as U+FFFD. In
  // a raw string literal the escape is left as typed, and the JSON parser decodes it.
  EXPECT_EQ(headers.at("X-Note"), boost::json::parse(R"(["caf\ufffd"])"));
}

// ---------------------------------------------------------------- the writer

TEST_F(AuditTrail, EveryRequestFromSeveralThreadsIsWritten) {
  Start();
  // 6 threads with 400 requests each make 2400 rows, produced concurrently for a single writer.
  constexpr int kThreads = 6, kEach = 400;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        if (Send(At("GET", "/ping")).status == 200) ++answered;
    });
  for (auto& t : threads) t.join();
  // Checked before the rows are counted, so that a request that failed is not mistaken for a row
  // the writer lost.
  EXPECT_EQ(answered, kThreads * kEach);
  server_->DrainAudit();
  EXPECT_EQ(db::Count(server_->database(), db::audit_trails_table), kThreads * kEach);
}

TEST_F(AuditTrail, AFailedBatchIsLoggedOnceWithoutItsRows) {
  Start();
  // With its table gone, the next batch cannot be stored. This comes after Start, which needs the
  // migrated schema.
  server_->database().Exec("DROP TABLE audit_trails");
  // The client still gets its 201: a failure to store the row comes after the answer and does not
  // change it.
  EXPECT_EQ(Send(Echo(R"({"note":"visible-note-71","password":"hunter2"})")).status, 201);
  server_->DrainAudit();
  int failures = 0;
  for (const auto& line : server_->LogLines()) {
    // Neither the harmless note nor the password may show up in any log line, including lines that
    // have nothing to do with the failed batch.
    EXPECT_EQ(line.find("visible-note-71"), std::string::npos) << line;
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    if (line.find("audit trail rows could not be written") == std::string::npos) continue;
    ++failures;
    auto entry = boost::json::parse(line);
    EXPECT_EQ(entry.at("level"), "error");
    // The entry tells how many rows were lost, here the one echo request, without telling what was
    // in them.
    EXPECT_EQ(entry.at("rows"), 1);
  }
  EXPECT_EQ(failures, 1);
  // Only that batch is lost: the writer goes on with later rows.
  ASSERT_TRUE(server_->database().MigrateModels());
  EXPECT_EQ(Send(At("GET", "/ping")).status, 200);
  // One row and not two: the row of the failed batch is not tried again once the table is back.
  EXPECT_EQ(Rows().size(), 1u);
}

// The number goes into the path, so a test can tell the rows apart and check their order. The
// columns not set here keep their defaults.
db::AuditTrails Row(int i) {
  db::AuditTrails row;
  row.method = "GET";
  row.path = "/row/" + std::to_string(i);
  return row;
}

TEST_F(AuditTrail, AFullQueueMakesPushWaitRatherThanDrop) {
  Start();
  {
    // A writer of the test's own with room for just 2 rows, so that 8 threads pushing at once soon
    // find it full. No HTTP request is sent in this test, so the server's own writer adds nothing
    // to the counts.
    middleware::AuditWriter writer(server_->database(), 2);
    constexpr int kThreads = 8, kEach = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&writer, t] {
        // Gives each row its own number across the threads: thread 3 at step 10 pushes row 3 * 250
        // + 10 = 760.
        for (int i = 0; i < kEach; ++i) writer.Push(Row(t * kEach + i));
      });
    for (auto& t : threads) t.join();
    writer.Drain();
    // All 2000 rows must be there; a queue that dropped rows when full would leave fewer.
    EXPECT_EQ(db::Count(server_->database(), db::audit_trails_table), kThreads * kEach);
    // Pushed after the last Drain, so only the destructor at the end of this block can still bring
    // it to the table.
    writer.Push(Row(-1));
  }  // the destructor writes what is still queued
  EXPECT_EQ(db::Count(server_->database(), db::audit_trails_table), 8 * 250 + 1);
}

TEST_F(AuditTrail, QueuedRowsAreInsertedSeveralPerStatement) {
  Start([](config::Config& c) { c.postgres.log_mode = "INFO"; });
  // Atomic, because the sink may be called on the writer's thread while this one goes on.
  std::atomic<int> inserts{0};
  // Either form of bulk write counts as one statement, so the test does not depend on which of
  // them the writer uses.
  server_->database().set_statement_sink([&](std::string_view line) {
    if (line.find("INSERT INTO \"audit_trails\"") != std::string_view::npos ||
        line.find("COPY \"audit_trails\"") != std::string_view::npos)
      ++inserts;
  });
  middleware::AuditWriter writer(server_->database());
  // While another session holds the table, the writer is stuck on its first batch and every
  // other row waits in the queue.
  pqxx::connection blocker(server_->cfg().postgres.dsn);
  // The lock is held by a transaction on a connection of its own. ACCESS EXCLUSIVE conflicts with
  // every other table lock, so the writer's insert waits until this transaction ends.
  pqxx::work lock(blocker);
  lock.exec("LOCK TABLE audit_trails IN ACCESS EXCLUSIVE MODE");
  constexpr int kRows = 1201;
  // The queue must have room for the rows that are waiting. Push blocks when it is full, the
  // writer is blocked by the lock, and the lock is released only after this loop, so a small queue
  // would hang the test.
  for (int i = 0; i < kRows; ++i) writer.Push(Row(i));
  lock.commit();
  writer.Drain();
  // The sink captures a local counter by reference, so it is removed before that counter goes out
  // of scope.
  server_->database().set_statement_sink(nullptr);

  EXPECT_EQ(db::Count(server_->database(), db::audit_trails_table), kRows);
  // Both bounds below round a division up. If the limit were 500, 1201 rows would need at least
  // (1201 + 499) / 500 = 3 statements, and at most 1 + (1200 + 499) / 500 = 4 when the writer took
  // the first row alone.
  constexpr int per = int(middleware::AuditWriter::kBatchRows);
  EXPECT_GE(inserts, (kRows + per - 1) / per);          // no batch above the row limit
  EXPECT_LE(inserts, 1 + (kRows - 1 + per - 1) / per);  // the first row, then full batches
  auto rows = StoredRows(server_->database());
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(rows[size_t(i)].path, "/row/" + std::to_string(i));  // in push order
}

TEST_F(AuditTrail, RequestsAnsweredWhileTheDatabaseIsDownKeepTheirRows) {
  if (!testsupport::ClusterOutage::Possible())
    GTEST_SKIP() << "needs TEST_PG_DIR and TEST_PG_PORT, which scripts/test sets";
  Start();
  // A few clients keep asking; each remembers the paths that were answered.
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  constexpr int kClients = 4;
  // One list per client, all created up front. Each thread appends only to its own, and this
  // thread reads them after the join, so they need no lock.
  std::vector<std::vector<std::string>> seen(kClients);
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; !done; ++i) {
        // Client and counter make each path unique, so every answer can be looked up among the
        // stored rows.
        auto path = "/health/audit-probe?c=" + std::to_string(t) + "&n=" + std::to_string(i);
        // Only answered requests count; one that failed makes no promise of a row.
        if (server_->Get(path).status != 200) continue;
        seen[size_t(t)].push_back(path);
        ++answered;
      }
    });
  // Waits for further answers counted from the moment of the call, so each phase of the test sees
  // fresh traffic whatever came before.
  const auto wait_for_more = [&](int more) {
    const int target = answered + more;
    while (answered < target) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  wait_for_more(20);
  {
    // The probe route touches no table and goes on answering during the outage, while its rows
    // pile up unwritten.
    testsupport::ClusterOutage outage;
    wait_for_more(100);  // answered while nothing can be written
    outage.End();
  }
  wait_for_more(20);
  // Must be set before the joins, since the clients loop until they see it.
  done = true;
  for (auto& c : clients) c.join();

  std::set<std::string> stored;
  // Checked in one direction only: each path a client saw answered must be stored, but the table
  // may hold more.
  for (const auto& row : Rows()) stored.insert(*row.path);
  for (const auto& paths : seen)
    for (const auto& path : paths) EXPECT_TRUE(stored.count(path)) << path << " was answered but has no row";
}

// The step on a bare application, to give it a user id resolver of the test's own.
TEST_F(AuditTrail, TheUserIdComesFromTheResolver) {
  Start();
  // Declared before the application that uses it, so it is destroyed after it.
  middleware::AuditWriter writer(server_->database());
  web::App app(web::Settings{});
  app.SetErrorHandler(response::ErrorHandler);
  app.Use(middleware::AuditTrailsMiddleware(writer, [](std::string_view authorization) -> std::optional<std::string> {
    if (authorization == "Bearer valid") return "user-7";
    return std::nullopt;
  }));
  app.Get("/who", [](web::Ctx& c) { c.SendString("ok"); });
  // Port 0 lets the system pick a free port; Start returns the one chosen.
  const auto port = app.Start("127.0.0.1:0");

  // A token the resolver accepts, one it turns down, and no header at all. The last two must both
  // leave the user id null, and none of the three is refused.
  for (const char* authorization : {"Bearer valid", "Bearer forged", ""}) {
    auto r = At("GET", "/who");
    if (*authorization) r.headers.push_back({"Authorization", authorization});
    EXPECT_EQ(testsupport::Send(port, r).status, 200);
  }
  // The rows are in this test's writer, so it is drained here; the fixture's Rows would drain the
  // server's writer instead.
  writer.Drain();
  auto rows = StoredRows(server_->database());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].user_id, "user-7");
  EXPECT_EQ(rows[1].user_id, std::nullopt);
  EXPECT_EQ(rows[2].user_id, std::nullopt);
  EXPECT_EQ(rows[0].client_id, std::nullopt);  // no tenant check on this application
  app.Shutdown();
}

}  // namespace
