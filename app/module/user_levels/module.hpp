#pragma once
// User levels: a tenant's ranks (list, show by id or alias, create, update, delete, and the
// approval switch over several levels).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "app/database/entity/user_levels.hpp"
#include "app/module/user_levels/request.hpp"

namespace db {
class Database;
}
namespace logger {
class Logger;
}
namespace web {
class App;
}

namespace user_levels {

using Tenant = std::optional<std::string>;

class UserLevelsRepository {
 public:
  explicit UserLevelsRepository(db::Database& database) : db_(database) {}
  db::UserLevels Create(const Tenant& tenant, db::UserLevels row);
  // Active or not, inside the tenant; throws "record not found".
  db::UserLevels FindOne(const Tenant& tenant, int64_t id);
  std::optional<db::UserLevels> Find(const Tenant& tenant, int64_t id);
  // Batch form of Find for list answers: the levels with these ids, inside the tenant.
  std::vector<db::UserLevels> FindMany(const Tenant& tenant, const std::vector<int64_t>& ids);
  db::UserLevels FindOneByAlias(const Tenant& tenant, const std::string& alias);
  std::vector<db::UserLevels> GetAll(const Tenant& tenant, UserLevelsQueryRequest& req);
  // Whole-record update of the row; with a tenant, a row outside it is "access denied".
  void Update(const Tenant& tenant, int64_t id, db::UserLevels row);

 private:
  db::Database& db_;
};

class UserLevelsService {
 public:
  UserLevelsService(UserLevelsRepository& repo, std::shared_ptr<logger::Logger> log) : repo_(repo), log_(std::move(log)) {}
  boost::json::value All(const Tenant& tenant, UserLevelsQueryRequest& req);
  boost::json::value Show(const Tenant& tenant, int64_t id);
  boost::json::value ShowByAlias(const Tenant& tenant, const std::string& alias);
  db::UserLevels Save(const Tenant& tenant, const UserLevelsCreateRequest& req);
  void Update(const Tenant& tenant, int64_t id, const UserLevelsUpdateRequest& req);
  void Delete(const Tenant& tenant, int64_t id);
  void EnableApproval(const Tenant& tenant, int64_t id, bool flag);

 private:
  UserLevelsRepository& repo_;
  std::shared_ptr<logger::Logger> log_;
};

// The answer record of a level.
boost::json::object UserLevelsResponse(const db::UserLevels& row);

// Mounts the group /user-levels.
void RegisterUserLevelsRoutes(web::App& app, UserLevelsService& service);

struct UserLevelsModule {
  UserLevelsRepository repository;
  UserLevelsService service;
  UserLevelsModule(db::Database& database, std::shared_ptr<logger::Logger> log)
      : repository(database), service(repository, std::move(log)) {}
  void Register(web::App& app) { RegisterUserLevelsRoutes(app, service); }
};

}  // namespace user_levels
