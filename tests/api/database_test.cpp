// The database layer against a real server: migration, seeding, the entity description's
// inserts/updates/JSON, the query builder, List, the statement log and the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <pqxx/pqxx>

#include "app/database/database.hpp"
#include "app/database/entity/activity_log_types.hpp"
#include "app/database/entity/audit_trails.hpp"
#include "app/database/entity/magazines.hpp"
#include "app/database/entity/master_approval_statuses.hpp"
#include "app/database/entity/master_statuses.hpp"
#include "app/database/errors.hpp"
#include "app/database/models.hpp"
#include "app/database/paginator.hpp"
#include "app/database/seeds/seeds.hpp"
#include "base/json_text.hpp"
#include "config/logger.hpp"
#include "support/support.hpp"

namespace {

using namespace std::chrono_literals;

// --- scratch tables of the tests' own ---

struct Parent {
  int32_t id{};
  std::string code;
};
const db::Table<Parent> parents_table{"scratch_parents", db::col(&Parent::id, "id", "serial", db::primary_key),
                                      db::col(&Parent::code, "code", "varchar(20)", db::unique)};

struct Item {
  int64_t id{};
  std::optional<std::string> client_id;
  std::optional<int32_t> parent_id;
  std::string name;
  int32_t rank{};
  bool is_active{};
  std::optional<bool> featured;
  std::optional<std::string> note;
  boost::json::value meta;
  db::Time created_at, updated_at;
};
const db::Table<Item> items_table{
    "scratch_items",
    db::col(&Item::id, "id", "bigserial", db::primary_key),
    db::col(&Item::client_id, "client_id", "uuid", db::index),
    db::col(&Item::parent_id, "parent_id", "int4", db::fk(parents_table, &Parent::id, db::cascade),
            db::index("idx_scratch_items_parent_rank")),
    db::col(&Item::name, "name", "varchar(100)"),
    db::col(&Item::rank, "rank", "int4", db::default_sql("7"), db::index("idx_scratch_items_parent_rank")),
    db::col(&Item::is_active, "is_active", "boolean", db::default_sql("true")),
    db::col(&Item::featured, "featured", "boolean", db::default_sql("true")),
    db::col(&Item::note, "note", "text"),
    db::col(&Item::meta, "meta", "jsonb", db::default_sql("'{}'")),
    db::col(&Item::created_at, "created_at", "timestamptz", db::default_sql("now()")),
    db::col(&Item::updated_at, "updated_at", "timestamptz", db::default_sql("now()"))};

// Items refer to parents, which come later: foreign keys must wait for every table.
const std::vector<const db::TableBase*> kScratchModels{&items_table, &parents_table};

constexpr const char* kTenantA = "11111111-1111-1111-1111-111111111111";
constexpr const char* kTenantB = "22222222-2222-2222-2222-222222222222";

Item NamedItem(std::string name, std::optional<std::string> client_id = std::nullopt) {
  Item item;
  item.name = std::move(name);
  item.client_id = std::move(client_id);
  return item;
}

std::vector<std::string> Names(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

// A fresh database, a logger whose lines the test reads, and a connected handle.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dsn_ = testsupport::CreateEmptyDatabase("db_layer");
    log_ = std::make_shared<logger::Logger>();
    log_->set_capture([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.push_back(boost::json::parse(line).as_object());
    });
    database_ = Open();
  }

  std::unique_ptr<db::Database> Open(const std::string& log_mode = "NONE", std::size_t pool_size = 4,
                                     std::string dsn = {}) {
    auto cfg = testsupport::TestConfig(dsn.empty() ? dsn_ : dsn);
    cfg.postgres.log_mode = log_mode;
    auto database = std::make_unique<db::Database>(cfg, log_, pool_size);
    database->ConnectDatabase();
    return database;
  }

  // The messages logged since the last call, in order.
  std::vector<std::string> TakeMessages() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& line : lines_) out.emplace_back(line.contains("message") ? line.at("message").as_string() : "");
    lines_.clear();
    return out;
  }
  std::vector<boost::json::object> TakeLines() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

  // Statement log lines of a handle, collected from its sink.
  struct StatementLog {
    std::mutex mu;
    std::vector<std::string> lines;
    void Attach(db::Database& d) {
      d.set_statement_sink([this](std::string_view line) {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
      });
    }
    std::vector<std::string> Take() {
      std::lock_guard lock(mu);
      return std::exchange(lines, {});
    }
  };

  void MigrateScratch() {
    ASSERT_TRUE(database_->MigrateModels(kScratchModels));
    TakeMessages();
  }

  std::string dsn_;
  std::shared_ptr<logger::Logger> log_;
  std::unique_ptr<db::Database> database_;
  std::mutex mu_;
  std::vector<boost::json::object> lines_;
};

// --- time text ---

TEST(Time, FormatTrimsTheFraction) {
  using db::Time;
  const Time base{std::chrono::sys_days{std::chrono::year(2026) / 12 / 17} + 3h + 59min + 43s};
  const std::pair<Time, const char*> cases[] = {
      {base, "2026-12-17T03:59:43Z"},
      {base + 120000us, "2026-12-17T03:59:43.12Z"},
      {base + 1us, "2026-12-17T03:59:43.000001Z"},
      {base + 999999us, "2026-12-17T03:59:43.999999Z"},
      {Time{}, "0001-01-01T00:00:00Z"},  // no time: the zero date-time, not the epoch
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(db::FormatTime(t), text);
}

TEST(Time, TheZeroDateTimeReadsBackAsNoTime) {
  for (const char* text : {"0001-01-01T00:00:00Z", "0001-01-01 00:00:00+00"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(db::ParseTime(text), db::Time{});
  }
  EXPECT_NE(db::ParseTime("0001-01-01T00:00:00.000001Z"), db::Time{});
}

TEST(Time, ParseAcceptsRfc3339AndServerOutput) {
  const char* same_instant[] = {
      "2026-12-17T03:59:43.12Z",         "2026-12-17t03:59:43.120z",       "2026-12-17 03:59:43.12+00",
      "2026-12-17T05:59:43.12+02:00",    "2026-12-16T22:59:43.1200000-05", "2026-12-17T09:29:43.12+0530",
      "2026-12-17T09:29:43.12+05:30:00", "2026-12-17T03:59:43.120000999Z",  // past microseconds: dropped
  };
  for (const char* text : same_instant) {
    SCOPED_TRACE(text);
    EXPECT_EQ(db::FormatTime(db::ParseTime(text)), "2026-12-17T03:59:43.12Z");
  }
  const char* invalid[] = {
      "",
      "garbage",
      "2026-12-17",
      "2026-12-17T03:59Z",
      "2026-12-17T03:59:43",
      "2026-12-17T03:59:43.Z",
      "2026-02-30T00:00:00Z",
      "2026-12-17T24:00:00Z",
      "2026-12-17T03:59:43Zjunk",
      "2026-12-17T03:59:43+5",
      "26-12-17T03:59:43Z",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    EXPECT_THROW(db::ParseTime(text), std::invalid_argument);
  }
}

// --- migration ---

// Everything the migration decides, as the server reports it.
std::vector<std::string> Catalog(db::Database& d) {
  std::vector<std::string> out;
  const char* queries[] = {
      "SELECT table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable || ' ' || "
      "coalesce(column_default, '-') FROM information_schema.columns WHERE table_schema = 'public' ORDER BY 1",
      "SELECT conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint "
      "WHERE connamespace = 'public'::regnamespace ORDER BY 1",
      "SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY 1",
  };
  for (const char* q : queries)
    for (const auto& row : d.Exec(q)) out.emplace_back(row[0].c_str());
  return out;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(DatabaseTest, MigrateBuildsTheSchemaAndASecondRunChangesNothing) {
  std::vector<const db::TableBase*> models = db::Models();
  models.insert(models.end(), kScratchModels.begin(), kScratchModels.end());

  StatementLog statements;
  auto logged = Open("INFO");
  statements.Attach(*logged);
  ASSERT_TRUE(logged->MigrateModels(models));
  const auto first = Catalog(*database_);

  for (const char* expected : {
           "master_statuses.id integer NO nextval('master_statuses_id_seq'::regclass)",
           "master_statuses.name character varying YES -",
           "master_statuses.is_active boolean NO -",
           "activity_log_types.is_active boolean NO -",
           "scratch_items.meta jsonb NO '{}'::jsonb",
           "scratch_items.note text YES -",
           "scratch_items.featured boolean YES true",
           "fk_scratch_items_parent_id FOREIGN KEY (parent_id) REFERENCES scratch_parents(id) ON DELETE CASCADE",
           "master_approval_statuses_pkey PRIMARY KEY (id)",
           "CREATE UNIQUE INDEX uni_scratch_parents_code ON public.scratch_parents USING btree (code)",
           "CREATE INDEX idx_scratch_items_client_id ON public.scratch_items USING btree (client_id)",
           "CREATE INDEX idx_scratch_items_parent_rank ON public.scratch_items USING btree (parent_id, rank)",
       })
    EXPECT_TRUE(Contains(first, expected)) << expected;

  statements.Take();
  ASSERT_TRUE(logged->MigrateModels(models));
  EXPECT_EQ(Catalog(*database_), first);
  for (const auto& line : statements.Take()) {
    EXPECT_EQ(line.find("CREATE"), std::string::npos) << line;
    EXPECT_EQ(line.find("ALTER"), std::string::npos) << line;
  }
  const auto messages = TakeMessages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Migrate the database entity succesfully!"), 2);
}

TEST_F(DatabaseTest, ConcurrentMigrationsTakeTurns) {
  std::vector<const db::TableBase*> models = db::Models();
  models.insert(models.end(), kScratchModels.begin(), kScratchModels.end());
  auto other = Open();
  std::atomic<bool> ok_a{false}, ok_b{false};
  std::thread a([&] { ok_a = database_->MigrateModels(models); });
  std::thread b([&] { ok_b = other->MigrateModels(models); });
  a.join();
  b.join();
  EXPECT_TRUE(ok_a);
  EXPECT_TRUE(ok_b);
}

struct WidgetV1 {
  int32_t id{};
  std::string name;
};
const db::Table<WidgetV1> widgets_v1{"widgets", db::col(&WidgetV1::id, "id", "serial", db::primary_key),
                                     db::col(&WidgetV1::name, "name", "varchar")};
struct WidgetV2 {
  int32_t id{};
  std::string name;
  int32_t size{};
  std::optional<std::string> label;
  std::string code;
};
const db::Table<WidgetV2> widgets_v2{"widgets",
                                     db::col(&WidgetV2::id, "id", "serial", db::primary_key),
                                     db::col(&WidgetV2::name, "name", "varchar"),
                                     db::col(&WidgetV2::size, "size", "int4"),
                                     db::col(&WidgetV2::label, "label", "varchar"),
                                     db::col(&WidgetV2::code, "code", "uuid", db::unique)};

struct Notes {
  int32_t id{};
  std::string body;
};
const db::Table<Notes> notes_plain{"notes", db::col(&Notes::id, "id", "serial", db::primary_key),
                                   db::col(&Notes::body, "body", "text")};
const db::Table<Notes> notes_lz4{"notes", db::col(&Notes::id, "id", "serial", db::primary_key),
                                 db::col(&Notes::body, "body", "text", db::compression("lz4"))};

TEST_F(DatabaseTest, AColumnTakesTheCompressionItsDescriptionNames) {
  const auto method = [&] {
    return std::string(database_
                           ->Exec("SELECT attcompression::text FROM pg_attribute "
                                  "WHERE attrelid = 'notes'::regclass AND attname = 'body'")[0][0]
                           .c_str());
  };
  ASSERT_TRUE(database_->MigrateModels({&notes_plain}));
  EXPECT_EQ(method(), "");
  Notes kept{.body = std::string(10000, 'x')};
  db::Insert(*database_, notes_plain, kept);
  StatementLog statements;
  auto logged = Open("INFO");
  statements.Attach(*logged);
  ASSERT_TRUE(logged->MigrateModels({&notes_lz4}));  // an existing column is altered
  EXPECT_EQ(method(), "l");
  EXPECT_EQ(db::FindAll(*database_, notes_lz4).at(0).body, kept.body);
  statements.Take();
  ASSERT_TRUE(logged->MigrateModels({&notes_lz4}));  // and only once
  for (const auto& line : statements.Take()) EXPECT_EQ(line.find("ALTER"), std::string::npos) << line;
  // The audit trail's stored headers and bodies are such columns.
  ASSERT_TRUE(database_->MigrateModels({&db::audit_trails_table}));
  for (const auto& row : database_->Exec("SELECT attname::text, attcompression::text FROM pg_attribute "
                                         "WHERE attrelid = 'audit_trails'::regclass AND attname LIKE 're%'"))
    EXPECT_EQ(std::string(row[1].c_str()), "l") << row[0].c_str();
}

TEST_F(DatabaseTest, AddingColumnsKeepsTheRows) {
  ASSERT_TRUE(database_->MigrateModels({&widgets_v1}));
  WidgetV1 old;
  old.name = "kept";
  db::Insert(*database_, widgets_v1, old);

  ASSERT_TRUE(database_->MigrateModels({&widgets_v2}));
  const auto rows = db::FindAll(*database_, widgets_v2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, old.id);
  EXPECT_EQ(rows[0].name, "kept");
  EXPECT_EQ(rows[0].size, 0);  // existing rows get the zero value of a NOT NULL column
  EXPECT_EQ(rows[0].code, "00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(rows[0].label.has_value());

  // ...but the column keeps no default: the description gives it none.
  const auto catalog = Catalog(*database_);
  EXPECT_TRUE(Contains(catalog, "widgets.size integer NO -"));
  EXPECT_TRUE(Contains(catalog, "widgets.label character varying YES -"));
}

TEST_F(DatabaseTest, AFailedMigrationKeepsNothingAndSaysSo) {
  struct Bad {
    int32_t id{};
  };
  const db::Table<Bad> bad{"bad", db::col(&Bad::id, "id", "no_such_type")};
  TakeLines();
  EXPECT_FALSE(database_->MigrateModels({&parents_table, &bad}));

  const auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("level").as_string(), "error");
  EXPECT_EQ(lines[0].at("message").as_string(), "An unknown error occurred when to migrate the database!");
  EXPECT_NE(lines[0].at("error").as_string().find("no_such_type"), boost::json::string::npos);
  EXPECT_TRUE(Catalog(*database_).empty());
}

// --- seeding ---

std::vector<std::pair<int32_t, std::string>> StatusRows(db::Database& d) {
  std::vector<std::pair<int32_t, std::string>> out;
  for (const auto& r : db::FindAll(d, db::master_statuses_table, {}, {db::Asc(&db::MasterStatuses::id)})) {
    EXPECT_TRUE(r.is_active);
    out.emplace_back(r.id, r.name.value_or("<null>"));
  }
  return out;
}

// The sample workflows' steps name user levels 3 to 5.
void AddUserLevels(db::Database& d) {
  d.Exec("INSERT INTO user_levels (name, level_number) SELECT 'level ' || n, n FROM generate_series(1, 5) n");
}

TEST_F(DatabaseTest, SeedingFillsReferenceTablesOnce) {
  ASSERT_TRUE(database_->MigrateModels());
  AddUserLevels(*database_);
  TakeMessages();

  database_->SeedModels(db::DefaultSeeders());
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"Seeded the database successfully!", "Seeded the database successfully!",
                                      "Seeded the database successfully!", "Seeded the database successfully!",
                                      "Seeded the database succesfully!"}));
  EXPECT_EQ(StatusRows(*database_),
            (std::vector<std::pair<int32_t, std::string>>{{1, "Waiting"}, {2, "Active"}, {3, "Inactive"}}));
  const auto approvals =
      db::FindAll(*database_, db::master_approval_statuses_table, {}, {db::Asc(&db::MasterApprovalStatuses::id)});
  ASSERT_EQ(approvals.size(), 3u);
  EXPECT_EQ(approvals[1].name, "Need Update");
  EXPECT_EQ(db::Count(*database_, db::activity_log_types_table), 4);

  database_->SeedModels(db::DefaultSeeders());
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"Database is already seeded!", "Database is already seeded!",
                                                      "Database is already seeded!", "Database is already seeded!",
                                                      "Seeded the database succesfully!"}));
  EXPECT_EQ(db::Count(*database_, db::master_statuses_table), 3);

  // The sequences were moved past the fixed ids.
  db::MasterStatuses status;
  status.name = "Archived";
  status.is_active = true;
  db::Insert(*database_, db::master_statuses_table, status);
  EXPECT_EQ(status.id, 4);
  db::ActivityLogTypes type;
  db::Insert(*database_, db::activity_log_types_table, type);
  EXPECT_EQ(type.id, 5);
}

TEST_F(DatabaseTest, ATableWithRowsIsLeftAloneAndTheOthersSeeded) {
  ASSERT_TRUE(database_->MigrateModels());
  AddUserLevels(*database_);
  database_->Exec("INSERT INTO master_statuses (id, name, is_active) VALUES (42, 'Custom', false)");
  TakeMessages();

  database_->SeedModels(db::DefaultSeeders());
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"Database is already seeded!", "Seeded the database successfully!",
                                      "Seeded the database successfully!", "Seeded the database successfully!",
                                      "Seeded the database succesfully!"}));
  const auto statuses = db::FindAll(*database_, db::master_statuses_table);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].id, 42);
  EXPECT_EQ(db::Count(*database_, db::master_approval_statuses_table), 3);
}

TEST_F(DatabaseTest, SeederFailuresAreLoggedAndTheRunGoesOn) {
  MigrateScratch();
  // The second row breaks the unique code: the first stays, the third is never tried.
  db::DataSeeder duplicate("scratch_parents", {db::SeedRows(parents_table, {{1, "a"}, {2, "a"}, {3, "c"}})});
  // A table that was never migrated: counting fails (treated as 0), then seeding fails.
  db::DataSeeder missing("widgets", {db::SeedRows(widgets_v1, {{1, "w"}})});

  database_->SeedModels({&duplicate, &missing});
  const auto lines = TakeLines();
  std::vector<std::string> messages;
  for (const auto& l : lines) messages.emplace_back(l.at("message").as_string());
  EXPECT_EQ(messages, (std::vector<std::string>{"An unknown error occurred when to seed the database!",
                                                "An unknown error occurred when to seed the database!",
                                                "An unknown error occurred when to seed the database!",
                                                "Seeded the database succesfully!"}));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].at("level").as_string(), "error");

  const auto parents = db::FindAll(*database_, parents_table);
  ASSERT_EQ(parents.size(), 1u);
  EXPECT_EQ(parents[0].code, "a");
  Parent next;
  next.code = "next";
  db::Insert(*database_, parents_table, next);
  EXPECT_EQ(next.id, 2);  // the sequence moved past the row that went in
}

// --- entity layer ---

TEST_F(DatabaseTest, InsertLeavesZeroValuesToTheirDefaults) {
  MigrateScratch();
  Item plain = NamedItem("plain");
  plain.is_active = false;  // zero with a default: the default (true) applies
  db::Insert(*database_, items_table, plain);
  EXPECT_EQ(plain.id, 1);
  EXPECT_EQ(plain.rank, 7);
  EXPECT_TRUE(plain.is_active);
  EXPECT_EQ(plain.featured, true);
  EXPECT_FALSE(plain.note.has_value());
  EXPECT_EQ(boost::json::serialize(plain.meta), "{}");
  EXPECT_NE(plain.created_at, db::Time{});

  Item explicit_values = NamedItem("", kTenantA);  // no default: the empty name is written
  explicit_values.rank = 3;
  explicit_values.featured = false;  // present optional: written even though false
  explicit_values.note = "";
  explicit_values.meta = boost::json::parse(R"({"tags":["a",1]})");
  explicit_values.created_at = db::ParseTime("2026-12-17T03:59:43.12Z");
  db::Insert(*database_, items_table, explicit_values);
  const auto stored = db::FindById(*database_, items_table, explicit_values.id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->name, "");
  EXPECT_EQ(stored->rank, 3);
  EXPECT_EQ(stored->featured, false);
  EXPECT_EQ(stored->note, "");
  EXPECT_EQ(stored->client_id, kTenantA);
  EXPECT_EQ(stored->created_at, explicit_values.created_at);

  // The entity's JSON: column names in description order, RFC 3339 times, null, jsonb as is.
  auto json = items_table.ToJson(*stored);
  std::vector<std::string> keys;
  for (const auto& kv : json) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "client_id", "parent_id", "name", "rank", "is_active", "featured",
                                            "note", "meta", "created_at", "updated_at"}));
  EXPECT_EQ(json.at("created_at"), "2026-12-17T03:59:43.12Z");
  EXPECT_TRUE(json.at("parent_id").is_null());
  EXPECT_EQ(boost::json::serialize(json.at("meta")), R"({"tags":["a",1]})");
  EXPECT_EQ(json.at("featured"), false);
  // Written as text without building the value first (a log line of a whole page), it is the
  // same text, also where a string needs escaping or is not valid UTF-8.
  Item escaped = *stored;
  escaped.name = "a \"b\"\\\n\x01\xff";
  escaped.parent_id = 4;
  escaped.note.reset();
  for (const auto& rows : {std::vector<Item>{}, std::vector<Item>{*stored, escaped}}) {
    std::string text;
    items_table.AppendJson(rows, text);
    EXPECT_EQ(text, base::JsonText(items_table.ToJson(rows)));
  }

  std::vector<Item> batch{NamedItem("b1"), NamedItem("b2")};
  batch[1].rank = 9;
  db::InsertMany(*database_, items_table, batch);
  EXPECT_EQ(batch[0].id, 3);
  EXPECT_EQ(batch[0].rank, 7);
  EXPECT_EQ(batch[1].rank, 9);
}

TEST_F(DatabaseTest, TheTwoUpdateForms) {
  MigrateScratch();
  Item original = NamedItem("original", kTenantA);
  original.note = "note";
  original.rank = 5;
  db::Insert(*database_, items_table, original);
  const auto set_old_stamp = [&] { database_->Exec("UPDATE scratch_items SET updated_at = '2000-01-01Z'"); };

  // Skip-zero: empty, 0 and false and absent optionals are left alone.
  set_old_stamp();
  Item patch;
  patch.id = 999;  // never written
  patch.note = "patched";
  patch.client_id = kTenantB;  // non-zero: written
  EXPECT_EQ(db::UpdateNonZero(*database_, items_table, patch, db::Where<Item>{}.Id(original.id)), 1);
  EXPECT_EQ(patch.id, original.id);
  EXPECT_EQ(patch.name, "original");
  EXPECT_EQ(patch.rank, 5);
  EXPECT_TRUE(patch.is_active);
  EXPECT_EQ(patch.note, "patched");
  EXPECT_EQ(patch.client_id, kTenantB);
  EXPECT_EQ(patch.created_at, original.created_at);
  EXPECT_GT(patch.updated_at, db::ParseTime("2000-01-02T00:00:00Z"));

  // Whole-record: exactly the named columns, zero values included; never key, created_at, client_id.
  set_old_stamp();
  Item whole;
  whole.id = 999;
  whole.rank = 99;  // not named: untouched
  whole.created_at = db::ParseTime("2001-01-01T00:00:00Z");
  const auto named = db::cols(&Item::id, &Item::name, &Item::is_active, &Item::note, &Item::featured, &Item::created_at,
                              &Item::client_id);
  EXPECT_EQ(db::UpdateWhole(*database_, items_table, whole, named, db::Where<Item>{}.Id(original.id)), 1);
  EXPECT_EQ(whole.id, original.id);
  EXPECT_EQ(whole.name, "");
  EXPECT_FALSE(whole.is_active);
  EXPECT_FALSE(whole.note.has_value());
  EXPECT_FALSE(whole.featured.has_value());
  EXPECT_EQ(whole.rank, 5);
  EXPECT_EQ(whole.client_id, kTenantB);
  EXPECT_EQ(whole.created_at, original.created_at);
  EXPECT_GT(whole.updated_at, db::ParseTime("2000-01-02T00:00:00Z"));

  // Skip-zero may write created_at when asked; a plain false is still left alone.
  Item stamp;
  stamp.created_at = db::ParseTime("2001-01-01T00:00:00Z");
  db::UpdateNonZero(*database_, items_table, stamp, db::Where<Item>{}.Id(original.id), db::CreatedAt::Write);
  EXPECT_EQ(stamp.created_at, db::ParseTime("2001-01-01T00:00:00Z"));

  Item nobody;
  nobody.name = "x";
  EXPECT_EQ(db::UpdateNonZero(*database_, items_table, nobody, db::Where<Item>{}.Id(int64_t{12345})), 0);
  EXPECT_EQ(nobody.name, "x");
  EXPECT_EQ(db::Count(*database_, items_table), 1);
  EXPECT_THROW(db::UpdateWhole(*database_, items_table, nobody, db::cols(&Item::name), db::Where<Item>{}),
               std::logic_error);
}

// What each update form does with updated_at: the time of the statement, the stored value, or the
// record's own value (a plain zero time in the record counts as none for the skip-zero form).
TEST_F(DatabaseTest, UpdatedAtMovesStaysOrComesFromTheRecord) {
  MigrateScratch();
  Item row = NamedItem("stamped", kTenantA);
  db::Insert(*database_, items_table, row);
  const auto old_stamp = db::ParseTime("2000-01-01T00:00:00Z");
  const auto given = db::ParseTime("2010-05-06T07:08:09.123456Z");
  enum class Form { Whole, SkipZero };
  struct Case {
    const char* label;
    Form form;
    db::UpdatedAt stamp;
    db::Time in_record;
    std::optional<db::Time> expected;  // nullopt: the time of the update
  } cases[] = {
      {"whole, now", Form::Whole, db::UpdatedAt::Now, given, std::nullopt},
      {"whole, kept", Form::Whole, db::UpdatedAt::Keep, given, old_stamp},
      {"whole, from the record", Form::Whole, db::UpdatedAt::FromRow, given, given},
      {"skip-zero, now", Form::SkipZero, db::UpdatedAt::Now, given, std::nullopt},
      {"skip-zero, kept", Form::SkipZero, db::UpdatedAt::Keep, given, old_stamp},
      {"skip-zero, from the record", Form::SkipZero, db::UpdatedAt::FromRow, given, given},
      {"skip-zero, from a record without one", Form::SkipZero, db::UpdatedAt::FromRow, db::Time{}, old_stamp},
  };
  for (const auto& c : cases) {
    database_->Exec("UPDATE scratch_items SET updated_at = '2000-01-01Z'");
    Item change;
    change.name = c.label;
    change.is_active = true;
    change.updated_at = c.in_record;
    const auto where = db::Where<Item>{}.Id(row.id);
    if (c.form == Form::Whole)
      db::UpdateWhole(*database_, items_table, change, db::cols(&Item::name, &Item::updated_at), where, c.stamp);
    else
      db::UpdateNonZero(*database_, items_table, change, where, db::CreatedAt::Keep, c.stamp);
    EXPECT_EQ(change.name, c.label);
    if (c.expected)
      EXPECT_EQ(change.updated_at, *c.expected) << c.label;
    else
      EXPECT_GT(change.updated_at, db::ParseTime("2020-01-01T00:00:00Z")) << c.label;
  }
}

TEST_F(DatabaseTest, AMissingRowIsATypedNotFound) {
  MigrateScratch();
  try {
    db::Get(*database_, items_table, db::Where<Item>{}.Id(int64_t{4242}));
    ADD_FAILURE() << "no error";
  } catch (const db::NotFound& e) {
    EXPECT_STREQ(e.what(), "record not found");
  }
  // Other failures are not taken for it.
  EXPECT_THROW(
      {
        try {
          database_->Exec("SELECT * FROM no_such_table");
        } catch (const db::NotFound&) {
        }
      },
      std::exception);
}

TEST_F(DatabaseTest, WhereConditions) {
  MigrateScratch();
  for (auto [name, tenant] : std::vector<std::pair<const char*, const char*>>{{"50% off", kTenantA},
                                                                              {"50 off", kTenantA},
                                                                              {"a_b", kTenantB},
                                                                              {"axb", kTenantB},
                                                                              {"Back\\slash", nullptr}}) {
    Item item = NamedItem(name, tenant ? std::optional<std::string>(tenant) : std::nullopt);
    item.rank = int32_t(std::string(name).size());
    db::Insert(*database_, items_table, item);
  }
  database_->Exec("UPDATE scratch_items SET is_active = false WHERE name = 'axb'");
  database_->Exec("UPDATE scratch_items SET note = 'n' WHERE name LIKE '50%'");

  const auto find = [&](const db::Where<Item>& w) {
    return Names(db::FindAll(*database_, items_table, w, {db::Asc(&Item::id)}));
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(find(db::Where<Item>{}.Tenant(std::nullopt)).size(), 5u);
  EXPECT_EQ(find(db::Where<Item>{}.Tenant(std::string(kTenantB))), (V{"a_b", "axb"}));
  EXPECT_EQ(find(db::Where<Item>{}.Tenant(std::string(kTenantB)).Active()), (V{"a_b"}));
  EXPECT_EQ(find(db::Where<Item>{}.Contains(&Item::name, "%")), (V{"50% off"}));
  EXPECT_EQ(find(db::Where<Item>{}.Contains(&Item::name, "_")), (V{"a_b"}));
  EXPECT_EQ(find(db::Where<Item>{}.Contains(&Item::name, "\\")), (V{"Back\\slash"}));
  EXPECT_EQ(find(db::Where<Item>{}.Contains(&Item::name, "OFF")), (V{"50% off", "50 off"}));
  EXPECT_EQ(find(db::Where<Item>{}.Contains(&Item::note, "")).size(), 5u);
  EXPECT_EQ(find(db::Where<Item>{}.In(&Item::name, std::vector<std::string>{})), V{});
  EXPECT_EQ(find(db::Where<Item>{}.In(&Item::id, std::vector<int>{2, 4})), (V{"50 off", "axb"}));
  EXPECT_EQ(find(db::Where<Item>{}.NotNull(&Item::note)), (V{"50% off", "50 off"}));
  EXPECT_EQ(find(db::Where<Item>{}.IsNull(&Item::client_id)), (V{"Back\\slash"}));
  EXPECT_EQ(find(db::Where<Item>{}.Ge(&Item::rank, 6).Lt(&Item::rank, 7)), (V{"50 off"}));
  EXPECT_EQ(find(db::Where<Item>{}.Ne(&Item::is_active, true)), (V{"axb"}));
  // A raw fragment's own $1, $2 follow the parameters bound before it.
  EXPECT_EQ(find(db::Where<Item>{}.Eq(&Item::client_id, kTenantA).Raw("rank = $1 OR name = $2", {"7", "a_b"})),
            (V{"50% off"}));
  EXPECT_EQ(find(db::Where<Item>{}.Any(db::Where<Item>{}.Eq(&Item::name, "a_b").Eq(&Item::name, "axb")).Active()),
            (V{"a_b"}));

  EXPECT_EQ(db::Count(*database_, items_table, db::Where<Item>{}.Tenant(std::string(kTenantA))), 2);
  EXPECT_TRUE(db::Exists(*database_, items_table, db::Where<Item>{}.Eq(&Item::name, "axb")));
  EXPECT_FALSE(db::Exists(*database_, items_table, db::Where<Item>{}.Eq(&Item::name, "nope")));
  EXPECT_FALSE(db::FindById(*database_, items_table, 3, db::Where<Item>{}.Tenant(std::string(kTenantA))).has_value());

  EXPECT_EQ(db::Increment(*database_, items_table, &Item::rank, 10, db::Where<Item>{}.Id(1)), 1);
  EXPECT_EQ(db::FindById(*database_, items_table, 1)->rank, 17);

  EXPECT_THROW(db::Delete(*database_, items_table, db::Where<Item>{}.Tenant(std::nullopt)), std::logic_error);
  EXPECT_EQ(db::Delete(*database_, items_table, db::Where<Item>{}.Tenant(std::string(kTenantB))), 2);
  EXPECT_EQ(db::Count(*database_, items_table), 3);
}

// A condition names its table's columns only: one on another entity, or a condition list of
// another table handed to this table's query, does not compile.
template <class E, class Column>
concept ConditionOn = requires(db::Where<E> w, Column column) {
  w.IsNull(column);
};
template <class W>
concept QueryTakes = requires(db::Executor& ex, const W& w) {
  db::FindAll(ex, items_table, w);
};
static_assert(ConditionOn<Item, decltype(&Item::rank)>);
static_assert(!ConditionOn<Item, decltype(&Parent::code)>);
static_assert(QueryTakes<db::Where<Item>>);
static_assert(!QueryTakes<db::Where<Parent>>);

TEST_F(DatabaseTest, ListOrdersOnlyByDescribedColumns) {
  MigrateScratch();
  for (const char* name : {"b", "c", "a"}) {
    Item item = NamedItem(name);
    db::Insert(*database_, items_table, item);
  }
  const auto list = [&](const char* sort_by, const char* sort, int64_t limit, int64_t offset = 0) {
    paginator::Pagination p;
    p.SortBy = sort_by;
    p.Sort = sort;
    p.Limit = limit;
    p.Page = 1;
    p.Offset = offset;
    auto names = Names(db::List(*database_, items_table, db::Where<Item>{}, p));
    EXPECT_EQ(p.Count, 3);
    return names;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(list("NAME", "asc", 10), (V{"a", "b", "c"}));
  EXPECT_EQ(list("name", "desc", 10), (V{"c", "b", "a"}));
  EXPECT_EQ(list("name", "DESC", 10), (V{"a", "b", "c"}));  // only "desc" exactly is descending
  EXPECT_EQ(list("id; drop table scratch_items", "desc", 10), (V{"a", "c", "b"}));
  EXPECT_EQ(list("nope", "asc", 10), (V{"b", "c", "a"}));
  EXPECT_EQ(list("name", "asc", 0), V{});
  EXPECT_EQ(list("name", "asc", -1), (V{"a", "b", "c"}));
  EXPECT_EQ(list("name", "asc", 2, 2), (V{"c"}));
  EXPECT_EQ(list("name", "asc", 2, 5), V{});                   // a page past the end still counts every row
  EXPECT_EQ(list("name", "asc", -1, -5), (V{"a", "b", "c"}));  // a negative offset is no offset

  paginator::Pagination p;
  p.Limit = 2;
  p.Page = 1;
  p.Sort = "desc";
  p.SortBy = "id";
  db::List(*database_, items_table, db::Where<Item>{}, p);
  EXPECT_EQ(p.TotalPage, 2);
  EXPECT_EQ(p.NextPage, 2);
  EXPECT_EQ(db::List(*database_, items_table, db::Where<Item>{}, p, db::Unordered).size(), 2u);
}

// --- transactions ---

TEST_F(DatabaseTest, TransactionsCommitOrRollBackAsAWhole) {
  MigrateScratch();
  StatementLog statements;
  auto logged = Open("INFO");
  statements.Attach(*logged);

  const int64_t id = logged->Transaction([&](db::Tx& tx) {
    Item item = NamedItem("kept");
    db::Insert(tx, items_table, item);
    return item.id;
  });
  EXPECT_THROW(logged->Transaction([&](db::Tx& tx) {
    Item item = NamedItem("dropped");
    db::Insert(tx, items_table, item);
    throw std::runtime_error("changed my mind");
  }),
               std::runtime_error);
  // A failed statement aborts the transaction; the rollback still returns a usable connection.
  EXPECT_THROW(logged->Transaction([&](db::Tx& tx) {
    Item item = NamedItem("dropped too");
    db::Insert(tx, items_table, item);
    tx.Exec("SELECT 1/0");
  }),
               pqxx::sql_error);
  EXPECT_EQ(Names(db::FindAll(*logged, items_table)), std::vector<std::string>{"kept"});

  logged->Transaction([&](db::Tx& tx) {
    auto row = db::FindById(tx, items_table, id, {}, db::for_update);
    ASSERT_TRUE(row.has_value());
    row->name = "renamed";
    db::UpdateWhole(tx, items_table, *row, db::cols(&Item::name), db::Where<Item>{}.Id(row->id));
  });
  EXPECT_EQ(db::FindById(*logged, items_table, id)->name, "renamed");

  const auto lines = statements.Take();
  const auto has = [&](const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("] BEGIN"));
  EXPECT_TRUE(has("] ROLLBACK"));
  EXPECT_TRUE(has("] COMMIT"));
  EXPECT_TRUE(has("FOR UPDATE"));
}

// Two transactions that lock two rows in opposite orders deadlock; the one PostgreSQL undoes
// is run again and both end committed, each once. One that keeps failing is given up after the
// last attempt with a typed error; a body that catches the failure and returns is not committed.
TEST_F(DatabaseTest, ATransactionUndoneByAConflictRunsAgain) {
  MigrateScratch();
  Item first = NamedItem("first"), second = NamedItem("second");
  db::Insert(*database_, items_table, first);
  db::Insert(*database_, items_table, second);
  std::atomic<int> runs = 0, holding = 0;
  const auto crossing = [&](int64_t mine, int64_t theirs, const std::string& name) {
    database_->Transaction([&](db::Tx& tx) {
      ++runs;
      db::FindById(tx, items_table, mine, {}, db::for_update);
      // The first runs meet: each holds its row before asking for the other's (bounded wait).
      ++holding;
      for (int i = 0; i < 500 && holding < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      db::FindById(tx, items_table, theirs, {}, db::for_update);
      Item mark = NamedItem(name);
      db::Insert(tx, items_table, mark);
    });
  };
  std::thread a([&] { crossing(first.id, second.id, "by a"); });
  std::thread b([&] { crossing(second.id, first.id, "by b"); });
  a.join();
  b.join();
  EXPECT_EQ(runs, 3);
  const auto marks =
      Names(db::FindAll(*database_, items_table, db::Where<Item>{}.Raw("name LIKE 'by %'"), {db::Asc(&Item::name)}));
  EXPECT_EQ(marks, (std::vector<std::string>{"by a", "by b"}));

  const std::string conflict = "DO $$ BEGIN RAISE EXCEPTION 'busy' USING ERRCODE = '40001'; END $$";
  runs = 0;
  EXPECT_THROW(database_->Transaction([&](db::Tx& tx) {
    ++runs;
    tx.Exec(conflict);
  }),
               db::TransactionConflict);
  EXPECT_EQ(runs, db::Database::kConflictAttempts);
  EXPECT_THROW(database_->Exec(conflict), db::TransactionConflict);

  runs = 0;
  database_->Transaction([&](db::Tx& tx) {
    Item item = NamedItem("once");
    db::Insert(tx, items_table, item);
    if (++runs > 1) return;
    try {
      tx.Exec(conflict);
    } catch (const pqxx::sql_error&) {
    }
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(db::FindAll(*database_, items_table, db::Where<Item>{}.Eq(&Item::name, std::string("once"))).size(), 1u);
}

// A transaction's body that reads through the pool takes a second connection while it holds one:
// with a pool of one it would wait for itself. The tests run with the check on, so such a
// checkout is an error at once; switched off (production), it is logged and served.
TEST_F(DatabaseTest, ACheckoutInsideATransactionIsCaught) {
  auto single = Open("NONE", 1);
  const auto second_checkouts = std::vector<std::pair<const char*, std::function<void()>>>{
      {"a statement", [&] { single->Exec("SELECT 1"); }},
      {"a transaction", [&] { single->Transaction([](db::Tx& tx) { tx.Exec("SELECT 1"); }); }},
      {"a lease", [&] { single->Acquire(); }},
  };
  for (const auto& [what, checkout] : second_checkouts) {
    SCOPED_TRACE(what);
    EXPECT_THROW(single->Transaction([&](db::Tx& tx) {
      tx.Exec("SELECT 1");
      checkout();
    }),
                 std::logic_error);
    // The mark goes with the transaction: the thread checks out as before.
    EXPECT_EQ(single->Exec("SELECT 2")[0][0].as<int>(), 2);
  }
  // Another handle's pool is not the transaction's.
  single->Transaction([&](db::Tx&) { EXPECT_EQ(database_->Exec("SELECT 3")[0][0].as<int>(), 3); });
  // Another thread is not the transaction's either.
  database_->Transaction([&](db::Tx&) {
    std::thread other([&] { EXPECT_EQ(database_->Exec("SELECT 4")[0][0].as<int>(), 4); });
    other.join();
  });

  db::Database::CatchSecondCheckouts(false);
  TakeMessages();
  database_->Transaction([&](db::Tx&) { EXPECT_EQ(database_->Exec("SELECT 5")[0][0].as<int>(), 5); });
  db::Database::CatchSecondCheckouts(true);
  const auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("must read through its transaction"), std::string::npos) << messages[0];
}

// --- statement log ---

TEST_F(DatabaseTest, StatementLogFollowsTheMode) {
  struct Case {
    const char* mode;
    bool ok_logged, failed_logged;
  };
  const Case cases[] = {
      {"INFO", true, true},   {"WARN", false, true},  {"ERROR", false, true},
      {"NONE", false, false}, {"info", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto d = Open(c.mode);
    StatementLog statements;
    statements.Attach(*d);
    d->Exec("SELECT 1");
    EXPECT_THROW(d->Exec("SELECT $1::int", {"secret-value"}), pqxx::sql_error);
    const auto lines = statements.Take();
    ASSERT_EQ(lines.size(), size_t(c.ok_logged) + size_t(c.failed_logged));
    if (c.ok_logged) {
      EXPECT_TRUE(std::regex_match(lines.front(), std::regex(R"(\[\d+\.\d{3}ms\] \[rows:1\] SELECT 1)")))
          << lines.front();
    }
    if (c.failed_logged) {
      EXPECT_TRUE(
          std::regex_match(lines.back(), std::regex(R"(\[\d+\.\d{3}ms\] \[rows:0\] \[error:22P02\] SELECT \$1::int)")))
          << lines.back();
    }
    for (const auto& line : lines) EXPECT_EQ(line.find("secret-value"), std::string::npos);
  }

  auto warn = Open("WARN");
  StatementLog statements;
  statements.Attach(*warn);
  warn->Exec("SELECT pg_sleep(0.25)");
  const auto lines = statements.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[SLOW SQL >= 200ms] ", 0), 0u) << lines[0];
}

// --- the handle and its pool ---

TEST_F(DatabaseTest, QueriesFailClearlyWithoutAConnection) {
  TakeMessages();
  auto cfg = testsupport::TestConfig(dsn_);
  db::Database never(cfg, log_);
  EXPECT_THROW(never.Exec("SELECT 1"), db::NotConnected);

  // Unreachable: the pool is open all the same (it heals once the database is there), and every
  // query is an outage, never the driver's text with the server's address.
  auto unreachable = Open("NONE", 4, "postgresql://postgres@127.0.0.1:1/nowhere");
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("level").as_string(), "error");
  EXPECT_EQ(lines[0].at("message").as_string(), "An unknown error occurred when to connect the database!");
  EXPECT_TRUE(lines[0].contains("error"));
  for (int i = 0; i < 3; ++i) {
    try {
      unreachable->Exec("SELECT 1");
      ADD_FAILURE() << "a query without a database succeeded";
    } catch (const db::Unavailable& e) {
      EXPECT_STREQ(e.what(), "The database is unavailable, try again later");
    }
  }
  EXPECT_FALSE(unreachable->Ready());

  database_->ShutdownDatabase();
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Shutdown the database succesfully!"});
  EXPECT_THROW(db::Count(*database_, db::master_statuses_table), std::runtime_error);
  EXPECT_TRUE(database_->ConnectDatabase());
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Connected the database succesfully!"});
  EXPECT_EQ(database_->Exec("SELECT 1").size(), 1u);
}

TEST_F(DatabaseTest, EveryConnectionRunsInUtc) {
  auto d = Open("NONE", 2);
  auto first = d->Acquire();
  auto second = d->Acquire();
  for (auto* lease : {&first, &second})
    EXPECT_EQ(pqxx::nontransaction(**lease).exec1("SHOW TimeZone")[0].as<std::string>(), "UTC");
}

TEST_F(DatabaseTest, CheckoutWaitsForAFreeConnection) {
  // A pool of one, sized by the caller or by [db.postgres] max-open-conns (which wins).
  std::vector<std::unique_ptr<db::Database>> pools;
  pools.push_back(Open("NONE", 1));
  auto cfg = testsupport::TestConfig(dsn_);
  cfg.postgres.max_open_conns = 1;
  pools.push_back(std::make_unique<db::Database>(cfg, log_, 4));
  pools.back()->ConnectDatabase();
  for (auto& d : pools) {
    std::atomic<bool> released{false};
    std::atomic<bool> saw_release{false};
    std::thread waiter;
    {
      auto held = d->Acquire();
      waiter = std::thread([&] {
        auto lease = d->Acquire();  // the pool's only connection is held: this waits
        saw_release = released.load();
      });
      std::this_thread::sleep_for(50ms);
      released = true;
    }
    waiter.join();
    EXPECT_TRUE(saw_release);
  }
}

// Waits (a bounded while) until `n` checkouts of `d` are queued.
bool Queued(db::Database& d, std::size_t n) {
  for (int i = 0; i < 10000 && d.Waiting() != n; ++i) std::this_thread::sleep_for(1ms);
  return d.Waiting() == n;
}

TEST_F(DatabaseTest, WaitingCheckoutsAreServedInTheOrderTheyCame) {
  auto d = Open("NONE", 1);
  constexpr int kWaiters = 6;
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  {
    auto held = d->Acquire();
    for (int i = 0; i < kWaiters; ++i) {
      threads.emplace_back([&, i] {
        auto lease = d->Acquire();
        std::lock_guard lock(mu);
        order.push_back(i);
      });
      EXPECT_TRUE(Queued(*d, i + 1));  // queued one after the other, in a known order
    }
  }
  // Asking again at once, the releaser comes after everyone already waiting.
  auto again = d->Acquire();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  }
  for (auto& t : threads) t.join();
}

TEST_F(DatabaseTest, ACheckoutThatGivesUpLeavesThePoolWhole) {
  auto d = Open("NONE", 2);
  {
    auto first = d->Acquire();
    auto second = d->Acquire();
    EXPECT_THROW(d->Acquire(10ms), db::CheckoutTimeout);
    EXPECT_EQ(d->Waiting(), 0u);
  }
  // Waits that give up race with connections being handed to them: none may be lost.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        try {
          auto lease = d->Acquire(std::chrono::milliseconds(i % 3));
        } catch (const db::CheckoutTimeout&) {
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(d->Waiting(), 0u);
  auto first = d->Acquire(0ms);
  auto second = d->Acquire(0ms);
  EXPECT_THROW(d->Acquire(0ms), db::CheckoutTimeout);
  for (auto* lease : {&first, &second}) EXPECT_EQ(pqxx::nontransaction(**lease).exec1("SELECT 1")[0].as<int>(), 1);
}

TEST_F(DatabaseTest, AStopWakesEveryWaitingCheckoutWithItsOutcome) {
  struct Case {
    const char* name;
    void (db::Database::*stop)();
    bool not_connected;  // else Unavailable, and a checkout kept through stops is still served
  };
  const Case cases[] = {{"shutdown", &db::Database::ShutdownDatabase, true},
                        {"interrupt", &db::Database::Interrupt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Open("NONE", 1);
    std::optional<db::Lease> held(d->Acquire());
    std::atomic<int> not_connected{0}, unavailable{0}, served{0};
    auto checkout = [&] {
      try {
        auto lease = d->Acquire();
        ++served;
      } catch (const db::NotConnected&) {
        ++not_connected;
      } catch (const db::Unavailable&) {
        ++unavailable;
      }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(checkout);
    EXPECT_TRUE(Queued(*d, 4));
    std::thread kept([&] {
      db::Database::KeepThroughStop keep;
      checkout();
    });
    EXPECT_TRUE(Queued(*d, 5));
    ((*d).*c.stop)();
    // Everyone is told at once; only the checkout kept through a stop may still wait.
    EXPECT_TRUE(Queued(*d, c.not_connected ? 0 : 1));
    for (auto& t : threads) t.join();
    held.reset();
    kept.join();
    EXPECT_EQ(not_connected, c.not_connected ? 5 : 0);
    EXPECT_EQ(unavailable, c.not_connected ? 0 : 4);
    EXPECT_EQ(served, c.not_connected ? 0 : 1);
  }
}

TEST_F(DatabaseTest, ABrokenConnectionIsReplacedOnCheckout) {
  auto d = Open("NONE", 1);
  const auto pid = d->Exec("SELECT pg_backend_pid()")[0][0].as<int64_t>();
  pqxx::connection admin(testsupport::AdminDsn());
  // Waits until the backend is gone, so the pooled connection is dead before the next checkout.
  pqxx::nontransaction(admin).exec_params("SELECT pg_terminate_backend($1, 5000)", pid);

  const auto next = d->Exec("SELECT pg_backend_pid()")[0][0].as<int64_t>();
  EXPECT_NE(next, pid);
}

// --- indexes of the tenants' lists ---

TEST_F(DatabaseTest, ATenantsPageIsReadFromTheTenantsIndex) {
  ASSERT_TRUE(database_->MigrateModels());
  ASSERT_FALSE(db::TenantPagedTables().empty());
  // Every list read per tenant has the index, and no plain client_id index beside it.
  for (const auto* t : db::TenantPagedTables()) {
    SCOPED_TRACE(t->name());
    bool paged = false;
    for (const auto& row : database_->Exec(
             "SELECT indexdef FROM pg_indexes WHERE schemaname = current_schema() AND tablename = $1", {t->name()})) {
      const std::string def = row[0].c_str();
      paged = paged || def.ends_with("btree (client_id, id)");
      EXPECT_FALSE(def.ends_with("btree (client_id)")) << def;
    }
    EXPECT_TRUE(paged);
  }
  // One an earlier run made goes; the run after that changes nothing.
  database_->Exec("CREATE INDEX idx_magazines_client_id ON magazines (client_id)");
  ASSERT_TRUE(database_->MigrateModels());
  const auto named = [&](const std::string& index) {
    return database_
        ->Exec("SELECT count(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname = $1", {index})[0][0]
        .as<int>();
  };
  EXPECT_EQ(named("idx_magazines_client_id"), 0);
  EXPECT_EQ(named("idx_magazines_client_id_id"), 1);

  // A small tenant's page in a table of mostly another tenant's rows.
  const auto big = testsupport::CreateTenant(*database_), small = testsupport::CreateTenant(*database_);
  const std::string fill =
      "INSERT INTO magazines (title, description, status_id, page_url, client_id, is_active) "
      "SELECT 'm' || g, 'd', 2, 'https://example.com/' || g, $1::uuid, true FROM generate_series(1, $2) g";
  database_->Exec(fill, {small, "20"});
  database_->Exec(fill, {big, "20000"});
  database_->Exec("ANALYZE magazines");
  paginator::Pagination p;
  p.Limit = 10;
  p.Page = 1;
  p.Sort = "desc";
  p.SortBy = "id";
  const auto where = db::Where<db::Magazines>{}.Tenant(small).Active();
  db::Params params;
  const auto sql = db::SelectSql(db::magazines_table,
                                 db::ListSelect(db::magazines_table, where, p, db::ListOrder::Requested), params);
  std::string plan;
  for (const auto& row : database_->Exec("EXPLAIN " + sql, params)) plan += std::string(row[0].c_str()) + "\n";
  EXPECT_NE(plan.find("idx_magazines_client_id_id"), std::string::npos) << plan;
}

// Three tenants' magazines added one tenant after the other, small, middle and large, as the load
// tests add them, under keys whose order runs against the rows' order: to the planner client_id
// then looks loosely tied to where rows lie, and with the tenant matched by `=` it prices walking
// the primary key from the top as the cheapest way to the middle tenant's newest rows, though that
// walk passes every row of the large tenant first. Every tenant's page walks its part of the
// (client_id, id) index in the page's order instead, whether planned for its tenant or for any.
TEST_F(DatabaseTest, EveryTenantsPageWalksTheTenantsIndexInOrder) {
  ASSERT_TRUE(database_->MigrateModels());
  const std::string small = "80000000-0000-4000-8000-000000000001", middle = "70000000-0000-4000-8000-000000000001",
                    large = "40000000-0000-4000-8000-000000000001";
  for (const auto& [tenant, rows] : {std::pair{small, 30}, std::pair{middle, 300}, std::pair{large, 3000}}) {
    database_->Exec("INSERT INTO clients (id, name, created_by_id, is_active) VALUES ($1, 'Tenant', 1, true)",
                    {tenant});
    database_->Exec(
        "INSERT INTO magazines (title, description, status_id, page_url, client_id, is_active) "
        "SELECT 'm' || g, 'd', 2, 'https://example.com/' || g, $1::uuid, true FROM generate_series(1, $2) g",
        {tenant, std::to_string(rows)});
  }
  database_->Exec("ANALYZE magazines");

  // One connection, so that the generic plan's setting and the prepared page stay together.
  auto one = Open("NONE", 1);
  const auto explain = [&](const std::string& sql, const db::Params& params, bool generic) {
    std::string plan;
    if (!generic) {
      for (const auto& row : one->Exec("EXPLAIN " + sql, params)) plan += std::string(row[0].c_str()) + "\n";
      return plan;
    }
    one->Exec("SET plan_cache_mode = force_generic_plan");
    one->Exec("PREPARE page AS " + sql);
    std::string values;
    for (const auto& p : params) values += (values.empty() ? "'" : ", '") + p.value() + "'";
    for (const auto& row : one->Exec("EXPLAIN EXECUTE page(" + values + ")"))
      plan += std::string(row[0].c_str()) + "\n";
    one->Exec("DEALLOCATE page");
    one->Exec("RESET plan_cache_mode");
    return plan;
  };

  // The middle and the large tenant's pages walk the index in order; the small tenant's may as
  // well sort its own few rows read from it. None walks the primary key.
  struct Case {
    const std::string& tenant;
    const char* sort;
    bool generic;
    bool in_order;
  };
  for (const auto& c :
       {Case{middle, "desc", false, true}, Case{middle, "desc", true, true}, Case{middle, "asc", false, true},
        Case{middle, "asc", true, true}, Case{large, "desc", false, true}, Case{large, "desc", true, true},
        Case{small, "desc", false, false}, Case{small, "desc", true, false}}) {
    SCOPED_TRACE(c.tenant + " " + c.sort + (c.generic ? " generic" : " custom"));
    paginator::Pagination p;
    p.Limit = 10;
    p.Page = 2;
    p.Offset = 10;
    p.Sort = c.sort;
    p.SortBy = "id";
    const auto where = db::Where<db::Magazines>{}.Tenant(c.tenant).Active();
    db::Params params;
    const auto sql = db::SelectSql(db::magazines_table,
                                   db::ListSelect(db::magazines_table, where, p, db::ListOrder::Requested), params);
    const auto plan = explain(sql, params, c.generic);
    EXPECT_NE(plan.find("idx_magazines_client_id_id"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("magazines_pkey"), std::string::npos) << plan;
    if (c.in_order) {
      const std::string walk = std::string(c.sort == std::string("desc") ? "Index Scan Backward" : "Index Scan") +
                               " using idx_magazines_client_id_id";
      EXPECT_NE(plan.find(walk), std::string::npos) << plan;
      EXPECT_EQ(plan.find("Sort"), std::string::npos) << plan;
    }

    // The same rows in the same order as the plain statement's, and the tenant's total.
    std::vector<int64_t> expected, listed;
    for (const auto& row : database_->Exec(
             "SELECT id FROM magazines WHERE client_id = $1 ORDER BY id " + std::string(c.sort) + " LIMIT 10 OFFSET 10",
             {c.tenant}))
      expected.push_back(row[0].as<int64_t>());
    for (const auto& m : db::List(*database_, db::magazines_table, where, p)) listed.push_back(m.id);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(p.Count, c.tenant == small ? 30 : c.tenant == middle ? 300 : 3000);
  }

  // Ordered by another column, or read for no tenant, the page keeps its plain form.
  paginator::Pagination by_title;
  by_title.Limit = 10;
  by_title.Sort = "desc";
  by_title.SortBy = "title";
  db::Params params;
  const auto tenant = db::Where<db::Magazines>{}.Tenant(middle);
  const auto titled = db::SelectSql(
      db::magazines_table, db::ListSelect(db::magazines_table, tenant, by_title, db::ListOrder::Requested), params);
  EXPECT_NE(titled.find("\"client_id\" = $1"), std::string::npos) << titled;
  EXPECT_NE(titled.find("ORDER BY \"title\" DESC, \"id\" DESC"), std::string::npos) << titled;
  by_title.SortBy = "id";
  params.clear();
  const auto shared = db::SelectSql(
      db::magazines_table,
      db::ListSelect(db::magazines_table, db::Where<db::Magazines>{}, by_title, db::ListOrder::Requested), params);
  EXPECT_NE(shared.find("ORDER BY \"id\" DESC LIMIT"), std::string::npos) << shared;
}

// --- prepared statements ---

// How often the connection behind a one-connection handle has `sql` prepared.
int64_t PreparedCount(db::Database& d, const std::string& sql) {
  return d.Exec("SELECT count(*) FROM pg_prepared_statements WHERE statement = $1", {sql})[0][0].as<int64_t>();
}

TEST_F(DatabaseTest, StatementsArePreparedOncePerConnectionAndAgainOnItsReplacement) {
  auto d = Open("NONE", 1);
  d->Exec("CREATE TABLE notes (id int PRIMARY KEY, body text)");
  d->Exec("INSERT INTO notes VALUES ($1, $2), ($3, $4)", {"1", "one", "2", "two"});
  const std::string sql = "SELECT body FROM notes WHERE id = $1";

  for (const char* id : {"1", "2", "1"}) EXPECT_EQ(d->Exec(sql, {id}).size(), 1u);
  EXPECT_EQ(d->Exec(sql, {"2"})[0][0].as<std::string>(), "two");
  EXPECT_EQ(PreparedCount(*d, sql), 1);
  // Utility statements run as they are.
  EXPECT_EQ(PreparedCount(*d, "CREATE TABLE notes (id int PRIMARY KEY, body text)"), 0);

  const auto pid = d->Exec("SELECT pg_backend_pid()")[0][0].as<int64_t>();
  pqxx::connection admin(testsupport::AdminDsn());
  pqxx::nontransaction(admin).exec_params("SELECT pg_terminate_backend($1, 5000)", pid);

  // The replacement connection knows nothing of the old one's statements: they are prepared on
  // it again, outside and inside a transaction.
  EXPECT_EQ(d->Exec(sql, {"1"})[0][0].as<std::string>(), "one");
  EXPECT_NE(d->Exec("SELECT pg_backend_pid()")[0][0].as<int64_t>(), pid);
  d->Transaction([&](db::Tx& tx) { EXPECT_EQ(tx.Exec(sql, {"2"})[0][0].as<std::string>(), "two"); });
  EXPECT_EQ(PreparedCount(*d, sql), 1);

  // Statements of ever new shapes do not pile up: the oldest make room, and still run.
  for (std::size_t i = 0; i < db::Connection::kMaxPrepared + 20; ++i)
    ASSERT_EQ(d->Exec("SELECT $1::int + " + std::to_string(i), {"1"})[0][0].as<std::size_t>(), i + 1);
  EXPECT_LE(d->Exec("SELECT count(*) FROM pg_prepared_statements")[0][0].as<std::size_t>(),
            db::Connection::kMaxPrepared);
  EXPECT_EQ(d->Exec("SELECT $1::int + 0", {"5"})[0][0].as<int>(), 5);
}

TEST_F(DatabaseTest, PreparedStatementsFollowSchemaChanges) {
  auto d = Open("NONE", 1);
  d->Exec("CREATE TABLE notes (id int PRIMARY KEY, body text)");
  d->Exec("INSERT INTO notes VALUES ($1, $2)", {"1", "one"});
  const std::string star = "SELECT * FROM notes WHERE id = $1";
  ASSERT_EQ(d->Exec(star, {"1"}).columns(), 2u);

  // Another process changes the table under the prepared statement: its result gains a column,
  // then a column changes type.
  pqxx::connection other(dsn_);
  pqxx::nontransaction(other).exec("ALTER TABLE notes ADD COLUMN extra text DEFAULT 'x'");
  auto row = d->Exec(star, {"1"});
  ASSERT_EQ(row.columns(), 3u);
  EXPECT_EQ(row[0][2].as<std::string>(), "x");
  pqxx::nontransaction(other).exec("ALTER TABLE notes ALTER COLUMN id TYPE bigint");
  EXPECT_EQ(d->Exec(star, {"1"})[0][0].as<int64_t>(), 1);

  // A migration of this process: statements prepared before it are prepared again afterwards,
  // also where a transaction could not run them a second time.
  ASSERT_TRUE(d->MigrateModels({&widgets_v1}));
  WidgetV1 widget;
  widget.name = "w";
  db::Insert(*d, widgets_v1, widget);
  const std::string widgets = "SELECT * FROM widgets WHERE id = $1";
  const auto id = std::to_string(widget.id);
  ASSERT_EQ(d->Exec(widgets, {id}).columns(), 2u);
  ASSERT_TRUE(d->MigrateModels({&widgets_v2}));
  d->Transaction([&](db::Tx& tx) { EXPECT_EQ(tx.Exec(widgets, {id}).columns(), 5u); });
}

// How often the connection behind a one-connection handle has run `sql` on a generic plan and on
// a plan of its own values.
struct Plans {
  int64_t generic = 0, custom = 0;
  bool operator==(const Plans&) const = default;
};
void PrintTo(const Plans& p, std::ostream* os) { *os << "{generic " << p.generic << ", custom " << p.custom << "}"; }
Plans PlansOf(db::Database& d, const std::string& sql) {
  const auto r =
      d.Exec("SELECT generic_plans, custom_plans FROM pg_prepared_statements WHERE statement = $1", {sql}).at(0);
  return {r[0].as<int64_t>(), r[1].as<int64_t>()};
}

TEST_F(DatabaseTest, EachStatementIsPlannedAsItAsks) {
  auto d = Open("NONE", 1);
  d->Exec("CREATE TABLE notes (id int PRIMARY KEY, body text)");
  d->Exec("INSERT INTO notes VALUES ($1, $2), ($3, $4)", {"1", "one", "2", "two"});
  const std::string generic = "SELECT body FROM notes WHERE id = $1";
  // PostgreSQL's own choice plans the first five runs for their values.
  const std::string per_call = "SELECT body FROM notes WHERE id >= $1 ORDER BY id";

  // Interleaved on one connection: each statement keeps its own mode whatever ran before it.
  for (const char* id : {"1", "2"}) {
    EXPECT_EQ(d->Exec(generic, {id}, db::Plan::Generic).size(), 1u);
    EXPECT_EQ(d->Exec(per_call, {id}).size(), id == std::string("1") ? 2u : 1u);
  }
  EXPECT_EQ(PlansOf(*d, generic), (Plans{2, 0}));
  EXPECT_EQ(PlansOf(*d, per_call), (Plans{0, 2}));

  // A mode set inside a transaction that is rolled back, or whose statement failed, is undone
  // with it; one set inside a transaction that commits stays. Either way the connection knows
  // the session's mode, so the next statement that wants the other one sets it. (PlansOf runs
  // per call.)
  EXPECT_THROW(d->Transaction([&](db::Tx& tx) {
    tx.Exec(generic, {"1"}, db::Plan::Generic);
    throw std::runtime_error("undo");
  }),
               std::runtime_error);
  EXPECT_EQ(d->Exec(generic, {"2"}, db::Plan::Generic)[0][0].as<std::string>(), "two");
  EXPECT_EQ(PlansOf(*d, generic), (Plans{4, 0}));

  d->Transaction([&](db::Tx& tx) { tx.Exec(generic, {"1"}, db::Plan::Generic); });
  EXPECT_EQ(d->Exec(per_call, {"2"}).size(), 1u);
  EXPECT_EQ(PlansOf(*d, per_call), (Plans{0, 3}));

  EXPECT_EQ(d->Exec(generic, {"1"}, db::Plan::Generic).size(), 1u);
  EXPECT_ANY_THROW(d->Transaction([&](db::Tx& tx) {
    tx.Exec(per_call, {"1"});
    tx.Exec("SELECT 1 / $1::int", {"0"});
  }));
  EXPECT_EQ(d->Exec(per_call, {"2"}).size(), 1u);
  EXPECT_EQ(PlansOf(*d, per_call), (Plans{0, 5}));
  EXPECT_EQ(PlansOf(*d, generic), (Plans{6, 0}));
}

TEST_F(DatabaseTest, AStatementPlannedEitherWayKeepsTheConnectionsMode) {
  auto d = Open("NONE", 1);
  d->Exec("CREATE TABLE notes (id int PRIMARY KEY, body text)");
  d->Exec("INSERT INTO notes VALUES ($1, $2)", {"1", "one"});
  const std::string generic = "SELECT body FROM notes WHERE id = $1";
  const std::string per_call = "SELECT body FROM notes WHERE id >= $1 ORDER BY id";
  const std::string either = "SELECT id FROM notes WHERE id = $1";
  const auto mode = [&] { return d->Exec("SHOW plan_cache_mode")[0][0].as<std::string>(); };
  for (const auto& [before, plan, expected] :
       {std::tuple{&generic, db::Plan::Generic, "force_generic_plan"}, std::tuple{&per_call, db::Plan::PerCall, "auto"},
        std::tuple{&generic, db::Plan::Generic, "force_generic_plan"}}) {
    d->Exec(*before, {"1"}, plan);
    EXPECT_EQ(d->Exec(either, {"1"}, db::Plan::Either).size(), 1u);
    EXPECT_EQ(mode(), expected);
  }
  // The statements that ask for a mode still get theirs after it.
  d->Exec(either, {"1"}, db::Plan::Either);
  d->Exec(per_call, {"1"});
  EXPECT_EQ(mode(), "auto");
}

}  // namespace
