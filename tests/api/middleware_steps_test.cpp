// The transport-free middleware steps over real HTTP, each on a bare application (no database):
// rate limiting, compression, recovery, the profiler pages, CORS and the monitoring page.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/middleware/compress.hpp"
#include "app/middleware/cors.hpp"
#include "app/middleware/limiter.hpp"
#include "app/middleware/monitor.hpp"
#include "app/middleware/pprof.hpp"
#include "app/middleware/recover.hpp"
#include "support/support.hpp"
#include "utils/response/response.hpp"
#include "web/http_app.hpp"

using testsupport::HttpResponse;
using testsupport::Request;

namespace {

// Tests put a middleware step on a Bench, call Start() and send requests to the port it stored,
// then judge the step by the status, headers and body that come back. Steps must be installed
// before Start(), which adds the shared routes behind them: a short answer, this long one and one
// that throws. Errors thrown by a route or a step end in the handler the Bench sets when it is
// built. Switched-off settings are tried as well and must leave the answers as they would be
// without the step.
const std::string kLongText(1000, 'a');

using HeaderList = std::vector<std::pair<std::string, std::string>>;

Request Make(std::string method, std::string path, HeaderList headers = {}) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.headers = std::move(headers);
  return r;
}

// A bare application with the envelope's error handler; steps and routes are added by each test
// before Start().
struct Bench {
  std::unique_ptr<web::App> app = std::make_unique<web::App>(web::Settings{});
  // Stays 0 until Start() stores the port that was really bound, so Send() and Get() work only
  // after it.
  uint16_t port = 0;

  // Set before a test can add anything, so a throw from a step or a route, such as the 418 of
  // /fail, becomes the JSON envelope that Message() reads.
  Bench() { app->SetErrorHandler(response::ErrorHandler); }
  // Adds the routes after the test's own steps, so requests to them pass through those steps
  // first. Port 0 in the address lets the system pick a free one, which keeps tests run side by
  // side from clashing. The 300-character message of /fail gives the compression test an error
  // body of known minimum size.
  void Start() {
    app->Get("/hello", [](web::Ctx& c) { c.SendString("hello"); });
    app->Get("/text", [](web::Ctx& c) { c.SendString(kLongText); });
    app->Get("/fail", [](web::Ctx&) { throw response::Error(418, std::string(300, 'x')); });
    port = app->Start("127.0.0.1:0");
  }
  HttpResponse Send(Request r) const { return testsupport::Send(port, r); }
  HttpResponse Get(std::string path, HeaderList headers = {}) const {
    return Send(Make("GET", std::move(path), std::move(headers)));
  }
};

// ---------------------------------------------------------------- limiter

TEST(LimiterStep, CountsDownThenAnswers429WithRetryAfter) {
  Bench b;
  // With max 2 the three requests below see 1 left, 0 left and then the refusal.
  b.app->Use(middleware::NewLimiter({.enable = true, .max = 2, .expiration_seconds = 60}));
  b.Start();

  auto first = b.Get("/hello");
  auto second = b.Get("/missing");  // an error answer counts and carries the headers too
  auto third = b.Get("/hello");

  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 404);
  for (const auto* r : {&first, &second, &third}) {
    EXPECT_EQ(r->Header("X-RateLimit-Limit"), "2");
    // The real clock runs here, so the seconds left are checked as a range: a slow run may see
    // less than 60. A missing header makes stoi throw, which fails the test.
    int reset = std::stoi(r->Header("X-RateLimit-Reset"));
    EXPECT_GE(reset, 1);
    EXPECT_LE(reset, 60);
  }
  EXPECT_EQ(first.Header("X-RateLimit-Remaining"), "1");
  EXPECT_EQ(second.Header("X-RateLimit-Remaining"), "0");

  EXPECT_EQ(third.status, 429);
  // The refusal is the step's own plain text, not the JSON envelope that thrown errors get.
  EXPECT_EQ(third.body, "Too Many Requests");
  EXPECT_EQ(third.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(third.Header("X-RateLimit-Remaining"), "0");
  EXPECT_EQ(third.Header("Retry-After"), third.Header("X-RateLimit-Reset"));
}

TEST(LimiterStep, ANewWindowStartsAfresh) {
  // A clock the test sets by hand, in seconds. The step's callback holds a shared pointer to it,
  // and it is atomic because the server may read it on another thread while the test writes it.
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  Bench b;
  b.app->Use(middleware::NewLimiter({.enable = true, .max = 1, .expiration_seconds = 5}, [now] {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(*now));
  }));
  b.Start();
  EXPECT_EQ(b.Get("/hello").status, 200);
  *now = 4;
  // The window opened at 0 and lasts 5 seconds, so at 4 the single allowed request is used up and
  // 5 - 4 = 1 second remains.
  auto refused = b.Get("/hello");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Header("Retry-After"), "1");
  *now = 5;
  // The window's end is exclusive: at exactly 5 the count starts again, and the reset header shows
  // a full 5 seconds instead of a remainder.
  auto fresh = b.Get("/hello");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.Header("X-RateLimit-Reset"), "5");
}

TEST(LimiterStep, DefaultsAndDisabled) {
  Bench on;
  on.app->Use(middleware::NewLimiter({.enable = true}));  // max 5 per 60 s
  on.Start();
  auto r = on.Get("/hello");
  EXPECT_EQ(r.Header("X-RateLimit-Limit"), "5");
  EXPECT_EQ(r.Header("X-RateLimit-Remaining"), "4");
  // An exact value is possible because this first request opens the window itself.
  EXPECT_EQ(r.Header("X-RateLimit-Reset"), "60");

  Bench off;
  // With max 1 the second of the three requests would be refused if the switch were ignored.
  off.app->Use(middleware::NewLimiter({.enable = false, .max = 1}));
  off.Start();
  for (int i = 0; i < 3; ++i) {
    auto r = off.Get("/hello");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("X-RateLimit-Limit"), "");
    EXPECT_EQ(r.Header("X-RateLimit-Remaining"), "");
  }
}

// ---------------------------------------------------------------- compression

std::string Gunzip(const std::string& data) {
  // Unpacks a whole gzip body in one call. The output buffer holds 65536 bytes; a longer text, a
  // cut-off body or damaged data ends in a code other than Z_STREAM_END and fails the expectation
  // below.
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib accept only the gzip wrapper, so a body in
  // zlib or raw deflate form fails here.
  inflateInit2(&zs, 16 + 15);
  std::string out(1 << 16, '\0');
  // The cast is needed because zlib declares next_in as non-const by default; inflate only reads
  // from it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  // Cuts the zero-filled buffer down to the bytes inflate really wrote.
  out.resize(zs.total_out);
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

TEST(CompressStep, CompressesWhatTheClientAcceptsAndAddsVary) {
  Bench b;
  // Level 0 does compress; it is level -1 that turns compression off, as a later test checks.
  b.app->Use(middleware::NewCompress({.enable = true, .level = 0}));
  b.Start();
  // gzip carries no q and so weighs 1, which beats deflate at 0.5 although deflate is listed
  // first.
  auto r = b.Get("/text", {{"Accept-Encoding", "deflate;q=0.5, gzip"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
  // The length must be that of the compressed body; the 1000 of the original text would leave the
  // client waiting for more bytes.
  EXPECT_EQ(std::stoul(r.Header("Content-Length")), r.body.size());
  EXPECT_EQ(Gunzip(r.body), kLongText);

  EXPECT_EQ(b.Get("/text", {{"Accept-Encoding", "br"}}).Header("Content-Encoding"), "br");
  EXPECT_EQ(b.Get("/text", {{"Accept-Encoding", "deflate"}}).Header("Content-Encoding"), "deflate");
}

TEST(CompressStep, LeavesAnswersAloneThatDoNotQualify) {
  Bench b;
  b.app->Use(middleware::NewCompress({.enable = true, .level = 2}));
  // One byte below the limit, the largest body that must still be left alone.
  b.app->Get("/small", [](web::Ctx& c) { c.SendString(std::string(middleware::kMinCompressSize - 1, 'a')); });
  b.app->Get("/png", [](web::Ctx& c) { c.SendBytes(kLongText, "image/png"); });
  // The body is not really gzip. The route only claims an encoding, to show that the step keeps
  // that header and does not add Vary.
  b.app->Get("/encoded", [](web::Ctx& c) {
    c.Set("Content-Encoding", "gzip");
    c.SendBytes(kLongText, "text/plain");
  });
  b.Start();
  const struct {
    const char* path;
    const char* accept_encoding;
  } cases[] = {
      {"/small", "gzip"},             // too small to gain
      {"/png", "gzip, br"},           // already compressed formats
      {"/encoded", "gzip"},           // the handler encoded it itself
      {"/text", "gzip;q=0, br;q=0"},  // refused
      {"/text", ""},                  // no Accept-Encoding at all
      {"/fail", "gzip"},              // error answers are built after the step, uncompressed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " / " + c.accept_encoding);
    // An empty entry sends no Accept-Encoding header at all, rather than one with an empty value.
    auto r = b.Get(c.path, *c.accept_encoding ? HeaderList{{"Accept-Encoding", c.accept_encoding}} : HeaderList{});
    EXPECT_EQ(r.Header("Content-Encoding"), std::string(c.path) == "/encoded" ? "gzip" : "");
    EXPECT_EQ(r.Header("Vary"), "");
    // The other bodies are the 1000-letter text or an envelope around a 300-letter message. Such
    // repeated letters would shrink far below 300 bytes, so the size shows that nothing was
    // compressed. The size of /small depends on the limit, so it is left out.
    if (std::string(c.path) != "/small") {
      EXPECT_GE(r.body.size(), 300u);
    }
  }
  EXPECT_EQ(b.Get("/fail", {{"Accept-Encoding", "gzip"}}).Message(), std::string(300, 'x'));
}

TEST(CompressStep, LevelMinusOneAndDisabledNeverCompress) {
  // Each setting closes one of the two switches while the other would allow compression, so both
  // are shown to work alone.
  for (config::CompressConfig cfg :
       {config::CompressConfig{.enable = true, .level = -1}, config::CompressConfig{.enable = false, .level = 0}}) {
    Bench b;
    b.app->Use(middleware::NewCompress(cfg));
    b.Start();
    auto r = b.Get("/text", {{"Accept-Encoding", "gzip, br"}});
    EXPECT_EQ(r.Header("Content-Encoding"), "");
    EXPECT_EQ(r.body, kLongText);
  }
}

// ---------------------------------------------------------------- recovery

TEST(RecoverStep, TurnsForeignThrowsIntoErrorsAndKeepsServing) {
  Bench b;
  b.app->Use(middleware::NewRecover({.enable = true}));
  // None of these three throws derives from std::exception. Text that is thrown, as a string or as
  // characters, becomes the message; an int carries none and gets the general one.
  b.app->Get("/int", [](web::Ctx&) { throw 42; });
  b.app->Get("/string", [](web::Ctx&) { throw std::string("the disk is on fire"); });
  b.app->Get("/chars", [](web::Ctx&) { throw "out of cheese"; });
  b.Start();

  const std::pair<const char*, const char*> cases[] = {
      {"/int", "panic: unknown exception"},
      {"/string", "the disk is on fire"},
      {"/chars", "out of cheese"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    auto r = b.Get(path);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    auto env = r.Json().as_object();
    EXPECT_EQ(env.at("success"), false);
    EXPECT_EQ(env.at("code"), 500);
    EXPECT_EQ(r.Message(), message);
  }
  // Standard errors keep their kind: the error handler still maps them.
  auto teapot = b.Get("/fail");
  EXPECT_EQ(teapot.status, 418);
  // An ordinary answer after all those throws shows that the server survived them.
  EXPECT_EQ(b.Get("/hello").body, "hello");
}

// ---------------------------------------------------------------- profiler

TEST(PprofStep, ServesTheProcessPages) {
  Bench b;
  b.app->Use(middleware::NewPprof({.enable = true}));
  b.Start();
  const struct {
    const char* path;
    const char* type;
    std::vector<const char*> contains;
  } pages[] = {
      {"/debug/pprof/",
       "text/html; charset=utf-8",
       {"href=\"/debug/pprof/cmdline\"", "href=\"/debug/pprof/threads\"", "href=\"/debug/pprof/heap\"",
        "href=\"/debug/pprof/fds\"", "perf record"}},
      {"/debug/pprof", "text/html; charset=utf-8", {"/debug/pprof/heap"}},
      {"/debug/pprof/cmdline", "text/plain; charset=utf-8", {"api_tests"}},
      {"/debug/pprof/threads", "text/plain; charset=utf-8", {"tid\tname\tstate\tuser_ticks\tsystem_ticks\n"}},
      {"/debug/pprof/heap", "text/plain; charset=utf-8", {"<malloc version=", "VmRSS:", "VmHWM:", "VmSize:"}},
      {"/debug/pprof/fds", "text/plain; charset=utf-8", {"open: ", "socket: ", " -> socket:["}},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.path);
    auto r = b.Get(page.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), page.type);
    // Looks for fragments only, since the figures on these pages differ from run to run; a failure
    // prints the whole page.
    for (const char* part : page.contains) EXPECT_NE(r.body.find(part), std::string::npos) << part << "\n" << r.body;
  }
  // One line per thread after the three header lines: the server runs several.
  auto threads = b.Get("/debug/pprof/threads").body;
  // More than 5 line ends, less the 3 header lines, means at least 3 threads are listed.
  EXPECT_GT(std::count(threads.begin(), threads.end(), '\n'), 5);

  // A name under the profiler's prefix that it has no page for ends in the usual 404 envelope.
  auto unknown = b.Get("/debug/pprof/goroutine");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.Message(), "Not Found");
  EXPECT_EQ(b.Get("/hello").body, "hello");
  EXPECT_EQ(b.Send(Make("POST", "/debug/pprof/heap")).status, 404);  // GET only
}

TEST(PprofStep, DisabledServesNothing) {
  Bench b;
  b.app->Use(middleware::NewPprof({.enable = false}));
  b.Start();
  EXPECT_EQ(b.Get("/debug/pprof/").status, 404);
  EXPECT_EQ(b.Get("/debug/pprof/heap").status, 404);
}

// ---------------------------------------------------------------- CORS

constexpr const char* kAllowed = "https://app.example.test";

// Origin and Access-Control-Request-Method together make an OPTIONS request a preflight; without
// the second the CORS step passes it on.
Request Preflight(const char* origin) {
  return Make("OPTIONS", "/hello", {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
}

// Marks answers that went past the CORS step.
void InstallCors(Bench& b, bool enable) {
  // The list has stray spaces and mixed case on purpose: kAllowed matches only if the step trims
  // the entries and ignores case.
  b.app->Use(middleware::NewCors({.enable = enable, .allow_origins = " http://other.test , HTTPS://App.Example.test"}));
  b.app->Use([](web::Ctx& c) {
    // Set before Next(), so the mark is there even when the route behind it throws, as /fail does.
    c.Set("X-Reached", "1");
    c.Next();
  });
}

TEST(CorsStep, AnswersAnAllowedPreflightItself) {
  Bench b;
  InstallCors(b, true);
  b.Start();
  auto r = b.Send(Preflight(kAllowed));
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  // No mark: the CORS step answered and did not call the rest of the chain.
  EXPECT_EQ(r.Header("X-Reached"), "");
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), kAllowed);
  EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "HEAD,GET,POST,PUT,DELETE,OPTIONS,PATCH");
  EXPECT_EQ(r.Header("Access-Control-Allow-Headers"),
            "Origin, Content-Type, Accept, Accept-Language, Authorization, X-Requested-With, "
            "Access-Control-Request-Method, Access-Control-Request-Headers, Access-Control-Allow-Origin, "
            "Access-Control-Allow-Credentials, X-Csrf-Token, Cookie, Set-Cookie, X-Client-Key");
  EXPECT_EQ(r.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(r.Header("Access-Control-Max-Age"), "12");
  EXPECT_EQ(r.Header("Vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");

  // Origins compare case-insensitively; the answer echoes the request's own spelling.
  auto upper = b.Send(Preflight("HTTPS://APP.EXAMPLE.TEST"));
  EXPECT_EQ(upper.Header("Access-Control-Allow-Origin"), "HTTPS://APP.EXAMPLE.TEST");
}

TEST(CorsStep, RefusedOriginsGetA204WithoutAllowHeaders) {
  Bench b;
  InstallCors(b, true);
  b.Start();
  // Each differs from the allowed origin in one part: the host, the port or the scheme. One
  // difference is enough to be refused.
  for (const char* origin : {"https://evil.test", "https://app.example.test:444", "http://app.example.test"}) {
    SCOPED_TRACE(origin);
    auto r = b.Send(Preflight(origin));
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.Header("X-Reached"), "");
    // rfind with position 0 tests only the start of the name: it gives 0 when the name begins with
    // the prefix and npos otherwise.
    for (const auto& [name, value] : r.headers) EXPECT_NE(name.rfind("Access-Control-Allow-", 0), 0u) << name;
  }
}

TEST(CorsStep, SimpleRequestsCarryTheHeadersEvenOnErrors) {
  Bench b;
  InstallCors(b, true);
  b.Start();
  // A success, a thrown 418 and a 404 of the router. A browser hides an answer without these
  // headers from the calling page, so errors need them too.
  for (const char* path : {"/hello", "/fail", "/missing"}) {
    SCOPED_TRACE(path);
    auto r = b.Get(path, {{"Origin", kAllowed}});
    EXPECT_EQ(r.Header("X-Reached"), "1");
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), kAllowed);
    EXPECT_EQ(r.Header("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(r.Header("Access-Control-Expose-Headers"), "Content-Length, Content-Type");
    EXPECT_EQ(r.Header("Vary"), "Origin");
  }
  // A refused origin still gets its answer from the route; only the allow header is left out, and
  // it is the browser that then withholds the answer from the page.
  auto refused = b.Get("/hello", {{"Origin", "https://evil.test"}});
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.Header("Access-Control-Allow-Origin"), "");

  // No Origin: not a cross-origin request, nothing added. OPTIONS without the request-method
  // header is no preflight either and goes on down the chain.
  auto plain = b.Get("/hello");
  EXPECT_EQ(plain.Header("Vary"), "");
  EXPECT_EQ(plain.Header("Access-Control-Allow-Origin"), "");
  auto options = b.Send(Make("OPTIONS", "/hello", {{"Origin", kAllowed}}));
  EXPECT_EQ(options.Header("X-Reached"), "1");
}

TEST(CorsStep, DisabledLetsPreflightsThrough) {
  Bench b;
  InstallCors(b, false);
  b.Start();
  auto r = b.Send(Preflight(kAllowed));
  EXPECT_EQ(r.Header("X-Reached"), "1");
  EXPECT_NE(r.status, 204);  // no OPTIONS route: the router answers
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(b.Get("/hello", {{"Origin", kAllowed}}).Header("Access-Control-Allow-Origin"), "");
}

TEST(CorsStep, ABadOriginListStopsInstallation) {
  // One wildcard among valid origins is enough to reject the list, and that happens while the step
  // is built, before requests are served. CORS does not let a wildcard be combined with
  // credentials, which this step allows.
  EXPECT_THROW(middleware::NewCors({.enable = true, .allow_origins = "https://a.test, *"}), std::invalid_argument);
  // When the step is disabled the same wildcard does not throw.
  EXPECT_NO_THROW(middleware::NewCors({.enable = false, .allow_origins = "*"}));
}

// ---------------------------------------------------------------- monitor

TEST(MonitorRoute, ReportsFiguresAsJsonOrAsARefreshingPage) {
  // Filled by the timer step and read by the monitoring page. It is declared before the Bench, so
  // it is destroyed after the application that uses it.
  middleware::ResponseTimes times;
  Bench b;
  b.app->Use(middleware::NewResponseTimer(times));
  middleware::RegisterMonitor(*b.app, {.enable = true, .path = "/monitor"}, times);
  b.Start();
  // These three and the failing one below make the count of 4. The request for the figures is not
  // in it, as its own time is not yet known while its answer is built.
  for (int i = 0; i < 3; ++i) b.Get("/hello");
  b.Get("/fail");  // timed too, although it throws

  auto r = b.Get("/monitor", {{"Accept", "application/json"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  auto j = r.Json().as_object();
  auto process = j.at("process").as_object();
  auto system = j.at("system").as_object();
  auto rt = j.at("response_times").as_object();
  // The server runs inside the test process, so both have the same pid.
  EXPECT_EQ(process.at("pid"), ::getpid());
  EXPECT_GE(process.at("open_connections").to_number<int64_t>(), 1);  // this request's
  // More than 1 MiB, a floor low enough for any real run that still catches a zero or a figure
  // given in a larger unit.
  EXPECT_GT(process.at("rss_bytes").to_number<int64_t>(), 1 << 20);
  for (const auto* cpu : {&process.at("cpu_percent"), &system.at("cpu_percent")}) {
    EXPECT_GE(cpu->to_number<double>(), 0);
    EXPECT_LE(cpu->to_number<double>(), 100);
  }
  EXPECT_GT(system.at("ram_total_bytes").to_number<int64_t>(), system.at("ram_used_bytes").to_number<int64_t>());
  EXPECT_EQ(system.at("load_average").as_array().size(), 3u);
  EXPECT_EQ(rt.at("window_seconds"), 60);
  EXPECT_EQ(rt.at("count"), 4);
  EXPECT_EQ(rt.at("total"), 4);
  EXPECT_GE(rt.at("max_ms").to_number<double>(), rt.at("mean_ms").to_number<double>());

  // Only exactly "application/json" asks for JSON.
  for (const char* accept : {"text/html", "application/json, text/html", ""}) {
    SCOPED_TRACE(accept);
    // Here the empty entry is sent as an Accept header with an empty value, and it gets the page
    // like the other two.
    auto page = b.Get("/monitor", {{"Accept", accept}});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<meta http-equiv=\"refresh\" content=\"3\">"), std::string::npos);
    EXPECT_NE(page.body.find("Open connections"), std::string::npos);
  }
}

TEST(MonitorRoute, DisabledOrWithoutPath) {
  middleware::ResponseTimes times;
  Bench off;
  middleware::RegisterMonitor(*off.app, {.enable = false, .path = "/monitor"}, times);
  off.Start();
  EXPECT_EQ(off.Get("/monitor", {{"Accept", "application/json"}}).status, 404);

  // This application is never started: the handler count alone shows that an empty path registers
  // nothing, even with the monitor enabled.
  web::App bare(web::Settings{});
  middleware::RegisterMonitor(bare, {.enable = true, .path = ""}, times);
  EXPECT_EQ(bare.HandlersCount(), 0u);
}

}  // namespace
