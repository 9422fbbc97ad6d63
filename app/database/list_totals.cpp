#include "app/database/list_totals.hpp"

#include <stdexcept>

namespace db {

const Table<ListTotals> list_totals_table{
    "list_totals", col(&ListTotals::id, "id", "bigserial", primary_key),
    col(&ListTotals::table_name, "table_name", "text", index("idx_list_totals_key", 1)),
    col(&ListTotals::client_id, "client_id", "uuid", index("idx_list_totals_key", 2)),
    col(&ListTotals::total, "total", "int8", default_sql("0"))};

namespace {

constexpr const char* kNoTenant = "'00000000-0000-0000-0000-000000000000'::uuid";

// A table's name as an SQL literal; names come from the descriptions, and one that would need
// quoting is refused rather than escaped.
std::string Literal(const std::string& name) {
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      throw std::logic_error("a kept total's table name must be plain: " + name);
  return "'" + name + "'";
}

// The statement texts of one kept total, for rows of a transition table (or the table) named `r`.
struct Text {
  const KeptTotal& k;

  std::string name() const { return k.table->name(); }
  std::string Counts(const std::string& r) const {
    return k.counted == Counted::Active ? r + "." + Quote(k.table->require(kIsActive).name) + " IS TRUE" : "true";
  }
  std::string ParentId() const { return Quote(k.parent->primary_key().name); }
  std::string ParentTenant(const std::string& p) const { return p + "." + Quote(k.parent->require(kClientId).name); }
  // The rows `r` of `source` that count, each with its tenant: `tenant, n` with n = `sign`.
  std::string Rows(const std::string& source, const char* sign) const {
    const std::string r = "r";
    if (k.parent)
      return "SELECT coalesce(" + ParentTenant("p") + ", " + kNoTenant + ") AS tenant, " + sign + " AS n FROM " +
             source + " r LEFT JOIN " + Quote(k.parent->name()) + " p ON p." + ParentId() + " = r." + Quote(k.key) +
             " WHERE " + Counts(r);
    const auto* own = k.table->find(kClientId);
    const std::string tenant = own ? "coalesce(r." + Quote(own->name) + ", " + kNoTenant + ")" : std::string(kNoTenant);
    return "SELECT " + tenant + " AS tenant, " + sign + " AS n FROM " + source + " r WHERE " + Counts(r);
  }
  // Moves the totals by `rows` (tenant, n), each tenant's sum through AddToShards.
  // `with`: entries the rows read, put first ("keys AS (...), ").
  std::string Move(const std::string& rows, const std::string& with = "") const {
    return "WITH " + with + "moved AS (SELECT " + Literal(name()) +
           "::text AS table_name, tenant AS client_id, sum(n) AS delta FROM (" + rows +
           ") x GROUP BY tenant HAVING sum(n) <> 0)" + AddToShards("list_totals", {"table_name", "client_id"});
  }
  // The parents a statement's rows name, locked against a change of their tenant until this
  // transaction ends (a change in flight is waited for, and then read).
  std::string LockParents(const std::string& source) const {
    return "PERFORM FROM " + Quote(k.parent->name()) + " p WHERE p." + ParentId() + " IN (SELECT " + Quote(k.key) +
           " FROM " + source + ") ORDER BY p." + ParentId() + " FOR SHARE OF p;\n";
  }

  // Counts the stored rows afresh, with their writers held off.
  std::string Recount() const {
    std::string rows = Rows(Quote(name()), "1");
    return "CREATE OR REPLACE FUNCTION list_totals_" + name() +
           "_recount() RETURNS void LANGUAGE plpgsql AS $f$\nBEGIN\n  LOCK TABLE " + Quote(name()) +
           " IN SHARE MODE;\n  DELETE FROM list_totals WHERE table_name = " + Literal(name()) +
           ";\n  INSERT INTO list_totals (table_name, client_id, total) SELECT " + Literal(name()) +
           ", tenant, sum(n) FROM (" + rows + ") x GROUP BY tenant;\nEND $f$";
  }

  // The table's own statements: inserted rows add, deleted ones take away, an update does both
  // (a row that stops or starts counting, or moves to another tenant, moves the totals; the rest
  // cancel out). TRUNCATE counts again (no rows).
  std::string Own() const {
    std::string body =
        "  IF TG_OP = 'TRUNCATE' THEN PERFORM list_totals_" + name() + "_recount(); RETURN NULL; END IF;\n";
    if (k.parent) {
      body += "  IF TG_OP <> 'DELETE' THEN " + LockParents("new_rows") + "  END IF;\n";
      body += "  IF TG_OP <> 'INSERT' THEN " + LockParents("old_rows") + "  END IF;\n";
    }
    body += "  IF TG_OP = 'INSERT' THEN\n    " + Move(Rows("new_rows", "1")) + ";\n";
    body += "  ELSIF TG_OP = 'DELETE' THEN\n    " + Move(Rows("old_rows", "-1")) + ";\n";
    body += "  ELSE\n    " + Move(Rows("old_rows", "-1") + " UNION ALL " + Rows("new_rows", "1")) + ";\n  END IF;\n";
    return "CREATE OR REPLACE FUNCTION list_totals_" + name() + "() RETURNS trigger LANGUAGE plpgsql AS $f$\nBEGIN\n" +
           body + "  RETURN NULL;\nEND $f$";
  }

  // The parent's statements: the rows naming a parent whose id or tenant changed (inserted,
  // deleted, updated) move from the tenant before to the tenant after (none where no parent was).
  // TRUNCATE of the parent counts again.
  std::string Parent() const {
    const std::string pid = ParentId();
    const std::string ptenant = Quote(k.parent->require(kClientId).name);
    const auto side = [&](const std::string& source, const std::string& other) {
      if (source.empty()) return std::string();
      std::string out = "SELECT " + pid + " AS id FROM (SELECT " + pid + ", " + ptenant + " FROM " + source;
      if (!other.empty()) out += " EXCEPT SELECT " + pid + ", " + ptenant + " FROM " + other;
      return out + ") s";
    };
    // The rows of `table` naming one of the parents `keys`, with the tenant `source` gives them.
    const auto moved = [&](const std::string& keys, const std::string& source, const char* sign) {
      const std::string tenant =
          source.empty() ? std::string(kNoTenant) : "coalesce(" + ParentTenant("p") + ", " + kNoTenant + ")";
      std::string out = "SELECT " + tenant + " AS tenant, " + sign + " AS n FROM " + Quote(name()) +
                        " r JOIN keys ON keys.id = r." + Quote(k.key);
      if (!source.empty()) out += " LEFT JOIN " + source + " p ON p." + pid + " = r." + Quote(k.key);
      return out + " WHERE " + Counts("r");
    };
    const auto step = [&](const std::string& old_rows, const std::string& new_rows) {
      std::string keys = side(old_rows, new_rows);
      const std::string added = side(new_rows, old_rows);
      if (!added.empty()) keys += (keys.empty() ? "" : " UNION ") + added;
      return Move(moved("keys", old_rows, "-1") + " UNION ALL " + moved("keys", new_rows, "1"),
                  "keys AS (" + keys + "),\n  ");
    };
    std::string body =
        "  IF TG_OP = 'TRUNCATE' THEN PERFORM list_totals_" + name() + "_recount(); RETURN NULL; END IF;\n";
    body += "  IF TG_OP = 'INSERT' THEN\n    " + step("", "new_rows") + ";\n";
    body += "  ELSIF TG_OP = 'DELETE' THEN\n    " + step("old_rows", "") + ";\n";
    body += "  ELSE\n    " + step("old_rows", "new_rows") + ";\n  END IF;\n";
    return "CREATE OR REPLACE FUNCTION list_totals_" + name() + "_parent() RETURNS trigger LANGUAGE plpgsql AS $f$\n" +
           "BEGIN\n" + body + "  RETURN NULL;\nEND $f$";
  }
};

// The four statement triggers of `table` calling `fn`.
void Triggers(const std::string& table, const std::string& prefix, const std::string& fn,
              std::vector<std::string>& out) {
  const auto trigger = [&](const char* event, const char* tables) {
    const std::string name = prefix + "_" + event;
    out.push_back("DROP TRIGGER IF EXISTS " + name + " ON " + Quote(table));
    out.push_back("CREATE TRIGGER " + name + " AFTER " + event + " ON " + Quote(table) + tables +
                  " FOR EACH STATEMENT EXECUTE FUNCTION " + fn + "()");
  };
  trigger("INSERT", " REFERENCING NEW TABLE AS new_rows");
  trigger("UPDATE", " REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows");
  trigger("DELETE", " REFERENCING OLD TABLE AS old_rows");
  trigger("TRUNCATE", "");
}

}  // namespace

Routine KeptTotal::Upkeep() const {
  const Text text{*this};
  const auto& name = table->name();
  if (parent) {
    // A row whose parent goes with a cascading delete would be counted off after its parent is
    // gone, under no tenant: such a key is not supported.
    const auto& c = table->require(key);
    if (c.foreign_key && c.foreign_key->on_delete == OnDelete::Cascade)
      throw std::logic_error("a kept total cannot follow a cascading parent: " + name);
  }
  std::vector<std::string> out{"SET LOCAL client_min_messages = warning", text.Recount(), text.Own()};
  Triggers(name, "list_totals_" + name, "list_totals_" + name, out);
  std::vector<const TableBase*> tables{&list_totals_table, table};
  if (parent) {
    out.push_back(text.Parent());
    Triggers(parent->name(), "list_totals_" + name + "_parent", "list_totals_" + name + "_parent", out);
    tables.push_back(parent);
  }
  out.push_back("SELECT list_totals_" + name + "_recount()");
  return Routine{"list_totals_" + name, std::move(tables), std::move(out)};
}

const KeptTotal* FindKeptTotal(const TableBase& table, Counted counted, const TableBase* parent) {
  for (const auto& k : KeptTotals())
    if (k.table == &table && k.counted == counted && k.parent == parent) return &k;
  return nullptr;
}

const std::vector<Routine>& KeptTotalRoutines() {
  static const std::vector<Routine> routines = [] {
    std::vector<Routine> out;
    for (const auto& k : KeptTotals()) out.push_back(k.Upkeep());
    return out;
  }();
  return routines;
}

CountSource KeptCount(const KeptTotal& kept, const std::optional<std::string>& tenant) {
  return [name = kept.table->name(), tenant](Params& params) {
    std::string sql =
        "SELECT coalesce(sum(total), 0)::int8 AS n FROM list_totals WHERE table_name = " + Bind(params, name);
    if (tenant) sql += " AND client_id = " + Bind(params, *tenant);
    return sql;
  };
}

std::string AddToShards(const std::string& totals, const std::vector<std::string>& columns) {
  std::string match, listed;
  for (const auto& c : columns) {
    match += (match.empty() ? "" : " AND ") + ("c." + Quote(c) + " = d." + Quote(c));
    listed += Quote(c) + ", ";
  }
  const std::string table = Quote(totals);
  return ",\n  shards AS (SELECT d.*, (SELECT c.id FROM " + table + " c WHERE " + match +
         " LIMIT 1 FOR UPDATE SKIP LOCKED) AS shard FROM moved d),\n"
         "  added AS (UPDATE " +
         table +
         " c SET total = c.total + s.delta FROM shards s WHERE c.id = s.shard)\n"
         "  INSERT INTO " +
         table + " (" + listed + "total) SELECT " + listed + "delta FROM shards WHERE shard IS NULL";
}

}  // namespace db
