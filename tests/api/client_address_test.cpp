// The client's address over real HTTP: what a client writes in X-Forwarded-For counts only when
// the connection comes from a configured proxy, for the guess limits as for the audit trail
// (tests/api/audit_test.cpp has the proxy side).
#include <gtest/gtest.h>

#include <string>

#include "app/database/database.hpp"
#include "app/database/entity/audit_trails.hpp"
#include "app/database/query.hpp"
#include "support/support.hpp"

using testsupport::Request;
using testsupport::TestServer;

namespace {

TEST(ClientAddress, AForwardedForHeaderOfTheClientsOwnStartsNoFreshGuessCount) {
  TestServer server(testsupport::TestConfig(testsupport::CreateEmptyDatabase("client_address")));
  const auto key = testsupport::CreateTenant(server.database());
  const auto account = testsupport::CreateAccount(server, key, testsupport::InsertLevel(server.database(), key, 3));
  auto login = [&](const std::string& user, const std::string& password, const std::string& forwarded) {
    return server.Send(Request{.method = "POST",
                               .path = "/users/login",
                               .headers = {{"Content-Type", "application/json"}, {"X-Forwarded-For", forwarded}},
                               .body = R"({"username":")" + user + R"(","password":")" + password + R"("})"});
  };
  // Fifty failures, each for another name and under another forwarded address: all from one
  // client, which is then refused whatever it claims to be.
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(login(testsupport::Unique("ghost"), "wrong", "192.0.2." + std::to_string(i)).status, 401) << i;
  auto r = login(account.username, "Secret-1", "198.51.100.77");
  EXPECT_EQ(r.status, 429) << r.body;

  // The audit trail names the same client: the peer.
  server.DrainAudit();
  for (const auto& row : db::FindAll(server.database(), db::audit_trails_table))
    EXPECT_EQ(row.ip, "127.0.0.1") << row.path.value_or("");
}

}  // namespace
