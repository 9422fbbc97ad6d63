#pragma once
// Role-level links: one row per user level linked to a role, written by role creation; shared by
// all tenants. Only the store is built: the group /user-role-level-details is not mounted.
#include <memory>
#include <vector>

#include "app/database/entity/user_role_level_details.hpp"

namespace db {
class Database;
class Executor;
}  // namespace db

namespace user_role_level_details {

class UserRoleLevelDetailsRepository {
 public:
  virtual ~UserRoleLevelDetailsRepository() = default;
  // Inserts the rows in one statement, in order, on `ex` (a transaction of the caller).
  virtual void CreateAll(db::Executor& ex, std::vector<db::UserRoleLevelDetails>& rows) = 0;
};

std::unique_ptr<UserRoleLevelDetailsRepository> NewUserRoleLevelDetailsRepository(db::Database& database);

}  // namespace user_role_level_details
