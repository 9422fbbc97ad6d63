/*
 * Mounts the service's core HTTP routes and lets the modules mount theirs, collecting an API
 * description along the way. Register goes in a fixed sequence: core routes, the documentation
 * viewer, the modules, and last the document built from the app's route stack. The viewer's
 * handler and Register share one string, which stays empty until that last step fills it. The app,
 * configuration, modules and database are held by reference, so they must stay alive while the
 * router is in use.
 */
#include "app/router/router.hpp"

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/middleware/client.hpp"
#include "app/module/modules.hpp"
#include "app/router/swagger.hpp"
#include "config/config.hpp"
#include "utils/apidoc/apidoc.hpp"
#include "utils/response/response.hpp"
#include "web/http_app.hpp"
#include "web/status.hpp"

namespace router {
namespace {
constexpr const char* kStopping = "The service is stopping";
}  // namespace

Router::Router(web::App& app, const config::Config& cfg, modules::Modules& modules, db::Database& database)
    : app_(app), cfg_(cfg), modules_(modules), database_(database), docs_(std::make_unique<apidoc::Document>()) {}

// Defaulted here because apidoc::Document is merely declared in the header, and unique_ptr needs
// the complete type to delete it.
Router::~Router() = default;

void Router::Register() {
  apidoc::Document& docs = *docs_;
  app_.Get(
      "/ping", [](web::Ctx& c) { c.SendString("Pong! 👋"); }, {}, web::Access::Public);
  docs.Describe("GET", "/ping",
                {.tag = "Core",
                 .summary = "Liveness check",
                 .description = "Answers while the service runs.",
                 .message = "Pong! 👋",
                 .produces = "text/plain"});
  // For a load balancer: /ping answers while the process runs, this one only while it can serve.
  // It needs no tenant key.
  app_.Get(
      "/health/ready",
      [this](web::Ctx& c) {
        // The handler captures this, so the router must live as long as the app serves requests.
        // Stopping is tested first: a stopping service that has also lost its database reports the
        // stop.
        if (app_.Stopping()) throw response::Error(web::status::kServiceUnavailable, kStopping);
        if (!database_.Ready()) throw db::Unavailable();
        c.SendString("Ready");
      },
      middleware::kNoTenantKey, web::Access::Public);
  docs.Describe("GET", "/health/ready",
                {.tag = "Core",
                 .summary = "Readiness check",
                 .description = "Answers 200 while the service can serve requests; 503 with \"" +
                                std::string(db::kUnavailableText) + "\" while its database cannot be reached, and \"" +
                                kStopping + "\" once it is stopping. For a load balancer's health check.",
                 .message = "Ready",
                 .produces = "text/plain"});
  // Adds a description without mounting a handler, as does the monitoring entry below.
  docs.Describe("GET", "/csrf-token",
                {.tag = "Core",
                 .summary = "CSRF token",
                 .description = "The session's CSRF token, to send back in X-Csrf-Token on unsafe methods.",
                 .answer = boost::json::object{
                     {"type", "object"},
                     {"properties", {{"success", {{"type", "boolean"}}}, {"csrf_token", {{"type", "string"}}}}}}});
  // An empty path adds no monitoring entry to the document.
  if (!cfg_.middleware.monitor.path.empty())
    docs.Describe("GET", cfg_.middleware.monitor.path,
                  {.tag = "Core", .summary = "Monitoring page", .produces = "text/html"});
  auto document = RegisterSwagger(app_, config::ProjectRoot() / "docs" / "swagger");
  modules_.Register(app_, docs);
  // Every route is mounted now: the document is generated from them once, before serving.
  *document = boost::json::serialize(
      docs.Build(app_.Stack(), apidoc::DefaultInfo(), middleware::RouteNeedsKey, {"/swagger/*"}));
}

}  // namespace router
