#pragma once
// The entity description: a plain struct per table and ONE list of its columns. Everything the
// database layer does with a table (DDL, select lists, decoding, inserts, updates, JSON) follows
// from that list, so a column's name is written exactly once, in its `db::col`.
//
//   struct MasterStatuses { int32_t id{}; std::optional<std::string> name; bool is_active{}; };
//   inline const db::Table<MasterStatuses> master_statuses_table{"master_statuses",
//       db::col(&MasterStatuses::id, "id", "serial", db::primary_key),
//       db::col(&MasterStatuses::name, "name", "varchar"),
//       db::col(&MasterStatuses::is_active, "is_active", "bool")};
//
// Nullability follows the member: std::optional members are nullable, plain members NOT NULL
// unless given `db::nullable`. Other options: `db::primary_key` (several make a composite key),
// `db::default_sql("now()")`, `db::index` / `db::unique` (or `db::index("idx_name")` to group
// columns into one composite index, in column order unless `db::index("idx_name", place)` orders
// them; `.where("sql")` makes it partial), and `db::fk(other_table, &Other::id)` with
// `db::cascade` for ON DELETE CASCADE. Serial types count as having a default.
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <pqxx/result>

#include "app/database/value.hpp"

namespace db {

// Column names the layer gives a meaning to: the tenant, the active flag and the timestamps that
// the update forms maintain.
inline constexpr std::string_view kClientId = "client_id";
inline constexpr std::string_view kIsActive = "is_active";
inline constexpr std::string_view kCreatedAt = "created_at";
inline constexpr std::string_view kUpdatedAt = "updated_at";

// A member of an entity struct, identified without its type: conditions and orderings name
// columns by member pointer and the table turns that into the column.
struct ColumnKey {
  const std::type_info* owner = nullptr;
  std::size_t offset = 0;
  bool operator==(const ColumnKey& o) const { return *owner == *o.owner && offset == o.offset; }
};

template <class T, class M>
ColumnKey KeyOf(M T::*member) {
  static const T probe{};
  const auto* base = reinterpret_cast<const char*>(&probe);
  return {&typeid(T), std::size_t(reinterpret_cast<const char*>(&(probe.*member)) - base)};
}

// A list of columns, e.g. the fields an update request carries: db::cols(&T::name, &T::status).
using Columns = std::vector<ColumnKey>;
template <class T, class... M>
Columns cols(M T::*... members) {
  return {KeyOf(members)...};
}

class TableBase;
template <class T>
class Table;

// --- column options ---
struct PrimaryKeyOption {};
inline constexpr PrimaryKeyOption primary_key{};
struct NullableOption {};
inline constexpr NullableOption nullable{};
struct DefaultOption {
  std::string sql;
};
inline DefaultOption default_sql(std::string sql) { return {std::move(sql)}; }
// How PostgreSQL compresses the column's long values ("lz4" or "pglz"; none: the server's default).
struct CompressionOption {
  std::string method;
};
inline CompressionOption compression(std::string method) { return {std::move(method)}; }
struct IndexOption {
  bool unique = false;
  std::string name;       // empty: the column's own index
  std::string predicate;  // a partial index's WHERE clause (SQL of the table's own columns)
  int position = 0;       // place in a composite index; equal places keep column order
  IndexOption operator()(std::string group, int place = 0) const {
    return {unique, std::move(group), predicate, place};
  }
  // A partial index: only rows meeting `sql` are indexed (for a unique index, only those must differ).
  IndexOption where(std::string sql) const { return {unique, name, std::move(sql), position}; }
};
inline const IndexOption index{false, {}};
inline const IndexOption unique{true, {}};

enum class OnDelete { NoAction, Cascade };
inline constexpr OnDelete cascade = OnDelete::Cascade;
struct ForeignKey {
  const TableBase* table = nullptr;  // resolved when the DDL is built, so tables may refer ahead
  ColumnKey column;
  OnDelete on_delete = OnDelete::NoAction;
};
template <class R, class M>
ForeignKey fk(const Table<R>& table, M R::*column, OnDelete on_delete = OnDelete::NoAction) {
  return {&table, KeyOf(column), on_delete};
}

// What the DDL and the SQL builders need to know of a column.
struct ColumnDef {
  std::string name, sql_type, default_sql;
  std::string compression;  // empty: the server's default
  bool nullable = false, primary_key = false;
  std::vector<IndexOption> indexes;
  std::optional<ForeignKey> foreign_key;
  ColumnKey key;
  std::string zero_text;  // the zero value's text, given to existing rows when a NOT NULL column is added

  // Defined once in table.cpp: every table's description copies its columns, and the members'
  // copies inlined into each table's file would be built again for each.
  ColumnDef();
  ColumnDef(const ColumnDef&);
  ColumnDef(ColumnDef&&) noexcept;
  ColumnDef& operator=(const ColumnDef&);
  ColumnDef& operator=(ColumnDef&&) noexcept;
  ~ColumnDef();

  // smallserial, serial or bigserial: an integer filled from its own sequence.
  bool IsSerial() const;
  // An explicit default or a serial type.
  bool HasDefault() const;
};

// The typed side of a column: reads and writes its member of T.
template <class T>
struct Access {
  virtual ~Access() = default;
  virtual Param Text(const T& row) const = 0;
  virtual bool IsZero(const T& row) const = 0;
  virtual void Read(const pqxx::field& field, T& row) const = 0;
  virtual boost::json::value Json(const T& row) const = 0;
  virtual void AppendJson(const T& row, std::string& out) const = 0;
};

template <class T, class M>
struct MemberAccess final : Access<T> {
  explicit MemberAccess(M T::*m) : member(m) {}
  Param Text(const T& row) const override { return Codec<M>::Text(row.*member); }
  bool IsZero(const T& row) const override { return Codec<M>::IsZero(row.*member); }
  void Read(const pqxx::field& field, T& row) const override { Codec<M>::Read(field, row.*member); }
  boost::json::value Json(const T& row) const override { return Codec<M>::Json(row.*member); }
  void AppendJson(const T& row, std::string& out) const override { Codec<M>::Append(row.*member, out); }
  M T::*member;
};

template <class T>
struct Column {
  ColumnDef def;
  std::shared_ptr<const Access<T>> access;
};

namespace detail {
template <class M>
inline constexpr bool kIsOptional = false;
template <class M>
inline constexpr bool kIsOptional<std::optional<M>> = true;

inline void Apply(ColumnDef& c, PrimaryKeyOption) { c.primary_key = true; }
inline void Apply(ColumnDef& c, NullableOption) { c.nullable = true; }
inline void Apply(ColumnDef& c, DefaultOption d) { c.default_sql = std::move(d.sql); }
inline void Apply(ColumnDef& c, CompressionOption o) { c.compression = std::move(o.method); }
inline void Apply(ColumnDef& c, IndexOption i) { c.indexes.push_back(std::move(i)); }
inline void Apply(ColumnDef& c, ForeignKey f) { c.foreign_key = f; }

std::string ZeroText(const ColumnDef& c, const Param& zero);
// The description of a column before its options.
void Describe(ColumnDef& c, std::string name, std::string sql_type, bool nullable, ColumnKey key);
}  // namespace detail

template <class T, class M, class... Options>
Column<T> col(M T::*member, std::string name, std::string sql_type, Options&&... options) {
  Column<T> c;
  detail::Describe(c.def, std::move(name), std::move(sql_type), detail::kIsOptional<M>, KeyOf(member));
  (detail::Apply(c.def, std::forward<Options>(options)), ...);
  c.def.zero_text = detail::ZeroText(c.def, Codec<M>::Text(M{}));
  c.access = std::make_shared<MemberAccess<T, M>>(member);
  return c;
}

// "name" as an SQL identifier.
std::string Quote(std::string_view identifier);

// The untyped view of a table: enough for DDL, conditions and SQL text.
class TableBase {
 public:
  TableBase(std::string name, std::vector<ColumnDef> columns);
  TableBase(const TableBase&) = delete;
  TableBase& operator=(const TableBase&) = delete;
  virtual ~TableBase() = default;

  const std::string& name() const { return name_; }
  const std::vector<ColumnDef>& columns() const { return columns_; }
  // The column of a member; throws std::logic_error when the member is not described here.
  const ColumnDef& column(const ColumnKey& key) const;
  template <class T, class M>
  const std::string& name_of(M T::*member) const {
    return column(KeyOf(member)).name;
  }
  // The column of that name compared without regard to case, or nullptr.
  const ColumnDef* find(std::string_view name) const;
  // The column of that name; throws std::logic_error naming the table when there is none.
  const ColumnDef& require(std::string_view name) const;
  // The single primary key column; throws std::logic_error when there is none or several.
  const ColumnDef& primary_key() const;
  std::size_t position(const ColumnDef& column) const { return std::size_t(&column - columns_.data()); }
  // The quoted column list in description order: "id", "name", "is_active".
  const std::string& select_list() const { return select_list_; }
  // Each column's name as a JSON object key, with its colon: "is_active":
  const std::string& json_key(std::size_t position) const { return json_keys_[position]; }

 private:
  std::string name_;
  std::vector<ColumnDef> columns_;
  std::string select_list_;
  std::vector<std::string> json_keys_;
};

// One column value of a row, as the insert and update builders see it.
struct Cell {
  Param text;
  bool zero = false;
};

template <class T>
class Table final : public TableBase {
 public:
  template <class... More>
  requires(std::is_same_v<More, Column<T>>&&...) Table(std::string name, Column<T> first, More... more)
      : TableBase(std::move(name), {first.def, more.def...}), access_{first.access, more.access...} {}

  // Fills a struct from `row`, whose columns from `first` on are this table's select list.
  T Decode(const pqxx::row& row, std::size_t first = 0) const {
    if (row.size() < first + access_.size()) throw std::logic_error("result has fewer columns than table " + name());
    T out{};
    for (std::size_t i = 0; i < access_.size(); ++i) access_[i]->Read(row[int(first + i)], out);
    return out;
  }
  std::vector<T> DecodeAll(const pqxx::result& result) const {
    std::vector<T> out;
    out.reserve(result.size());
    for (const auto& row : result) out.push_back(Decode(row));
    return out;
  }

  // The entity as JSON: column names as keys in description order, absent optionals as null.
  boost::json::object ToJson(const T& row) const {
    boost::json::object out;
    out.reserve(access_.size());
    for (std::size_t i = 0; i < access_.size(); ++i) out.emplace(columns()[i].name, access_[i]->Json(row));
    return out;
  }
  boost::json::array ToJson(const std::vector<T>& rows) const {
    boost::json::array out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.emplace_back(ToJson(row));
    return out;
  }
  // The same JSON as text, written to `out` without building the values (log lines of whole pages).
  void AppendJson(const T& row, std::string& out) const {
    out += '{';
    for (std::size_t i = 0; i < access_.size(); ++i) {
      if (i) out += ',';
      out += json_key(i);
      access_[i]->AppendJson(row, out);
    }
    out += '}';
  }
  void AppendJson(const std::vector<T>& rows, std::string& out) const {
    out += '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i) out += ',';
      AppendJson(rows[i], out);
    }
    out += ']';
  }

  std::vector<Cell> Cells(const T& row) const {
    std::vector<Cell> out;
    out.reserve(access_.size());
    for (const auto& a : access_) out.push_back({a->Text(row), a->IsZero(row)});
    return out;
  }

 private:
  std::vector<std::shared_ptr<const Access<T>>> access_;
};

}  // namespace db
