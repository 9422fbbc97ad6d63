#pragma once
// Request records: a plain struct plus ONE static description of its fields. From that
// description follow JSON decoding (with the behaviour of Go's encoding/json, which the front ends
// were written against), form decoding, the declarative rules with their English messages, and
// the JSON encoding.
//
//   struct StepRequest {
//     std::string step_name;
//     int32_t step_order{};
//     static inline const auto fields = validator::record<StepRequest>("StepRequest",
//         validator::field(&StepRequest::step_name, "stepName", "required"),
//         validator::field(&StepRequest::step_order, "stepOrder", "required,min=1"));
//   };
//
// A field has a JSON key, rules written like a Go tag ("required,min=1,dive,oneof=a b"), a name
// for messages and paths (default: the key with its first letter upper-cased, and snake_case
// keys in PascalCase; `.Name("...")` overrides it) and a form name (default: the key,
// `.Form("...")` overrides it). The rules are
// parsed and checked against the member's type once, when the description is built; an unknown
// rule or one that cannot apply to the type throws std::logic_error then, which stops the process
// at start.
//
// Member types: std::string, bool, int32_t, int64_t, uint32_t, uint64_t, double,
// boost::json::value (kept as sent), other records (types with `fields`), and std::optional /
// std::vector of any of these. Further leaf types are added by specialising JsonCodec.
//
// `required` on a plain std::vector cannot tell an absent list from an empty one and so asks for
// at least one element; declare std::optional<std::vector<...>> where `[]` must pass and only
// absence must fail.
//
// A field that names rows of a table by id declares it: `.Refers("users")` on an integer, an
// optional integer or a list of integers (0 or absent names no row). ParseAndValidate then
// checks, after the rules pass, that every row named exists within the request's tenant, one
// check per table with the ids folded, before the handler runs; a missing row answers as any
// missing row does ("record not found"). The check itself is the application's
// (web::App::SetReferenceCheck), installed by the database layer at start.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/text.hpp"
#include "utils/validator/errors.hpp"
#include "web/forms.hpp"
#include "web/status.hpp"

namespace validator {

using FormValues = std::vector<std::pair<std::string, std::string>>;

// The customisation point for leaf types. A specialisation gives:
//   static constexpr std::string_view name;                     // the type as named in errors
//   static bool Decode(const boost::json::value&, T&);          // false: type mismatch
//   static boost::json::value Encode(const T&);
// and optionally `static bool FromText(std::string_view, T&)` for form values (without it the
// text is handed to Decode as a JSON string). Decode may also throw std::runtime_error with its
// own text. `required` and `omitempty` compare with T{} when T has ==.
template <class T>
struct JsonCodec;

#define VALIDATOR_BUILTIN_CODEC(T, NAME)               \
  template <>                                          \
  struct JsonCodec<T> {                                \
    static constexpr std::string_view name = NAME;     \
    static bool Decode(const boost::json::value&, T&); \
    static bool FromText(std::string_view, T&);        \
    static boost::json::value Encode(const T&);        \
  };
VALIDATOR_BUILTIN_CODEC(std::string, "string")
VALIDATOR_BUILTIN_CODEC(bool, "boolean")
VALIDATOR_BUILTIN_CODEC(int32_t, "integer")
VALIDATOR_BUILTIN_CODEC(int64_t, "integer")
VALIDATOR_BUILTIN_CODEC(uint32_t, "unsigned integer")
VALIDATOR_BUILTIN_CODEC(uint64_t, "unsigned integer")
VALIDATOR_BUILTIN_CODEC(double, "number")
#undef VALIDATOR_BUILTIN_CODEC

template <class T>
struct Record;

// The ids a request names, by the table whose rows they name (zeros left out, not yet folded).
using References = std::map<std::string, std::vector<int64_t>, std::less<>>;

// Every table some field declares with Refers, so the database layer can refuse at start a name
// it does not describe.
const std::vector<std::string>& ReferencedTables();

namespace detail {

// ---- rules ----

enum class Op : uint8_t { required, omitempty, dive, email, min, max, lowercase, oneof, http_url };

struct Rule {
  Op op;
  std::string param;               // as written, e.g. "1" or "draft published"
  long double bound = 0;           // min, max
  std::vector<std::string> words;  // oneof
};
using Rules = std::vector<Rule>;
using RuleIt = Rules::const_iterator;

// What a rule looks at in a value.
enum class Shape : uint8_t { text, number, integer, list, other };

// `where` names the field in the std::logic_error thrown for a bad rule text.
Rules ParseRules(std::string_view text, std::string_view where);
// Throws std::logic_error when the rule cannot apply to a value of that shape.
void CheckApplies(const Rule& rule, Shape shape, std::string_view where);

bool TextPasses(const Rule& rule, std::string_view text);
bool NumberPasses(const Rule& rule, long double value);
bool SizePasses(const Rule& rule, size_t size);

// Where a failing value sits: the name used in its message and its full path.
struct At {
  std::string name, path;
  At Element(size_t i) const;
  At Member(std::string_view field_name) const;
};
void Fail(std::vector<FieldError>& errors, const Rule& rule, Shape shape, const At& at);

// ---- JSON ----

// The position of a value being decoded: its JSON keys for the parser-style error texts
// ("steps[1].stepOrder") and its field names for the validation answer ("Steps[1].StepOrder").
// The root carries the record's name.
// The root also carries the most entries one list may hold.
struct Where {
  const Where* parent = nullptr;
  std::string_view key;
  size_t index = 0;
  bool is_index = false;
  std::string_view name;
  size_t max_entries = std::numeric_limits<size_t>::max();  // read at the root
};
// A value of the wrong JSON kind (or form text that is no such value) is the client's mistake:
// 400 naming the field and the type it takes, never quoting the value, which may be a secret.
[[noreturn]] void TypeMismatch(const boost::json::value& got, std::string_view type_name, const Where& where);
[[noreturn]] void FormMismatch(std::string_view key, std::string_view type_name);
// Every list of a body is bounded (`[limits] list-ids`): a longer one answers 400 before its
// entries are read, so no request makes one statement per entry or a statement with more
// parameters than the database takes.
size_t MaxEntries(const Where& where);
[[noreturn]] void TooManyEntries(std::string_view field, size_t most);
void CheckEntries(size_t entries, const Where& where);
// An id list names each row once: repeated ids are dropped, the first kept in place.
template <class T>
void DropRepeats(std::vector<T>& items) {
  std::vector<T> kept;
  kept.reserve(items.size());
  for (auto& item : items)
    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(std::move(item));
  items = std::move(kept);
}

// Values that decode but must not be taken, answered like a failed rule (422, field -> message).
// Text holding a NUL character: PostgreSQL and the identity server would cut it there, so the
// value stored or checked would differ from the one validated.
bool HasNul(std::string_view text);
bool HasNul(const boost::json::value& v);  // in any key or string, at any depth
[[noreturn]] void RefuseNul(const At& at);
// Form text: NUL refused as above, and bytes that are not UTF-8, which PostgreSQL refuses.
void RequireText(std::string_view text, const At& at);
// A value a codec reads but no column holds (a time before the year 1, say): thrown by the codec
// with the text that follows the field's name, answered as the field's validation failure.
struct ValueOutOfRange : std::out_of_range {
  using std::out_of_range::out_of_range;
};
[[noreturn]] void RefuseOutOfRange(const At& at, const ValueOutOfRange& e);
// Runs `decode`; its ValueOutOfRange becomes the failure of the field that `at()` names.
template <class F, class A>
bool DecodedAt(F&& decode, A&& at) {
  try {
    return decode();
  } catch (const ValueOutOfRange& e) {
    RefuseOutOfRange(at(), e);
  }
}
// An integer outside the column it is stored in. The entities keep unsigned request numbers in
// the signed column of the same width (int4, int8), so an unsigned member's range is that
// column's: uint32_t up to 2147483647, uint64_t up to 9223372036854775807.
template <class M>
constexpr bool IsIntegerLeaf = std::is_integral_v<M> && !std::same_as<M, bool>;
template <class M>
constexpr int64_t ColumnMin() {
  if constexpr (std::is_unsigned_v<M>)
    return 0;
  else
    return std::numeric_limits<M>::min();
}
template <class M>
constexpr int64_t ColumnMax() {
  return std::numeric_limits<std::make_signed_t<M>>::max();
}
// -1 below `lo`, 1 above `hi`, 0 inside or not an integer at all (the decoder reports that).
int IntOutside(const boost::json::value& v, int64_t lo, int64_t hi);
int IntOutside(std::string_view text, int64_t lo, int64_t hi);
[[noreturn]] void RefuseRange(const At& at, int side, int64_t lo, int64_t hi);
At AtOf(const Where& where);
boost::json::value ParseJson(std::string_view body);

// ---- type dispatch ----

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
concept Described = requires {
  T::fields;
};
template <class T>
concept Raw = std::same_as<T, boost::json::value>;

template <class M>
constexpr Shape ShapeOf() {
  if constexpr (std::same_as<M, std::string>)
    return Shape::text;
  else if constexpr (std::same_as<M, bool>)
    return Shape::other;
  else if constexpr (std::is_integral_v<M>)
    return Shape::integer;
  else if constexpr (std::is_floating_point_v<M>)
    return Shape::number;
  else if constexpr (IsVector<M>::value)
    return Shape::list;
  else
    return Shape::other;
}

template <class M>
std::string_view TypeName() {
  if constexpr (IsOptional<M>::value)
    return TypeName<typename M::value_type>();
  else if constexpr (IsVector<M>::value)
    return "array";
  else if constexpr (Described<M>)
    return M::fields.name;
  else
    return JsonCodec<M>::name;
}

template <class M>
bool IsZero(const M& v) {
  if constexpr (Raw<M>)
    return v.is_null();
  else if constexpr (Described<M>)
    return false;
  else if constexpr (IsVector<M>::value || std::same_as<M, std::string>)
    return v.empty();
  else if constexpr (std::equality_comparable<M>)
    return v == M{};
  else
    return false;
}

// Start-time check that every rule fits the member's type; `dive` moves to the element type.
template <class M>
void CheckRulesFit(RuleIt it, RuleIt end, std::string_view where) {
  if constexpr (IsOptional<M>::value) {
    CheckRulesFit<typename M::value_type>(it, end, where);
  } else {
    for (; it != end; ++it) {
      CheckApplies(*it, ShapeOf<M>(), where);
      if constexpr (IsVector<M>::value)
        if (it->op == Op::dive) return CheckRulesFit<typename M::value_type>(it + 1, end, where);
    }
  }
}

template <class M>
bool Passes(const Rule& rule, const M& v) {
  constexpr Shape shape = ShapeOf<M>();
  if constexpr (shape == Shape::text)
    return TextPasses(rule, v);
  else if constexpr (shape == Shape::integer)  // oneof compares the decimal text
    return rule.op == Op::oneof ? TextPasses(rule, std::to_string(v)) : NumberPasses(rule, static_cast<long double>(v));
  else if constexpr (shape == Shape::number)
    return NumberPasses(rule, static_cast<long double>(v));
  else if constexpr (shape == Shape::list)
    return SizePasses(rule, v.size());
  else
    return true;  // CheckRulesFit lets only required and omitempty reach other shapes
}

template <class M>
void CheckNested(const M& v, const At& at, std::vector<FieldError>& errors);

// Applies the rules from `it` in order and stops at the first failure, as go-playground does per
// field. `present` marks the inner value of a present optional, for which `required` holds.
template <class M>
void CheckValue(const M& v, RuleIt it, RuleIt end, const At& at, std::vector<FieldError>& errors,
                bool present = false) {
  if constexpr (IsOptional<M>::value) {
    if (v) return CheckValue(*v, it, end, at, errors, true);
    for (; it != end && it->op != Op::dive; ++it)
      if (it->op == Op::required) return Fail(errors, *it, ShapeOf<typename M::value_type>(), at);
  } else {
    for (; it != end; ++it) {
      if (it->op == Op::omitempty) {
        if (IsZero(v)) break;
      } else if (it->op == Op::required) {
        if (!present && IsZero(v)) return Fail(errors, *it, ShapeOf<M>(), at);
      } else if (it->op == Op::dive) {
        if constexpr (IsVector<M>::value) {
          for (size_t i = 0; i < v.size(); ++i) CheckValue(v[i], it + 1, end, at.Element(i), errors);
          return;  // each element checked its own nested records
        }
      } else if (!Passes(*it, v)) {
        Fail(errors, *it, ShapeOf<M>(), at);
        break;
      }
    }
    CheckNested(v, at, errors);
  }
}

// Records are always checked against their own description, also inside lists and optionals.
template <class M>
void CheckNested(const M& v, const At& at, std::vector<FieldError>& errors) {
  if constexpr (Described<M>) {
    for (const auto& f : M::fields.fields) f->Validate(v, at, errors);
  } else if constexpr (IsOptional<M>::value) {
    if (v) CheckNested(*v, at, errors);
  } else if constexpr (IsVector<M>::value) {
    if constexpr (Described<typename M::value_type> || IsOptional<typename M::value_type>::value)
      for (size_t i = 0; i < v.size(); ++i) CheckNested(v[i], at.Element(i), errors);
  }
}

// The member types a reference may have: an integer, or an optional or list of references.
template <class M>
constexpr bool IsReference() {
  if constexpr (IsOptional<M>::value || IsVector<M>::value)
    return IsReference<typename M::value_type>();
  else
    return IsIntegerLeaf<M>;
}

template <class M>
void CollectIds(const M& v, std::vector<int64_t>& out) {
  if constexpr (IsOptional<M>::value) {
    if (v) CollectIds(*v, out);
  } else if constexpr (IsVector<M>::value) {
    for (const auto& item : v) CollectIds(item, out);
  } else if (v != 0) {
    out.push_back(static_cast<int64_t>(v));
  }
}

// The references declared in nested records (inside lists and optionals too).
template <class M>
void CollectReferences(const M& v, References& out) {
  if constexpr (Described<M>) {
    for (const auto& f : M::fields.fields) f->Collect(v, out);
  } else if constexpr (IsOptional<M>::value) {
    if (v) CollectReferences(*v, out);
  } else if constexpr (IsVector<M>::value) {
    if constexpr (Described<typename M::value_type> || IsOptional<typename M::value_type>::value)
      for (const auto& item : v) CollectReferences(item, out);
  }
}

void NoteReferencedTable(const std::string& table);

template <class M>
void DecodeValue(const boost::json::value& jv, M& out, const Where& where) {
  if constexpr (Raw<M>) {
    if (HasNul(jv)) RefuseNul(AtOf(where));
    out = jv;
  } else if (jv.is_null()) {
    if constexpr (IsOptional<M>::value) out.reset();
  } else if constexpr (IsOptional<M>::value) {
    if (!out) out.emplace();
    DecodeValue(jv, *out, where);
  } else if constexpr (IsVector<M>::value) {
    if (!jv.is_array()) TypeMismatch(jv, TypeName<M>(), where);
    const auto& array = jv.get_array();
    CheckEntries(array.size(), where);
    M items;
    items.reserve(array.size());
    for (size_t i = 0; i < array.size(); ++i) {
      typename M::value_type item{};
      DecodeValue(array[i], item, Where{&where, {}, i, true});
      items.push_back(std::move(item));
    }
    if constexpr (IsIntegerLeaf<typename M::value_type>) DropRepeats(items);
    out = std::move(items);
  } else if constexpr (Described<M>) {
    if (!jv.is_object()) TypeMismatch(jv, TypeName<M>(), where);
    // Like Go: each key goes to the field of that exact key, else of that key in any case;
    // unknown keys are ignored.
    for (const auto& member : jv.get_object())
      if (const auto* f = M::fields.Find(member.key())) f->Decode(member.value(), out, where);
  } else {
    if constexpr (IsIntegerLeaf<M>)
      if (int side = IntOutside(jv, ColumnMin<M>(), ColumnMax<M>()))
        RefuseRange(AtOf(where), side, ColumnMin<M>(), ColumnMax<M>());
    if (!DecodedAt([&] { return JsonCodec<M>::Decode(jv, out); }, [&] { return AtOf(where); }))
      TypeMismatch(jv, TypeName<M>(), where);
    if constexpr (std::same_as<M, std::string>)
      if (HasNul(out)) RefuseNul(AtOf(where));
  }
}

template <class M>
boost::json::value EncodeValue(const M& v) {
  if constexpr (Raw<M>) {
    return v;
  } else if constexpr (IsOptional<M>::value) {
    return v ? EncodeValue(*v) : boost::json::value(nullptr);
  } else if constexpr (IsVector<M>::value) {
    boost::json::array out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(EncodeValue(item));
    return out;
  } else if constexpr (Described<M>) {
    boost::json::object out;
    for (const auto& f : M::fields.fields) f->Encode(v, out);
    return out;
  } else {
    return JsonCodec<M>::Encode(v);
  }
}

// The JSON schema (Swagger 2.0) of a member type, for the API document.
boost::json::value LeafSchema(std::string_view type_name);
template <class M>
boost::json::value SchemaOf() {
  if constexpr (Raw<M>) {
    return boost::json::object{{"type", "object"}};
  } else if constexpr (IsOptional<M>::value) {
    return SchemaOf<typename M::value_type>();
  } else if constexpr (IsVector<M>::value) {
    return boost::json::object{{"type", "array"}, {"items", SchemaOf<typename M::value_type>()}};
  } else if constexpr (Described<M>) {
    return M::fields.Schema();
  } else if constexpr (requires { JsonCodec<M>::Schema(); }) {
    return JsonCodec<M>::Schema();
  } else {
    return LeafSchema(JsonCodec<M>::name);
  }
}

// Form values are flat text: lists take every value of their key, other members the last one;
// records are not read from forms. An empty text gives the zero value.
template <class M>
void DecodeText(const std::vector<std::string_view>& texts, M& out, std::string_view key, const At& at,
                size_t max_entries) {
  if constexpr (Described<M>) {
  } else if constexpr (IsOptional<M>::value) {
    typename M::value_type inner{};
    DecodeText(texts, inner, key, at, max_entries);
    out = std::move(inner);
  } else if constexpr (IsVector<M>::value) {
    if (texts.size() > max_entries) TooManyEntries(key, max_entries);
    M items;
    for (size_t i = 0; i < texts.size(); ++i) {
      typename M::value_type item{};
      DecodeText({texts[i]}, item, key, at.Element(i), max_entries);
      items.push_back(std::move(item));
    }
    if constexpr (IsIntegerLeaf<typename M::value_type>) DropRepeats(items);
    out = std::move(items);
  } else if constexpr (Raw<M>) {
    out = boost::json::string(texts.back());
  } else if constexpr (requires { JsonCodec<M>::FromText(texts.back(), out); }) {
    if constexpr (IsIntegerLeaf<M>)
      if (int side = IntOutside(texts.back(), ColumnMin<M>(), ColumnMax<M>()))
        RefuseRange(at, side, ColumnMin<M>(), ColumnMax<M>());
    if (!DecodedAt([&] { return JsonCodec<M>::FromText(texts.back(), out); }, [&] { return at; }))
      FormMismatch(key, TypeName<M>());
  } else {
    if (!JsonCodec<M>::Decode(boost::json::string(texts.back()), out)) FormMismatch(key, TypeName<M>());
  }
}

}  // namespace detail

// One described member of record T.
template <class T>
struct FieldBase {
  std::string key, name, form;
  detail::Rules rules;

  virtual ~FieldBase() = default;
  virtual void Decode(const boost::json::value& jv, T& target, const detail::Where& parent) const = 0;
  virtual void Encode(const T& source, boost::json::object& out) const = 0;
  virtual void Validate(const T& source, const detail::At& parent, std::vector<FieldError>& errors) const = 0;
  // `record` is the root record's position (its name), as Validate's is.
  virtual void DecodeForm(const FormValues& values, T& target, const detail::At& record, size_t max_entries) const = 0;
  virtual boost::json::value Schema() const = 0;
  // Adds the ids this field (and the records nested in it) names to `out`.
  virtual void Collect(const T& source, References& out) const = 0;
  std::string refers;  // the table this field names rows of, or empty
};

// What `field(...)` returns; `record(...)` turns it into the field's description.
template <class T, class M>
struct FieldDecl {
  M T::*member;
  std::string key, rules, name, form;
  std::string refers;

  FieldDecl Name(std::string n) && {
    name = std::move(n);
    return std::move(*this);
  }
  FieldDecl Form(std::string f) && {
    form = std::move(f);
    return std::move(*this);
  }
  // The field names rows of `table` by id: checked within the request's tenant.
  FieldDecl Refers(std::string table) && {
    refers = std::move(table);
    return std::move(*this);
  }
};

template <class T, class M>
FieldDecl<T, M> field(M T::*member, std::string key, std::string rules = {}) {
  // The Go field name of the key: "statusId" -> "StatusId", "user_role_id" -> "UserRoleId".
  std::string name;
  bool upper = true;
  for (char c : key) {
    if (c == '_' && !name.empty()) {
      upper = true;
      continue;
    }
    name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  std::string form = key;
  return {member, std::move(key), std::move(rules), std::move(name), std::move(form), {}};
}

// A member the record inherits from a base: field<Derived>(&Base::name, "name", "required").
template <class T, class B, class M>
requires(std::is_base_of_v<B, T> && !std::is_same_v<B, T>) FieldDecl<T, M> field(M B::*member, std::string key,
                                                                                 std::string rules = {}) {
  auto decl = field(member, std::move(key), std::move(rules));
  return {static_cast<M T::*>(member), std::move(decl.key),  std::move(decl.rules),
          std::move(decl.name),        std::move(decl.form), {}};
}

template <class T, class M>
class Field final : public FieldBase<T> {
 public:
  Field(FieldDecl<T, M> decl, std::string_view record_name) : member_(decl.member) {
    this->key = std::move(decl.key);
    this->name = std::move(decl.name);
    this->form = std::move(decl.form);
    path_ = std::string(record_name) + "." + this->name;
    this->rules = detail::ParseRules(decl.rules, path_);
    detail::CheckRulesFit<M>(this->rules.begin(), this->rules.end(), path_);
    this->refers = std::move(decl.refers);
    if (!this->refers.empty()) {
      if (!detail::IsReference<M>())
        throw std::logic_error("validator: " + path_ + ": only integers (or optional or lists of them) refer to rows");
      detail::NoteReferencedTable(this->refers);
    }
  }

  void Decode(const boost::json::value& jv, T& target, const detail::Where& parent) const override {
    detail::DecodeValue(jv, target.*member_, detail::Where{&parent, this->key, 0, false, this->name});
  }
  void Encode(const T& source, boost::json::object& out) const override {
    out[this->key] = detail::EncodeValue(source.*member_);
  }
  void Validate(const T& source, const detail::At& parent, std::vector<FieldError>& errors) const override {
    detail::CheckValue(source.*member_, this->rules.begin(), this->rules.end(), parent.Member(this->name), errors);
  }
  void DecodeForm(const FormValues& values, T& target, const detail::At& record, size_t max_entries) const override {
    std::vector<std::string_view> texts;
    for (const auto& [k, v] : values)
      if (k == this->form) texts.push_back(v);
    if (texts.empty()) return;
    const detail::At at = record.Member(this->name);
    for (std::string_view text : texts) detail::RequireText(text, at);
    detail::DecodeText(texts, target.*member_, this->form, at, max_entries);
  }
  boost::json::value Schema() const override { return detail::SchemaOf<M>(); }
  void Collect(const T& source, References& out) const override {
    if constexpr (detail::IsReference<M>())
      if (!this->refers.empty()) detail::CollectIds(source.*member_, out[this->refers]);
    detail::CollectReferences(source.*member_, out);
  }

 private:
  M T::*member_;
  std::string path_;  // "Record.Name", for the start-time errors of a bad declaration
};

// A field of record B taken over by record T, which derives from B: the same key, rules, names
// and references, applied to T's B part.
template <class T, class B>
class Inherited final : public FieldBase<T> {
 public:
  explicit Inherited(const FieldBase<B>& base) : base_(base) {
    this->key = base.key;
    this->name = base.name;
    this->form = base.form;
    this->rules = base.rules;
    this->refers = base.refers;
  }
  void Decode(const boost::json::value& jv, T& target, const detail::Where& parent) const override {
    base_.Decode(jv, static_cast<B&>(target), parent);
  }
  void Encode(const T& source, boost::json::object& out) const override {
    base_.Encode(static_cast<const B&>(source), out);
  }
  void Validate(const T& source, const detail::At& parent, std::vector<FieldError>& errors) const override {
    base_.Validate(static_cast<const B&>(source), parent, errors);
  }
  void DecodeForm(const FormValues& values, T& target, const detail::At& record, size_t max_entries) const override {
    base_.DecodeForm(values, static_cast<B&>(target), record, max_entries);
  }
  boost::json::value Schema() const override { return base_.Schema(); }
  void Collect(const T& source, References& out) const override { base_.Collect(static_cast<const B&>(source), out); }

 private:
  const FieldBase<B>& base_;
};

// In a field list, the fields of the record B that the record derives from, so a record that
// extends another (an update record its create record, say) writes no field twice:
//   U::fields = validator::record<U>("UpdateRequest", validator::field<U>(&U::id, "id", "required"),
//                                    validator::Extends<C>());
// Every field of B in B's order, or only those of the keys given, in the order given
// (validator::Extends<C>({"name", "slug"})); a key B does not have throws std::logic_error at
// start. B's list must be defined first (in the same source file).
template <class B>
struct Extends {
  std::vector<std::string> keys;  // empty: every field
  Extends() = default;
  Extends(std::initializer_list<std::string> only) : keys(only) {}
};

template <class T>
struct Record {
  std::string name;
  std::vector<std::unique_ptr<const FieldBase<T>>> fields;

  // The field of exactly that JSON key, else of that key in another case.
  const FieldBase<T>* Find(std::string_view key) const {
    const FieldBase<T>* folded = nullptr;
    for (const auto& f : fields) {
      if (f->key == key) return f.get();
      if (!folded && service::EqualsNoCase(f->key, key)) folded = f.get();
    }
    return folded;
  }

  // The record as a Swagger 2.0 object schema: each key with its type, the keys whose rules
  // start with `required` listed as required.
  boost::json::value Schema() const {
    boost::json::object properties;
    boost::json::array required;
    for (const auto& f : fields) {
      properties[f->key] = f->Schema();
      for (const auto& rule : f->rules) {
        if (rule.op == detail::Op::dive) break;  // the rest is about the elements
        if (rule.op == detail::Op::required) required.emplace_back(boost::json::string(f->key));
      }
    }
    boost::json::object out{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) out["required"] = std::move(required);
    return out;
  }
};

namespace detail {
template <class T, class M>
void AddFields(Record<T>& out, FieldDecl<T, M> decl) {
  out.fields.push_back(std::make_unique<const Field<T, M>>(std::move(decl), out.name));
}
template <class T, class B>
requires(std::is_base_of_v<B, T> && !std::is_same_v<B, T>) void AddFields(Record<T>& out, const Extends<B>& base) {
  auto take = [&out](const FieldBase<B>& f) { out.fields.push_back(std::make_unique<const Inherited<T, B>>(f)); };
  if (base.keys.empty())
    for (const auto& f : B::fields.fields) take(*f);
  for (const auto& key : base.keys) {
    const FieldBase<B>* found = nullptr;
    for (const auto& f : B::fields.fields)
      if (f->key == key) found = f.get();
    if (!found) throw std::logic_error("validator: " + out.name + ": " + B::fields.name + " has no field " + key);
    take(*found);
  }
}
}  // namespace detail

// The record's field list in order: field(...) declarations and Extends<B>() parts.
template <class T, class... P>
Record<T> record(std::string name, P... parts) {
  Record<T> out{std::move(name), {}};
  (detail::AddFields(out, std::move(parts)), ...);
  return out;
}

// ---- API ----

// Throws ValidationErrors listing every failing field.
template <class T>
void Validate(const T& record) {
  std::vector<FieldError> errors;
  detail::CheckNested(record, detail::At{T::fields.name, T::fields.name}, errors);
  if (!errors.empty()) throw ValidationErrors(std::move(errors));
}

// The most entries one list of a body may hold; unbounded unless given.
constexpr size_t kAnyEntries = std::numeric_limits<size_t>::max();

// Type mismatches throw web::HttpError 400 ("json: cannot unmarshal string into field \"x\" of
// type integer"), as does a list longer than `max_entries`.
template <class T>
void FromJsonValue(const boost::json::value& jv, T& target, size_t max_entries = kAnyEntries) {
  detail::Where root;
  root.max_entries = max_entries;
  if constexpr (detail::Described<T>) root.name = T::fields.name;
  detail::DecodeValue(jv, target, root);
}

// Also throws web::HttpError 400 for an empty body and for invalid JSON.
template <class T>
void DecodeJson(std::string_view body, T& target, size_t max_entries = kAnyEntries) {
  FromJsonValue(detail::ParseJson(body), target, max_entries);
}

template <class T>
boost::json::value ToJson(const T& value) {
  return detail::EncodeValue(value);
}

// By the fields' form names; text that does not parse as the member's type throws
// web::HttpError 400, as do more than `max_entries` values for a list.
template <class T>
void DecodeForm(const FormValues& values, T& target, size_t max_entries = kAnyEntries) {
  const detail::At record{T::fields.name, T::fields.name};
  for (const auto& f : T::fields.fields) f->DecodeForm(values, target, record, max_entries);
}

// The application's `[limits] list-ids`.
size_t MaxEntries(const web::Ctx& ctx);

// Reads the body by its content type (JSON, url-encoded or multipart form; anything else is
// HttpError 422) without applying the rules.
template <class T>
void Parse(web::Ctx& ctx, T& target) {
  const std::string type = web::MediaType(ctx.ContentType());
  if (type.ends_with("json"))
    DecodeJson(ctx.Body(), target, MaxEntries(ctx));
  else if (type == "application/x-www-form-urlencoded")
    DecodeForm(web::ParseUrlEncoded(ctx.Body()), target, MaxEntries(ctx));
  else if (type == "multipart/form-data")
    DecodeForm(ctx.MultipartFormData().values, target, MaxEntries(ctx));
  else
    throw web::HttpError(web::status::kUnprocessableEntity, "Unprocessable Entity");
}

// The ids the record's fields (nested records included) declare with Refers, by table.
template <class T>
References ReferencesOf(const T& record) {
  References out;
  detail::CollectReferences(record, out);
  return out;
}

// Checks that every row `refs` names exists within the request's tenant: per table, the ids
// folded into one check (web::App::reference_check). A missing row throws what the check throws
// (the missing-row error); references without a check installed throw std::logic_error.
void CheckReferences(web::Ctx& ctx, References refs);
template <class T>
void CheckReferences(web::Ctx& ctx, const T& record) {
  CheckReferences(ctx, ReferencesOf(record));
}

// Parse, then Validate, then CheckReferences: the one way a handler reads a request record.
template <class T>
void ParseAndValidate(web::Ctx& ctx, T& target) {
  Parse(ctx, target);
  Validate(target);
  CheckReferences(ctx, target);
}

// A record decoded from its JSON but whose rules are not applied, e.g. the elements of a list
// that a parent stores as sent: std::vector<validator::Unchecked<AccessRequest>>.
template <class R>
struct Unchecked {
  R value;
};
template <class R>
struct JsonCodec<Unchecked<R>> {
  static constexpr std::string_view name = "object";
  static bool Decode(const boost::json::value& jv, Unchecked<R>& out) {
    if (!jv.is_object()) return false;
    FromJsonValue(jv, out.value);
    return true;
  }
  static boost::json::value Encode(const Unchecked<R>& v) { return ToJson(v.value); }
  static boost::json::value Schema() { return R::fields.Schema(); }
};

}  // namespace validator
