// Bearer tokens right after a start, while the service has not yet got the identity server's
// signing keys: requests that meet the first fetch wait for it, and a fetch that fails answers
// an error instead of serving the request as anonymous. The service talks to the identity
// stand-in through a front of the test's own that can hold or refuse the key set.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/boot/webserver.hpp"
#include "support/support.hpp"
#include "web/http_app.hpp"

using testsupport::HttpResponse;
using testsupport::TestServer;

namespace {

using namespace std::chrono_literals;

// Passes every request on to the identity stand-in, except that the realm's key set can be held
// until the test lets it go, and the whole server can go away.
class IdentityFront {
 public:
  IdentityFront() : app_(boot::NewHttpApp(config::Config{})) {
    const std::string url = testsupport::KeycloakSettings().endpoint;
    upstream_ = uint16_t(std::stoi(url.substr(url.rfind(':') + 1)));
    app_->Use([this](web::Ctx& c) {
      if (c.Path().ends_with("/protocol/openid-connect/certs")) {
        std::unique_lock lock(mu_);
        ++key_requests_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_; });
      }
      testsupport::Request request{c.Method(), c.OriginalURL(), {}, c.Body()};
      for (const char* name : {"Content-Type", "Authorization", "Accept"})
        if (!c.Get(name).empty()) request.headers.push_back({name, std::string(c.Get(name))});
      const auto answer = testsupport::Send(upstream_, request);
      if (!answer.Header("Location").empty()) c.Set("Location", answer.Header("Location"));
      c.Status(answer.status).SendBytes(answer.body, answer.Header("Content-Type"));
    });
    port_ = app_->Start("127.0.0.1:0");
  }
  ~IdentityFront() {
    Release();
    app_->Shutdown(100ms);
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      hold_ = false;
    }
    changed_.notify_all();
  }
  void WaitForKeyRequest() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return key_requests_ > 0; });
  }
  int key_requests() {
    std::lock_guard lock(mu_);
    return key_requests_;
  }
  // Nothing listens on its port afterwards.
  void GoAway() {
    Release();
    app_->Shutdown(100ms);
  }

 private:
  std::unique_ptr<web::App> app_;
  uint16_t upstream_ = 0, port_ = 0;
  std::mutex mu_;
  std::condition_variable changed_;
  bool hold_ = false;
  int key_requests_ = 0;
};

// A fresh service (it holds no keys yet) behind the front, a tenant and a signed-in account.
struct FreshService {
  explicit FreshService(IdentityFront& identity) {
    auto cfg = testsupport::TestConfig(testsupport::CreateEmptyDatabase("signing_keys"));
    cfg.keycloak.endpoint = identity.endpoint();
    server = std::make_unique<TestServer>(cfg);
    key = testsupport::CreateTenant(server->database());
    account = testsupport::CreateAccount(*server, key, testsupport::InsertLevel(server->database(), key, 3));
  }
  HttpResponse Get(const std::string& path, const std::string& authorization) const {
    return testsupport::Call(*server, "GET", path, "", key, authorization);
  }
  std::unique_ptr<TestServer> server;
  std::string key;
  testsupport::Account account;
};

TEST(SigningKeys, RequestsThatMeetTheFirstFetchWaitForItAndResolveTheirUser) {
  IdentityFront identity;
  FreshService service(identity);
  ASSERT_EQ(identity.key_requests(), 0);  // nothing asked for the keys yet
  identity.Hold();

  constexpr int kRequests = 16;
  std::mutex mu;
  std::condition_variable answered;
  std::vector<HttpResponse> answers(kRequests);
  int done = 0;
  auto request = [&](int i) {
    auto r = service.Get("/users/info", service.account.bearer);
    std::lock_guard lock(mu);
    answers[size_t(i)] = std::move(r);
    ++done;
    answered.notify_all();
  };
  std::vector<std::thread> clients;
  clients.emplace_back(request, 0);
  identity.WaitForKeyRequest();  // the first fetch is in flight, and stays so
  for (int i = 1; i < kRequests; ++i) clients.emplace_back(request, i);
  {
    // None may be answered before the keys arrive: one that is was judged without them.
    std::unique_lock lock(mu);
    EXPECT_FALSE(answered.wait_for(lock, 2s, [&] { return done > 0; })) << "answered while the keys were held";
  }
  identity.Release();
  for (auto& t : clients) t.join();

  for (const auto& r : answers) {
    ASSERT_EQ(r.status, 200) << r.body;
    const auto data = r.Json().at("data");
    ASSERT_TRUE(data.is_object()) << r.body;  // null: served as anonymous
    EXPECT_EQ(data.at("username"), boost::json::value(service.account.username));
  }
  EXPECT_EQ(identity.key_requests(), 1);
}

TEST(SigningKeys, ATokenThatCannotBeCheckedAnswers503NotAnonymous) {
  IdentityFront identity;
  FreshService service(identity);
  identity.GoAway();

  struct Case {
    const char* name;
    const char* path;
    std::string authorization;
    int status;
  } cases[] = {
      {"the acting user", "/users/info", service.account.bearer, 503},
      {"a read that depends on the reader", "/articles", service.account.bearer, 503},
      {"no token: anonymous as ever", "/articles", "", 200},
      {"no JWT at all: nobody, without the keys", "/articles", "Bearer not-a-token", 200},
  };
  for (const auto& c : cases) {
    auto r = service.Get(c.path, c.authorization);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 503) {
      EXPECT_EQ(r.Json().at("messages").at(0), boost::json::value(users::kIdentityUnavailable)) << c.name;
    }
  }
}

}  // namespace
