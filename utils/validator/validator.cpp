/*
 * Does the non-template work behind request records: parsing rules, converting leaf values, naming
 * positions and building error answers. At start each field description passes its rule text
 * through ParseRules and CheckApplies and may add a table name to one shared list; a bad
 * declaration throws std::logic_error. Per request, ParseJson builds the tree that the header's
 * templates walk, and they call back here for list limits, ranges and NUL checks. Decoding throws
 * at the first value it refuses, while rule failures are gathered through Fail. CheckReferences
 * runs last, because it needs ids that have already been decoded and validated.
 */
#include "utils/validator/validator.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <boost/json/parser.hpp>

#include "base/text.hpp"
#include "utils/service/params.hpp"
#include "web/http_app.hpp"
#include "web/status.hpp"

namespace validator {
namespace json = boost::json;

namespace {

// DecodeValue calls IntOutside first, so for a field a false result here means the wrong kind of
// value, such as 2.5, and becomes a TypeMismatch.
template <class Int>
bool IntFromJson(const json::value& jv, Int& out) {
  if (jv.is_int64()) {
    int64_t v = jv.get_int64();
    // The std::cmp functions compare by mathematical value. With a plain `<`, -1 against a
    // uint64_t limit would first be converted to a huge unsigned number and pass as not below 0.
    if (std::cmp_less(v, std::numeric_limits<Int>::min()) || std::cmp_greater(v, std::numeric_limits<Int>::max()))
      return false;
    out = static_cast<Int>(v);
    return true;
  }
  // The parser uses the unsigned kind for whole numbers above the int64_t maximum, so both kinds
  // have to be handled.
  if (jv.is_uint64()) {
    uint64_t v = jv.get_uint64();
    if (std::cmp_greater(v, std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(v);
    return true;
  }
  return false;  // a fraction or exponent form, or no number at all
}

// False can come with `out` already written: "12abc" stores 12 and then fails the end check.
// Callers must not use `out` after a false result.
template <class Num>
bool NumberFromText(std::string_view text, Num& out) {
  // A form field left blank arrives as empty text and means zero; from_chars would report it as an
  // error.
  if (text.empty()) {
    out = 0;
    return true;
  }
  // from_chars takes no leading plus, so "+5" loses it here. "+-5" and a lone "+" keep theirs and
  // are therefore refused.
  if (text.front() == '+' && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// ---- leaf codecs ----

bool JsonCodec<std::string>::Decode(const json::value& jv, std::string& out) {
  if (!jv.is_string()) return false;
  // The length is passed explicitly so that an embedded NUL survives the copy; DecodeValue looks
  // for one in `out` afterwards and refuses it.
  out.assign(jv.get_string().data(), jv.get_string().size());
  return true;
}
bool JsonCodec<std::string>::FromText(std::string_view text, std::string& out) {
  out = text;
  return true;
}
json::value JsonCodec<std::string>::Encode(const std::string& v) { return json::string(v); }

bool JsonCodec<bool>::Decode(const json::value& jv, bool& out) {
  if (!jv.is_bool()) return false;
  out = jv.get_bool();
  return true;
}
bool JsonCodec<bool>::FromText(std::string_view text, bool& out) {
  const auto flag = service::ParseBool(text, service::BoolText::Form);
  // `out` keeps its earlier value when the text is not a recognised flag.
  if (flag) out = *flag;
  return flag.has_value();
}
json::value JsonCodec<bool>::Encode(const bool& v) { return v; }

// Defines the members that the header's codec macro declares for these types. Another integer type
// has to be added to both lists.
#define VALIDATOR_INT_CODEC(T)                                                                     \
  bool JsonCodec<T>::Decode(const json::value& jv, T& out) { return IntFromJson(jv, out); }        \
  bool JsonCodec<T>::FromText(std::string_view text, T& out) { return NumberFromText(text, out); } \
  json::value JsonCodec<T>::Encode(const T& v) { return v; }
VALIDATOR_INT_CODEC(int32_t)
VALIDATOR_INT_CODEC(int64_t)
VALIDATOR_INT_CODEC(uint32_t)
VALIDATOR_INT_CODEC(uint64_t)
#undef VALIDATOR_INT_CODEC

bool JsonCodec<double>::Decode(const json::value& jv, double& out) {
  // Whole numbers count too: 3 sent for a double field becomes 3.0.
  if (!jv.is_number()) return false;
  out = jv.to_number<double>();
  return true;
}
bool JsonCodec<double>::FromText(std::string_view text, double& out) { return NumberFromText(text, out); }
json::value JsonCodec<double>::Encode(const double& v) { return v; }

namespace {
// A function-local static is built on first use. Record descriptions are static objects of other
// source files and may register tables before this file's own globals would have been initialised.
std::vector<std::string>& DeclaredTables() {
  static std::vector<std::string> tables;
  return tables;
}
}  // namespace

// Returns the live list, so it is complete only once every record description has been built.
const std::vector<std::string>& ReferencedTables() { return DeclaredTables(); }

size_t MaxEntries(const web::Ctx& ctx) { return static_cast<size_t>(ctx.app().settings().limits.list_ids); }

// Takes `refs` by value because the id lists are sorted and shortened in place: {7, 3, 7} goes to
// the check as {3, 7}.
void CheckReferences(web::Ctx& ctx, References refs) {
  const auto tenant = service::Tenant(ctx);
  for (auto& [table, ids] : refs) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // CollectIds leaves out zeros and absent values, but its caller has already created the
    // table's entry, so a list can be empty. Skipping it here saves a check that has nothing to
    // look for.
    if (ids.empty()) continue;
    const auto& check = ctx.app().reference_check();
    if (!check) throw std::logic_error("validator: no reference check installed for table " + table);
    check(tenant, table, ids);
  }
}

namespace detail {

void NoteReferencedTable(const std::string& table) {
  auto& tables = DeclaredTables();
  // Several fields may refer to one table, which is listed once. Inherited fields need no call of
  // their own, since the base record's field has already made it.
  if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
}

namespace {

// The order must match enum Op: ParseRules casts an index in this array to Op, and CheckApplies
// goes back the other way. "min" is at index 4, the value of Op::min.
constexpr std::string_view kRuleNames[] = {"required", "omitempty", "dive",  "email",   "min",
                                           "max",      "lowercase", "oneof", "http_url"};

[[noreturn]] void BadRule(std::string_view where, std::string_view what) {
  throw std::logic_error("validator: " + std::string(where) + ": " + std::string(what));
}

std::string_view ShapeName(Shape shape) {
  switch (shape) {
    case Shape::text:
      return "text";
    case Shape::number:
      return "number";
    case Shape::integer:
      return "integer";
    case Shape::list:
      return "list";
    case Shape::other:
      break;
  }
  return "boolean, record or raw JSON";
}

// Code points, as Go counts runes: each byte that does not continue a sequence.
size_t CodePoints(std::string_view s) {
  // Continuation bytes have the form 10xxxxxx, so "é" (0xC3 0xA9) counts once and min and max
  // limit characters rather than bytes.
  return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// go-playground's `lowercase`: non-empty and unchanged by lower-casing; invalid UTF-8 fails.
bool IsLowercase(std::string_view s) {
  if (s.empty()) return false;
  for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
    UChar32 c;
    // U8_NEXT advances `i` itself, which is why the loop has no step, and gives a negative `c` for
    // malformed input. Digits and punctuation have no lower-case form and pass, so "abc-1" is
    // accepted.
    U8_NEXT(s.data(), i, n, c);
    if (c < 0 || u_tolower(c) != c) return false;
  }
  return true;
}

// Setting bit 0x20 maps 'A'-'Z' onto 'a'-'z' and moves no other byte into that range, so one
// comparison covers both cases without using the locale.
bool IsAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// The local part: a dot-atom (RFC 5322 atext, plus any non-ASCII byte as RFC 6531 allows) or a
// quoted string.
bool IsLocalPart(std::string_view s) {
  // The limit counts bytes, not characters.
  if (s.empty() || s.size() > 64) return false;
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      unsigned char c = s[i];
      if (c == '\\') {
        // Steps over the escaped character. If that lands on the closing quote, as in "a\" with
        // its quotes, the string was never closed and is refused.
        if (++i + 1 >= s.size()) return false;
      } else if (c == '"' || c < 0x20 || c == 0x7F) {
        return false;
      }
    }
    return true;
  }
  static constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
  // Starting as if a dot came before lets one test catch both ".a" and "a..b"; the final return
  // catches "a.".
  char prev = '.';
  for (unsigned char c : s) {
    if (c == '.') {
      if (prev == '.') return false;  // leading or doubled dot
    } else if (!IsAlnum(c) && c < 0x80 && kSpecials.find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
    prev = static_cast<char>(c);
  }
  return prev != '.';
}

// A host name of at least two labels whose last label starts with a letter, or an address literal.
bool IsDomain(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    // inet_pton needs NUL-terminated text, which a string_view does not promise. For [IPv6:::1]
    // the five-byte tag is skipped and "::1" is parsed.
    std::string literal(s.substr(1, s.size() - 2));
    unsigned char buf[16];
    if (literal.starts_with("IPv6:")) return inet_pton(AF_INET6, literal.c_str() + 5, buf) == 1;
    return inet_pton(AF_INET, literal.c_str(), buf) == 1;
  }
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);  // a fully qualified name
  if (s.empty() || s.size() > 253) return false;
  size_t labels = 0;
  std::string_view last;
  while (true) {
    size_t dot = s.find('.');
    // Without a further dot, `dot` is npos and the label is all that remains. A doubled dot gives
    // an empty label, which is refused.
    std::string_view label = s.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label)
      if (!IsAlnum(c) && c != '-' && c < 0x80) return false;
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  unsigned char first = last.front();
  return labels >= 2 && (first >= 0x80 || !(first >= '0' && first <= '9'));
}

// `http_url`: empty, or an absolute http or https address with a host and no blanks or control
// characters, so a page that shows it as a link never runs it (javascript:, data:).
bool IsHttpUrl(std::string_view s) {
  if (s.empty()) return true;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  const std::string head = service::AsciiLower(s.substr(0, 8));
  // `rest` is both the length of the scheme to skip and the flag for a match; 0 means neither
  // scheme was found.
  size_t rest = head.starts_with("https://") ? 8 : head.starts_with("http://") ? 7 : 0;
  if (rest == 0) return false;
  std::string_view host = s.substr(rest);
  host = host.substr(0, host.find_first_of("/?#"));
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return !host.empty() && host.front() != ':';
}

bool IsEmail(std::string_view s) {
  // The last '@' separates the parts, because a quoted local part may contain one itself:
  // "a@b"@example.com.
  size_t at = s.rfind('@');
  return at != std::string_view::npos && IsLocalPart(s.substr(0, at)) && IsDomain(s.substr(at + 1));
}

// Prints the number as the rule wrote it and uses the parsed bound only to choose the wording: "1
// character", "8 characters".
std::string Counted(const Rule& rule, std::string_view one, std::string_view many) {
  return rule.param + " " + std::string(rule.bound == 1 ? one : many);
}

// The kind of a JSON value as Go names it, without the value: a number may be a password sent as
// one, and the message is answered, logged and recorded.
std::string_view JsonKind(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "bool";
    case json::kind::string:
      return "string";
    case json::kind::array:
      return "array";
    case json::kind::object:
      return "object";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      break;
  }
  return "number";
}

// Recurses to the root before appending, so the pieces come out from the outside in: steps, [1],
// .stepOrder. The root adds nothing, which leaves the path of a top-level value empty.
void AppendWhere(std::string& out, const Where& w) {
  if (!w.parent) return;
  AppendWhere(out, *w.parent);
  if (w.is_index) {
    out += "[" + std::to_string(w.index) + "]";
  } else {
    if (!out.empty()) out += '.';
    out += w.key;
  }
}

}  // namespace

// Empty text gives no rules. A trailing comma, as in "required,", leaves an empty last piece,
// which is refused as an unknown rule.
Rules ParseRules(std::string_view text, std::string_view where) {
  Rules rules;
  for (size_t start = 0, comma = 0; !text.empty() && comma != std::string_view::npos; start = comma + 1) {
    comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    auto known = std::find(std::begin(kRuleNames), std::end(kRuleNames), name);
    if (known == std::end(kRuleNames)) BadRule(where, "unknown rule \"" + std::string(name) + "\"");
    Rule rule{static_cast<Op>(known - std::begin(kRuleNames)), {}, 0, {}};
    bool takes_param = rule.op == Op::min || rule.op == Op::max || rule.op == Op::oneof;
    // Refuses both "min" without a value and "required=1" with one. "min=" gets past this test and
    // fails the number check below.
    if (takes_param != (eq != std::string_view::npos))
      BadRule(where, "rule \"" + std::string(name) + (takes_param ? "\" needs a value" : "\" takes no value"));
    if (takes_param) rule.param = piece.substr(eq + 1);
    if (rule.op == Op::oneof) {
      for (std::string_view rest = rule.param; !rest.empty();) {
        size_t blank = rest.find(' ');
        // A blank at the front of the rest produces no word, so repeated blanks between words are
        // harmless: "a  b" lists a and b.
        if (blank != 0) rule.words.emplace_back(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
      }
      if (rule.words.empty()) BadRule(where, "oneof lists no words");
    } else if (takes_param) {
      double bound = 0;
      auto [end, ec] = std::from_chars(rule.param.data(), rule.param.data() + rule.param.size(), bound);
      // from_chars accepts "inf" and "nan" as numbers, so a separate test for a finite bound is
      // needed.
      if (ec != std::errc() || end != rule.param.data() + rule.param.size() || !std::isfinite(bound))
        BadRule(where, "rule \"" + std::string(piece) + "\" needs a number");
      rule.bound = bound;
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

void CheckApplies(const Rule& rule, Shape shape, std::string_view where) {
  bool fits = false;
  switch (rule.op) {
    case Op::required:
    case Op::omitempty:
      fits = true;
      break;
    case Op::dive:
      fits = shape == Shape::list;
      break;
    case Op::email:
    case Op::http_url:
    case Op::lowercase:
      fits = shape == Shape::text;
      break;
    case Op::oneof:
      fits = shape == Shape::text || shape == Shape::integer;
      break;
    case Op::min:
    case Op::max:
      // Lengths and list sizes are whole and not negative, so their bounds must be too: min=1.5
      // fits a number field but is refused on text or a list.
      fits =
          shape == Shape::number || shape == Shape::integer ||
          ((shape == Shape::text || shape == Shape::list) && rule.bound >= 0 && rule.bound == std::floor(rule.bound));
      break;
  }
  if (!fits)
    BadRule(where, "rule \"" + std::string(kRuleNames[static_cast<int>(rule.op)]) +
                       (rule.param.empty() ? "" : "=" + rule.param) + "\" does not apply to a " +
                       std::string(ShapeName(shape)) + " value");
}

bool TextPasses(const Rule& rule, std::string_view text) {
  switch (rule.op) {
    case Op::email:
      return IsEmail(text);
    case Op::http_url:
      return IsHttpUrl(text);
    case Op::lowercase:
      return IsLowercase(text);
    case Op::oneof:
      return std::find(rule.words.begin(), rule.words.end(), text) != rule.words.end();
    case Op::min:
      return CodePoints(text) >= rule.bound;
    case Op::max:
      return CodePoints(text) <= rule.bound;
    // CheckValue handles required, omitempty and dive itself, so they have nothing to test here.
    default:
      return true;
  }
}

bool NumberPasses(const Rule& rule, long double value) {
  if (rule.op == Op::min) return value >= rule.bound;
  if (rule.op == Op::max) return value <= rule.bound;
  return true;
}

bool SizePasses(const Rule& rule, size_t size) { return NumberPasses(rule, static_cast<long double>(size)); }

// Element extends both the name and the path, while Member starts a new name and extends only the
// path. From {Steps, Req.Steps}, element 1 is {Steps[1], Req.Steps[1]}, and its member StepOrder
// is {StepOrder, Req.Steps[1].StepOrder}.
At At::Element(size_t i) const {
  std::string index = "[" + std::to_string(i) + "]";
  return {name + index, path + index};
}

At At::Member(std::string_view field_name) const {
  return {std::string(field_name), path + "." + std::string(field_name)};
}

// Files the message under the full path but words it with the short name. For an optional,
// CheckValue passes the shape of the inner type, so the wording fits the value it would hold.
void Fail(std::vector<FieldError>& errors, const Rule& rule, Shape shape, const At& at) {
  const bool text = shape == Shape::text, list = shape == Shape::list;
  std::string tail;
  switch (rule.op) {
    case Op::required:
      tail = " is a required field";
      break;
    case Op::email:
      tail = " must be a valid email address";
      break;
    case Op::http_url:
      tail = " must be an http or https URL";
      break;
    case Op::lowercase:
      tail = " must be a lowercase string";
      break;
    case Op::oneof:
      tail = " must be one of [" + rule.param + "]";
      break;
    case Op::min:
      tail = text   ? " must be at least " + Counted(rule, "character", "characters") + " in length"
             : list ? " must contain at least " + Counted(rule, "item", "items")
                    : " must be " + rule.param + " or greater";
      break;
    case Op::max:
      tail = text   ? " must be a maximum of " + Counted(rule, "character", "characters") + " in length"
             : list ? " must contain at maximum " + Counted(rule, "item", "items")
                    : " must be " + rule.param + " or less";
      break;
    case Op::omitempty:
    // These two steer the checking and cannot fail, so no error is recorded.
    case Op::dive:
      return;
  }
  errors.push_back({at.path, at.name + tail});
}

namespace {
std::string PathOf(const Where& where) {
  std::string path;
  AppendWhere(path, where);
  return path;
}
}  // namespace

void TypeMismatch(const json::value& got, std::string_view type_name, const Where& where) {
  const std::string path = PathOf(where);
  // The path is empty when the body itself has the wrong kind, for example an array where the
  // record's object belongs; the text then says "value" instead of naming a field.
  std::string into = path.empty() ? "value" : "field \"" + path + "\"";
  throw web::HttpError(web::status::kBadRequest, "json: cannot unmarshal " + std::string(JsonKind(got)) + " into " +
                                                     into + " of type " + std::string(type_name));
}

void FormMismatch(std::string_view key, std::string_view type_name) {
  throw web::HttpError(web::status::kBadRequest, "form: the value of field \"" + std::string(key) +
                                                     "\" is not a valid " + std::string(type_name));
}

size_t MaxEntries(const Where& where) {
  // Only the root is given the limit. Nested positions keep the unbounded default, so reading
  // `where.max_entries` directly would lift the limit for inner lists.
  const Where* root = &where;
  while (root->parent) root = root->parent;
  return root->max_entries;
}

void TooManyEntries(std::string_view field, size_t most) {
  throw web::HttpError(web::status::kBadRequest, "Too many entries in \"" + std::string(field) +
                                                     "\": one list takes at most " + std::to_string(most));
}

void CheckEntries(size_t entries, const Where& where) {
  const size_t most = MaxEntries(where);
  if (entries > most) TooManyEntries(PathOf(where), most);
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Recurses once per nesting level; for a parsed body the depth limit in ParseJson bounds this.
bool HasNul(const json::value& v) {
  if (const auto* text = v.if_string()) return HasNul(std::string_view(*text));
  if (const auto* object = v.if_object()) {
    for (const auto& [key, child] : *object)
      if (HasNul(std::string_view(key)) || HasNul(child)) return true;
  } else if (const auto* array = v.if_array()) {
    for (const auto& child : *array)
      if (HasNul(child)) return true;
  }
  return false;
}

void RefuseNul(const At& at) { throw ValidationErrors({{at.path, at.name + " must not contain NUL characters"}}); }

void RefuseOutOfRange(const At& at, const ValueOutOfRange& e) {
  throw ValidationErrors({{at.path, at.name + " " + e.what()}});
}

void RequireText(std::string_view text, const At& at) {
  // Tested first so that a NUL gets its own message rather than the one about UTF-8.
  if (HasNul(text)) RefuseNul(at);
  if (!service::IsStorableText(text)) throw ValidationErrors({{at.path, at.name + " must be UTF-8 text"}});
}

int IntOutside(const json::value& v, int64_t lo, int64_t hi) {
  if (v.is_int64()) return v.get_int64() < lo ? -1 : v.get_int64() > hi ? 1 : 0;
  // An unsigned value can only be too large, since the lower bound from ColumnMin is never above
  // 0.
  if (v.is_uint64()) return std::cmp_greater(v.get_uint64(), hi) ? 1 : 0;
  if (v.is_double()) {  // a whole number too large for the parser's integers, e.g. 1e30
    double d = v.get_double();
    // A fraction such as 2.5 is not a range error: 0 lets the codec refuse it as the wrong type.
    // 1e30 is whole and gives 1, so the client is told the limit instead.
    if (!std::isfinite(d) || std::trunc(d) != d) return 0;
    return d < static_cast<double>(lo) ? -1 : d > static_cast<double>(hi) ? 1 : 0;
  }
  return 0;
}

int IntOutside(std::string_view text, int64_t lo, int64_t hi) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  // Only an optional sign followed by digits is judged here. "12abc" and empty text return 0 and
  // are left to NumberFromText.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits do not fit even int64_t, so no value was stored and the sign alone tells the side:
  // "99999999999999999999" gives 1, and with a minus -1.
  if (ec == std::errc::result_out_of_range) return text.starts_with('-') ? -1 : 1;
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value < lo ? -1 : value > hi ? 1 : 0;
}

void RefuseRange(const At& at, int side, int64_t lo, int64_t hi) {
  std::vector<FieldError> errors;
  // Borrows the min or max rule so that the wording matches a declared one: 3000000000 for an
  // int32_t gives "must be 2147483647 or less". The bound stays 0 because the integer wording
  // reads only the text.
  Rule bound{side < 0 ? Op::min : Op::max, std::to_string(side < 0 ? lo : hi), 0, {}};
  Fail(errors, bound, Shape::integer, at);
  throw ValidationErrors(std::move(errors));
}

// Rebuilds the position from the root down using field names, not JSON keys, so a refusal while
// decoding has the same path that Validate would give the field.
At AtOf(const Where& where) {
  if (!where.parent) return At{std::string(where.name), std::string(where.name)};
  At parent = AtOf(*where.parent);
  return where.is_index ? parent.Element(where.index) : parent.Member(where.name);
}

json::value ParseJson(std::string_view body) {
  json::parse_options options;
  // Limits how deeply arrays and objects may nest, and with that the recursion of the functions
  // that walk the result. The other options keep their strict defaults, so invalid UTF-8 is an
  // error.
  options.max_depth = 64;
  json::parser parser({}, options);
  boost::system::error_code ec;
  // write expects the body to be exactly one JSON document: text after it is an error, and an
  // empty body counts as incomplete.
  size_t used = parser.write(body.data(), body.size(), ec);
  // The client's mistake, told in our words: a 400 naming where the text stops being JSON. The
  // text itself is not quoted, since the answer is recorded and the body may hold a secret.
  if (ec == json::error::incomplete) throw web::HttpError(web::status::kBadRequest, "unexpected end of JSON input");
  if (ec == json::error::too_deep)
    throw web::HttpError(web::status::kBadRequest,
                         "invalid JSON at offset " + std::to_string(used) + ": nested too deeply");
  if (ec) throw web::HttpError(web::status::kBadRequest, "invalid JSON at offset " + std::to_string(used));
  // release needs a completed document; each error has already been thrown above.
  return parser.release();
}

boost::json::value LeafSchema(std::string_view type_name) {
  if (type_name == "boolean" || type_name == "integer" || type_name == "number" || type_name == "string")
    return boost::json::object{{"type", type_name}};
  // Swagger 2.0 has no unsigned type, so the lower bound expresses it.
  if (type_name == "unsigned integer") return boost::json::object{{"type", "integer"}, {"minimum", 0}};
  // Other codecs are described as text under their own name: "time" becomes a string with the
  // description "time".
  return boost::json::object{{"type", "string"}, {"description", type_name}};
}

}  // namespace detail
}  // namespace validator
