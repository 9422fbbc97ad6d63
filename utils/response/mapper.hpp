#pragma once
// Answer records declared as lists of keys: each key reads a member of an entity (encoded as the
// entity layer encodes it: times as RFC 3339, absent optionals as null) or computes its value.
//
//   inline const response::Mapper<db::UserLevels> user_levels_response{
//       response::key("id", &db::UserLevels::id),
//       response::key("aliasName", &db::UserLevels::alias_name)};
//   user_levels_response.ToJson(row);       // one answer record
//   user_levels_response.List(rows);         // the list; null when there are no rows
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "app/database/value.hpp"

namespace response {

template <class T>
struct Key {
  std::string name;
  std::function<boost::json::value(const T&)> value;
  boost::json::value schema;  // the value's type in the API document
};

template <class M>
inline constexpr bool kIsOptional = false;
template <class M>
inline constexpr bool kIsOptional<std::optional<M>> = true;

// The API document's schema of an entity member type (as db::Codec encodes it).
template <class M>
boost::json::value SchemaOf() {
  if constexpr (kIsOptional<M>) {
    auto inner = SchemaOf<typename M::value_type>();
    inner.as_object()["x-nullable"] = true;
    return inner;
  } else if constexpr (std::is_same_v<M, bool>) {
    return boost::json::object{{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<M>) {
    return boost::json::object{{"type", "integer"}};
  } else if constexpr (std::is_floating_point_v<M>) {
    return boost::json::object{{"type", "number"}};
  } else if constexpr (std::is_same_v<M, db::Time>) {
    return boost::json::object{{"type", "string"}, {"format", "date-time"}};
  } else if constexpr (std::is_same_v<M, boost::json::value>) {
    return boost::json::object{};
  } else {
    return boost::json::object{{"type", "string"}};
  }
}

template <class T, class M>
Key<T> key(std::string name, M T::*member) {
  return {std::move(name), [member](const T& row) { return db::Codec<M>::Json(row.*member); }, SchemaOf<M>()};
}

// A member of a member: key("id", &View::row, &Users::id).
template <class T, class S, class M>
Key<T> key(std::string name, S T::*outer, M S::*member) {
  return {std::move(name), [outer, member](const T& v) { return db::Codec<M>::Json((v.*outer).*member); },
          SchemaOf<M>()};
}

// A computed value; `schema` gives its type in the API document (any type when left out).
template <class T, class F>
requires std::is_invocable_r_v<boost::json::value, F, const T&> Key<T> key(
    std::string name, F compute, boost::json::value schema = boost::json::object{}) {
  return {std::move(name), std::function<boost::json::value(const T&)>(std::move(compute)), std::move(schema)};
}

template <class T>
class Mapper {
 public:
  template <class... K>
  explicit Mapper(K... keys) : keys_{std::move(keys)...} {}

  boost::json::object ToJson(const T& row) const {
    boost::json::object out;
    out.reserve(keys_.size());
    for (const auto& k : keys_) out.emplace(k.name, k.value(row));
    return out;
  }
  // Mapped rows: an empty list is sent as null.
  boost::json::value List(const std::vector<T>& rows) const {
    if (rows.empty()) return nullptr;
    boost::json::array out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.emplace_back(ToJson(r));
    return out;
  }
  // The answer record as an object schema, keys in answer order.
  boost::json::value Schema() const {
    boost::json::object properties;
    for (const auto& k : keys_) properties[k.name] = k.schema;
    return boost::json::object{{"type", "object"}, {"properties", std::move(properties)}};
  }

 private:
  std::vector<Key<T>> keys_;
};

}  // namespace response
