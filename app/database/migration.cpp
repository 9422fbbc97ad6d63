/*
 * Compares table descriptions with the schema the database holds and produces the DDL for what is
 * missing. ReadCatalog is the part that queries the server; it returns a snapshot, and
 * PlanMigration works from that snapshot without touching the database, so the plan holds only
 * while the schema stays as it was read. The helpers before them build SQL text for one column,
 * table or index. Constraints, indexes and routines are recognised by name alone, so the naming
 * rules here must give the same result on each run.
 */
#include "app/database/migration.hpp"

#include <algorithm>

#include "app/database/executor.hpp"
#include "app/database/table.hpp"

namespace db {

namespace {

// PostgreSQL itself cuts longer identifiers, in bytes. A name left longer here would never equal
// the one the catalog reports, and the next run would plan the same object again.
constexpr std::size_t kMaxIdentifier = 63;

// Doubles single quotes, so it's becomes 'it''s'. Other characters, backslashes included, pass
// unchanged.
std::string Literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// A primary key counts as NOT NULL whatever its nullable flag says, so AddColumn also gives a key
// column without a default its temporary one.
bool NotNull(const ColumnDef& c) { return c.primary_key || !c.nullable; }

// The clause order matters: PostgreSQL takes COMPRESSION before the constraints. DEFAULT comes
// last, which lets AddColumn append its own when the column has none.
std::string ColumnSql(const ColumnDef& c) {
  std::string sql = Quote(c.name) + " " + c.sql_type;
  if (!c.compression.empty()) sql += " COMPRESSION " + c.compression;
  if (NotNull(c)) sql += " NOT NULL";
  if (!c.default_sql.empty()) sql += " DEFAULT " + c.default_sql;
  return sql;
}

// Key columns are gathered into one table-level PRIMARY KEY clause, so two of them, a and b, form
// the composite key ("a", "b"). Foreign keys are left out, for PlanMigration to add once the
// tables exist.
std::string CreateTable(const TableBase& t) {
  std::string sql = "CREATE TABLE " + Quote(t.name()) + " (";
  std::string keys;
  for (const auto& c : t.columns()) {
    if (sql.back() != '(') sql += ", ";
    sql += ColumnSql(c);
    if (c.primary_key) keys += (keys.empty() ? "" : ", ") + Quote(c.name);
  }
  if (!keys.empty()) sql += ", PRIMARY KEY (" + keys + ")";
  return sql + ")";
}

void AddColumn(const TableBase& t, const ColumnDef& c, std::vector<std::string>& out) {
  const std::string alter = "ALTER TABLE " + Quote(t.name()) + " ";
  if (NotNull(c) && !c.HasDefault()) {
    // Existing rows need a value: they get the zero value, later inserts must give their own.
    out.push_back(alter + "ADD COLUMN " + ColumnSql(c) + " DEFAULT " + Literal(c.zero_text));
    // Runs after the ADD COLUMN: stored rows keep the value they were given, while a later insert
    // that omits the column fails instead of silently storing the zero value.
    out.push_back(alter + "ALTER COLUMN " + Quote(c.name) + " DROP DEFAULT");
  } else {
    out.push_back(alter + "ADD COLUMN " + ColumnSql(c));
  }
}

// An index as it will be created. An empty predicate means that it covers the whole table.
struct IndexPlan {
  std::string name;
  bool unique;
  std::vector<std::pair<int, std::string>> columns;  // (place, column)
  std::string predicate;
};

// The table's indexes in column order; columns naming the same index form one composite index.
std::vector<IndexPlan> Indexes(const TableBase& t, bool tenant_paged) {
  std::vector<IndexPlan> out;
  if (tenant_paged) {
    // Entered like a declared index, so it also takes part in the Redundant test: beside it, a
    // plain index on the client_id column alone is no longer created.
    const std::vector<std::string> columns{std::string(kClientId), "id"};
    out.push_back({ObjectName("idx", t.name(), columns), false, {{0, columns[0]}, {1, columns[1]}}, ""});
  }
  for (const auto& c : t.columns()) {
    for (const auto& ix : c.indexes) {
      // A declared name is cut to the same length as a generated one, so it can match both the
      // catalog and the other columns that name it.
      const std::string name = ix.name.empty() ? ObjectName(ix.unique ? "uni" : "idx", t.name(), {c.name})
                                               : ix.name.substr(0, kMaxIdentifier);
      auto it = std::find_if(out.begin(), out.end(), [&](const IndexPlan& p) { return p.name == name; });
      if (it == out.end()) {
        // The first column naming an index decides whether it is unique; the first non-empty
        // predicate among its columns becomes the predicate of the whole index.
        out.push_back({name, ix.unique, {{ix.position, c.name}}, ix.predicate});
      } else {
        it->columns.emplace_back(ix.position, c.name);
        if (it->predicate.empty()) it->predicate = ix.predicate;
      }
    }
  }
  // Columns of equal position keep their order in the table: positions a=2, b=1, c=1 give (b, c,
  // a).
  for (auto& plan : out)
    std::stable_sort(plan.columns.begin(), plan.columns.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// A plain index (neither unique nor partial) that another plain index of the table starts with:
// that one answers every lookup it would.
bool Redundant(const IndexPlan& ix, const std::vector<IndexPlan>& all) {
  // A unique index also enforces a rule that a longer one would not, and a partial index covers
  // chosen rows, so neither is given up.
  if (ix.unique || !ix.predicate.empty()) return false;
  return std::any_of(all.begin(), all.end(), [&](const IndexPlan& other) {
    // The other index must be strictly longer: were equal length enough, two indexes on the same
    // columns would each make the other redundant and both would go. It may be unique, but not
    // partial. The address comparison needs `ix` to be an element of `all`.
    if (&other == &ix || !other.predicate.empty() || other.columns.size() <= ix.columns.size()) return false;
    return std::equal(ix.columns.begin(), ix.columns.end(), other.columns.begin(),
                      [](const auto& a, const auto& b) { return a.second == b.second; });
  });
}

std::string QuotedList(const std::vector<std::pair<int, std::string>>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + Quote(n.second);
  return out;
}

}  // namespace

// For example "fk", "users" and {"role_id"} give fk_users_role_id. Changing this scheme makes
// objects created earlier look missing, and they would be planned a second time under the new
// name.
std::string ObjectName(std::string_view prefix, std::string_view table, const std::vector<std::string>& columns) {
  std::string name = std::string(prefix) + "_" + std::string(table);
  for (const auto& c : columns) name += "_" + c;
  if (name.size() > kMaxIdentifier) name.resize(kMaxIdentifier);
  return name;
}

Catalog ReadCatalog(Executor& ex) {
  Catalog catalog;
  for (const auto& row : ex.Exec("SELECT table_name::text, column_name::text FROM information_schema.columns "
                                 "WHERE table_schema = current_schema()"))
    catalog.columns[row[0].c_str()].insert(row[1].c_str());
  // The kinds share one set because the planner only asks whether a name is taken. Internal
  // triggers, which the server makes for foreign keys, are left out.
  for (const auto& row : ex.Exec("SELECT conname::text FROM pg_constraint "
                                 "WHERE connamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) "
                                 "UNION SELECT indexname::text FROM pg_indexes WHERE schemaname = current_schema() "
                                 "UNION SELECT proname::text FROM pg_proc "
                                 "WHERE pronamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) "
                                 "UNION SELECT tgname::text FROM pg_trigger WHERE NOT tgisinternal"))
    catalog.names.insert(row[0].c_str());
  // Positive attnum leaves out system columns. Dropped columns stay in pg_attribute and must be
  // filtered out too.
  for (const auto& row :
       ex.Exec("SELECT c.relname::text, a.attname::text, "
               "CASE a.attcompression WHEN 'l' THEN 'lz4' WHEN 'p' THEN 'pglz' ELSE '' END "
               "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
               "WHERE c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) "
               "AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped"))
    catalog.compression[row[0].c_str()][row[1].c_str()] = row[2].c_str();
  return catalog;
}

// The tables are walked twice: the first pass creates tables and columns, the second adds the keys
// and indexes that refer to them. For a column that already exists only the compression is
// compared; a changed type, nullability or default yields no statement, and a column no longer
// described is left in place.
std::vector<std::string> PlanMigration(const Catalog& catalog, const std::vector<const TableBase*>& models,
                                       const std::vector<const Routine*>& routines,
                                       const std::vector<const TableBase*>& tenant_paged) {
  std::vector<std::string> out;
  for (const auto* t : models) {
    auto existing = catalog.columns.find(t->name());
    if (existing == catalog.columns.end()) {
      out.push_back(CreateTable(*t));
      continue;
    }
    for (const auto& c : t->columns()) {
      if (!existing->second.contains(c.name)) {
        AddColumn(*t, c, out);
        continue;
      }
      if (c.compression.empty()) continue;
      // A column the snapshot has no compression entry for counts as different, so the ALTER is
      // issued.
      auto table = catalog.compression.find(t->name());
      if (table != catalog.compression.end() && table->second.contains(c.name) &&
          table->second.at(c.name) == c.compression)
        continue;
      out.push_back("ALTER TABLE " + Quote(t->name()) + " ALTER COLUMN " + Quote(c.name) + " SET COMPRESSION " +
                    c.compression);
    }
  }
  for (const auto* t : models) {
    for (const auto& c : t->columns()) {
      if (!c.foreign_key) continue;
      const auto& fk = *c.foreign_key;
      const std::string name = ObjectName("fk", t->name(), {c.name});
      // Only the name is compared: a changed target or ON DELETE rule under the same column name
      // plans nothing.
      if (catalog.names.contains(name)) continue;
      out.push_back("ALTER TABLE " + Quote(t->name()) + " ADD CONSTRAINT " + Quote(name) + " FOREIGN KEY (" +
                    Quote(c.name) + ") REFERENCES " + Quote(fk.table->name()) + " (" +
                    Quote(fk.table->column(fk.column).name) + ")" +
                    (fk.on_delete == OnDelete::Cascade ? " ON DELETE CASCADE" : ""));
    }
    const auto indexes = Indexes(*t, std::find(tenant_paged.begin(), tenant_paged.end(), t) != tenant_paged.end());
    for (const auto& ix : indexes) {
      if (Redundant(ix, indexes)) {
        if (catalog.names.contains(ix.name)) out.push_back("DROP INDEX " + Quote(ix.name));
        continue;
      }
      if (catalog.names.contains(ix.name)) continue;
      out.push_back(std::string(ix.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + Quote(ix.name) + " ON " +
                    Quote(t->name()) + " (" + QuotedList(ix.columns) + ")" +
                    (ix.predicate.empty() ? "" : " WHERE " + ix.predicate));
    }
  }
  for (const auto* r : routines) {
    // Tables are matched by address, so `models` and the routine must point at the same table
    // objects. A routine that names no table passes this test in any migration.
    const bool all_tables = std::all_of(r->tables.begin(), r->tables.end(), [&](const TableBase* t) {
      return std::find(models.begin(), models.end(), t) != models.end();
    });
    if (!all_tables || catalog.names.contains(r->name)) continue;
    out.insert(out.end(), r->statements.begin(), r->statements.end());
  }
  return out;
}

}  // namespace db
