// The upkeep of the article list's totals (app/database/entity/article_list_counts.hpp).
//
// Every statement that may change which articles a reader sees (articles, approval flows, step
// logs, workflow steps, users' levels, levels) runs, in its own transaction, a statement trigger
// that names the articles it may have moved and calls article_list_refresh for them. The refresh
// locks their marks (so two transactions refreshing one article take turns, the second one
// reading what the first committed), evaluates the visibility rule for every level of the
// article's tenant and whether the public reads it (published), and moves the totals by the
// difference to the marks.
//
// A change that moves many articles through a rule of another table (a user's or a level's, a
// workflow step's) takes its tenants' advisory locks exclusively, every refresh takes its
// articles' tenants' locks shared: the wide change then names the articles after every refresh
// of those tenants in flight has committed, and no refresh reads the rows it changes before it
// commits. Other tenants' writes never wait for it. A change reaching rows of no tenant (a level
// or a user of none) takes the key of every tenant exclusively instead.
//
// In the order of row locks (docs/ARCHITECTURE.md) these locks come last: article, flow,
// workflow, then the tenant locks, the marks and the totals. A transaction takes every row lock
// it needs of the first three before its first statement that refreshes.
#include "app/database/entity/article_list_counts.hpp"

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/database/entity/article_approval_flows.hpp"
#include "app/database/entity/article_approval_step_logs.hpp"
#include "app/database/entity/articles.hpp"
#include "app/database/entity/user_levels.hpp"
#include "app/database/entity/users.hpp"
#include "app/database/list_totals.hpp"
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

// The advisory locks between refreshes and wide changes: one key per tenant (in the two-number
// key space, class kTenantLockClass, the tenant's id hashed), and one key for every tenant,
// which a change reaching rows of no tenant takes (a shared level, a user of no tenant).
constexpr const char* kLockKey = "7262115503";
constexpr const char* kTenantLockClass = "726211550";

// Locks the tenants `tenants` for a refresh (shared) or a wide change (exclusive): first the key
// of every tenant (shared, or exclusive when a wide change names a row of no tenant, a NULL
// entry), then each tenant's key in key order, so any two transactions take them in one order.
std::string LockTenants() {
  return std::string(
             "CREATE OR REPLACE FUNCTION article_list_lock_tenants(tenants uuid[], exclusively boolean) RETURNS void"
             " LANGUAGE plpgsql AS $f$\n"
             "DECLARE k int4;\n"
             "BEGIN\n"
             "  IF exclusively AND array_position(tenants, NULL) IS NOT NULL THEN\n"
             "    PERFORM pg_advisory_xact_lock(") +
         kLockKey +
         ");\n"
         "    RETURN;\n"
         "  END IF;\n"
         "  PERFORM pg_advisory_xact_lock_shared(" +
         kLockKey +
         ");\n"
         "  FOR k IN SELECT DISTINCT hashtext(t::text) FROM unnest(tenants) AS t WHERE t IS NOT NULL ORDER BY 1 LOOP\n"
         "    IF exclusively THEN PERFORM pg_advisory_xact_lock(" +
         kTenantLockClass +
         ", k);\n"
         "    ELSE PERFORM pg_advisory_xact_lock_shared(" +
         kTenantLockClass +
         ", k); END IF;\n"
         "  END LOOP;\n"
         "END $f$";
}

// A judgement of more articles than this is planned for their number (a dynamic statement): a
// plan kept from calls with a few articles probes per article and may join the statement's own
// sets pairwise. Planned for a large set, the rule's joins read each table once (hashed), which
// stays linear even where the tables have no statistics yet (filled in the same transaction),
// where a probe per article may turn into a scan of a whole table per article.
constexpr const char* kPlannedAbove = "64";

// The pairs (article, tenant, kPublishedArticles) of the articles of `judging` (counted ones:
// active, of a tenant) that the public reads (db::PublicArticles): the published ones, where
// `also` (SQL joined by AND) holds too.
std::string Published(const std::string& also = "") {
  return "SELECT id, client_id, " + std::to_string(kPublishedArticles) + " FROM judging WHERE is_publish IS TRUE" +
         also;
}

// The judgement of the articles `ids` (SQL expressions: the function's variables, or a dynamic
// statement's parameters) for the levels `judged` (all when NULL), in one statement: the articles
// and their marks are read once (a full join: an article gone keeps only its mark), the rule is
// evaluated afresh as pairs (article, level) over the whole set (articles::LevelsSeeing), each
// article's new mark is its judged levels and the levels its old mark holds that were not judged,
// and only the marks that changed are rewritten and move the totals, by their new levels less
// their old ones (AddToShards). An article whose mark is not a counted one of its tenant (new, or
// inactive before) is judged whole: every level, and its tenant's own totals (level 0, and
// kPublishedArticles when it is published). The articles are read from `rows` (the articles
// table, or an update's new rows holding them all).
// With `judged` kEveryLevel every article is judged whole, which the statement states plainly (a
// condition the planner can estimate, rather than one on a set it cannot see into).
constexpr const char* kEveryLevel = "NULL::int4[]";
std::string Judgement(const std::string& ids, const std::string& judged, const std::string& rows = "articles") {
  const std::string judged_set = "(SELECT unnest(" + judged + "))";
  const std::string seen = judged == kEveryLevel ? "true" : "a.whole OR l.id IN " + judged_set;
  return "WITH old AS (SELECT m.article_id AS id, m.client_id, m.levels FROM article_list_marks m"
         " WHERE m.article_id = ANY (" +
         ids +
         ")),\n"
         "  art AS (SELECT a.id, a.client_id, a.is_active IS TRUE AND a.client_id IS NOT NULL AS counted,"
         " a.bypass_approval, a.approval_exempt, a.is_publish, a.status_id, a.created_by_id, a.workflow_id"
         " FROM " +
         rows + " a WHERE a.id = ANY (" + ids +
         ")),\n"
         "  scope AS (SELECT coalesce(t.id, o.id) AS id, t.id IS NOT NULL AS present, t.client_id, t.counted,"
         " t.bypass_approval, t.approval_exempt, t.is_publish, t.status_id, t.created_by_id, t.workflow_id,"
         " o.client_id AS before_client, coalesce(o.levels, '{}') AS before, " +
         judged +
         " IS NULL OR o.id IS NULL OR NOT (0 = ANY(o.levels)) OR o.client_id IS DISTINCT FROM t.client_id"
         " OR NOT t.counted AS whole FROM art t FULL JOIN old o ON o.id = t.id),\n"
         "  judging AS (SELECT * FROM scope WHERE present AND counted),\n"
         "  fresh AS (SELECT id, client_id, 0 AS level FROM judging WHERE whole UNION ALL " +
         Published(" AND whole") + " UNION ALL SELECT id, client_id, level FROM (" +
         articles::LevelsSeeing("judging", seen) +
         ") s),\n"
         // A level not judged of an article judged in part stays in its mark as it was.
         "  kept AS (SELECT id, level FROM fresh UNION ALL SELECT s.id, l FROM scope s CROSS JOIN LATERAL"
         " unnest(s.before) AS l WHERE s.present AND NOT s.whole AND l NOT IN " +
         judged_set +
         "),\n"
         "  levels AS (SELECT id, array_agg(level ORDER BY level) AS levels FROM kept GROUP BY id),\n"
         "  changed AS (SELECT s.id, s.client_id, s.before_client, s.before, coalesce(v.levels, '{}') AS levels"
         " FROM scope s LEFT JOIN levels v ON v.id = s.id WHERE s.present"
         " AND (coalesce(v.levels, '{}') <> s.before OR s.client_id IS DISTINCT FROM s.before_client)),\n"
         "  marked AS (UPDATE article_list_marks m SET client_id = c.client_id, levels = c.levels FROM changed c"
         " WHERE m.article_id = c.id AND m.article_id = ANY (" +
         ids +
         ")),\n"
         "  gone AS (DELETE FROM article_list_marks m USING scope s WHERE m.article_id = s.id AND NOT s.present"
         " AND m.article_id = ANY (" +
         ids +
         ")),\n"
         "  moved AS (SELECT x.client_id, x.level AS user_level_id, sum(x.n) AS delta FROM ("
         "SELECT c.client_id, l AS level, 1 AS n FROM changed c CROSS JOIN LATERAL unnest(c.levels) AS l"
         " UNION ALL SELECT c.before_client, l, -1 FROM changed c CROSS JOIN LATERAL unnest(c.before) AS l"
         " UNION ALL SELECT s.before_client, l, -1 FROM scope s CROSS JOIN LATERAL unnest(s.before) AS l"
         " WHERE NOT s.present) x"
         " WHERE x.client_id IS NOT NULL GROUP BY x.client_id, x.level HAVING sum(x.n) <> 0)" +
         AddToShards(article_list_counts_table.name(), {"client_id", "user_level_id"});
}

// The judgement of articles just inserted (the relation `rows`, with the articles table's
// columns), which no other transaction can see and which have no marks yet: one pass over the
// rows themselves, their marks inserted as judged (no empty marks to lock and rewrite), the
// totals moved by what they count towards.
std::string Added(const std::string& rows) {
  return "WITH art AS (SELECT a.id, a.client_id, a.is_active IS TRUE AND a.client_id IS NOT NULL AS counted,"
         " a.bypass_approval, a.approval_exempt, a.is_publish, a.status_id, a.created_by_id, a.workflow_id FROM " +
         rows +
         " a),\n"
         "  judging AS (SELECT * FROM art WHERE counted),\n"
         "  fresh AS (SELECT id, client_id, 0 AS level FROM judging UNION ALL " +
         Published() + " UNION ALL SELECT * FROM (" + articles::LevelsSeeing("judging", "true") +
         ") s),\n"
         "  marked AS (INSERT INTO article_list_marks (article_id, client_id, levels) SELECT t.id, t.client_id,"
         " coalesce(array_agg(f.level ORDER BY f.level) FILTER (WHERE f.level IS NOT NULL), '{}') FROM art t"
         " LEFT JOIN fresh f ON f.id = t.id GROUP BY t.id, t.client_id ORDER BY t.id),\n"
         "  moved AS (SELECT client_id, level AS user_level_id, count(*) AS delta FROM fresh"
         " GROUP BY client_id, level)" +
         AddToShards(article_list_counts_table.name(), {"client_id", "user_level_id"});
}

std::string Judge() {
  // Without JIT: the estimated cost of a large judgement would have it compiled on every call,
  // which takes longer than running it.
  return std::string(
             "CREATE OR REPLACE FUNCTION article_list_judge(ids int4[], judged int4[]) RETURNS void"
             " LANGUAGE plpgsql SET jit = off AS $f$\n"
             "BEGIN\n"
             "  IF cardinality(ids) > ") +
         kPlannedAbove + " THEN\n    EXECUTE $q$" + Judgement("$1", "$2") +
         "$q$ USING ids, judged;\n"
         "  ELSE\n    " +
         Judgement("ids", "judged") +
         ";\n"
         "  END IF;\n"
         "END $f$";
}

// The refresh of the articles `ids`: their tenants locked (shared), marks locked in id order
// (each statement of the function reads what is committed when it starts), then judged. With
// `judged` (level ids) just those levels are judged again and the marks keep the others: a change
// of a level moves what that level sees, not what the tenant's other levels see.
std::string Refresh() {
  return "CREATE OR REPLACE FUNCTION article_list_refresh(ids int4[], judged int4[] DEFAULT NULL) RETURNS void"
         " LANGUAGE plpgsql AS $f$\n"
         "BEGIN\n"
         "  IF coalesce(cardinality(ids), 0) = 0 THEN RETURN; END IF;\n"
         "  ids := ARRAY(SELECT DISTINCT i FROM unnest(ids) AS i WHERE i IS NOT NULL ORDER BY i);\n"
         "  IF judged IS NOT NULL THEN\n"
         "    judged := ARRAY(SELECT DISTINCT j FROM unnest(judged) AS j WHERE j IS NOT NULL ORDER BY j);\n"
         "  END IF;\n"
         "  PERFORM article_list_lock_tenants(ARRAY(SELECT a.client_id FROM unnest(ids) AS i(id) JOIN articles a"
         " ON a.id = i.id UNION SELECT m.client_id FROM unnest(ids) AS i(id) JOIN article_list_marks m"
         " ON m.article_id = i.id), false);\n"
         "  INSERT INTO article_list_marks (article_id) SELECT a.id FROM unnest(ids) AS i(id) JOIN articles a ON a.id "
         "= i.id ORDER BY a.id ON CONFLICT DO NOTHING;\n"
         "  PERFORM FROM unnest(ids) AS i(id) JOIN article_list_marks m ON m.article_id = i.id ORDER BY m.article_id"
         " FOR UPDATE OF m;\n"
         "  PERFORM article_list_judge(ids, judged);\n"
         "END $f$";
}

// A table whose changes may move articles: the columns the rule reads, and the refreshes a set
// of its rows (`changed`) calls for: the articles they may move, and the levels those articles
// are judged for again (empty: all). A wide table's set is found through other tables; a change
// of it locks its tenants exclusively first.
struct Watched {
  struct Refresh {
    std::string articles;
    std::string judged;
  };
  const TableBase& table;
  std::vector<std::string> columns;
  std::vector<Refresh> refreshes;
  bool wide;
};

const std::vector<Watched>& WatchedTables() {
  static const std::vector<Watched> watched{
      {articles_table,
       {"client_id", "is_active", "bypass_approval", "approval_exempt", "is_publish", "status_id", "created_by_id",
        "workflow_id"},
       {{"SELECT id FROM changed", ""}},
       false},
      {article_approval_flows_table,
       {"article_id", "workflow_id", "current_step", "status_id"},
       {{"SELECT article_id FROM changed", ""}},
       false},
      {article_approval_step_logs_table,
       {"approval_flow_id", "user_level_id", "action"},
       {{"SELECT f.article_id FROM changed c JOIN article_approval_flows f ON f.id = c.approval_flow_id", ""}},
       false},
      {approval_workflow_steps_table,
       {"workflow_id", "step_order", "required_user_level_id"},
       {{"SELECT article_id FROM article_approval_flows WHERE status_id = 1"
         " AND workflow_id IN (SELECT workflow_id FROM changed)",
         ""}},
       true},
      {users_table,
       {"user_level_id"},
       {{"SELECT id FROM articles WHERE created_by_id IN (SELECT id FROM changed)", ""}},
       true},
      // A level's number or tenant decides what that level sees of its tenant's articles (judged
      // for it alone), and what every level sees of the articles its users created.
      {user_levels_table,
       {"client_id", "level_number"},
       {{"SELECT id FROM articles WHERE client_id IN (SELECT client_id FROM changed)", "SELECT id FROM changed"},
        {"SELECT a.id FROM articles a JOIN users u ON u.id = a.created_by_id"
         " WHERE u.user_level_id IN (SELECT id FROM changed)",
         ""}},
       true},
  };
  return watched;
}

// The rows of the statement that matter: inserted or deleted ones, and updated ones whose
// watched columns changed (old and new versions both), with the columns the refreshes read. An
// update's versions are told apart by a sort (no join of the two transition tables: the trigger
// keeps its plan from the first call, and a join planned for a one-row statement would compare
// every pair of rows of a large one).
std::string Changed(const Watched& w, const std::string& op) {
  std::string cols = "id, client_id", compared;
  for (const auto& c : w.columns) {
    if (c != "client_id") cols += ", " + c;
    compared += ", " + c;
  }
  if (op == "INSERT") return "SELECT " + cols + " FROM new_rows";
  if (op == "DELETE") return "SELECT " + cols + " FROM old_rows";
  return "SELECT " + cols + " FROM (SELECT v.*, count(*) OVER (PARTITION BY id" + compared +
         ") AS alike, count(*) OVER (PARTITION BY id) AS versions FROM (SELECT " + cols +
         " FROM old_rows UNION ALL SELECT " + cols + " FROM new_rows) v) w WHERE alike < versions OR versions = 1";
}

// The refresh of the articles an update changed (`changed`: their versions), set-based from the
// statement's own rows: the tenants are locked (shared) from both versions of each article, the
// marks locked in id order, and the articles judged from the new rows (which this transaction
// holds), with no read of the articles table. A mark of another tenant than either version's,
// or none (rows written while the triggers were off), sends the set to the refresh, which locks
// the marks' tenants too before it locks the marks. That test reads the marks unlocked: a
// refresh in flight can only set a mark to its article's tenant, which the statement's rows
// hold.
std::string Updated(const std::string& changed) {
  return "    SELECT array_agg(DISTINCT id ORDER BY id), array_agg(DISTINCT client_id) INTO ids, tenants FROM (" +
         changed +
         "SELECT id, client_id FROM changed) c;\n"
         "    IF ids IS NULL THEN RETURN NULL; END IF;\n"
         "    IF (SELECT count(*) < cardinality(ids) OR bool_or(NOT (m.client_id = ANY (array_remove(tenants, NULL))))"
         " FROM article_list_marks m WHERE m.article_id = ANY (ids)) THEN\n"
         "      PERFORM article_list_refresh(ids, NULL);\n"
         "      RETURN NULL;\n"
         "    END IF;\n"
         "    PERFORM article_list_lock_tenants(tenants, false);\n"
         "    PERFORM FROM article_list_marks m WHERE m.article_id = ANY (ids) ORDER BY m.article_id FOR UPDATE;\n"
         "    IF cardinality(ids) > " +
         std::string(kPlannedAbove) + " THEN\n      EXECUTE $q$" + Judgement("$1", kEveryLevel, "new_rows") +
         "$q$ USING ids;\n    ELSE\n      " + Judgement("ids", kEveryLevel, "new_rows") + ";\n    END IF;\n";
}

// Every statement is one that a database holding an earlier form of these routines can run too
// (functions replaced, triggers made again, the earlier refresh dropped), so a migration that
// finds the tenant lock missing brings such a database to this form.
std::vector<std::string> Statements() {
  std::vector<std::string> out{// The migration's own notices ("does not exist, skipping") say nothing worth a line.
                               "SET LOCAL client_min_messages = warning",
                               "DROP FUNCTION IF EXISTS article_list_refresh(int4[])",
                               "DROP FUNCTION IF EXISTS article_list_without(int4[], int4[])",
                               LockTenants(),
                               Judge(),
                               Refresh()};
  for (const auto& w : WatchedTables()) {
    const auto& t = w.table.name();
    const std::string fn = "article_list_" + t + "_counted";
    std::string body;
    for (const std::string op : {"INSERT", "UPDATE", "DELETE"}) {
      const std::string changed = "WITH changed AS (" + Changed(w, op) + ") ";
      body += "  IF TG_OP = '" + op + "' THEN\n";
      if (&w.table == &articles_table && op == "INSERT") {
        // New articles are judged from the inserted rows in one pass (a set of more than
        // kPlannedAbove by a statement planned for its size), unless some already have marks
        // (left by rows written while the triggers were off), which the refresh sets right.
        body +=
            "    PERFORM article_list_lock_tenants(ARRAY(SELECT DISTINCT client_id FROM new_rows), false);\n"
            "    IF EXISTS (SELECT FROM new_rows n JOIN article_list_marks m ON m.article_id = n.id) THEN\n"
            "      PERFORM article_list_refresh(ARRAY(SELECT id FROM new_rows), NULL);\n"
            "    ELSIF (SELECT count(*) FROM new_rows) > " +
            std::string(kPlannedAbove) + " THEN\n      EXECUTE $q$" + Added("new_rows") + "$q$;\n    ELSE\n      " +
            Added("new_rows") + ";\n    END IF;\n  END IF;\n";
        continue;
      }
      if (&w.table == &articles_table && op == "UPDATE") {
        body += Updated(changed) + "  END IF;\n";
        continue;
      }
      if (w.wide)
        body += "    IF NOT EXISTS (" + changed +
                "SELECT FROM changed) THEN RETURN NULL; END IF;\n"
                "    PERFORM article_list_lock_tenants(ARRAY(" +
                changed + "SELECT client_id FROM changed), true);\n";
      for (const auto& r : w.refreshes)
        body += "    PERFORM article_list_refresh(ARRAY(" + changed + r.articles + "), " +
                (r.judged.empty() ? std::string("NULL") : "ARRAY(" + changed + r.judged + ")") + ");\n";
      body += "  END IF;\n";
    }
    // Without JIT, as the judgement (article_list_judge).
    out.push_back(
        "CREATE OR REPLACE FUNCTION " + fn +
        "() RETURNS trigger LANGUAGE plpgsql SET jit = off AS $f$\nDECLARE ids int4[]; tenants uuid[];\nBEGIN\n" +
        body + "  RETURN NULL;\nEND $f$");
    const auto trigger = [&](const char* event, const char* tables) {
      const std::string name = "article_list_" + t + "_" + event;
      out.push_back("DROP TRIGGER IF EXISTS " + name + " ON " + Quote(t));
      out.push_back("CREATE TRIGGER " + name + " AFTER " + event + " ON " + Quote(t) + " REFERENCING " + tables +
                    " FOR EACH STATEMENT EXECUTE FUNCTION " + fn + "()");
    };
    trigger("INSERT", "NEW TABLE AS new_rows");
    trigger("UPDATE", "OLD TABLE AS old_rows NEW TABLE AS new_rows");
    trigger("DELETE", "OLD TABLE AS old_rows");
    // Earlier forms' trigger functions, replaced by this one.
    out.push_back("DROP FUNCTION IF EXISTS article_list_" + t + "_touched()");
    out.push_back("DROP FUNCTION IF EXISTS article_list_" + t + "_changed()");
    out.push_back("DROP FUNCTION IF EXISTS article_list_" + t + "_written()");
  }
  // The rows already there (an earlier form's marks are judged again and stand where they agree).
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
  // Named after the newest of its functions: a database with an earlier form lacks it.
  static const Routine upkeep{"article_list_articles_counted", Tables(), Statements()};
  return upkeep;
}

}  // namespace db
