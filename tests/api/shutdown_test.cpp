// Stopping the server under keep-alive connections: requests being handled are answered before
// their connections close, idle connections close at once, and the stop ends when the last
// connection has closed rather than at the end of its grace period.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/webserver/http_app.hpp"
#include "support/support.hpp"

using testsupport::TestServer;

namespace {

// A client connection kept open between requests.
class Connection {
 public:
  explicit Connection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{30, 0};  // a missing answer fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  }
  ~Connection() { ::close(fd_); }

  void Send(const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: test\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
      throw std::runtime_error("send");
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

 private:
  bool Fill() {
    char chunk[4096];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
    return true;
  }
  int fd_;
  std::string buffer_;
};

TEST(Shutdown, RequestsInFlightAreAnsweredAndTheStopEndsWithTheLastConnection) {
  std::mutex mu;
  std::condition_variable changed;
  int inside = 0;
  bool release = false;
  auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("shutdown"));
  TestServer server(cfg, {"-migrate"}, [&](web::App& app, db::Database&) {
    // Exempt from the tenant check; holds its request until the test lets it go.
    app.Get("/health/hold", [&](web::Ctx& c) {
      std::unique_lock lock(mu);
      ++inside;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      c.SendString("held and answered");
    });
  });

  Connection idle(server.port());
  idle.Send("/health/nothing-here");
  ASSERT_NE(idle.ReadAnswer().find("HTTP/1.1 404"), std::string::npos);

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

}  // namespace
