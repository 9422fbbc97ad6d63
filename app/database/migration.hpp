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
  std::set<std::string> names;                           // constraints, indexes, functions and triggers
  // table -> column -> its compression method ("lz4", "pglz"; empty: the server's default)
  std::map<std::string, std::map<std::string, std::string>> compression;
};

// Server-side code that keeps something right about the tables (functions, the triggers that
// call them, and the rows they fill at creation). It is created once: when the catalog lacks
// `name` (a function or trigger its statements create), its statements run in order after every
// table and index, in the migration's transaction; and only in a migration of every table it
// names in `tables`.
struct Routine {
  std::string name;
  std::vector<const TableBase*> tables;
  std::vector<std::string> statements;
};

// Reads the current schema's tables, columns, constraints and indexes.
Catalog ReadCatalog(Executor& ex);

// The DDL that brings the catalog up to the models: every missing table first (so foreign keys
// may point at tables later in the list), missing columns, then foreign keys, unique and plain
// indexes not present yet; columns whose compression differs from their description are altered
// (values stored later use it); then the routines of these models that are missing. Tables of
// `tenant_paged` get an index on (client_id, id) besides their own. A plain index whose columns
// lead another plain index of its table is redundant: it is not created, and dropped where an
// earlier run made it.
std::vector<std::string> PlanMigration(const Catalog& catalog, const std::vector<const TableBase*>& models,
                                       const std::vector<const Routine*>& routines = {},
                                       const std::vector<const TableBase*>& tenant_paged = {});

// An index or constraint name: prefix_table_columns, cut to PostgreSQL's 63-byte limit.
std::string ObjectName(std::string_view prefix, std::string_view table, const std::vector<std::string>& columns);

}  // namespace db
