#pragma once
// Role accesses: six permission flags of one role on one menu entry, data for the front end;
// shared by all tenants. A plain resource on the kit; role creation writes a role's accesses in
// its own transaction through CreateAll.
#include <optional>
#include <vector>

#include "app/database/entity/user_role_accesses.hpp"
#include "app/module/kit/module.hpp"
#include "utils/validator/validator.hpp"

namespace db {
class Executor;
}

namespace user_role_accesses {

struct UserRoleAccessesCreateRequest {
  int32_t menu_id{};
  bool is_view_enabled{}, is_insert_enabled{}, is_update_enabled{}, is_delete_enabled{}, is_approval_enabled{},
      is_admin_enabled{};
  // The role the access belongs to; a single creation may name it (a role's own creation fills it).
  std::optional<int32_t> user_role_id;
  static const validator::Record<UserRoleAccessesCreateRequest> fields;

  db::UserRoleAccesses ToEntity() const;
};

class UserRoleAccessesModule : public kit::Module {
 public:
  // Inserts the rows in one statement, in order, on `ex` (a transaction of the caller).
  virtual void CreateAll(db::Executor& ex, std::vector<db::UserRoleAccesses>& rows) = 0;
};

// Mounts the group /user-role-accesses.
std::unique_ptr<UserRoleAccessesModule> NewUserRoleAccessesModule(db::Database& database,
                                                                  std::shared_ptr<logger::Logger> log);

}  // namespace user_role_accesses
