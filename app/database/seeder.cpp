/*
 * Inserts fixed rows table by table, then raises each table's serial sequence to its highest id.
 */
#include "app/database/seeder.hpp"

#include <exception>
#include <stdexcept>

#include "app/database/database.hpp"

namespace db {

DataSeeder::DataSeeder(std::string name, std::vector<SeedRows> tables)
    : name_(std::move(name)), tables_(std::move(tables)) {
  // Count reads the first table, so an empty list is refused here.
  if (tables_.empty()) throw std::logic_error("seeder " + name_ + " has no tables");
}

int64_t DataSeeder::Count(Database& db) { return db::CountAll(db, tables_.front().table()); }

void DataSeeder::Seed(Database& db) {
  for (const auto& rows : tables_) {
    std::exception_ptr failed;
    try {
      rows.Insert(db);
    } catch (...) {
      failed = std::current_exception();
    }
    // Also after a failure: the rows that went in keep their fixed ids.
    MoveSequencePastMax(db, rows.table());
    // Rethrowing ends the loop, so later tables are not seeded.
    if (failed) std::rethrow_exception(failed);
  }
}

void MoveSequencePastMax(Executor& ex, const TableBase& table) {
  std::vector<const ColumnDef*> keys;
  for (const auto& c : table.columns())
    if (c.primary_key) keys.push_back(&c);
  if (keys.size() != 1 || !keys.front()->IsSerial()) return;
  const ColumnDef* key = keys.front();
  // $1 is quoted because pg_get_serial_sequence parses it as an identifier. With a highest id of
  // 4, the next insert gets 5; an empty table's NULL max is ignored by GREATEST, leaving 1.
  ex.Exec("SELECT setval(pg_get_serial_sequence($1, $2), GREATEST((SELECT max(" + Quote(key->name) + ") FROM " +
              Quote(table.name()) + "), 1))",
          {Quote(table.name()), key->name});
}

}  // namespace db
