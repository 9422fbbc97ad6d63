/*
 * Holds the untyped half of a table description: column facts, identifier quoting and column
 * lookup. The TableBase constructor prepares the select list and JSON keys once, and later calls
 * only read them. Lookups return pointers or references into the table's own columns, which stay
 * valid as long as the table does.
 */
#include "app/database/table.hpp"

#include <algorithm>
#include <cctype>

#include "base/json_text.hpp"
#include "base/text.hpp"

namespace db {

using service::EqualsNoCase;

ColumnDef::ColumnDef() = default;
ColumnDef::ColumnDef(const ColumnDef&) = default;
ColumnDef::ColumnDef(ColumnDef&&) noexcept = default;
ColumnDef& ColumnDef::operator=(const ColumnDef&) = default;
ColumnDef& ColumnDef::operator=(ColumnDef&&) noexcept = default;
ColumnDef::~ColumnDef() = default;

void detail::Describe(ColumnDef& c, std::string name, std::string sql_type, bool nullable, ColumnKey key) {
  c.name = std::move(name);
  c.sql_type = std::move(sql_type);
  c.nullable = nullable;
  c.key = key;
}

bool ColumnDef::IsSerial() const {
  return EqualsNoCase(sql_type, "serial") || EqualsNoCase(sql_type, "bigserial") ||
         EqualsNoCase(sql_type, "smallserial");
}

bool ColumnDef::HasDefault() const { return !default_sql.empty() || IsSerial(); }

std::string detail::ZeroText(const ColumnDef& c, const Param& zero) {
  // A uuid has no empty text; the nil uuid stands in for it.
  if (EqualsNoCase(c.sql_type, "uuid")) return "00000000-0000-0000-0000-000000000000";
  // A zero value with no text becomes the empty string.
  return zero.value_or("");
}

// An embedded quote is doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string Quote(std::string_view identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

TableBase::TableBase(std::string name, std::vector<ColumnDef> columns)
    : name_(std::move(name)), columns_(std::move(columns)) {
  for (const auto& c : columns_) {
    if (!select_list_.empty()) select_list_ += ", ";
    select_list_ += Quote(c.name);
    std::string key;
    base::AppendJsonString(c.name, key);
    // One key per column, in the same order, since json_key is indexed by column position.
    json_keys_.push_back(std::move(key += ':'));
  }
}

// Matches on owning struct and member offset, so a member of another entity throws even if its
// offset is the same.
const ColumnDef& TableBase::column(const ColumnKey& key) const {
  for (const auto& c : columns_)
    if (c.key == key) return c;
  throw std::logic_error("member is not a described column of table " + name_);
}

const ColumnDef* TableBase::find(std::string_view name) const {
  for (const auto& c : columns_)
    if (EqualsNoCase(c.name, name)) return &c;
  return nullptr;
}

const ColumnDef& TableBase::require(std::string_view name) const {
  if (const auto* c = find(name)) return *c;
  throw std::logic_error("table " + name_ + " has no column " + std::string(name));
}

// Goes through the whole list instead of stopping at the first key, so that a composite key throws
// and does not pass for its first column.
const ColumnDef& TableBase::primary_key() const {
  const ColumnDef* key = nullptr;
  for (const auto& c : columns_) {
    if (!c.primary_key) continue;
    if (key) throw std::logic_error("table " + name_ + " has a composite primary key");
    key = &c;
  }
  if (!key) throw std::logic_error("table " + name_ + " has no primary key");
  return *key;
}

}  // namespace db
