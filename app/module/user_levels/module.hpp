#pragma once
// User levels: a tenant's ranks (list, show by id or alias, create, update, delete, and the
// approval switch over several levels). A per-tenant resource on the kit; the users module reads
// levels through UserLevelsRepository.
#include <optional>
#include <string>
#include <vector>

#include "app/database/entity/user_levels.hpp"
#include "app/module/kit/module.hpp"

namespace user_levels {

using Tenant = std::optional<std::string>;

class UserLevelsRepository {
 public:
  virtual ~UserLevelsRepository() = default;
  // The level with that id inside the tenant, active or not.
  virtual std::optional<db::UserLevels> Find(const Tenant& tenant, int64_t id) = 0;
  // Batch form of Find for list answers: the levels with these ids, inside the tenant.
  virtual std::vector<db::UserLevels> FindMany(const Tenant& tenant, const std::vector<int64_t>& ids) = 0;
};

class UserLevelsModule : public kit::Module {
 public:
  virtual UserLevelsRepository& repository() = 0;
};

// Mounts the group /user-levels.
std::unique_ptr<UserLevelsModule> NewUserLevelsModule(db::Database& database, std::shared_ptr<logger::Logger> log);

}  // namespace user_levels
