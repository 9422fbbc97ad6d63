#pragma once
// The schema steps MigrateModels takes, computed from the entity descriptions and what the
// catalog already holds, so a repeated run finds nothing to do.
#include <map>
#include <set>
#include <string>
#include <vector>

namespace db {

class Executor;
class TableBase;

struct Catalog {
  std::map<std::string, std::set<std::string>> columns;  // table -> its columns
  std::set<std::string> names;                           // constraints and indexes
  // table -> column -> its compression method ("lz4", "pglz"; empty: the server's default)
  std::map<std::string, std::map<std::string, std::string>> compression;
};

// Reads the current schema's tables, columns, constraints and indexes.
Catalog ReadCatalog(Executor& ex);

// The DDL that brings the catalog up to the models: every missing table first (so foreign keys
// may point at tables later in the list), missing columns, then foreign keys, unique and plain
// indexes not present yet; columns whose compression differs from their description are altered
// (values stored later use it).
std::vector<std::string> PlanMigration(const Catalog& catalog, const std::vector<const TableBase*>& models);

// An index or constraint name: prefix_table_columns, cut to PostgreSQL's 63-byte limit.
std::string ObjectName(std::string_view prefix, std::string_view table, const std::vector<std::string>& columns);

}  // namespace db
