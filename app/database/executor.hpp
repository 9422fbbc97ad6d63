#pragma once
#include <string>

#include <pqxx/result>

#include "app/database/value.hpp"

namespace db {

// Something that runs statements: the database (each statement on a pooled connection, committed
// at once) or a transaction. Every query helper takes one, so the same repository code runs
// inside or outside a transaction.
class Executor {
 public:
  // Runs one statement whose $1..$n are `params`, sent as text (nullopt is NULL).
  pqxx::result Exec(const std::string& sql, const Params& params = {}) { return Execute(sql, params); }

 protected:
  ~Executor() = default;

 private:
  virtual pqxx::result Execute(const std::string& sql, const Params& params) = 0;
};

}  // namespace db
