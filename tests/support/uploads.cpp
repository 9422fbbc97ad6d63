/*
 * Builds multipart requests, bucket settings and response checks for upload tests, and runs an
 * HTTP object store that fails on purpose. A test points its configuration at the store's
 * endpoint, sends a form through the service, then checks the answer with one of the Expect
 * helpers. The store's handlers run inside its own web application, which starts in the
 * constructor and stops in the destructor, so the object must outlive the requests sent to it.
 */
#include "support/uploads.hpp"
#include "app/boot/webserver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "web/context.hpp"
#include "web/http_app.hpp"

namespace testsupport {

Request Multipart(const std::string& path, const std::vector<UploadPart>& parts, const std::string& key,
                  const std::string& authorization) {
  // The boundary is fixed, so part contents must not hold this text after two dashes, or the form
  // would split there.
  const std::string boundary = "----publishing-test-boundary";
  std::string body;
  for (const auto& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.field + "\"; filename=\"" + p.filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
  }
  // The two dashes after the boundary close the form. With no parts this line is the whole body.
  body += "--" + boundary + "--\r\n";
  Request r{.method = "POST", .path = path, .body = body};
  r.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
  if (!key.empty()) r.headers.push_back({"X-Client-Key", key});
  if (!authorization.empty()) r.headers.push_back({"Authorization", authorization});
  return r;
}

config::Config UploadConfig(const std::string& dsn, const std::string& bucket_prefix) {
  auto cfg = TestConfig(dsn);
  cfg.minio.bucket_name = Unique(bucket_prefix);
  return cfg;
}

std::regex DatedKeyPattern(const std::string& prefix, const std::string& extension) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The month has no leading
  // zero: March gives "/3/", not "/03/". Prefix and extension enter the pattern as regex text.
  gmtime_r(&now, &tm);
  return std::regex(prefix + std::to_string(tm.tm_year + 1900) + "/" + std::to_string(tm.tm_mon + 1) +
                    "/[0-9a-f]{32}\\." + extension);
}

void ExpectServedSafely(const HttpResponse& view, const std::string& content, const std::string& type,
                        bool attachment) {
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(view.status, 200) << view.body.substr(0, 200);
  EXPECT_EQ(view.body, content);
  EXPECT_EQ(view.Header("Content-Type"), type);
  EXPECT_EQ(view.Header("X-Content-Type-Options"), "nosniff");
  if (attachment) {
    EXPECT_TRUE(view.Header("Content-Disposition").starts_with("attachment")) << view.Header("Content-Disposition");
    EXPECT_EQ(view.Header("Content-Security-Policy"), "sandbox");
  } else {
    EXPECT_EQ(view.Header("Content-Disposition"), "");
  }
}

void ExpectStoreUnavailable(const HttpResponse& r) {
  EXPECT_EQ(r.status, 503) << r.body;
  const auto body = boost::json::parse(r.body).as_object();
  EXPECT_EQ(body.size(), 3u) << r.body;
  EXPECT_EQ(body.at("success"), false);
  EXPECT_EQ(body.at("code"), 503);
  EXPECT_EQ(body.at("messages"), boost::json::array{"The object store is unavailable, try again later"});
  for (const char* leak : {"127.0.0.1", "connect", "curl", "object storage"})
    EXPECT_EQ(r.body.find(leak), std::string::npos) << leak << " in " << r.body;
}

FakeStore::FakeStore() : app_(boot::NewHttpApp(config::Config{})) {
  app_->Get("/:bucket", [](web::Ctx& c) { c.Status(200); });  // the bucket is there (HEAD)
  app_->Put("/:bucket/*", [this](web::Ctx& c) {
    // Counted before the refusal, so a client that retries raises the count with each request. The
    // counter is atomic because a test may read it while a handler runs.
    ++puts_;
    c.Status(500).SendBytes("<Error><Code>InternalError</Code><Message>disk on fire</Message></Error>",
                            "application/xml");
  });
  app_->Get("/:bucket/*", [](web::Ctx& c) {
    c.Set("Content-Type", "application/octet-stream");
    // The head promises 10,000,000 bytes but the sink gets 4,000,000 before the throw, so the
    // client can tell that the body is short.
    c.Set("Content-Length", "10000000");
    c.SendStream([](const web::Ctx::BodySink& sink) {
      // More than the client takes in before it hands anything on, so that the failure
      // reaches it only after the service has sent its head.
      sink(std::string(4000000, 'x'));
      throw std::runtime_error("the disk went away");
    });
  });
  // Port 0 lets the system pick a free port, and Start returns the one chosen for endpoint() to
  // report.
  port_ = app_->Start("127.0.0.1:0");
}

FakeStore::~FakeStore() { app_->Shutdown(std::chrono::milliseconds(100)); }

std::string FakeStore::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace testsupport
