// The HTTP foundation over real sockets: core routes, the router's answers, the limits enforced
// before any middleware, malformed input, and the error envelope.
#include <gtest/gtest.h>

#include <thread>

#include "app/database/database.hpp"
#include "app/database/entity/master_statuses.hpp"
#include "app/database/paginator.hpp"
#include "support/support.hpp"
#include "utils/response/response.hpp"
#include "utils/validator/validator.hpp"
#include "web/http_app.hpp"

using testsupport::HttpResponse;
using testsupport::RawExchange;
using testsupport::Request;
using testsupport::TestServer;

namespace {

// Request body of the probe routes. It is small enough that a single JSON, form or multipart body
// can exercise binding and both validation rules at once.
struct ProbeRequest {
  std::string title;
  std::string email;
  // Binds each member to its lower-case name in the body and to a comma-separated rule list. Title
  // is declared before email, yet the 422 test expects Email first, so the order here does not
  // decide the order of the reported errors.
  static inline const auto fields =
      validator::record<ProbeRequest>("ProbeRequest", validator::field(&ProbeRequest::title, "title", "required"),
                                      validator::field(&ProbeRequest::email, "email", "required,email"));
};

// Routes of the tests' own, open to anyone: a body-validating handler, a real list, and a failing
// handler.
void ProbeRoutes(web::App& app, db::Database& database) {
  // Nothing is checked between parsing and the success reply, so a bad body has to leave this
  // handler as an exception. The 400 and 422 tests depend on that. Only the title is echoed, which
  // lets the form tests see how it was decoded.
  app.Add("POST", "/probe", {[](web::Ctx& c) {
            ProbeRequest req;
            validator::ParseAndValidate(c, req);
            response::Ok(c, "Probe successfully created", boost::json::object{{"title", req.title}});
          }},
          {}, web::Access::Public);
  // The handler holds the database by reference, so the database must outlive the routes
  // registered here.
  app.Get(
      "/probe/statuses",
      [&database](web::Ctx& c) {
        auto page = paginator::Paginate(c);
        // The empty Where sets no condition, so the whole table is listed and counted. The page is
        // rendered only after this call because its meta reports count and totalPage, which the
        // query string cannot supply.
        auto rows = db::List(database, db::master_statuses_table, db::Where<db::MasterStatuses>{}, page);
        boost::json::array data;
        for (const auto& row : rows) data.push_back(db::master_statuses_table.ToJson(row));
        response::Ok(c, "MasterStatuses list successfully retrieved", data, page.ToJson());
      },
      {}, web::Access::Public);
  // A plain exception carries no status. The test expects a 500 with this text as the message,
  // even though the words suggest a 404.
  app.Get(
      "/probe/missing", [](web::Ctx&) { throw std::runtime_error("record not found"); }, {}, web::Access::Public);
  // An error that carries its own status must reach the client with both code and text unchanged;
  // 418 is a code no other route here produces.
  app.Get(
      "/probe/teapot", [](web::Ctx&) { throw response::Error(418, "short and stout"); }, {}, web::Access::Public);
}

// One server, database and tenant are shared by the whole suite, so tests see each other's
// effects. The probe routes store nothing, which keeps the seeded row count stable for the paging
// test.
class Foundation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("foundation"));
    // Must be set before the server is built from cfg. 1024 bytes leaves room for the small bodies
    // the tests send, while the 4096-byte one goes over.
    cfg.app.body_limit = 1024;
    server_ = new TestServer(cfg, {"-migrate", "-seed"}, ProbeRoutes);
    // Comes after the server is built, since the tenant is created through the server's own
    // database.
    key_ = testsupport::CreateTenant(server_->database());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // GET with the tenant key every route behind the chain needs.
  static HttpResponse Get(const std::string& path) { return server_->Get(path, {{"X-Client-Key", key_}}); }
  // Takes the request by value, so the key is added to a copy and the caller's request stays as it
  // was. Headers given by the test stay ahead of the key.
  static HttpResponse Send(Request r) {
    r.headers.push_back({"X-Client-Key", key_});
    return server_->Send(std::move(r));
  }
  // Static because googletest builds a new fixture object for each test, while the suite hooks run
  // once and have no object to store into.
  static TestServer* server_;
  static std::string key_;
};
TestServer* Foundation::server_ = nullptr;
std::string Foundation::key_;

// Checks the content type and parses the body. The type must match exactly, so an added charset
// parameter would fail. That check is not fatal: parsing still runs, and a body that is not JSON
// throws and fails the calling test.
boost::json::value Envelope(const HttpResponse& r) {
  EXPECT_EQ(r.Header("Content-Type"), "application/json") << r.body;
  return boost::json::parse(r.body);
}

TEST_F(Foundation, PingAnswersPong) {
  auto r = Get("/ping");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Pong! 👋");
  EXPECT_EQ(r.Header("Server"), "test-service");
}

TEST_F(Foundation, RoutesMatchCaseInsensitivelyAndIgnoreTrailingSlash) {
  // The last path mixes case with a query string, so the query must be cut off before the route is
  // matched.
  for (const char* path : {"/PING", "/ping/", "/Ping?x=1"}) {
    EXPECT_EQ(Get(path).status, 200) << path;
  }
}

TEST_F(Foundation, UnknownPathAnswers404Envelope) {
  auto r = Get("/no/such/path");
  EXPECT_EQ(r.status, 404);
  auto body = Envelope(r);
  EXPECT_EQ(body.at("success"), false);
  EXPECT_EQ(body.at("code"), 404);
  // Compares the whole array, so a second message would fail as well as a wrong one.
  EXPECT_EQ(body.at("messages"), boost::json::parse(R"(["Cannot GET /no/such/path"])"));
  // The key must be absent on errors, not present with a null value.
  EXPECT_FALSE(body.as_object().contains("data"));
}

TEST_F(Foundation, NotFoundMessageEscapesMarkup) {
  auto r = Get("/%3Cscript%3E");
  EXPECT_EQ(r.status, 404);
  // The path is echoed as it was sent, still percent-encoded, so no raw angle bracket reaches the
  // message.
  EXPECT_EQ(Envelope(r).at("messages").at(0), "Cannot GET /%3Cscript%3E");
}

TEST_F(Foundation, KnownPathWithOtherMethodAnswers405) {
  Request req{.method = "DELETE", .path = "/ping"};
  auto r = Send(req);
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(Envelope(r).at("messages").at(0), "Method Not Allowed");
}

TEST_F(Foundation, ErrorKindsMapToTheirStatus) {
  auto missing = Get("/probe/missing");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(Envelope(missing).at("messages").at(0), "record not found");
  auto teapot = Get("/probe/teapot");
  EXPECT_EQ(teapot.status, 418);
  EXPECT_EQ(Envelope(teapot).at("code"), 418);
  EXPECT_EQ(Envelope(teapot).at("messages").at(0), "short and stout");
}

TEST_F(Foundation, ValidationFailuresAnswer422WithOneObjectSortedByField) {
  // Breaks both rules at once: title is missing and email is malformed. Comparing serialized text
  // also pins the key order and the single object inside the array.
  Request req{.method = "POST",
              .path = "/probe",
              .headers = {{"Content-Type", "application/json"}},
              .body = R"({"email":"not-an-address"})"};
  auto r = Send(req);
  EXPECT_EQ(r.status, 422);
  auto body = Envelope(r);
  EXPECT_EQ(body.at("success"), false);
  EXPECT_EQ(body.at("code"), 422);
  EXPECT_EQ(boost::json::serialize(body.at("messages")),
            R"([{"Email":"Email must be a valid email address","Title":"Title is a required field"}])");
}

// Separates two kinds of failure: a body in a supported format that does not parse gives 400,
// while a missing or unsupported content type gives 422. In the trailing comma case the offset
// counts from zero, so the closing brace after the comma is at 13.
TEST_F(Foundation, BodiesThatCannotBeParsed) {
  struct Case {
    const char* name;
    const char* content_type;
    std::string body;
    int status;
    std::string message;  // empty: any text
  } cases[] = {
      {"lone brace", "application/json", "{", 400, "unexpected end of JSON input"},
      {"empty json", "application/json", "", 400, "unexpected end of JSON input"},
      {"trailing comma", "application/json", R"({"title":"x",})", 400, "invalid JSON at offset 13"},
      {"byte-order mark", "application/json", "\xEF\xBB\xBF{}", 400, "invalid JSON at offset 0"},
      {"invalid utf-8", "application/json", "{\"title\":\"\xff\xfe\"}", 400, ""},
      {"plain text", "text/plain", "title=x", 422, "Unprocessable Entity"},
      {"no content type", "", "{}", 422, "Unprocessable Entity"},
      {"broken multipart", "multipart/form-data; boundary=xyz",
       "--xyz\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nabc", 400, ""},
  };
  for (const auto& c : cases) {
    Request req{.method = "POST", .path = "/probe", .body = c.body};
    // An empty content type means the header is left out altogether, not sent with an empty value.
    if (*c.content_type) req.headers.push_back({"Content-Type", c.content_type});
    auto r = Send(req);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    auto body = Envelope(r);
    EXPECT_EQ(body.at("success"), false) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(body.at("messages").at(0), boost::json::value(c.message)) << c.name;
    }
  }
}

TEST_F(Foundation, FormBodiesParseIntoTheRecord) {
  // The plus must become a space and %40 an at sign. If the address were left encoded, the email
  // rule would be at risk, so the 200 covers that field too although only title is echoed.
  Request urlencoded{.method = "POST",
                     .path = "/probe",
                     .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                     .body = "title=Hello+World&email=a%40b.co"};
  auto r = Send(urlencoded);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Envelope(r).at("data").at("title"), "Hello World");

  // Each delimiter is the header's boundary with two dashes in front, and the last one has two
  // more behind. The broken multipart case above lacks that closing delimiter.
  Request multipart{.method = "POST",
                    .path = "/probe",
                    .headers = {{"Content-Type", "multipart/form-data; boundary=b0"}},
                    .body =
                        "--b0\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nFrom form\r\n"
                        "--b0\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\na@b.co\r\n--b0--\r\n"};
  r = Send(multipart);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Envelope(r).at("data").at("title"), "From form");
}

TEST_F(Foundation, BodyOverTheLimitAnswers413BeforeAnyHandler) {
  // The body is not valid JSON either, so a handler that got to parse it would answer 400. Seeing
  // 413 shows that the size check came first.
  Request req{.method = "POST",
              .path = "/probe",
              .headers = {{"Content-Type", "application/json"}},
              .body = std::string(4096, 'x')};
  auto r = Send(req);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(Envelope(r).at("messages").at(0), "Request Entity Too Large");
}

TEST_F(Foundation, HeadOverTheReadBufferAnswers431) {
  // The filler alone is 9000 bytes. The 7800-byte filler in the kept-buffer test is accepted, so
  // the head limit lies between the two.
  Request req{.path = "/ping", .headers = {{"X-Filler", std::string(9000, 'a')}}};
  auto r = Send(req);
  EXPECT_EQ(r.status, 431);
  EXPECT_EQ(Envelope(r).at("messages").at(0), "Request Header Fields Too Large");
}

TEST_F(Foundation, MalformedRequestsGetAnAnswerOrAClosedConnection) {
  const std::string cases[] = {
      "GARBAGE\r\n\r\n",
      "GET /ping HTTP/9.9\r\n\r\n",
      "GET /p%zzing HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /ping HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "POST /probe HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST /probe HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"title\"",  // stops mid-body
      std::string("GET /\xff\xfe HTTP/1.1\r\nHost: x\r\n\r\n"),
  };
  for (const auto& raw : cases) {
    auto answer = RawExchange(server_->port(), raw, std::chrono::milliseconds(1500), true);
    // Closing without a reply is acceptable for input this broken; if there is a reply, it must be
    // an error status.
    if (!answer.empty()) {
      auto r = testsupport::ParseResponse(answer);
      EXPECT_GE(r.status, 400) << raw;
    }
  }
  // The server still serves afterwards.
  EXPECT_EQ(Get("/ping").status, 200);
}

// Answers in what a connection returned, by their status lines.
std::vector<int> Statuses(const std::string& raw) {
  std::vector<int> statuses;
  // The searched text is nine characters long, so the three digits of the status start at offset
  // 9. The search covers bodies too, so this suits only answers whose bodies never contain that
  // text.
  for (size_t at = raw.find("HTTP/1.1 "); at != std::string::npos; at = raw.find("HTTP/1.1 ", at + 1))
    statuses.push_back(std::stoi(raw.substr(at + 9, 3)));
  return statuses;
}

// A body whose framing is unclear is never read as a next request: the head is refused and the
// connection closes, so the request hidden in the body gets no answer of its own.
TEST_F(Foundation, UnclearBodyFramingIsRefusedAndClosesTheConnection) {
  // Carries a valid key and is complete in itself, so if the server did read it as a request, its
  // answer would show up as a second status.
  const std::string hidden = "GET /users HTTP/1.1\r\nHost: x\r\nX-Client-Key: " + key_ + "\r\n\r\n";
  // Exactly five bytes long, matching the Content-Length: 5 cases. Whichever header is believed,
  // the hidden request starts at the same place, so only refusing the head keeps it from being
  // answered.
  const std::string empty_chunked = "0\r\n\r\n";
  struct Case {
    std::string framing;  // the head's framing lines, each ending in CRLF
    std::string before;   // body bytes ahead of the hidden request
    int status;
    std::string version = "HTTP/1.1";
  };
  // Covers unknown codings, chunked not in last place, an empty list, both length headers in
  // either order, and chunked under HTTP/1.0. The last case differs: chunked comes last, so the
  // framing is known, but gzip is not supported, hence 501.
  const Case cases[] = {
      {"Transfer-Encoding: xchunked\r\n", "", 400},
      {"Transfer-Encoding: gzip\r\n", "", 400},
      {"Transfer-Encoding: identity\r\n", "", 400},
      {"Transfer-Encoding: chunked, identity\r\n", "", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", "", 400},
      {"Transfer-Encoding: ,\r\n", "", 400},
      {"Transfer-Encoding: gzip\r\nContent-Length: 0\r\n", "", 400},
      {"Content-Length: 0\r\nTransfer-Encoding: gzip\r\n", "", 400},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", empty_chunked, 400},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", empty_chunked, 400},
      {"Transfer-Encoding: chunked\r\n", empty_chunked, 400, "HTTP/1.0"},
      {"Transfer-Encoding: gzip, chunked\r\n", empty_chunked, 501},
  };
  for (const auto& c : cases) {
    const std::string raw = "POST /probe " + c.version + "\r\nHost: x\r\nX-Client-Key: " + key_ +
                            "\r\nContent-Type: application/json\r\n" + c.framing + "\r\n" + c.before + hidden;
    auto answer = RawExchange(server_->port(), raw, std::chrono::milliseconds(3000));
    // The list must hold exactly one status, which proves both the refusal and the silence about
    // the hidden request.
    EXPECT_EQ(Statuses(answer), std::vector<int>{c.status}) << c.framing << "\n" << answer;
    EXPECT_EQ(testsupport::ParseResponse(answer).Header("Connection"), "close") << c.framing;
  }
  // Chunked alone still frames a body, and the request behind it is answered.
  const std::string chunked = "POST /probe HTTP/1.1\r\nHost: x\r\nX-Client-Key: " + key_ +
                              "\r\nContent-Type: application/json\r\nTransfer-Encoding: Chunked\r\n\r\n"
                              "1e\r\n{\"title\":\"t\",\"email\":\"a@b.co\"}\r\n0\r\n\r\n";
  // The chunk size 1e is hexadecimal for 30, the length of the JSON object. The capital letter in
  // Chunked shows that the coding name is matched without regard to case.
  auto answer = RawExchange(server_->port(), chunked + "GET /ping HTTP/1.1\r\nHost: x\r\nX-Client-Key: " + key_ +
                                                 "\r\nConnection: close\r\n\r\n");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(Statuses(answer), (std::vector<int>{200, 200})) << answer;
}

// Empty lines before a request line are skipped, so a request behind a body followed by CRLF is
// answered; endless ones are not.
TEST_F(Foundation, EmptyLinesBeforeARequestLineAreIgnored) {
  // Content-Length 30 covers just the JSON object, so whatever a case appends lies outside the
  // body and comes ahead of the next request line.
  const std::string post = "POST /probe HTTP/1.1\r\nHost: x\r\nX-Client-Key: " + key_ +
                           "\r\nContent-Type: application/json\r\nContent-Length: 30\r\n\r\n"
                           "{\"title\":\"t\",\"email\":\"a@b.co\"}";
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: x\r\nX-Client-Key: " + key_ + "\r\nConnection: close\r\n\r\n";
  const struct {
    std::string raw;
    std::vector<int> statuses;
  } cases[] = {
      {post + "\r\n" + ping, {200, 200}},     {post + "\n\r\n" + ping, {200, 200}}, {"\r\n\r\n" + ping, {200}},
      {post + "\r" + ping, {200, 400}},  // a lone CR is no empty line
      {std::string(200, '\n') + ping, {400}},
  };
  // A refusal ends the exchange. In the lone CR case the post is answered first, then the damaged
  // request line gives 400 and nothing follows.
  for (const auto& c : cases) {
    auto answer = RawExchange(server_->port(), c.raw);
    EXPECT_EQ(Statuses(answer), c.statuses) << c.raw << "\n" << answer;
  }
}

TEST_F(Foundation, KeepAliveServesSeveralRequestsOnOneConnection) {
  // The first request has no Connection header, so the connection must stay open by HTTP/1.1
  // default. Both are sent at once, and the second asks for the close.
  std::string two = "GET /ping HTTP/1.1\r\nHost: x\r\nX-Client-Key: " + key_ +
                    "\r\n\r\nGET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Client-Key: " + key_ + "\r\n\r\n";
  auto answer = RawExchange(server_->port(), two);
  size_t first = answer.find("Pong!");
  // Fatal, because the next search starts from this position and means nothing without a first
  // match.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(answer.find("Pong!", first + 1), std::string::npos);
}

// A connection reads each head into the buffer it keeps between requests, which holds less than
// the largest head allowed: a head near the limit, with more requests pipelined behind it, is read
// whole, and the requests after it on the same connection are read as well.
TEST_F(Foundation, HeadsLargerThanTheKeptBufferAreReadWholeOnAKeptConnection) {
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: x\r\nX-Client-Key: " + key_ + "\r\n";
  // Ends with the blank line, so it is a complete request. The ping prefix has no blank line of
  // its own, which is why the cases add one where they use it directly.
  const std::string large = ping + "X-Filler: " + std::string(7800, 'a') + "\r\n\r\n";
  const std::string last = ping + "Connection: close\r\n\r\n";
  const struct {
    std::string raw;
    std::vector<int> statuses;
  } cases[] = {
      {large + last, {200, 200}},
      {ping + "\r\n" + large + large + last, {200, 200, 200, 200}},
      {large + ping + "X-Filler: " + std::string(9000, 'a') + "\r\n\r\n" + last, {200, 431}},
  };
  // In the last case the oversized head gets 431 and the request behind it gets no answer, so the
  // connection does not go on after that refusal. Only the first 300 characters are printed on
  // failure.
  for (const auto& c : cases) {
    auto answer = RawExchange(server_->port(), c.raw);
    EXPECT_EQ(Statuses(answer), c.statuses) << answer.substr(0, 300);
  }
}

TEST_F(Foundation, ListAnswersCarryPagingMeta) {
  // Seeding filled master_statuses with three rows.
  auto r = Get("/probe/statuses?limit=2&page=2&sort=asc");
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = Envelope(r);
  EXPECT_EQ(body.at("messages").at(0), "MasterStatuses list successfully retrieved");
  EXPECT_EQ(boost::json::serialize(body.at("meta")),
            R"({"limit":2,"page":2,"nextPage":2,"previousPage":1,"count":3,"totalPage":2,"sort":"asc","sortBy":"id"})");
  // Fatal, so the element access below cannot run on an empty list.
  ASSERT_EQ(body.at("data").as_array().size(), 1u);
  EXPECT_EQ(body.at("data").at(0).at("name"), "Inactive");

  // Without a query the order is descending by id, so the row seeded last comes first.
  auto defaults = Envelope(Get("/probe/statuses"));
  EXPECT_EQ(defaults.at("data").at(0).at("id"), 3);  // "desc" by id
  EXPECT_EQ(defaults.at("meta").at("sort"), "desc");
}

TEST_F(Foundation, SwaggerServesTheDocumentAndTheViewer) {
  auto doc = Get("/swagger/doc.json");
  ASSERT_EQ(doc.status, 200);
  // Parsed directly instead of through Envelope, since the document is not wrapped in the success,
  // code and messages form.
  auto json = boost::json::parse(doc.body);
  EXPECT_EQ(json.at("swagger"), "2.0");
  EXPECT_TRUE(json.at("paths").as_object().contains("/ping"));
  auto index = Get("/swagger/index.html");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("doc.json"), std::string::npos);
  // Dot segments must not lead out of the viewer's own files.
  EXPECT_EQ(Get("/swagger/../../etc/passwd").status, 404);
}

TEST_F(Foundation, ConcurrentClientsAreAllServed) {
  std::vector<std::thread> threads;
  // Atomic because all client threads add to it. The threads only count, and the single check runs
  // after the joins: 8 threads times 20 requests makes 160, so one failed request is enough to
  // fail the test.
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        if (Get("/ping").status == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 160);
}

}  // namespace
