#pragma once
#include <string>
#include <vector>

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
  // Loads rows into `table` (COPY ... FROM STDIN): each row holds one value per column of
  // `columns`, in text form (nullopt is NULL). The cheapest way to add many rows.
  void Copy(const std::string& table, const std::vector<std::string>& columns, const std::vector<Params>& rows) {
    CopyRows(table, columns, rows);
  }

 protected:
  ~Executor() = default;

 private:
  virtual pqxx::result Execute(const std::string& sql, const Params& params) = 0;
  virtual void CopyRows(const std::string& table, const std::vector<std::string>& columns,
                        const std::vector<Params>& rows) = 0;
};

}  // namespace db
