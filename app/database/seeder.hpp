#pragma once
// Seeders fill reference tables once: SeedModels skips a seeder whose tables already hold rows.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/database/query.hpp"

namespace db {

class Database;

struct Seeder {
  virtual ~Seeder() = default;
  virtual std::string Name() const = 0;
  // Rows already present; more than zero means the seeder has nothing to do.
  virtual int64_t Count(Database& db) = 0;
  virtual void Seed(Database& db) = 0;
};

// The rows one table is seeded with, in insertion order.
class SeedRows {
 public:
  template <class T>
  SeedRows(const Table<T>& table, std::vector<T> rows)
      : table_(&table), insert_([&table, rows = std::move(rows)](Executor& ex) {
          for (T row : rows) db::Insert(ex, table, row);
        }) {}
  const TableBase& table() const { return *table_; }
  void Insert(Executor& ex) const { insert_(ex); }

 private:
  const TableBase* table_;
  std::function<void(Executor&)> insert_;
};

// A seeder that is only data: the rows of one or more tables. Rows go in one insert each, without
// a transaction, so the first failing row ends the seeder and the rows before it stay. Each
// table's id sequence is then moved past the highest id, so later inserts do not collide with
// the fixed ids. Counts as done once its first table has rows.
class DataSeeder : public Seeder {
 public:
  DataSeeder(std::string name, std::vector<SeedRows> tables);
  std::string Name() const override { return name_; }
  int64_t Count(Database& db) override;
  void Seed(Database& db) override;

 private:
  std::string name_;
  std::vector<SeedRows> tables_;
};

// Moves the serial sequence of the table's key past its highest value (no-op for other keys).
void MoveSequencePastMax(Executor& ex, const TableBase& table);

}  // namespace db
