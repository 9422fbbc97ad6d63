// The upkeep of the article list's totals (app/database/entity/article_list_counts.hpp).
//
// Every statement that may change which articles a reader sees (articles, approval flows, step
// logs, workflow steps, users' levels, levels) runs, in its own transaction, a statement trigger
// that names the articles it may have moved and calls article_list_refresh for them. The refresh
// locks their marks (so two transactions refreshing one article take turns, the second one
// reading what the first committed), evaluates the visibility rule for every level of the
// article's tenant, and moves the totals by the difference to the marks.
//
// A change that moves many articles through a rule of another table (a user's or a level's, a
// workflow step's) takes the advisory lock exclusively, every refresh takes it shared: the wide
// change then names the articles after every refresh in flight has committed, and no refresh
// reads the rows it changes before it commits.
#include "app/database/entity/article_list_counts.hpp"

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/article_approval_flows.hpp"
#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "app/module/articles/visibility.hpp"

namespace db {

const Table<ArticleListCounts> article_list_counts_table{
    "article_list_counts", col(&ArticleListCounts::id, "id", "bigserial", primary_key),
    col(&ArticleListCounts::client_id, "client_id", "uuid", index("idx_article_list_counts_key", 1)),
    col(&ArticleListCounts::user_level_id, "user_level_id", "int4", index("idx_article_list_counts_key", 2)),
    col(&ArticleListCounts::total, "total", "int8", default_sql("0"))};

const Table<ArticleListMarks> article_list_marks_table{
    "article_list_marks", col(&ArticleListMarks::article_id, "article_id", "int4", primary_key),
    col(&ArticleListMarks::client_id, "client_id", "uuid"),
    col(&ArticleListMarks::levels, "levels", "int4[]", default_sql("'{}'"))};

namespace {

constexpr const char* kLockKey = "7262115503";

// The refresh of the articles `ids`: marks locked in id order, the rule evaluated afresh (each
// statement of the function reads what is committed when it starts), the totals moved.
std::string Refresh() {
  return std::string(
             "CREATE FUNCTION article_list_refresh(ids int4[]) RETURNS void LANGUAGE plpgsql AS $f$\n"
             "DECLARE d record; shard int8;\n"
             "BEGIN\n"
             "  IF coalesce(cardinality(ids), 0) = 0 THEN RETURN; END IF;\n"
             "  ids := ARRAY(SELECT DISTINCT i FROM unnest(ids) AS i WHERE i IS NOT NULL ORDER BY i);\n"
             "  PERFORM pg_advisory_xact_lock_shared(") +
         kLockKey +
         ");\n"
         "  INSERT INTO article_list_marks (article_id) SELECT a.id FROM unnest(ids) AS i(id) JOIN articles a ON a.id "
         "= i.id"
         " ORDER BY a.id"
         " ON CONFLICT DO NOTHING;\n"
         "  PERFORM FROM unnest(ids) AS i(id) JOIN article_list_marks m ON m.article_id = i.id ORDER BY m.article_id"
         " FOR UPDATE OF m;\n"
         "  FOR d IN\n"
         "    WITH fresh AS (SELECT articles.id, articles.client_id,"
         " CASE WHEN articles.is_active IS TRUE AND articles.client_id IS NOT NULL"
         " THEN ARRAY[0] || ARRAY(SELECT l.id FROM user_levels l WHERE l.client_id = articles.client_id AND (" +
         articles::VisibleToLevelPerRow("l.id") +
         ") IS TRUE ORDER BY l.id) ELSE '{}'::int4[] END AS levels"
         " FROM unnest(ids) AS i(id) JOIN articles ON articles.id = i.id),\n"
         "    old AS (SELECT m.client_id, m.levels FROM unnest(ids) AS i(id) JOIN article_list_marks m ON m.article_id "
         "= i.id),\n"
         "    kept AS (UPDATE article_list_marks m SET client_id = f.client_id, levels = f.levels FROM fresh f"
         " WHERE m.article_id = f.id AND (m.levels <> f.levels OR m.client_id IS DISTINCT FROM f.client_id)),\n"
         "    gone AS (DELETE FROM article_list_marks m USING unnest(ids) AS i(id) WHERE m.article_id = i.id"
         " AND NOT EXISTS (SELECT FROM fresh f WHERE f.id = m.article_id))\n"
         "    SELECT x.client_id, x.level, sum(x.n) AS delta FROM (\n"
         "      SELECT client_id, unnest(levels) AS level, -1 AS n FROM old\n"
         "      UNION ALL SELECT client_id, unnest(levels), 1 FROM fresh) x\n"
         "    WHERE x.client_id IS NOT NULL GROUP BY x.client_id, x.level HAVING sum(x.n) <> 0\n"
         "  LOOP\n"
         "    SELECT id INTO shard FROM article_list_counts WHERE client_id = d.client_id AND user_level_id = d.level"
         " LIMIT 1 FOR UPDATE SKIP LOCKED;\n"
         "    IF FOUND THEN\n"
         "      UPDATE article_list_counts SET total = total + d.delta WHERE id = shard;\n"
         "    ELSE\n"
         "      INSERT INTO article_list_counts (client_id, user_level_id, total)"
         " VALUES (d.client_id, d.level, d.delta);\n"
         "    END IF;\n"
         "  END LOOP;\n"
         "END $f$";
}

// A table whose changes may move articles: the columns the rule reads, the articles a set of its
// rows (`changed`) may move, and whether that set is found through another table (wide).
struct Watched {
  const TableBase& table;
  std::vector<std::string> columns;
  std::string articles;
  bool wide;
};

const std::vector<Watched>& WatchedTables() {
  static const std::vector<Watched> watched{
      {articles_table,
       {"client_id", "is_active", "bypass_approval", "approval_exempt", "is_publish", "status_id", "created_by_id",
        "workflow_id"},
       "SELECT id FROM changed",
       false},
      {article_approval_flows_table,
       {"article_id", "workflow_id", "current_step", "status_id"},
       "SELECT article_id FROM changed",
       false},
      {article_approval_step_logs_table,
       {"approval_flow_id", "user_level_id", "action"},
       "SELECT f.article_id FROM changed c JOIN article_approval_flows f ON f.id = c.approval_flow_id",
       false},
      {approval_workflow_steps_table,
       {"workflow_id", "step_order", "required_user_level_id"},
       "SELECT article_id FROM article_approval_flows WHERE status_id = 1"
       " AND workflow_id IN (SELECT workflow_id FROM changed)",
       true},
      {users_table, {"user_level_id"}, "SELECT id FROM articles WHERE created_by_id IN (SELECT id FROM changed)", true},
      {user_levels_table,
       {"client_id", "level_number"},
       "SELECT id FROM articles WHERE client_id IN (SELECT client_id FROM changed)"
       " UNION SELECT a.id FROM articles a JOIN users u ON u.id = a.created_by_id"
       " WHERE u.user_level_id IN (SELECT id FROM changed)",
       true},
  };
  return watched;
}

// The rows of the statement that matter: inserted or deleted ones, and updated ones whose
// watched columns changed (old and new versions both).
std::string Changed(const Watched& w, const std::string& op) {
  if (op == "INSERT") return "SELECT * FROM new_rows";
  if (op == "DELETE") return "SELECT * FROM old_rows";
  std::string o, n;
  for (const auto& c : w.columns) {
    o += (o.empty() ? "" : ", ") + std::string("o.") + c;
    n += (n.empty() ? "" : ", ") + std::string("n.") + c;
  }
  const std::string differ = "(" + o + ") IS DISTINCT FROM (" + n + ")";
  return "SELECT o.* FROM old_rows o LEFT JOIN new_rows n ON n.id = o.id WHERE n.id IS NULL OR " + differ +
         " UNION ALL SELECT n.* FROM new_rows n LEFT JOIN old_rows o ON o.id = n.id WHERE o.id IS NULL OR " + differ;
}

std::vector<std::string> Statements() {
  std::vector<std::string> out{Refresh()};
  for (const auto& w : WatchedTables()) {
    const auto& t = w.table.name();
    const std::string fn = "article_list_" + t + "_changed";
    std::string body;
    for (const std::string op : {"INSERT", "UPDATE", "DELETE"}) {
      const std::string changed = "WITH changed AS (" + Changed(w, op) + ") ";
      body += "  IF TG_OP = '" + op + "' THEN\n";
      if (w.wide)
        body += "    IF NOT EXISTS (" + changed +
                "SELECT FROM changed) THEN RETURN NULL; END IF;\n"
                "    PERFORM pg_advisory_xact_lock(" +
                std::string(kLockKey) + ");\n";
      body += "    PERFORM article_list_refresh(ARRAY(" + changed + w.articles + "));\n  END IF;\n";
    }
    out.push_back("CREATE FUNCTION " + fn + "() RETURNS trigger LANGUAGE plpgsql AS $f$\nBEGIN\n" + body +
                  "  RETURN NULL;\nEND $f$");
    const auto trigger = [&](const char* event, const char* tables) {
      return "CREATE TRIGGER article_list_" + t + "_" + event + " AFTER " + event + " ON " + Quote(t) +
             " REFERENCING " + tables + " FOR EACH STATEMENT EXECUTE FUNCTION " + fn + "()";
    };
    out.push_back(trigger("INSERT", "NEW TABLE AS new_rows"));
    out.push_back(trigger("UPDATE", "OLD TABLE AS old_rows NEW TABLE AS new_rows"));
    out.push_back(trigger("DELETE", "OLD TABLE AS old_rows"));
  }
  // The rows already there.
  out.push_back("SELECT article_list_refresh(ARRAY(SELECT id FROM articles ORDER BY id))");
  return out;
}

std::vector<const TableBase*> Tables() {
  std::vector<const TableBase*> out{&article_list_counts_table, &article_list_marks_table};
  for (const auto& w : WatchedTables()) out.push_back(&w.table);
  return out;
}

}  // namespace

const Routine& ArticleListCountsUpkeep() {
  static const Routine upkeep{"article_list_refresh", Tables(), Statements()};
  return upkeep;
}

}  // namespace db
