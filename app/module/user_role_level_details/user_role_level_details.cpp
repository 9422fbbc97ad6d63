/*
 * Maps the links between roles and levels to a database table and inserts them in batches. The
 * table definition feeds a kit resource, the repository builds its store from that resource, and
 * the factory hands the repository out behind its interface. A caller passes in its own executor,
 * so the rows share the fate of whatever transaction it has open.
 */
#include "app/module/user_role_level_details/module.hpp"

#include "app/database/database.hpp"
#include "app/database/entity/user_role_level_details.hpp"
#include "app/module/kit/kit.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

const Table<UserRoleLevelDetails> user_role_level_details_table{
    "user_role_level_details",
    col(&UserRoleLevelDetails::id, "id", "serial", primary_key),
    col(&UserRoleLevelDetails::user_role_id, "user_role_id", "int4", nullable),
    col(&UserRoleLevelDetails::user_level_id, "user_level_id", "int4", nullable),
    col(&UserRoleLevelDetails::client_id, "client_id", "uuid"),
    col(&UserRoleLevelDetails::is_active, "is_active", "bool", default_sql("true")),
    col(&UserRoleLevelDetails::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&UserRoleLevelDetails::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace user_role_level_details {
namespace {

using db::UserRoleLevelDetails;

// client_id is a column of the table but has no key here, so an answer built with this mapper
// leaves it out.
const response::Mapper<UserRoleLevelDetails> answer{
    response::key("id", &UserRoleLevelDetails::id),
    response::key("user_role_id", &UserRoleLevelDetails::user_role_id),
    response::key("user_level_id", &UserRoleLevelDetails::user_level_id),
    response::key("is_active", &UserRoleLevelDetails::is_active),
    response::key("created_at", &UserRoleLevelDetails::created_at),
    response::key("updated_at", &UserRoleLevelDetails::updated_at)};

// Has to stay below the table and the mapper: objects in one source file are constructed from top
// to bottom, and this initialiser uses both.
const kit::Resource<UserRoleLevelDetails> resource{
    .name = "UserRoleLevelDetails",
    .group = "/user-role-level-details",
    .table = db::user_role_level_details_table,
    .tenancy = kit::Tenancy::Shared,
    .answer = answer,
    .access = kit::platform_catalogue,
};

class Repository final : public UserRoleLevelDetailsRepository {
 public:
  explicit Repository(db::Database& database) : store_(database, resource) {}
  void CreateAll(db::Executor& ex, std::vector<UserRoleLevelDetails>& rows) override {
    // No transaction is opened here: ex goes straight to the store, so commit and rollback stay
    // with the caller.
    store_.CreateAll(ex, std::nullopt, rows);
  }

 private:
  kit::Store<UserRoleLevelDetails> store_;
};

}  // namespace

std::unique_ptr<UserRoleLevelDetailsRepository> NewUserRoleLevelDetailsRepository(db::Database& database) {
  return std::make_unique<Repository>(database);
}

}  // namespace user_role_level_details
