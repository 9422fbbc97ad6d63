#pragma once
// Users: the staff accounts of a tenant, each mirrored by an identity-server account.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "app/module/users/request.hpp"

namespace config {
class KeycloakConfig;
}
namespace db {
class Database;
}
namespace logger {
class Logger;
}
namespace web {
class App;
}
namespace middleware {
class ActingUser;
}
namespace user_levels {
class UserLevelsRepository;
}

namespace users {

using Tenant = std::optional<std::string>;

// A user with its level loaded (when the level row exists).
struct User {
  db::Users row;
  std::optional<db::UserLevels> level;
  // The record's JSON: the columns, then `user_levels`; never `temp_password`'s value.
  boost::json::object ToJson() const;
};

class UsersRepository {
 public:
  UsersRepository(db::Database& database, std::shared_ptr<logger::Logger> log) : db_(database), log_(std::move(log)) {}
  std::vector<db::Users> GetAll(const Tenant& tenant, UsersQueryRequest& req);
  // Active or not; throws "record not found".
  User FindOne(const Tenant& tenant, int64_t id);
  std::optional<User> FindByKeycloakId(const std::string& keycloak_id);
  User FindByUsername(const Tenant& tenant, const std::string& username);
  db::Users Create(db::Users row);
  // Whole-record update of the named columns of the row (and tenant).
  void Update(const Tenant& tenant, int64_t id, db::Users row, const db::Columns& columns);
  void Delete(const Tenant& tenant, int64_t id);

 private:
  User WithLevel(db::Users row);
  db::Database& db_;
  std::shared_ptr<logger::Logger> log_;
};

class UsersService {
 public:
  UsersService(UsersRepository& repo, user_levels::UserLevelsRepository& levels, std::shared_ptr<logger::Logger> log,
               const config::KeycloakConfig& keycloak, const middleware::ActingUser& acting)
      : repo_(repo), levels_(levels), log_(std::move(log)), keycloak_(keycloak), acting_(acting) {}
  boost::json::value All(const Tenant& tenant, UsersQueryRequest& req);
  boost::json::value Show(const Tenant& tenant, int64_t id);
  boost::json::value ShowByUsername(const Tenant& tenant, const std::string& username);
  boost::json::value ShowUserInfo(const Tenant& tenant, const std::string& authorization);
  boost::json::object Save(const Tenant& tenant, const UsersCreateRequest& req, const std::string& authorization);
  void Update(const Tenant& tenant, int64_t id, const UsersUpdateRequest& req);
  void Delete(const Tenant& tenant, int64_t id);

 private:
  // `UsersResponseMapper` over several users: their levels are read in one query.
  boost::json::value Map(const Tenant& tenant, const std::vector<db::Users>& rows);

  UsersRepository& repo_;
  user_levels::UserLevelsRepository& levels_;
  std::shared_ptr<logger::Logger> log_;
  const config::KeycloakConfig& keycloak_;
  const middleware::ActingUser& acting_;
};

void RegisterUsersRoutes(web::App& app, UsersService& service);

}  // namespace users
