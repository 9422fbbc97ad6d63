#pragma once
// How each member type of an entity travels to and from PostgreSQL. Parameters are sent as text
// and the server infers their type from the statement, so every value has one text form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <pqxx/result>

#include "app/database/time.hpp"

namespace db {

// One statement parameter in text form; nullopt is SQL NULL.
using Param = std::optional<std::string>;
using Params = std::vector<Param>;

// int4[] columns travel as PostgreSQL's array text "{1,2,3}" (NULL elements are dropped on read).

// Raw bytes of a bytea column (travels as PostgreSQL's hex text form).
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// A member type the entity layer supports. Anything else fails to compile with "incomplete type".
//   Text(v)        the parameter text
//   IsZero(v)      the type's zero value (what inserts leave to the default, skip-zero skips)
//   Read(field, v) decodes the server's text output; SQL NULL gives the zero value
//   Json(v)        the value in an entity's JSON
//   Append(v, out) the text of Json(v), written to `out` without building the value
template <class V>
struct Codec;

#define DB_DECLARE_CODEC(V)                           \
  template <>                                         \
  struct Codec<V> {                                   \
    static Param Text(const V& v);                    \
    static bool IsZero(const V& v);                   \
    static void Read(const pqxx::field& f, V& out);   \
    static boost::json::value Json(const V& v);       \
    static void Append(const V& v, std::string& out); \
  };
DB_DECLARE_CODEC(int32_t)
DB_DECLARE_CODEC(int64_t)
DB_DECLARE_CODEC(double)
DB_DECLARE_CODEC(bool)
DB_DECLARE_CODEC(std::string)
DB_DECLARE_CODEC(Time)
DB_DECLARE_CODEC(boost::json::value)
DB_DECLARE_CODEC(Bytes)
DB_DECLARE_CODEC(std::vector<int32_t>)
#undef DB_DECLARE_CODEC

// Nullable columns: absent is NULL, present is the inner value even when that is zero.
template <class V>
struct Codec<std::optional<V>> {
  static Param Text(const std::optional<V>& v) { return v ? Codec<V>::Text(*v) : std::nullopt; }
  static bool IsZero(const std::optional<V>& v) { return !v.has_value(); }
  static void Read(const pqxx::field& f, std::optional<V>& out) {
    if (f.is_null()) return out.reset();
    Codec<V>::Read(f, out.emplace());
  }
  static boost::json::value Json(const std::optional<V>& v) { return v ? Codec<V>::Json(*v) : nullptr; }
  static void Append(const std::optional<V>& v, std::string& out) {
    if (v)
      Codec<V>::Append(*v, out);
    else
      out += "null";
  }
};

// The parameter of a value converted to the member type M first, so a literal compares as the
// column's type (e.g. `1` against an int64 column, a `const char*` against a text column).
template <class M, class V>
Param ParamAs(const V& value) {
  return Codec<M>::Text(static_cast<M>(value));
}

}  // namespace db
