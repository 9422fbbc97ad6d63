/*
 * Reads and writes user levels in the table, with the tenant as part of the lookup conditions.
 * Find reports a missing level as an empty optional, while FindOne and FindOneByAlias throw, so
 * their callers always hold a real row. Update checks the tenant first and then writes by id, and
 * it touches the active state just when the row carries one.
 */
#include <algorithm>

#include "app/database/database.hpp"
#include "app/database/query.hpp"
#include "app/module/user_levels/module.hpp"
#include "utils/response/response.hpp"

namespace user_levels {

using db::UserLevels;
namespace {
const auto& table = db::user_levels_table;
}

db::UserLevels UserLevelsRepository::Create(const Tenant& tenant, UserLevels row) {
  // A given tenant overrides whatever client_id the row holds; without a tenant the row's own
  // value stays.
  if (tenant) row.client_id = tenant;
  db::Insert(db_, table, row);
  return row;
}

std::optional<UserLevels> UserLevelsRepository::Find(const Tenant& tenant, int64_t id) {
  return db::FindOne(db_, table, db::Where{}.Id(id).Tenant(tenant));
}

UserLevels UserLevelsRepository::FindOne(const Tenant& tenant, int64_t id) {
  auto row = Find(tenant, id);
  if (!row) throw std::runtime_error("record not found");
  return *row;
}

std::vector<UserLevels> UserLevelsRepository::FindMany(const Tenant& tenant, const std::vector<int64_t>& ids) {
  // No ids means an empty answer without a query.
  if (ids.empty()) return {};
  return db::FindAll(db_, table, db::Where{}.In(&UserLevels::id, ids).Tenant(tenant));
}

UserLevels UserLevelsRepository::FindOneByAlias(const Tenant& tenant, const std::string& alias) {
  std::string lower = alias;
  // The search value is lowered, so "Gold" is looked up as "gold". The unsigned char parameter
  // matters: std::tolower is undefined for negative char values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Ordering by id makes the result stable when several levels share an alias: the lowest id wins.
  auto row = db::FindOne(db_, table, db::Where{}.Eq(&UserLevels::alias_name, lower).Tenant(tenant),
                         {db::Asc(&UserLevels::id)});
  if (!row) throw std::runtime_error("record not found");
  return *row;
}

std::vector<UserLevels> UserLevelsRepository::GetAll(const Tenant& tenant, UserLevelsQueryRequest& req) {
  db::Where where;
  where.Active().Tenant(tenant);
  // The tests are for presence, not value, so a filter of 0 still narrows the list.
  if (req.name) where.Contains(&UserLevels::name, *req.name);
  if (req.level_number) where.Eq(&UserLevels::level_number, *req.level_number);
  if (req.parent_level_id) where.Eq(&UserLevels::parent_level_id, *req.parent_level_id);
  if (req.province_id) where.Eq(&UserLevels::province_id, *req.province_id);
  return db::List(db_, table, where, req.pagination);
}

void UserLevelsRepository::Update(const Tenant& tenant, int64_t id, UserLevels row) {
  // The write below matches on id alone, so this check is what ties it to the tenant and must stay
  // ahead of it. Without a tenant it is skipped.
  if (tenant && !db::Exists(db_, table, db::Where{}.Id(id).Tenant(tenant)))
    throw std::runtime_error("access denied to this resource");
  // client_id and created_at are not listed, so an update does not move a level to another tenant.
  auto columns = db::cols(&UserLevels::name, &UserLevels::alias_name, &UserLevels::level_number,
                          &UserLevels::parent_level_id, &UserLevels::province_id, &UserLevels::group,
                          &UserLevels::is_approval_active);
  // Tests whether the optional holds a value: false counts as set and is written, which Delete
  // relies on.
  if (row.is_active) columns.push_back(db::KeyOf(&UserLevels::is_active));
  db::UpdateWhole(db_, table, row, columns, db::Where{}.Id(id));
}

}  // namespace user_levels
