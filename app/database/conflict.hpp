#pragma once
// Telling a transaction undone because it met another at its locks from other failures.
#include <exception>

namespace db {

// Whether `e` is a deadlock (40P01) or a serialization failure (40001) reported by the database:
// the server has undone the transaction, and running it again may succeed. libpqxx 6 reports them
// as their own types (not as pqxx::sql_error); a pqxx::sql_error carrying either SQLSTATE counts too.
bool IsConflict(const std::exception& e);

}  // namespace db
