#include "app/database/errors.hpp"

#include <pqxx/except>

namespace db {

namespace {
// Connection exceptions (08), insufficient resources (53: too many connections, disk full, out of
// memory) and operator intervention (57: shutting down, starting up, statement cancelled).
bool UnavailableState(const std::string& state) {
  return state.starts_with("08") || state.starts_with("53") || state.starts_with("57");
}
}  // namespace

bool IsUnavailable(const std::exception& e) {
  if (dynamic_cast<const Unavailable*>(&e) || dynamic_cast<const pqxx::broken_connection*>(&e)) return true;
  const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e);
  return sql && UnavailableState(sql->sqlstate());
}

bool IsConflict(const std::exception& e) {
  if (dynamic_cast<const pqxx::deadlock_detected*>(&e) || dynamic_cast<const pqxx::serialization_failure*>(&e))
    return true;
  const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e);
  return sql && ConflictState(sql->sqlstate());
}

}  // namespace db
