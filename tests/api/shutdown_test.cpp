// Stopping the server under keep-alive connections: requests being handled are answered before
// their connections close, idle connections close at once, and the stop ends when the last
// connection has closed rather than at the end of its grace period.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/database/database.hpp"
#include "app/middleware/client.hpp"
#include "support/support.hpp"
#include "web/http_app.hpp"

using testsupport::TestServer;

namespace {

// A client connection kept open between requests.
class Connection {
 public:
  // `receive_buffer` (bytes, 0: the system's) bounds what the server can deliver while the client
  // does not read; the rest waits in the server's socket.
  explicit Connection(uint16_t port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{30, 0};  // a missing answer fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  }
  ~Connection() { ::close(fd_); }
  int fd() const { return fd_; }

  void Send(const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: test\r\n\r\n";
    if (!SendRaw(request)) throw std::runtime_error("send");
  }
  // Writes all of `bytes`, waiting while the peer does not read; false when the connection failed.
  bool SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
    }
    return true;
  }
  // One whole answer (headers and a Content-Length body); what came when the peer closed first.
  std::string ReadAnswer() {
    while (true) {
      if (auto end = buffer_.find("\r\n\r\n"); end != std::string::npos) {
        auto at = buffer_.find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : std::stoul(buffer_.substr(at + 16));
        if (buffer_.size() >= end + 4 + length) {
          auto answer = buffer_.substr(0, end + 4 + length);
          buffer_.erase(0, answer.size());
          return answer;
        }
      }
      if (!Fill()) return std::exchange(buffer_, {});
    }
  }
  // True when the server closed the connection (and sent nothing more).
  bool Closed() { return !Fill() && buffer_.empty(); }
  // True when the connection ended with the peer's orderly close, not a reset or a time-out.
  bool EndedCleanly() const { return ended_cleanly_; }

 private:
  bool Fill() {
    char chunk[4096];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    ended_cleanly_ = n == 0;
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
    return true;
  }
  int fd_;
  std::string buffer_;
  bool ended_cleanly_ = false;
};

TEST(Shutdown, RequestsInFlightAreAnsweredAndTheStopEndsWithTheLastConnection) {
  std::mutex mu;
  std::condition_variable changed;
  int inside = 0;
  bool release = false;
  auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("shutdown"));
  TestServer server(cfg, {"-migrate"}, [&](web::App& app, db::Database&) {
    // Needs no tenant key; holds its request until the test lets it go.
    app.Get(
        "/health/hold",
        [&](web::Ctx& c) {
          std::unique_lock lock(mu);
          ++inside;
          changed.notify_all();
          changed.wait(lock, [&] { return release; });
          c.SendString("held and answered");
        },
        middleware::kNoTenantKey, web::Access::Public);
  });

  Connection idle(server.port());
  idle.Send("/health/ready");
  ASSERT_NE(idle.ReadAnswer().find("HTTP/1.1 200"), std::string::npos);

  constexpr int kBusy = 3;
  std::vector<std::unique_ptr<Connection>> busy;
  for (int i = 0; i < kBusy; ++i) {
    busy.push_back(std::make_unique<Connection>(server.port()));
    busy.back()->Send("/health/hold?n=" + std::to_string(i));
  }
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return inside == kBusy; });
  }

  // A grace far longer than any test: the stop must end because the connections are gone.
  std::thread stop([&] { server.app().Shutdown(std::chrono::hours(1)); });
  EXPECT_TRUE(idle.Closed());  // nothing in flight there: closed at once
  {
    std::lock_guard lock(mu);
    release = true;
  }
  changed.notify_all();
  for (auto& connection : busy) {
    const auto answer = connection->ReadAnswer();
    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
    EXPECT_NE(answer.find("held and answered"), std::string::npos) << answer;
    // The answer says the connection ends, so the client sends nothing more on it.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_TRUE(connection->Closed());
  }
  stop.join();
  EXPECT_EQ(server.app().OpenConnections(), 0);
}

// A client that pipelines many requests on one connection, and reads the answers only later, is
// stopped in the middle: every request the service processed (its audit row written) is answered,
// the ones behind it are not started, and the connection ends with an orderly close after the
// last answer. Answers still waiting in the server's socket for the client to read them must not
// be thrown away by a reset, which closing with unread requests in the socket would send.
TEST(Shutdown, PipelinedRequestsAreAnsweredUpToTheStopAndTheRestNeverStart) {
  std::mutex mu;
  std::condition_variable changed;
  int processed = 0;
  bool release = false;
  constexpr int kHeld = 3;        // the request the stop arrives during
  constexpr int kPipelined = 60;  // far more than the server reads ahead
  constexpr size_t kAnswerBytes = 32 * 1024;
  auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("shutdown_pipe"));
  TestServer server(cfg, {"-migrate"}, [&](web::App& app, db::Database&) {
    app.Get(
        "/health/pipe",
        [&](web::Ctx& c) {
          std::unique_lock lock(mu);
          ++processed;
          changed.notify_all();
          if (c.Query("n") == std::to_string(kHeld)) changed.wait(lock, [&] { return release; });
          c.SendString("answer " + std::string(c.Query("n")) + " " + std::string(kAnswerBytes, 'a'));
        },
        middleware::kNoTenantKey, web::Access::Public);
  });

  Connection idle(server.port());
  idle.Send("/health/ready");
  ASSERT_NE(idle.ReadAnswer().find("HTTP/1.1 200"), std::string::npos);

  // Padded, so that most of the batch still waits in the socket when the stop comes.
  std::string batch;
  for (int i = 0; i < kPipelined; ++i)
    batch += "GET /health/pipe?n=" + std::to_string(i) +
             " HTTP/1.1\r\nHost: test\r\nX-Padding: " + std::string(1000, 'p') + "\r\n\r\n";
  Connection pipe(server.port(), 4096);
  std::thread sender([&] { pipe.SendRaw(batch); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return processed == kHeld + 1; }));
  }

  std::thread stop([&] { server.app().Shutdown(std::chrono::hours(1)); });
  EXPECT_TRUE(idle.Closed());  // the stop has begun
  {
    std::lock_guard lock(mu);
    release = true;
  }
  changed.notify_all();
  stop.join();  // the server is done with the connection before the client reads a byte

  std::vector<std::string> answers;
  for (std::string answer; !(answer = pipe.ReadAnswer()).empty();) answers.push_back(answer);
  EXPECT_TRUE(pipe.EndedCleanly());
  ASSERT_EQ(answers.size(), size_t(kHeld + 1));
  for (int i = 0; i <= kHeld; ++i) {
    EXPECT_TRUE(answers[size_t(i)].starts_with("HTTP/1.1 200")) << answers[size_t(i)].substr(0, 200);
    // Whole: a cut answer would still hold its head.
    EXPECT_TRUE(answers[size_t(i)].ends_with("answer " + std::to_string(i) + " " + std::string(kAnswerBytes, 'a')))
        << answers[size_t(i)].substr(0, 200) << " (" << answers[size_t(i)].size() << " bytes)";
  }
  EXPECT_NE(answers.back().find("Connection: close"), std::string::npos) << answers.back().substr(0, 200);
  ::shutdown(pipe.fd(), SHUT_RDWR);  // the client is done: the sender's rest goes nowhere
  sender.join();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(processed, kHeld + 1);  // nothing behind the held request started
  }
  server.DrainAudit();
  const auto rows = server.database().Exec("SELECT count(*) FROM audit_trails WHERE path LIKE '/health/pipe%'");
  EXPECT_EQ(rows[0][0].as<int64_t>(), kHeld + 1);
}

// A client that has begun a request and stalls does not hold the stop for the server's read
// time-out (longer than the stop's grace): the stop closes the connection, with the request
// unread, while the client still holds the rest of it.
TEST(Shutdown, ARequestStillArrivingDoesNotHoldTheStop) {
  web::Settings settings;
  settings.read_timeout = std::chrono::hours(1);
  web::App app(settings);
  std::atomic<int> handled{0};
  app.Get("/health/part", [&](web::Ctx& c) {
    ++handled;
    c.SendString("whole");
  });
  const auto port = app.Start("127.0.0.1:0");

  Connection client(port);
  client.Send("/health/part");  // the connection is accepted and served
  ASSERT_NE(client.ReadAnswer().find("HTTP/1.1 200"), std::string::npos);
  ASSERT_TRUE(client.SendRaw("GET /health/part HTTP/1.1\r\nHost: te"));

  std::thread stop([&] { app.Shutdown(std::chrono::hours(1)); });
  const bool closed_by_server = client.Closed() && client.EndedCleanly();
  ::shutdown(client.fd(), SHUT_RDWR);  // without the server's close, this is what ends the stop
  stop.join();
  EXPECT_TRUE(closed_by_server);
  EXPECT_EQ(handled.load(), 1);  // the unfinished request never ran
  EXPECT_EQ(app.OpenConnections(), 0);
}

// A keep-alive connection closes once it has waited a whole idle time-out for a next request,
// counted from its last answer: one that keeps asking, more often than that, stays open however
// long it is used.
TEST(IdleConnections, CloseAfterWaitingAWholeTimeOut) {
  auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("idle"));
  cfg.app.idle_timeout = 1;
  TestServer server(cfg, {"-migrate"});
  Connection quiet(server.port()), busy(server.port());
  quiet.Send("/health/ready");
  ASSERT_NE(quiet.ReadAnswer().find("HTTP/1.1 200"), std::string::npos);
  for (int i = 0; i < 8; ++i) {  // about two and a half time-outs in all
    busy.Send("/health/ready");
    const auto answer = busy.ReadAnswer();
    ASSERT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << "request " << i << ": " << answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(quiet.Closed());
  EXPECT_TRUE(quiet.EndedCleanly());
  EXPECT_TRUE(busy.Closed());
  EXPECT_TRUE(busy.EndedCleanly());
}

}  // namespace
