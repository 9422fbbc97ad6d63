#pragma once
// Tenants: list, show, create (by an acting user), rename and delete. The group is exempt from
// the tenant key check; deleting a tenant revokes its key.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "app/database/entity/clients.hpp"
#include "app/database/paginator.hpp"
#include "utils/validator/validator.hpp"

namespace db {
class Database;
}
namespace logger {
class Logger;
}
namespace web {
class App;
class Ctx;
}
namespace users {
class ActingUser;
}  // namespace users
namespace apidoc {
class Document;
}

namespace clients {

struct ClientsCreateRequest {
  std::string name;
  std::optional<uint32_t> created_by_id;  // accepted, not used: the creator is the acting user
  static const validator::Record<ClientsCreateRequest> fields;
  db::Clients ToEntity() const;
};

struct ClientsUpdateRequest {
  std::string name;
  std::optional<uint32_t> created_by_id;  // replaces the stored creator when present
  static const validator::Record<ClientsUpdateRequest> fields;
  db::Clients ToEntity() const;
};

struct ClientsQueryRequest {
  std::optional<std::string> name;
  std::optional<int64_t> created_by_id;
  paginator::Pagination pagination;
  static ClientsQueryRequest FromQuery(const web::Ctx& ctx);
};

class ClientsRepository {
 public:
  explicit ClientsRepository(db::Database& database) : db_(database) {}
  db::Clients Create(db::Clients row);
  db::Clients FindOne(const std::string& id);
  std::vector<db::Clients> GetAll(ClientsQueryRequest& req);
  // Skip-zero update; a key without a row changes nothing.
  void Update(const std::string& id, db::Clients row);

 private:
  db::Database& db_;
};

class ClientsService {
 public:
  ClientsService(ClientsRepository& repo, const users::ActingUser& acting, std::shared_ptr<logger::Logger> log)
      : repo_(repo), acting_(acting), log_(std::move(log)) {}
  boost::json::value All(ClientsQueryRequest& req);
  boost::json::value Show(const std::string& id);
  db::Clients Save(const ClientsCreateRequest& req, const std::string& authorization);
  // Update and delete need an acting user of that tenant or of no tenant.
  void Update(const std::string& id, const ClientsUpdateRequest& req, const std::string& authorization);
  void Delete(const std::string& id, const std::string& authorization);

 private:
  ClientsRepository& repo_;
  const users::ActingUser& acting_;
  std::shared_ptr<logger::Logger> log_;
};

void RegisterClientsRoutes(web::App& app, ClientsService& service);

// The group's entries in the API document, and the schema of the answer record they use.
void DescribeClientsRoutes(apidoc::Document& docs);
boost::json::value ClientsResponseSchema();

}  // namespace clients
