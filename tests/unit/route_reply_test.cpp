// A route's success message is declared once, in its document entry: the reply reads it from the
// route that matched. And the route the middleware asks about is the one that answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "app/module/kit/kit.hpp"
#include "utils/apidoc/apidoc.hpp"
#include "utils/response/response.hpp"
#include "web/context.hpp"
#include "web/http_app.hpp"

namespace {

// A call that would pass text where the reply takes data does not compile.
template <class Data>
concept RepliesWith = requires(web::Ctx& c, Data data) {
  kit::Reply(c, data);
};
static_assert(RepliesWith<boost::json::value>);
static_assert(RepliesWith<boost::json::object>);
static_assert(!RepliesWith<const char*>);
static_assert(!RepliesWith<std::string>);
static_assert(!RepliesWith<std::string_view>);

struct Answer {
  int status;
  boost::json::value body;
};

Answer Call(web::App& app, const std::string& method, const std::string& path) {
  web::Ctx ctx(app, web::Ctx::Init{.method = method, .raw_url = path, .path = path});
  app.Handle(ctx);
  return {ctx.StatusCode(), boost::json::parse(ctx.ResponseBody())};
}

class RouteReply : public ::testing::Test {
 protected:
  RouteReply() {
    app.SetErrorHandler(response::ErrorHandler);
    kit::Group(app, docs, "Probes", "/probes")
        .Add("GET", "/", web::Access::Public,
             {.summary = "List probes", .message = "Probes list successfully retrieved"},
             [](web::Ctx& c) {
               kit::Reply(c, boost::json::array{1, 2}, boost::json::object{{"page", 1}});
             })
        .Add("GET", "/:id", web::Access::Public,
             {.summary = "Show a probe", .message = "Probes successfully retrieved"},
             [](web::Ctx& c) {
               kit::Reply(c, boost::json::object{{"id", c.Params("id")}});
             })
        .Add("DELETE", "/:id", web::Access::Public, {.summary = "Delete a probe"}, [](web::Ctx& c) { kit::Reply(c); });
  }
  web::App app{web::Settings{}};
  apidoc::Document docs;
};

TEST_F(RouteReply, AnswersTheMessageItsDocumentEntryDeclares) {
  struct Case {
    const char *path, *pattern;
    const char* data;  // the answer's data as JSON text
  };
  const Case cases[] = {
      {"/probes", "/probes", "[1,2]"},
      {"/probes/7", "/probes/{id}", R"({"id":"7"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto& declared = docs.operations().at({"GET", c.pattern}).message;
    ASSERT_FALSE(declared.empty());
    const auto answer = Call(app, "GET", c.path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.at("messages"), boost::json::array{boost::json::value(declared)});
    EXPECT_EQ(answer.body.at("data"), boost::json::parse(c.data));
  }
  // The paging meta goes through as given.
  EXPECT_EQ(Call(app, "GET", "/probes").body.at("meta"), (boost::json::object{{"page", 1}}));
}

TEST_F(RouteReply, ARouteWithoutAMessageThatRepliesIsAServerFault) {
  const auto answer = Call(app, "DELETE", "/probes/7");
  EXPECT_EQ(answer.status, 500);
  EXPECT_FALSE(answer.body.at("success").as_bool());
  EXPECT_NE(boost::json::serialize(answer.body).find("declares no message"), std::string::npos)
      << boost::json::serialize(answer.body);
}

TEST(RouteFor, TheRouteTheMiddlewareSeesIsTheOneThatAnswers) {
  web::App app{web::Settings{}};
  std::vector<const web::Route*> seen;
  // Two steps ask, as the tenant-key check and the access check do.
  for (int step = 0; step < 2; ++step)
    app.Use([&seen](web::Ctx& c) {
      seen.push_back(c.app().RouteFor(c));
      c.Next();
    });
  const web::Route* answered = nullptr;
  const auto handler = [&answered](web::Ctx& c) {
    answered = c.MatchedRoute();
    c.SendString("ok");
  };
  app.Add("POST", "/items/:id", {handler});
  app.Add("GET", "/items/new", {handler});
  app.Add("GET", "/items/:id", {handler});

  struct Case {
    const char *method, *path;
    const char* pattern;  // of the route that answers; null: none does
  };
  const Case cases[] = {
      {"GET", "/items/new", "/items/new"}, {"GET", "/items/5", "/items/:id"}, {"HEAD", "/items/5", "/items/:id"},
      {"POST", "/items/5", "/items/:id"},  {"GET", "/other", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    seen.clear();
    answered = nullptr;
    web::Ctx ctx(app, web::Ctx::Init{.method = c.method, .raw_url = c.path, .path = c.path});
    app.Handle(ctx);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1], answered);
    if (!c.pattern) {
      EXPECT_EQ(seen[1], nullptr);
      EXPECT_EQ(ctx.StatusCode(), 500);  // no error handler here: the plain answer to the 404
      continue;
    }
    ASSERT_NE(seen[1], nullptr);
    EXPECT_EQ(seen[1]->pattern, c.pattern);
    EXPECT_EQ(seen[1]->method, std::string(c.method) == "HEAD" ? "GET" : c.method);
  }
}

}  // namespace
