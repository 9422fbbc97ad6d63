// Input the database would refuse or wrap: times outside what a column holds, id lists beyond
// their bound, and the answer to a database's refusal.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <pqxx/except>

#include "app/database/database.hpp"
#include "app/database/errors.hpp"
#include "app/database/time.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "web/context.hpp"
#include "web/http_app.hpp"

namespace {

TEST(ParseTime, RefusesInstantsNoColumnHolds) {
  struct Case {
    const char* text;
    bool in_range;
  };
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", true},       {"9999-12-31T23:59:59.999999Z", true},
      {"0000-01-01T00:00:00Z", false},       // year 0: four digits allow it, PostgreSQL does not
      {"0001-01-01T00:30:00+01:00", false},  // the offset takes it into year 0
      {"9999-12-31T23:30:00-01:00", false},  // and past year 9999
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.in_range) {
      EXPECT_NO_THROW(db::ParseTime(c.text));
    } else {
      EXPECT_THROW(db::ParseTime(c.text), db::TimeOutOfRange);
    }
  }
}

TEST(ListEntries, SplitsAsSentUpToTheBound) {
  using Entries = std::vector<std::string_view>;
  EXPECT_EQ(service::ListEntries("1,2,3", 3), (Entries{"1", "2", "3"}));
  EXPECT_EQ(service::ListEntries("1, 2,", 3), (Entries{"1", " 2", ""}));
  EXPECT_EQ(service::ListEntries("", 1), (Entries{""}));
  EXPECT_THROW(service::ListEntries("1,2,3,4", 3), response::Error);
  EXPECT_THROW(service::ListEntries(",,,", 3), response::Error);
  EXPECT_EQ(service::Distinct({3, 1, 3, 2, 1}), (std::vector<int64_t>{3, 1, 2}));
}

// The database's refusal of a value is the client's fault, in plain words; any other database
// failure is the server's, told by the server's one-line message at most: never the statement,
// the values or the connection's details. The database away is answered as an outage.
TEST(ErrorHandler, DatabaseFailuresAnswerWithoutTheirText) {
  static web::App app(web::Settings{});
  const std::string bad_value = "ERROR:  invalid input syntax for type integer: \"secret\"\nLINE 1: SELECT 1\n";
  const std::string fault = "ERROR:  relation \"t\" does not exist\nLINE 1: SELECT secret FROM t\n";
  const std::string duplicate =
      "ERROR:  duplicate key value violates unique constraint \"k\"\nDETAIL:  Key (email)=(secret) already exists.\n";
  struct Case {
    const char* name;
    std::function<void()> raise;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"data exception", [&] { throw pqxx::data_exception(bad_value, "SELECT secret", "22P02"); }, 400,
       "The request holds a value that cannot be stored"},
      {"not UTF-8", [&] { throw pqxx::data_exception(bad_value, "SELECT secret", "22021"); }, 400,
       "The request holds a value that cannot be stored"},
      {"duplicate key", [&] { throw pqxx::unique_violation(duplicate, "SELECT secret", "23505"); }, 500,
       "duplicate key value violates unique constraint \"k\""},
      {"server fault", [&] { throw pqxx::undefined_table(fault, "SELECT secret FROM t", "42P01"); }, 500,
       "relation \"t\" does not exist"},
      // The database away, however it shows, is an outage: 503 without the driver's text.
      {"lost connection", [&] { throw pqxx::broken_connection("server closed the connection: secret"); }, 503,
       "The database is unavailable, try again later"},
      {"too many connections", [&] { throw pqxx::too_many_connections("FATAL:  too many clients secret"); }, 503,
       "The database is unavailable, try again later"},
      {"server shutting down", [&] { throw pqxx::sql_error("FATAL:  terminating secret", "SELECT secret", "57P01"); },
       503, "The database is unavailable, try again later"},
      {"statement cancelled", [&] { throw pqxx::sql_error("ERROR:  canceling secret", "SELECT secret", "57014"); }, 503,
       "The database is unavailable, try again later"},
      {"pool", [&] { throw db::CheckoutTimeout(); }, 503, "The database is unavailable, try again later"},
      {"retries given up", [&] { throw db::TransactionConflict(); }, 503,
       "The database is unavailable, try again later"},
      {"deadlock outside the runner",
       [&] { throw pqxx::deadlock_detected("ERROR:  deadlock detected\nDETAIL:  Process 1: secret"); }, 503,
       "The database is unavailable, try again later"},
      {"serialization failure outside the runner",
       [&] { throw pqxx::serialization_failure("ERROR:  could not serialize access: secret"); }, 503,
       "The database is unavailable, try again later"},
      {"conflict state on an SQL error",
       [&] { throw pqxx::sql_error("ERROR:  deadlock detected: secret", "SELECT secret", "40P01"); }, 503,
       "The database is unavailable, try again later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web::Ctx ctx(app, web::Ctx::Init{.method = "GET", .raw_url = "/x", .path = "/x"});
    try {
      c.raise();
    } catch (...) {
      response::ErrorHandler(ctx, std::current_exception());
    }
    EXPECT_EQ(ctx.StatusCode(), c.status);
    EXPECT_EQ(ctx.ResponseBody().find("secret"), std::string::npos) << ctx.ResponseBody();
    EXPECT_EQ(ctx.ResponseBody().find("ERROR"), std::string::npos) << ctx.ResponseBody();
    EXPECT_FALSE(boost::json::parse(ctx.ResponseBody()).at("success").as_bool());
    EXPECT_EQ(boost::json::parse(ctx.ResponseBody()).at("messages").at(0).as_string(), c.message);
  }
}

}  // namespace
