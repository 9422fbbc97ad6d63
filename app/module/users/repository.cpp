#include "app/database/database.hpp"
#include "app/database/query.hpp"
#include "app/module/users/module.hpp"
#include "config/logger.hpp"

namespace users {

using db::Users;
namespace {
const auto& table = db::users_table;
}

boost::json::object User::ToJson() const {
  auto out = table.ToJson(row);
  out["user_levels"] = level ? boost::json::value(db::user_levels_table.ToJson(*level)) : nullptr;
  return out;
}

User UsersRepository::WithLevel(Users row) {
  User u{std::move(row), std::nullopt};
  if (u.row.user_level_id) u.level = db::FindById(db_, db::user_levels_table, int64_t{u.row.user_level_id});
  return u;
}

std::vector<Users> UsersRepository::GetAll(const Tenant& tenant, UsersQueryRequest& req) {
  db::Where where;
  where.Tenant(tenant).Active();
  if (req.username) where.Contains(&Users::username, *req.username);
  if (req.fullname) where.Contains(&Users::fullname, *req.fullname);
  if (req.email) where.Eq(&Users::email, *req.email);
  if (req.phone_number) where.Eq(&Users::phone_number, *req.phone_number);
  if (req.work_type) where.Eq(&Users::work_type, *req.work_type);
  if (req.gender_type) where.Eq(&Users::gender_type, *req.gender_type);
  if (req.identity_type) where.Eq(&Users::identity_type, *req.identity_type);
  if (req.identity_group) where.Eq(&Users::identity_group, *req.identity_group);
  if (req.identity_group_number) where.Eq(&Users::identity_group_number, *req.identity_group_number);
  if (req.identity_number) where.Eq(&Users::identity_number, *req.identity_number);
  if (req.user_role_id) where.Eq(&Users::user_role_id, *req.user_role_id);
  if (req.status_id) where.Eq(&Users::status_id, *req.status_id);
  return db::List(db_, table, where, req.pagination);
}

User UsersRepository::FindOne(const Tenant& tenant, int64_t id) {
  auto row = db::FindOne(db_, table, db::Where{}.Id(id).Tenant(tenant));
  if (!row) throw std::runtime_error("record not found");
  return WithLevel(std::move(*row));
}

std::optional<User> UsersRepository::FindByKeycloakId(const std::string& keycloak_id) {
  auto row = db::FindOne(db_, table, db::Where{}.Eq(&Users::keycloak_id, keycloak_id), {db::Asc(&Users::id)});
  if (!row) return std::nullopt;
  return WithLevel(std::move(*row));
}

User UsersRepository::FindByUsername(const Tenant& tenant, const std::string& username) {
  auto row = db::FindOne(db_, table, db::Where{}.Eq(&Users::username, username).Tenant(tenant), {db::Asc(&Users::id)});
  if (!row) throw std::runtime_error("record not found");
  return WithLevel(std::move(*row));
}

Users UsersRepository::Create(Users row) {
  db::Insert(db_, table, row);
  return row;
}

void UsersRepository::Update(const Tenant& tenant, int64_t id, Users row, const db::Columns& columns) {
  auto all = table.ToJson(row);
  boost::json::object written;
  for (const auto& key : columns) {
    const auto& name = table.column(key).name;
    if (name != "temp_password") written[name] = all[name];
  }
  log_->Info().Any("Update", std::move(written)).Msg();
  db::UpdateWhole(db_, table, row, columns, db::Where{}.Id(id).Tenant(tenant));
}

void UsersRepository::Delete(const Tenant& tenant, int64_t id) { db::Delete(db_, table, db::Where{}.Id(id).Tenant(tenant)); }

}  // namespace users
