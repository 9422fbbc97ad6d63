#pragma once
// Every feature module, built once in the fixed order, and mounted by the router in its own
// fixed order. This header forward-declares only: a module's records, tables and answers live in
// its own sources, so changing one recompiles that module and modules.cpp, nothing else.
#include <memory>

namespace apidoc {
class Document;
}
namespace articles {
class ArticlesService;
}
namespace auth {
class TokenVerifier;
}
namespace config {
struct Config;
}  // namespace config
namespace clients {
class KeycloakConfig;
class MinioStorage;
class SmtpConfig;
}  // namespace clients
namespace db {
class Database;
}
namespace logger {
class Logger;
}
namespace users {
class ActingUser;
}  // namespace users
namespace web {
class App;
}

namespace modules {

// The outside-service clients the modules use.
struct Clients {
  const clients::KeycloakConfig& keycloak;
  const auth::TokenVerifier& verifier;
  const clients::SmtpConfig& smtp;
  const clients::MinioStorage& minio;
};

struct Built;

class Modules {
  std::unique_ptr<Built> built_;

 public:
  Modules(const config::Config& cfg, db::Database& database, std::shared_ptr<logger::Logger> log, Clients clients);
  ~Modules();

  // The acting user's resolver (users store and token verifier), shared with the middleware.
  users::ActingUser& acting_user;

  // The articles service, which the publication scheduler runs.
  articles::ArticlesService& articles();

  // Mounts the modules' route groups in their fixed order, describing each route in `docs`.
  void Register(web::App& app, apidoc::Document& docs);
};

}  // namespace modules
