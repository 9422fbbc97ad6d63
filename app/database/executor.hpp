#pragma once
#include <string>
#include <vector>

#include <pqxx/result>

#include "app/database/value.hpp"

namespace db {

// How the server plans a data statement (prepared per connection) each time it runs: its
// plan_cache_mode for that statement.
enum class Plan : unsigned char {
  // PostgreSQL's own choice ("auto"): the first runs are planned for their values, later ones take
  // a plan made once for any values only when its estimate is no worse than theirs.
  PerCall,
  // One plan for every value ("force_generic_plan"), made at the statement's first run on a
  // connection. For statements whose best plan does not depend on the values they are given
  // (e.g. a tenant, a level, a page), so planning is never paid again: above all long ones, whose
  // planning costs more than their run and whose estimates keep PostgreSQL planning per call.
  Generic,
  // Whichever mode the connection is in: for statements planned the same for any values (a row
  // found by its key), so a connection serving one kind of list never switches modes (one round
  // trip each way) for the lookups every request makes around it.
  Either,
};

// Something that runs statements: the database (each statement on a pooled connection, committed
// at once) or a transaction. Every query helper takes one, so the same repository code runs
// inside or outside a transaction.
class Executor {
 public:
  // Runs one statement whose $1..$n are `params`, sent as text (nullopt is NULL), planned as
  // `plan` says.
  pqxx::result Exec(const std::string& sql, const Params& params = {}, Plan plan = Plan::PerCall) {
    return Execute(sql, params, plan);
  }
  // Loads rows into `table` (COPY ... FROM STDIN): each row holds one value per column of
  // `columns`, in text form (nullopt is NULL). The cheapest way to add many rows.
  void Copy(const std::string& table, const std::vector<std::string>& columns, const std::vector<Params>& rows) {
    CopyRows(table, columns, rows);
  }

 protected:
  ~Executor() = default;

 private:
  virtual pqxx::result Execute(const std::string& sql, const Params& params, Plan plan) = 0;
  virtual void CopyRows(const std::string& table, const std::vector<std::string>& columns,
                        const std::vector<Params>& rows) = 0;
};

}  // namespace db
